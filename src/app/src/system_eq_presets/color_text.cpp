#include "system_eq_presets/text_helpers.hpp"
#include "system_eq_presets/color_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

namespace zemb {

namespace {

constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

std::uint32_t pack(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
    return r | (g << 8) | (b << 16) | (a << 24);
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::uint32_t> parseHex(std::string_view digits, bool allowFour) {
    const std::size_t n = digits.size();
    if (!(n == 3 || n == 6 || n == 8 || (allowFour && n == 4))) return std::nullopt;
    std::uint32_t v[8] = {};
    for (std::size_t i = 0; i < n; ++i) {
        const int d = hexDigit(digits[i]);
        if (d < 0) return std::nullopt;
        v[i] = static_cast<std::uint32_t>(d);
    }
    if (n <= 4) {
        const std::uint32_t a = n == 4 ? v[3] * 17 : 255;
        return pack(v[0] * 17, v[1] * 17, v[2] * 17, a);
    }
    const std::uint32_t a = n == 8 ? v[6] * 16 + v[7] : 255;
    return pack(v[0] * 16 + v[1], v[2] * 16 + v[3], v[4] * 16 + v[5], a);
}

struct Component {
    double value = 0.0;
    bool percent = false;
    bool hasPoint = false;
    bool afterSlash = false;
};

std::optional<double> decimal(std::string_view s) {
    // Digits, signs and points only (checked by the caller); one leading "+" is allowed.
    if (!s.empty() && s[0] == '+') {
        s.remove_prefix(1);
        if (s.empty() || s[0] == '+' || s[0] == '-') return std::nullopt;
    }
    double v = 0.0;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::fixed);
    if (ec != std::errc() || ptr != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::optional<std::vector<Component>> parseComponents(std::string_view s) {
    std::vector<Component> out;
    bool slashSeen = false;
    bool nextIsAlpha = false;
    std::size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (kWhiteSpace.find(c) != std::string_view::npos || c == ',') {
            ++i;
            continue;
        }
        if (c == '/') {
            if (slashSeen || out.size() != 3) return std::nullopt;
            slashSeen = nextIsAlpha = true;
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < s.size() && kWhiteSpace.find(s[end]) == std::string_view::npos && s[end] != ',' && s[end] != '/')
            ++end;
        std::string_view token = s.substr(i, end - i);
        i = end;
        Component comp;
        if (!token.empty() && token.back() == '%') {
            comp.percent = true;
            token.remove_suffix(1);
        }
        if (token.empty() || token.find_first_not_of("0123456789+-.") != std::string_view::npos) return std::nullopt;
        comp.hasPoint = token.find('.') != std::string_view::npos;
        const auto v = decimal(token);
        if (!v) return std::nullopt;
        comp.value = *v;
        comp.afterSlash = nextIsAlpha;
        nextIsAlpha = false;
        out.push_back(comp);
    }
    return out;
}

std::optional<std::uint32_t> channel(const Component& c) {
    double v = c.value;
    if (c.percent) {
        if (v > 100.0) return std::nullopt;
        v = v / 100.0 * 255.0;
    }
    if (v < 0.0 || v > 255.0) return std::nullopt;
    return static_cast<std::uint32_t>(std::round(v));
}

std::optional<std::uint32_t> fractionAlpha(const Component& c) {
    const double v = c.percent ? c.value / 100.0 : c.value;
    if (v < 0.0 || v > 1.0) return std::nullopt;
    return static_cast<std::uint32_t>(std::round(v * 255.0));
}

std::optional<std::uint32_t> automaticAlpha(const Component& c) {
    if (c.percent || (c.hasPoint && c.value <= 1.0)) return fractionAlpha(c);
    return channel(c);
}

// Three components give an opaque colour, four one with alpha by the rule the caller names.
std::optional<std::uint32_t> fromComponents(const std::vector<Component>& list, bool fractionOnly) {
    if (list.size() != 3 && list.size() != 4) return std::nullopt;
    const auto r = channel(list[0]), g = channel(list[1]), b = channel(list[2]);
    if (!r || !g || !b) return std::nullopt;
    std::optional<std::uint32_t> a = 255u;
    if (list.size() == 4) a = fractionOnly || list[3].afterSlash ? fractionAlpha(list[3]) : automaticAlpha(list[3]);
    if (!a) return std::nullopt;
    return pack(*r, *g, *b, *a);
}

}  // namespace

std::string formatColorHex(std::uint32_t c, bool withAlpha) {
    char buffer[16];
    const unsigned r = c & 0xFF, g = (c >> 8) & 0xFF, b = (c >> 16) & 0xFF, a = (c >> 24) & 0xFF;
    if (withAlpha && a != 255)
        std::snprintf(buffer, sizeof buffer, "#%02X%02X%02X%02X", r, g, b, a);
    else
        std::snprintf(buffer, sizeof buffer, "#%02X%02X%02X", r, g, b);
    return buffer;
}

std::string formatColorDecimal(std::uint32_t c, bool withAlpha) {
    char buffer[32];
    const unsigned r = c & 0xFF, g = (c >> 8) & 0xFF, b = (c >> 16) & 0xFF, a = (c >> 24) & 0xFF;
    if (withAlpha)
        std::snprintf(buffer, sizeof buffer, "%u, %u, %u, %u", r, g, b, a);
    else
        std::snprintf(buffer, sizeof buffer, "%u, %u, %u", r, g, b);
    return buffer;
}

std::optional<std::uint32_t> parseColorText(std::string_view text) {
    text = trimSpace(text);
    if (text.empty()) return std::nullopt;
    while (!text.empty() && text.back() == ';') text = trimSpace(text.substr(0, text.size() - 1));
    if (text.empty()) return std::nullopt;

    if (text[0] == '#') return parseHex(trimSpace(text.substr(1)), true);
    if (text.size() >= 3 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) return parseHex(text.substr(2), true);

    const std::string lower = lowerAscii(text);
    if (const auto at = lower.find("rgb"); at != std::string::npos) {
        std::size_t i = at + 3;
        if (i < lower.size() && lower[i] == 'a') ++i;
        while (i < lower.size() && kWhiteSpace.find(lower[i]) != std::string_view::npos) ++i;
        if (i >= lower.size() || lower[i] != '(') return std::nullopt;
        const auto close = lower.find(')', i);
        if (close == std::string::npos) return std::nullopt;
        const auto list = parseComponents(text.substr(i + 1, close - i - 1));
        if (!list) return std::nullopt;
        return fromComponents(*list, true);
    }

    std::string_view inner = text;
    if (inner.size() >= 2 && inner.front() == '(' && inner.back() == ')') inner = inner.substr(1, inner.size() - 2);
    if (const auto list = parseComponents(inner); list && list->size() >= 3) return fromComponents(*list, false);

    if (text.find_first_of(" \t,") != std::string_view::npos) return std::nullopt;
    return parseHex(text, false);
}

}  // namespace zemb

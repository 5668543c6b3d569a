#include "ui/colour_text.hpp"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace zemb {

namespace {

struct Rgba {
    int r = 0, g = 0, b = 0, a = 255;
};

std::uint32_t pack(const Rgba& c)
{
    return static_cast<std::uint32_t>(c.r) | (static_cast<std::uint32_t>(c.g) << 8) |
           (static_cast<std::uint32_t>(c.b) << 16) | (static_cast<std::uint32_t>(c.a) << 24);
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view trim(std::string_view text)
{
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<Rgba> parseHexDigits(std::string_view digits, bool allowFour)
{
    const std::size_t n = digits.size();
    if (!(n == 3 || n == 6 || n == 8 || (allowFour && n == 4))) return std::nullopt;
    int v[8] = {};
    for (std::size_t i = 0; i < n; ++i) {
        v[i] = hexValue(digits[i]);
        if (v[i] < 0) return std::nullopt;
    }
    Rgba c;
    if (n == 3 || n == 4) {
        c = {v[0] * 17, v[1] * 17, v[2] * 17, n == 4 ? v[3] * 17 : 255};
    } else {
        c = {v[0] * 16 + v[1], v[2] * 16 + v[3], v[4] * 16 + v[5], n == 8 ? v[6] * 16 + v[7] : 255};
    }
    return c;
}

struct Component {
    double value = 0.0;
    bool percent = false;
    bool hasDot = false;
};

struct ComponentList {
    std::vector<Component> items;
    int slashBefore = -1;   // index of the component a "/" marked as alpha
};

bool isSeparator(char c) { return isSpace(c) || c == ','; }

std::optional<ComponentList> parseComponents(std::string_view text)
{
    ComponentList list;
    std::size_t i = 0;
    while (i < text.size()) {
        if (isSeparator(text[i])) {
            ++i;
            continue;
        }
        if (text[i] == '/') {
            if (list.slashBefore >= 0 || list.items.size() != 3) return std::nullopt;
            list.slashBefore = 3;
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && !isSeparator(text[end]) && text[end] != '/') ++end;
        std::string token(text.substr(i, end - i));
        i = end;
        Component c;
        if (!token.empty() && token.back() == '%') {
            c.percent = true;
            token.pop_back();
        }
        if (token.empty()) return std::nullopt;
        for (char ch : token) {
            if (!(std::isdigit(static_cast<unsigned char>(ch)) || ch == '+' || ch == '-' || ch == '.')) return std::nullopt;
        }
        c.hasDot = token.find('.') != std::string::npos;
        char* stop = nullptr;
        c.value = std::strtod(token.c_str(), &stop);
        if (stop != token.c_str() + token.size() || !std::isfinite(c.value)) return std::nullopt;
        list.items.push_back(c);
    }
    if (list.slashBefore >= 0 && list.items.size() <= 3) return std::nullopt;
    return list;
}

int roundHalfAway(double v) { return static_cast<int>(std::round(v)); }

std::optional<int> channel(const Component& c)
{
    double v = c.value;
    if (c.percent) {
        if (v > 100.0) return std::nullopt;
        v = v / 100.0 * 255.0;
    }
    if (v < 0.0 || v > 255.0) return std::nullopt;
    return roundHalfAway(v);
}

std::optional<int> fractionAlpha(const Component& c)
{
    const double v = c.percent ? c.value / 100.0 : c.value;
    if (v < 0.0 || v > 1.0) return std::nullopt;
    return roundHalfAway(v * 255.0);
}

std::optional<int> automaticAlpha(const Component& c)
{
    if (c.percent || (c.hasDot && c.value <= 1.0)) return fractionAlpha(c);
    return channel(c);
}

std::optional<Rgba> colourOf(const ComponentList& list, bool alphaIsFraction)
{
    const auto& items = list.items;
    if (items.size() != 3 && items.size() != 4) return std::nullopt;
    const auto r = channel(items[0]), g = channel(items[1]), b = channel(items[2]);
    if (!r || !g || !b) return std::nullopt;
    Rgba c{*r, *g, *b, 255};
    if (items.size() == 4) {
        const auto a = alphaIsFraction ? fractionAlpha(items[3]) : automaticAlpha(items[3]);
        if (!a) return std::nullopt;
        c.a = *a;
    }
    return c;
}

std::optional<Rgba> parseFunctional(std::string_view text, bool& mentionsRgb)
{
    std::string lower(text);
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    const std::size_t at = lower.find("rgb");
    mentionsRgb = at != std::string::npos;
    if (!mentionsRgb) return std::nullopt;
    std::size_t pos = at + 3;
    if (pos < lower.size() && lower[pos] == 'a') ++pos;
    while (pos < lower.size() && isSpace(lower[pos])) ++pos;
    if (pos >= lower.size() || lower[pos] != '(') return std::nullopt;
    const std::size_t close = lower.find(')', pos + 1);
    if (close == std::string::npos) return std::nullopt;
    const auto list = parseComponents(text.substr(pos + 1, close - pos - 1));
    if (!list) return std::nullopt;
    return colourOf(*list, true);
}

} // namespace

std::string formatColorHex(std::uint32_t color, bool withAlpha)
{
    const unsigned r = color & 0xFF, g = (color >> 8) & 0xFF, b = (color >> 16) & 0xFF, a = color >> 24;
    char text[16];
    if (withAlpha && a != 255) {
        std::snprintf(text, sizeof text, "#%02X%02X%02X%02X", r, g, b, a);
    } else {
        std::snprintf(text, sizeof text, "#%02X%02X%02X", r, g, b);
    }
    return text;
}

std::string formatColorDecimal(std::uint32_t color, bool withAlpha)
{
    const unsigned r = color & 0xFF, g = (color >> 8) & 0xFF, b = (color >> 16) & 0xFF, a = color >> 24;
    char text[32];
    if (withAlpha) {
        std::snprintf(text, sizeof text, "%u, %u, %u, %u", r, g, b, a);
    } else {
        std::snprintf(text, sizeof text, "%u, %u, %u", r, g, b);
    }
    return text;
}

std::optional<std::uint32_t> parseColorText(std::string_view input)
{
    std::string_view text = trim(input);
    if (text.empty()) return std::nullopt;
    while (!text.empty() && text.back() == ';') {
        text.remove_suffix(1);
        text = trim(text);
    }
    if (text.empty()) return std::nullopt;
    std::optional<Rgba> colour;
    if (text.front() == '#') {
        colour = parseHexDigits(trim(text.substr(1)), true);
        return colour ? std::optional(pack(*colour)) : std::nullopt;
    }
    if (text.size() >= 3 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        colour = parseHexDigits(text.substr(2), true);
        return colour ? std::optional(pack(*colour)) : std::nullopt;
    }
    bool mentionsRgb = false;
    colour = parseFunctional(text, mentionsRgb);
    if (colour) return pack(*colour);
    if (mentionsRgb) return std::nullopt;
    std::string_view list = text;
    if (list.size() >= 2 && list.front() == '(' && list.back() == ')') {
        list = list.substr(1, list.size() - 2);
    }
    if (const auto components = parseComponents(list); components && components->items.size() >= 3) {
        colour = colourOf(*components, components->slashBefore == 3);
        return colour ? std::optional(pack(*colour)) : std::nullopt;
    }
    if (text.find_first_of(" \t,") != std::string_view::npos) return std::nullopt;
    colour = parseHexDigits(text, false);
    return colour ? std::optional(pack(*colour)) : std::nullopt;
}

} // namespace zemb

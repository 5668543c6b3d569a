#include "platform/text.hpp"

#include <cstdint>

namespace platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

void append(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

void append(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out.push_back(static_cast<char16_t>(c));
    } else {
        c -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    }
}

// One code point read from UTF-16 at `i`; `length` code units consumed; `valid` false for an
// unpaired surrogate (one unit consumed).
struct Decoded {
    char32_t codePoint;
    std::size_t length;
    bool valid;
};

Decoded decode(std::u16string_view text, std::size_t i) {
    const char16_t first = text[i];
    if (first < 0xD800 || first > 0xDFFF) return {first, 1, true};
    if (first <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
        return {0x10000 + ((char32_t(first) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00), 2, true};
    return {kReplacement, 1, false};
}

// One code point read from UTF-8 at `i`. An invalid sequence consumes the longest start of a
// valid sequence (at least one byte), so that the next valid character is never swallowed.
Decoded decode(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
    const std::uint8_t lead = byte(i);
    if (lead < 0x80) return {lead, 1, true};

    std::size_t needed;
    char32_t value;
    std::uint8_t low = 0x80;  // allowed range of the second byte: excludes overlongs and surrogates
    std::uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2;
        value = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3;
        value = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {kReplacement, 1, false};
    }

    std::size_t length = 1;
    for (std::size_t k = 0; k < needed; ++k, ++length) {
        if (i + length >= text.size()) return {kReplacement, length, false};
        const std::uint8_t next = byte(i + length);
        const std::uint8_t min = k == 0 ? low : 0x80;
        const std::uint8_t max = k == 0 ? high : 0xBF;
        if (next < min || next > max) return {kReplacement, length, false};
        value = (value << 6) | (next & 0x3F);
    }
    return {value, length, true};
}

// Converts `text` code point by code point. A strict conversion stops at the first malformed
// piece and returns false; a lenient one writes U+FFFD for it and goes on.
template <typename Output, typename Input>
bool convert(Input text, Output& out, bool strict) {
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto d = decode(text, i);
        if (!d.valid && strict) return false;
        append(out, d.codePoint);
        i += d.length;
    }
    return true;
}

}  // namespace

Result<std::string> utf16ToUtf8Strict(std::u16string_view text) {
    std::string out;
    if (!convert(text, out, true)) return Status::failure(ERROR_NO_UNICODE_TRANSLATION);
    return out;
}

std::string utf16ToUtf8Lenient(std::u16string_view text) {
    std::string out;
    convert(text, out, false);
    return out;
}

Result<std::u16string> utf8ToUtf16Strict(std::string_view text) {
    std::u16string out;
    if (!convert(text, out, true)) return Status::failure(ERROR_NO_UNICODE_TRANSLATION);
    return out;
}

std::u16string utf8ToUtf16Lenient(std::string_view text) {
    std::u16string out;
    convert(text, out, false);
    return out;
}

}  // namespace platform

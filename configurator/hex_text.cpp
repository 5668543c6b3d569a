/*
 * Converts bytes to hexadecimal text and back; parsing accepts whatever hexText produces and
 * returns the same bytes, with empty input giving empty output both ways.
 */
#include "configurator/hex_text.hpp"

namespace tallomir::windows {
namespace {

constexpr char kDigits[] = "0123456789abcdef";

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string hexText(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        // char may be signed; without the cast a byte such as 0xAF could be negative and its shift
        // would give a negative index into the digits.
        const auto byte = static_cast<std::uint8_t>(c);
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0xF]);
    }
    return text;
}

std::string hexText(const std::vector<std::uint8_t>& bytes) {
    return hexText(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::optional<std::vector<std::uint8_t>> parseHexText(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = hexDigit(text[i]), low = hexDigit(text[i + 1]);
        // One bad digit rejects the whole text, so no partial result is returned. For "aF" the
        // digits are 10 and 15, giving 175.
        if (high < 0 || low < 0) return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return bytes;
}

}  // namespace tallomir::windows

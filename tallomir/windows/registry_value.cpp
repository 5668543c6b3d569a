/*
 * Converts class identifiers between 16 bytes and braced text, extracts the strings from raw
 * registry data, and builds a four-byte number value. Nothing here keeps state. Formatting and
 * parsing go through the same byte-order table, so each reverses the other, and both treat the
 * all-zero identifier as no identifier.
 */
#include "tallomir/windows/registry_value.hpp"

#include "platform/registry.hpp"

namespace tallomir::windows {

namespace {

constexpr char kUpperHex[] = "0123456789ABCDEF";

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Byte order of the text's 16 pairs: the three little-endian fields reversed, then bytes 8..15.
constexpr std::array<int, 16> kTextByteOrder = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};

}  // namespace

// The lowest byte is stored first: 0x01020304 becomes 04 03 02 01.
RegistryValueSnapshot dwordRegistryValue(std::uint32_t value) {
    RegistryValueSnapshot snapshot{true, platform::REG_DWORD, std::vector<std::uint8_t>(4)};
    for (int i = 0; i < 4; ++i) snapshot.data[i] = static_cast<std::uint8_t>(value >> (8 * i));
    return snapshot;
}

// Empty data or a leading terminator gives an empty list, which is a different answer from
// nullopt. The strings are not checked to be class identifiers.
std::optional<std::vector<std::string>> parseClassIdList(const RegistryValueSnapshot& value) {
    const bool list = value.type == platform::REG_MULTI_SZ;
    if (!value.exists || (value.type != platform::REG_SZ && !list) || value.data.size() % 2 != 0) return std::nullopt;
    const std::size_t units = value.data.size() / 2;
    auto unitAt = [&](std::size_t index) {
        return static_cast<std::uint16_t>(value.data[2 * index] | (value.data[2 * index + 1] << 8));
    };
    std::vector<std::string> entries;
    std::size_t position = 0;
    // With the units A, 0, B, 0, 0 the strings start at 0 and 2, and the zero at 4 ends the list.
    // A list whose data stops right after a string's own terminator is accepted too.
    while (position < units && unitAt(position) != 0) {
        std::string entry;
        std::size_t end = position;
        for (; end < units && unitAt(end) != 0; ++end) {
            if (unitAt(end) > 127) return std::nullopt;
            entry += static_cast<char>(unitAt(end));
        }
        if (end == units) return std::nullopt;  // the data ends before the terminator
        entries.push_back(std::move(entry));
        if (!list) break;
        position = end + 1;
    }
    return entries;
}

std::string formatClassId(const ClassId& id) {
    bool zero = true;
    for (std::uint8_t byte : id) zero = zero && byte == 0;
    if (zero) return {};
    std::string text = "{";
    for (std::size_t pair = 0; pair < kTextByteOrder.size(); ++pair) {
        if (pair == 4 || pair == 6 || pair == 8 || pair == 10) text += '-';
        const std::uint8_t byte = id[kTextByteOrder[pair]];
        text += kUpperHex[byte >> 4];
        text += kUpperHex[byte & 0x0F];
    }
    text += '}';
    return text;
}

std::optional<ClassId> parseClassId(std::string_view text) {
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
    if (text.size() != 36) return std::nullopt;
    std::string digits;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        // One comparison refuses both a missing dash and a dash out of place.
        if (dash != (text[i] == '-')) return std::nullopt;
        if (!dash) {
            if (hexDigitValue(text[i]) < 0) return std::nullopt;
            digits += text[i];
        }
    }
    ClassId id{};
    bool zero = true;
    for (std::size_t pair = 0; pair < 16; ++pair) {
        const auto byte =
            static_cast<std::uint8_t>(hexDigitValue(digits[2 * pair]) * 16 + hexDigitValue(digits[2 * pair + 1]));
        // The first pair of the text lands in byte 3, so a text starting 12345678 is stored as 78
        // 56 34 12.
        id[kTextByteOrder[pair]] = byte;
        zero = zero && byte == 0;
    }
    if (zero) return std::nullopt;
    return id;
}

}  // namespace tallomir::windows

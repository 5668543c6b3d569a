#include "platform/com/guid.hpp"

#include "platform/crypto.hpp"

#include <cstdio>
#include <cstring>

namespace platform::com {

std::string guidToString(const GUID& g) {
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.data1, g.data2, g.data3,
                  g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
    return text;
}

std::optional<GUID> parseGuid(std::string_view text) {
    if (text.size() != 38 || text.front() != '{' || text.back() != '}') return std::nullopt;
    std::uint64_t digits[32];
    std::size_t count = 0;
    for (std::size_t i = 1; i < 37; ++i) {
        const char c = text[i];
        if (i == 9 || i == 14 || i == 19 || i == 24) {
            if (c != '-') return std::nullopt;
            continue;
        }
        if (c >= '0' && c <= '9')
            digits[count++] = static_cast<std::uint64_t>(c - '0');
        else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f')
            digits[count++] = static_cast<std::uint64_t>((c | 0x20) - 'a' + 10);
        else
            return std::nullopt;
    }
    auto number = [&](std::size_t from, std::size_t length) {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < length; ++i) value = value << 4 | digits[from + i];
        return value;
    };
    GUID guid;
    guid.data1 = static_cast<std::uint32_t>(number(0, 8));
    guid.data2 = static_cast<std::uint16_t>(number(8, 4));
    guid.data3 = static_cast<std::uint16_t>(number(12, 4));
    for (std::size_t i = 0; i < 8; ++i) guid.data4[i] = static_cast<std::uint8_t>(number(16 + 2 * i, 2));
    return guid;
}

GUID createGuid() {
    std::uint8_t bytes[16];
    fillRandomBytes(bytes);
    GUID guid;
    std::memcpy(&guid, bytes, sizeof guid);
    guid.data3 = static_cast<std::uint16_t>((guid.data3 & 0x0FFF) | 0x4000);
    guid.data4[0] = static_cast<std::uint8_t>((guid.data4[0] & 0x3F) | 0x80);
    return guid;
}

}  // namespace platform::com

#pragma once
// GUIDs (class and interface identifiers) in the Windows byte layout, and their registry text
// form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::com {

struct GUID {
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    std::uint8_t data4[8] = {};
    friend bool operator==(const GUID&, const GUID&) = default;
};
static_assert(sizeof(GUID) == 16);
static_assert(offsetof(GUID, data4) == 8);

using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

// The braced upper-case text (StringFromGUID2).
std::string guidToString(const GUID& guid);
// Reads braced text, either case (CLSIDFromString); nothing when malformed.
std::optional<GUID> parseGuid(std::string_view text);
// A new random GUID (CoCreateGuid): version 4, variant bits 10.
GUID createGuid();  // for tests

}  // namespace platform::com

#pragma once
// A registry value as the configurator records and compares it, and the texts of class
// identifiers that effect slots hold: the list in a slot value, and the conversions between a
// class identifier's 16 bytes and its braced text.
//
// Threads: plain values and pure functions; any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallomir::windows {

// One registry value as read or as wanted; compared byte for byte, nothing normalised.
struct RegistryValueSnapshot {
    bool exists = false;
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
    friend bool operator==(const RegistryValueSnapshot&, const RegistryValueSnapshot&) = default;
};

// A REG_DWORD of `value`, little-endian.
RegistryValueSnapshot dwordRegistryValue(std::uint32_t value);

// ---- Class identifiers ---------------------------------------------------------------------

using ClassId = std::array<std::uint8_t, 16>;  // in-memory GUID order

// The strings of a REG_SZ (its first) or REG_MULTI_SZ value (up to the first empty one), as
// ASCII; nothing for another type, an odd length, a unit above 127 or a missing terminator.
std::optional<std::vector<std::string>> parseClassIdList(const RegistryValueSnapshot& value);
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case; empty for the all-zero identifier.
std::string formatClassId(const ClassId& id);
// The identifier of a text with or without braces, digits of either case; nothing for any
// other text or the all-zero identifier.
std::optional<ClassId> parseClassId(std::string_view text);

}  // namespace tallomir::windows

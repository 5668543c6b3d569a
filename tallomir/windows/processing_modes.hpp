#pragma once
// The processing-mode lists of an endpoint's effect slots: a strict reader of the REG_MULTI_SZ of
// braced GUIDs, and the operation that adds missing modes without disturbing what is there.
//
// Threads: pure functions; any thread. Nothing here touches the registry.

#include "tallomir/windows/registry_value.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallomir::windows {

inline constexpr std::string_view kDefaultProcessingMode = "{C18E2F7E-933D-4965-B7D1-1EEF228D2AF3}";

struct ParsedModeList {
    std::vector<std::u16string> entries;
    std::size_t terminatorIndex = 0;  // in UTF-16 units: where the list's ending NUL lies
};

// Entries of exactly 38 units (a braced GUID, digits of either case), the ending NUL, then only
// NULs; nothing for anything else.
std::optional<ParsedModeList> parseModeList(const RegistryValueSnapshot& value);
// The value with every requested mode it lacks appended (compared without regard to ASCII case);
// a missing value becomes a new list; nothing when the existing value is not a list.
std::optional<RegistryValueSnapshot> addProcessingModes(const RegistryValueSnapshot& value,
                                                        const std::vector<std::string>& modes);
std::optional<RegistryValueSnapshot> addDefaultProcessingMode(const RegistryValueSnapshot& value);

}  // namespace tallomir::windows

#pragma once
// The rules that curated default documents of the installation must satisfy: identities,
// versions, theme file names and the shape of a native theme.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "product_version.hpp"

namespace zemb::storage {

// The application's own release, compared with a bootstrap's compatibility range.
inline constexpr std::string_view kApplicationRelease = kProductRelease;

// Raises a std::runtime_error carrying `message` when `condition` is false.
void ensure(bool condition, const std::string& message);

// "major.minor.patch" of plain decimal fields; raises "Invalid defaults SemVer" or
// "Defaults require three SemVer fields".
std::array<std::uint64_t, 3> parseDefaultsSemVer(std::string_view text);

// "zembroline." followed by lower-case letters, digits, "-" and ".", 11 to 159 characters,
// never two separators in a row and no separator at the end.
bool isValidManagedDefaultId(std::string_view text);

// A theme file name of 6 to 128 characters ending in ".json", not hidden, with no folder part
// and none of the characters Windows refuses in names.
bool isPlainThemeFileName(std::string_view name);

// The reason a document is not a native theme (version 1; fonts, when present, an object of
// objects without machine-local "path"); empty when it is one. Never throws.
std::string nativeThemeProblem(const nlohmann::json& theme);

}  // namespace zemb::storage

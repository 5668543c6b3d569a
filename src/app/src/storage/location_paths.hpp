#pragma once
// Pure tests on storage locations: normal form, containment and the comparison key.
// Element comparison ignores ASCII letter case, so that two spellings of one folder never pass
// as two separate locations.
#include <filesystem>
#include <string>

namespace zemb::storage {

// The lexically normal form with trailing separators removed; a bare root stays as it is.
std::filesystem::path normalizedLocation(const std::filesystem::path& path);

// True when `path` names `folder` itself or something below it. Both are made weakly canonical
// first (existing leading parts with their links resolved); neither needs to exist. A failing
// resolution throws a filesystem_error for "weakly_canonical".
bool isSameOrInside(const std::filesystem::path& path, const std::filesystem::path& folder);

// True when either location lies at or inside the other.
bool locationsOverlap(const std::filesystem::path& first, const std::filesystem::path& second);

// UTF-8 text of the normalized location with A to Z lower-cased; equal keys are one location.
std::string locationKey(const std::filesystem::path& path);

// True when `path` is `root` or lies under it, decided on the location keys alone (no disk access).
bool isAtOrUnder(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace zemb::storage

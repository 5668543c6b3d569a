#pragma once
// Small text and path helpers the Measurements tab's panels share.
#include <filesystem>
#include <string>
#include <string_view>

namespace zemb {

// The text with "/" appended unless it is empty or already ends with one.
std::string withTrailingSlash(std::string text);
// ".txt" or ".csv" in any letter case.
bool isMeasurementFilePath(const std::filesystem::path& path);
// The path as UTF-8 text; a path that is not valid UTF-8 gives its bytes unchanged, so it can
// still serve as a cache key.
std::string pathToUtf8Lenient(const std::filesystem::path& path);
// White space (the C library's isspace) removed at both ends.
std::string_view trimmedText(std::string_view text);

}  // namespace zemb

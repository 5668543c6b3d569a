#pragma once
// Whether a sound file can be played, asked when the file is given to a pad so that a broken
// file is refused with its reason at once instead of failing silently at the first press.
//
// Threads: any; opens and reads the first part of the file.

#include <filesystem>
#include <string>

#include "soundboard/media_source.hpp"

namespace soundboard {

// Empty when the file opens and gives sound; otherwise a sentence saying why it cannot play.
std::string soundFileProblem(const std::filesystem::path& path, const SourceFactory& open);
std::string soundFileProblem(const std::filesystem::path& path);

}  // namespace soundboard

#pragma once
// Names of the measurement files the Measurements tab writes into its library folder: a name
// made safe for every file system, and a path that does not overwrite an existing file.
#include "platform/errors.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace zemb {

// The text trimmed, with the characters no file name may hold (" * / : < > ? \ | and control
// characters) replaced by "_" and trailing dots and blanks removed; a time-stamped
// "measurement_…" name when nothing is left.
std::string safeFileName(std::string text);

// `folder` / the file-name part of `fileName` when that is free, else "Stem (2).ext" up to
// "Stem (9999).ext", else a time-stamped copy name. Throws the filesystem error of an existence
// test that fails for any reason but "not found".
std::filesystem::path uniqueFilePath(const std::filesystem::path& folder, const std::filesystem::path& fileName);

// Writes `text` as a new file in `folder` under the first free name of that same sequence and
// returns its path. Each name is taken exclusively (written beside it, then moved there without
// replacing): a name another writer takes meanwhile is passed over, never overwritten.
platform::Result<std::filesystem::path> createUniqueFile(const std::filesystem::path& folder,
                                                         const std::filesystem::path& fileName, std::string_view text);

}  // namespace zemb

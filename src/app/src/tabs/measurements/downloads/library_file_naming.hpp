#pragma once
// Names of the measurement files the Measurements tab writes into its library folder: a name
// made safe for every file system, and a path that does not overwrite an existing file.
#include <filesystem>
#include <string>

namespace zemb {

// The text trimmed, with the characters no file name may hold (" * / : < > ? \ | and control
// characters) replaced by "_" and trailing dots and blanks removed; a time-stamped
// "measurement_…" name when nothing is left.
std::string safeFileName(std::string text);

// `folder` / the file-name part of `fileName` when that is free, else "Stem (2).ext" up to
// "Stem (9999).ext", else a time-stamped copy name. Throws the filesystem error of an existence
// test that fails for any reason but "not found".
std::filesystem::path uniqueFilePath(const std::filesystem::path& folder, const std::filesystem::path& fileName);

}  // namespace zemb

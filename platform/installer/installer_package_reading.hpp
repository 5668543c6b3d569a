#pragma once
// Reading an installer package through libmsi in a child process, the results handed back
// through a pipe. libmsi and the compound-file library under it trust the file's structure: one
// changed byte of a real package makes them read through a wild pointer, at the opening or only
// later when a query names a damaged table's columns, and what a query does depends on what the
// queries before it left in the library's table cache. So the caller's process never calls the
// library: a child reads everything the installer asks of a package (installer_queries.hpp), and
// a child the library crashed, or that hangs, says the package is damaged.
#include "platform/errors.hpp"
#include "platform/installer/installer_database.hpp"

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::installer_reading {

// What a package holds for the installer: each checked query's rows, or the library's reason when
// the query failed (its table is missing or damaged), and the summary information's package code.
struct PackageSnapshot {
    std::map<std::string, Result<std::vector<InstallerRow>>, std::less<>> queries;
    std::string packageCode;
};

// The package read whole in a child. ERROR_INSTALL_PACKAGE_INVALID with the library's reason when
// it cannot be opened, or "… is damaged: …" when reading it made the library fail.
Result<PackageSnapshot> readPackage(const std::filesystem::path& path);

// The bytes of the stream `name` of the package, read in a child; nothing when the package has no
// such stream, ERROR_INSTALL_PACKAGE_INVALID when reading it made the library fail.
Result<std::optional<std::string>> readStream(const std::filesystem::path& path, std::string_view name);

// The reader's side, what the process started for a reading does and then ends: its address space
// limited, the package at `path` read through the library (or, with `stream`, that stream's bytes)
// and the answer written to `out`.
[[noreturn]] void answerAsReader(const std::filesystem::path& path, const std::optional<std::string>& stream, int out);

// How a reading's process is started: the pid of a process that runs answerAsReader on `out`, or
// -1. By default this program is started afresh under the reader's name (a bare fork could inherit
// a lock another thread holds). A fuzzing driver, whose one other thread takes no lock and which
// cannot afford a program start per input, forks one instead; nullptr restores the default.
using ReaderStart = pid_t (*)(const std::filesystem::path& path, const std::optional<std::string>& stream, int out);
void setReaderStart(ReaderStart start);  // for tests

}  // namespace platform::installer_reading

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

}  // namespace platform::installer_reading

#pragma once
// The program's own diagnostics folders and the texts that describe the build, the running
// program and the operating system (shared by the log header and the bundle summary).
#include <cstdint>
#include <filesystem>
#include <string>

#include "product_version.hpp"

namespace zemb {

inline constexpr const char* kReleaseNumber = kProductRelease;

std::string formatVersion(const VersionTag& tag);

namespace diagnostics {

// <runtime root>/logs and its "crashes" subfolder; nothing is created.
std::filesystem::path logsFolder();
std::filesystem::path crashesFolder();
// The machine-wide log folder of the processing object and its configurator.
std::filesystem::path machineLogsFolder();
// Where a saved bundle goes: the Desktop, else Documents, else the logs folder.
std::filesystem::path bundleFolder();

// The running program's path (empty when it cannot be read).
std::filesystem::path executablePath();
// The program file's last-write time as "%Y-%m-%d %H:%M:%S" local time, or "unknown";
// computed once per process.
std::string buildTimeText();
// "Zembroline W.1.2 (release 1.0.4), Tallomir APO W.1.3".
std::string buildDescription();
// The operating system this copy runs on ("Debian GNU/Linux 12 (bookworm), Linux 6.1.0-18-amd64"),
// or "Operating system (version unknown)".
std::string windowsVersionText();

}  // namespace diagnostics
}  // namespace zemb

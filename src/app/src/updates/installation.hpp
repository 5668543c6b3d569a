#pragma once
// How the running copy is installed, from the folder that holds it and the product's
// installations that the installer database reports. Pure; any thread.

#include <filesystem>
#include <string>
#include <vector>

namespace zemb {

enum class InstallKind : int { Development = 0, PerUser = 1, PerMachine = 2 };

struct InstalledLocation {
    std::wstring location;
    bool perMachine = false;
};

struct InstallationInfo {
    InstallKind kind = InstallKind::Development;
    std::wstring location;  // the matched installation folder as reported; empty for Development
};

// Weakly canonical (lexically normal when that fails), trailing separators dropped while more
// than three characters remain, "/" as "\", lower case.
std::wstring normalizeInstallPath(const std::wstring& path);

// The first reported installation whose normalised folder equals the program folder's.
InstallationInfo classifyInstallation(const std::filesystem::path& programFolder,
                                      const std::vector<InstalledLocation>& installed);

}  // namespace zemb

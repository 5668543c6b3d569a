#pragma once
// Where the endpoint configurator is, and whether it is installed at all.
//
// The data folder's "bin" copy is preferred, but that folder lies in a machine-wide location
// whose rights an installation sets; since the configurator runs elevated, its copy there is used
// only when the folder and the file are owned by SYSTEM or the administrators and no one else may
// change them. Otherwise the copy next to the program is used.
#include <filesystem>
#include <string>
#include <string_view>

namespace zemb {

inline constexpr const char* kConfiguratorFileName = "TallomirEndpointConfigurator.exe";

// The running program's own file; empty when it cannot be read.
std::filesystem::path currentExecutablePath();
// The configurator the backend runs.
std::filesystem::path configuratorExecutablePath();
// Whether only SYSTEM and the administrators own and may change the file or folder.
bool hasTrustedOwnerAndAccess(const std::filesystem::path& path);

// An argument quoted the way the Windows command-line parser undoes: always in double quotes,
// backslashes doubled only before a double quote or the closing quote.
std::string quoteCommandLineArgument(std::string_view argument);

}  // namespace zemb

#pragma once
// The folders the update service copies a package into before starting the installer on it
// ("installing-XXXXXX" in its state folder, one per install). The installer reads the copy while
// it runs, so a folder stays while anyone holds it: each holds its lock file, the service from
// before it checks the copy and the installer it starts (which inherits the hold) until it ends.
#include "platform/files.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>

namespace zemb::updates {

inline constexpr const char* kInstallFolderPrefix = "installing-";
// The lock file in an install folder that its holders keep open.
inline constexpr const char* kInstallFolderLockName = "in-use.lock";
// Where the installer started on a copy holds the lock of the copy's folder.
inline constexpr int kInstallerHoldDescriptor = 3;

// Holds the install folder `package` lies in: its lock file opened shared, which no removal can
// take while it stays open. Nothing when the package lies in no install folder, or a removal of
// the folder holds it now.
std::optional<platform::File> holdInstallFolder(const std::filesystem::path& package);

// Removes every install folder below `stateFolder` that nobody holds, unless an installation is
// running now. Only real folders are removed, entry by entry: a link is deleted as a link and never
// followed, and a folder whose entry cannot be deleted stays. The number of folders removed.
std::size_t pruneInstallFolders(const std::filesystem::path& stateFolder);

}  // namespace zemb::updates

#pragma once
// The folders the update service copies a package into before starting the installer on it
// ("installing-XXXXXX" in its state folder, one per install). The installer reads the copy while
// it runs, so a folder stays until a later check or start finds no installation running.
#include <cstddef>
#include <filesystem>

namespace zemb::updates {

inline constexpr const char* kInstallFolderPrefix = "installing-";

// Removes every install folder below `stateFolder`, unless an installation is running now (it may
// be reading one of them; the service starts no check once it has started an installer). Only
// real folders are removed, entry by entry: a link is deleted as a link and never followed, and a
// folder whose entry cannot be deleted stays. The number of folders removed.
std::size_t pruneInstallFolders(const std::filesystem::path& stateFolder);

}  // namespace zemb::updates

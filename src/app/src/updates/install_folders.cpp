#include "updates/install_folders.hpp"

#include "platform/entry_removal.hpp"
#include "platform/named_objects.hpp"

#include <string_view>

namespace zemb::updates {

namespace {

// The mutex the Windows Installer holds for a whole installation.
bool installationRunning() {
    auto mutex = platform::openNamedObject(platform::ObjectKind::Mutex, "Global\\_MSIExecute", 0x00100000 /* SYNCHRONIZE */);
    return mutex || mutex.code() == platform::ERROR_ACCESS_DENIED;
}

// Deletes a folder's entries and then the folder, never through a link; false when anything stays.
bool removeFolderTree(const std::filesystem::path& folder) {
    const auto entries = platform::listFolderEntries(folder);
    if (!entries) return false;
    bool whole = true;
    for (const auto& entry : *entries) {
        const auto path = folder / entry.name;
        if (entry.attributes.directory && !entry.attributes.reparsePoint) {
            whole = removeFolderTree(path) && whole;
        } else {
            whole = static_cast<bool>(platform::deleteEntryNow(path)) && whole;
        }
    }
    return whole && platform::deleteEntryNow(folder);
}

}  // namespace

std::size_t pruneInstallFolders(const std::filesystem::path& stateFolder) {
    const auto entries = platform::listFolderEntries(stateFolder);
    if (!entries || installationRunning()) return 0;
    std::size_t removed = 0;
    for (const auto& entry : *entries) {
        if (std::string_view(entry.name).rfind(kInstallFolderPrefix, 0) != 0) continue;
        // A link named like an install folder is not one of ours: left alone, its target untouched.
        if (!entry.attributes.directory || entry.attributes.reparsePoint) continue;
        const auto folder = stateFolder / entry.name;
        if (removeFolderTree(folder)) ++removed;
    }
    return removed;
}

}  // namespace zemb::updates

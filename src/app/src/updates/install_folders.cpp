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

// Holders share the lock; a removal takes it for itself, so it fails while anyone holds it.
platform::Result<platform::File> openFolderLock(const std::filesystem::path& folder, bool exclusive) {
    platform::OpenOptions options;
    options.write = true;
    options.exclusive = exclusive;
    options.refuseLinks = true;
    options.disposition = platform::Disposition::OpenAlways;
    return platform::openFile(folder / kInstallFolderLockName, options);
}

// Deletes a folder's entries (but the one named `keep`), never through a link; false when
// anything else stays.
bool removeEntries(const std::filesystem::path& folder, std::string_view keep = {}) {
    const auto entries = platform::listFolderEntries(folder);
    if (!entries) return false;
    bool whole = true;
    for (const auto& entry : *entries) {
        if (!keep.empty() && entry.name == keep) continue;
        const auto path = folder / entry.name;
        if (entry.attributes.directory && !entry.attributes.reparsePoint) {
            whole = removeEntries(path) && platform::deleteEntryNow(path) && whole;
        } else {
            whole = static_cast<bool>(platform::deleteEntryNow(path)) && whole;
        }
    }
    return whole;
}

}  // namespace

std::optional<platform::File> holdInstallFolder(const std::filesystem::path& package) {
    const std::filesystem::path folder = package.parent_path();
    if (folder.filename().string().rfind(kInstallFolderPrefix, 0) != 0) return std::nullopt;
    auto lock = openFolderLock(folder, false);
    if (!lock) return std::nullopt;
    return std::move(*lock);
}

std::size_t pruneInstallFolders(const std::filesystem::path& stateFolder) {
    const auto entries = platform::listFolderEntries(stateFolder);
    if (!entries || installationRunning()) return 0;
    std::size_t removed = 0;
    for (const auto& entry : *entries) {
        if (std::string_view(entry.name).rfind(kInstallFolderPrefix, 0) != 0) continue;
        // A link named like an install folder is not one of ours: left alone, its target untouched.
        if (!entry.attributes.directory || entry.attributes.reparsePoint) continue;
        const auto folder = stateFolder / entry.name;
        // Held by an install that reads its copy: it stays.
        auto lock = openFolderLock(folder, true);
        if (!lock) continue;
        const bool emptied = removeEntries(folder, kInstallFolderLockName);
        lock->close();
        if (emptied && platform::deleteEntryNow(folder / kInstallFolderLockName) && platform::deleteEntryNow(folder))
            ++removed;
    }
    return removed;
}

}  // namespace zemb::updates

// The journal: what a failed or cancelled run undoes, newest first.
#include "platform/installer/installer_session.hpp"

#include "platform/folders.hpp"

#include <unistd.h>

namespace platform {

namespace fs = std::filesystem;

// A nested run passes its entries up to the outermost session, so one journal holds the changes of
// both in the order they happened. The nested undo_ stays empty.
void InstallerSession::remember(std::function<void()> undo) {
    if (parent_ != nullptr) {
        parent_->remember(std::move(undo));
        return;
    }
    undo_.push_back(std::move(undo));
}

// The outermost session owns the one folder that nested runs share, made on first use. Process id
// and object address keep two sessions alive at once from choosing the same name.
fs::path InstallerSession::backupFolder() {
    if (parent_ != nullptr) return parent_->backupFolder();
    if (backup_.empty()) {
        backup_ = installerStateFolder() / ("rollback-" + std::to_string(::getpid()) + "-" +
                                            std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        std::error_code ec;
        fs::create_directories(backup_, ec);
    }
    return backup_;
}

// Moves the file into the backup folder instead of deleting it. A missing path is a success. Links
// are not followed, so a link, even a dangling one, is itself what gets moved.
Status InstallerSession::removeFileKeepingBackup(const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec))) return Status::success();
    InstallerSession* root = this;
    while (root->parent_ != nullptr) root = root->parent_;
    // The number comes from the outermost session because the folder is shared. With counters of
    // their own, a nested and an outer run would both write kept-0.
    const fs::path kept = backupFolder() / ("kept-" + std::to_string(root->backupCount_++));
    fs::rename(path, kept, ec);
    if (ec) {
        // Across file systems: copy, then remove.
        fs::copy(path, kept, fs::copy_options::copy_symlinks, ec);
        if (!ec) fs::remove(path, ec);
        if (ec) return Status{ERROR_ACCESS_DENIED, "Could not remove " + path.string() + ": " + ec.message()};
    }
    remember([path, kept] {
        std::error_code e;
        fs::create_directories(path.parent_path(), e);
        fs::rename(kept, path, e);
    });
    return Status::success();
}

// Collects the missing folders from the deepest upwards, then creates them from the top down. If
// only /a exists, a call for /a/b/c makes /a/b and then /a/b/c, and the journal removes them in
// the opposite order.
Status InstallerSession::createFolders(const fs::path& folder) {
    std::vector<fs::path> missing;
    for (fs::path p = folder; !p.empty() && p != p.parent_path(); p = p.parent_path()) {
        std::error_code ec;
        if (fs::exists(fs::symlink_status(p, ec))) break;
        missing.push_back(p);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        std::error_code ec;
        // False without an error code means the directory is already there, which is no failure.
        if (!fs::create_directory(*it, ec) && ec) {
            return Status{ERROR_ACCESS_DENIED, "Could not create the folder " + it->string() + ": " + ec.message()};
        }
        const fs::path made = *it;
        remember([made] {
            std::error_code e;
            fs::remove(made, e);  // only when empty
        });
        laid_.folders.push_back(made);
    }
    return Status::success();
}

// Later changes may rest on earlier ones, so entries run from the newest back. The answers to the
// messages are ignored, since a Cancel must not stop an undo halfway.
void InstallerSession::rollback() {
    if (undo_.empty()) return;
    actionStart("Rollback");
    progress(0, static_cast<long long>(undo_.size()), 1, 0);
    for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) {
        (*it)();
        progress(2, 1);
    }
    undo_.clear();
    log("Rollback finished.");
}

// Dropping the entries makes the changes final. In a nested run this drops nothing, so the outer
// run can still undo the nested removal.
void InstallerSession::commit() { undo_.clear(); }

}  // namespace platform

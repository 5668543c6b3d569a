/*
 * Lists, inspects and deletes single file system entries while treating a link as an entry of its
 * own. Both query methods stat without following links and let attributesOf turn the result into
 * Windows-style attributes. deleteEntryNow takes a fresh look at the path, then removes a folder
 * only when empty and a regular file only when no one holds a lock on it.
 */
#include "platform/entry_removal.hpp"

#include "platform/faults.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace platform {

namespace {

// The stat data must come from a call that does not follow links, or the link branch is never
// reached.
EntryAttributes attributesOf(const std::filesystem::path& path, const struct stat& own) {
    EntryAttributes attributes;
    if (S_ISLNK(own.st_mode)) {
        attributes.reparsePoint = true;
        struct stat target {};
        // This stat does follow the link; a dangling one counts as no directory.
        attributes.directory = ::stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
    } else {
        attributes.directory = S_ISDIR(own.st_mode);
    }
    return attributes;
}

// Whether another holder keeps the file open through this layer (every opening holds a flock).
bool heldOpenElsewhere(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // A file that cannot be opened counts as not held, which leaves the verdict to unlink.
    if (fd < 0) return false;
    // An exclusive request conflicts with shared and exclusive locks alike; if it is granted,
    // closing the descriptor drops it again.
    const bool busy = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return busy;
}

}  // namespace

Result<EntryAttributes> queryEntryAttributes(const std::filesystem::path& path) {
    struct stat own {};
    if (::lstat(path.c_str(), &own) != 0) return Status::fromErrno(errno, FileOperation::Open, path);
    return attributesOf(path, own);
}

Result<std::vector<FolderEntry>> listFolderEntries(const std::filesystem::path& folder) {
    std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(folder.c_str()), ::closedir);
    if (!listing) {
        if (errno == ENOTDIR) return Status::failure(ERROR_DIRECTORY);
        return Status::fromErrno(errno, FileOperation::Open, folder);
    }
    std::vector<FolderEntry> entries;
    while (const dirent* entry = ::readdir(listing.get())) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat own {};
        // An entry that vanished since readdir returned it is left out rather than failing the
        // whole listing.
        if (::fstatat(::dirfd(listing.get()), entry->d_name, &own, AT_SYMLINK_NOFOLLOW) != 0) continue;
        entries.push_back({name, attributesOf(folder / name, own)});
    }
    return entries;
}

Status deleteEntryNow(const std::filesystem::path& path) {
    if (auto fault = scriptedFault(fault::remove, path); !fault) return fault;
    struct stat own {};
    if (::lstat(path.c_str(), &own) != 0) return Status::fromErrno(errno, FileOperation::Delete, path);
    if (S_ISDIR(own.st_mode)) {
        if (::rmdir(path.c_str()) == 0) return Status::success();
        // POSIX lets rmdir report a filled folder with either number.
        if (errno == ENOTEMPTY || errno == EEXIST) return Status::failure(ERROR_DIR_NOT_EMPTY);
        return Status::fromErrno(errno, FileOperation::Delete, path);
    }
    if (S_ISREG(own.st_mode) && heldOpenElsewhere(path)) return Status::failure(ERROR_SHARING_VIOLATION);
    if (::unlink(path.c_str()) != 0) return Status::fromErrno(errno, FileOperation::Delete, path);
    return Status::success();
}

}  // namespace platform

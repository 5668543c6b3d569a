/*
 * Opens files without following a link at the name, and builds copies in freshly made private
 * folders. Opening alternates between exclusive creation and a plain open whose result is checked
 * on the descriptor, so the file that was checked is the file handed back. Copying into a private
 * folder makes the folder first, fills it through the exclusive copy, then makes the copy
 * read-only; a failed copy takes the folder away again. Callers own the returned descriptors and
 * the folders left on success.
 */
#include "platform/owned_files.hpp"

#include "platform/faults.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

namespace platform {

bool isOwnedRegularFile(int descriptor) {
    struct stat info {};
    if (::fstat(descriptor, &info) != 0) return false;
    // A link count above 1 means the same file also has another name, and a count of 0 means its
    // name is already gone; both are refused.
    return S_ISREG(info.st_mode) && info.st_nlink == 1 && info.st_uid == ::geteuid();
}

Result<int> openOwnedFileDescriptor(const std::filesystem::path& path, int flags, unsigned mode, bool* created) {
    const bool create = (flags & O_CREAT) != 0;
    const bool onlyNew = create && (flags & O_EXCL) != 0;
    // O_TRUNC is dropped as well, so an existing file keeps its content here, even one that the
    // ownership check then refuses.
    const int access = (flags & ~(O_CREAT | O_EXCL | O_TRUNC)) | O_CLOEXEC | O_NOFOLLOW;
    if (created) *created = false;
    // A name removed between the two attempts is tried again a few times, then reported missing.
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (create) {
            // O_EXCL makes creation and the test for an existing name one step, so a descriptor
            // from here is a new file and needs no ownership check.
            const int fd = ::open(path.c_str(), access | O_CREAT | O_EXCL, mode);
            if (fd >= 0) {
                if (created) *created = true;
                return fd;
            }
            // EEXIST moves on to opening the existing file, unless the caller asked for a new file
            // only.
            if (errno != EEXIST || onlyNew) return Status::fromErrno(errno, FileOperation::CreateNew, path);
        }
        // Non-blocking, so that a pipe planted at the name cannot hold the opener.
        const int fd = ::open(path.c_str(), access | O_NONBLOCK);
        if (fd < 0) {
            // O_NOFOLLOW makes open fail with ELOOP when the name itself is a link.
            if (errno == ELOOP) return Status::failure(ERROR_ACCESS_DENIED);
            if (errno == ENXIO) return Status::failure(ERROR_ACCESS_DENIED);  // a pipe without reader
            // The name was taken a moment ago and is gone now, so creation gets another try.
            if (errno == ENOENT && create) continue;
            return Status::fromErrno(errno, FileOperation::Open, path);
        }
        // The check runs on the open descriptor, not on the path, so swapping the name afterwards
        // changes nothing.
        if (!isOwnedRegularFile(fd)) {
            ::close(fd);
            return Status::failure(ERROR_ACCESS_DENIED);
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        return fd;
    }
    return Status::failure(ERROR_FILE_NOT_FOUND);
}

Status copyToNewFile(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (auto fault = scriptedFault(fault::open, to); !fault) return fault;
    const int source = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (source < 0) return Status::fromErrno(errno, FileOperation::Open, from);
    const int target = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (target < 0) {
        // Saved first, because close may overwrite errno.
        const int error = errno;
        ::close(source);
        return Status::fromErrno(error, FileOperation::CreateNew, to);
    }
    Status status;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(source, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            status = Status::fromErrno(errno, FileOperation::ReadWrite);
            break;
        }
        if (n == 0) break;
        // A write may take fewer bytes than asked: if 40000 of 65536 go out, the next pass writes
        // the remaining 25536 from offset 40000.
        for (ssize_t done = 0; done < n && status.ok();) {
            const ssize_t w = ::write(target, buffer + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) status = Status::fromErrno(errno, FileOperation::ReadWrite);
            else done += w;
        }
        if (!status.ok()) break;
    }
    // Flushed before the descriptor is closed, so a write error that only shows up at the disk
    // still counts as a failed copy.
    if (status.ok() && ::fsync(target) != 0) status = Status::fromErrno(errno, FileOperation::ReadWrite);
    ::close(source);
    ::close(target);
    // Reached only after this call created the file itself, so a file that already had the name is
    // never removed.
    if (!status.ok()) ::unlink(to.c_str());
    return status;
}

Result<std::filesystem::path> createPrivateFolder(const std::filesystem::path& parent, std::string_view prefix) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);  // a missing parent is made; its own rights stay
    std::string pattern = (parent / std::string(prefix)).string() + "XXXXXX";
    // mkdtemp replaces the six X characters in place, so the pattern holds the real path
    // afterwards. It also reports a parent that could not be made, whose error code is not looked
    // at above.
    if (::mkdtemp(pattern.data()) == nullptr) return Status::fromErrno(errno, FileOperation::CreateDirectory, parent);
    return std::filesystem::path(pattern);
}

Result<std::filesystem::path> copyIntoPrivateFolder(const std::filesystem::path& file,
                                                    const std::filesystem::path& parent, std::string_view prefix) {
    auto made = createPrivateFolder(parent, prefix);
    if (!made) return made.status();
    const std::filesystem::path folder = *made;
    const auto copy = folder / file.filename();
    // The failed copy leaves no file behind, so the folder is empty and rmdir can remove it.
    if (auto copied = copyToNewFile(file, copy); !copied) {
        ::rmdir(folder.c_str());
        return copied;
    }
    ::chmod(copy.c_str(), 0400);
    return copy;
}

}  // namespace platform

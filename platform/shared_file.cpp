/*
 * Creates, opens, grows and maps files whose bytes several processes share in memory. A shared
 * file owns a descriptor and hands out views; a view owns its pages and a guard id, and no longer
 * needs the descriptor once it is mapped. Creation builds the file under a temporary name and
 * renames it into place, so whoever opens the final name finds it at full size. When a file was
 * shortened or replaced, the view's owner maps it again over the same addresses, and the view
 * keeps its guard.
 */
#include "platform/shared_file.hpp"

#include "platform/faults.hpp"
#include "platform/mapping_guard.hpp"
#include "platform/owned_files.hpp"
#include "platform/security.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace platform {
namespace {

// Decides whether a file that another creator put in place first will do: its size must match
// exactly. With 4096 expected, a file of 8192 bytes gives ERROR_ALREADY_EXISTS, and so does one of
// 1024.
Status fileSizeCheck(int fd, std::uint64_t expected) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return Status::fromErrno(errno, FileOperation::ReadWrite);
    if (static_cast<std::uint64_t>(info.st_size) != expected) return Status::failure(ERROR_ALREADY_EXISTS);
    return Status::success();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// MappedView
// ---------------------------------------------------------------------------------------------

MappedView::MappedView(MappedView&& other) noexcept
    : data_(other.data_), size_(other.size_), access_(other.access_), guard_(other.guard_) {
    // The source gives up pages and guard together; otherwise its destructor would unmap memory
    // that this view now owns.
    other.data_ = nullptr;
    other.size_ = 0;
    other.guard_ = -1;
}

MappedView& MappedView::operator=(MappedView&& other) noexcept {
    // Without this test a self-assignment would release the mapping and then copy the emptied
    // fields.
    if (this != &other) {
        release();
        data_ = other.data_;
        size_ = other.size_;
        access_ = other.access_;
        guard_ = other.guard_;
        other.data_ = nullptr;
        other.size_ = 0;
        other.guard_ = -1;
    }
    return *this;
}

MappedView::~MappedView() { release(); }

void MappedView::release() {
    // The guard goes before the pages: once munmap returns, the kernel may give these addresses to
    // another mapping, which the old guard must not cover. The resets keep a second call from
    // unmapping twice.
    releaseMappingGuard(guard_);
    guard_ = -1;
    if (data_) ::munmap(data_, size_);
    data_ = nullptr;
    size_ = 0;
}

bool MappedView::damaged() const { return mappingDamaged(guard_); }

Status MappedView::flush() const {
    if (!data_) return Status::failure(ERROR_INVALID_HANDLE);
    // MS_SYNC waits for the write-back, so an I/O error is reported here.
    if (::msync(data_, size_, MS_SYNC) != 0) return Status::fromErrno(errno, FileOperation::ReadWrite);
    return Status::success();
}

// ---------------------------------------------------------------------------------------------
// SharedFile
// ---------------------------------------------------------------------------------------------

SharedFile::SharedFile(SharedFile&& other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)), access_(other.access_) {
    other.fd_ = -1;
}

SharedFile& SharedFile::operator=(SharedFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        path_ = std::move(other.path_);
        access_ = other.access_;
        other.fd_ = -1;
    }
    return *this;
}

SharedFile::~SharedFile() {
    if (fd_ >= 0) ::close(fd_);
}

// Asks the kernel on each call, so growth by another process is seen. fd_ is not checked first: on
// a closed handle fstat fails with EBADF and that error comes back.
Result<std::uint64_t> SharedFile::size() const {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) return Status::fromErrno(errno, FileOperation::ReadWrite);
    return static_cast<std::uint64_t>(info.st_size);
}

Status SharedFile::grow(std::uint64_t newSize) {
    if (access_ != MapAccess::ReadWrite) return Status::failure(ERROR_ACCESS_DENIED);
    auto current = size();
    if (!current) return current.status();
    // For a file of 4096 bytes, 1024 is refused, 4096 succeeds without calling ftruncate, and 8192
    // adds 4096 zero bytes. Views mapped earlier keep their old length.
    if (newSize < *current) return Status::failure(ERROR_INVALID_PARAMETER);
    if (newSize == *current) return Status::success();
    if (::ftruncate(fd_, static_cast<off_t>(newSize)) != 0) return Status::fromErrno(errno, FileOperation::ReadWrite);
    return Status::success();
}

Result<MappedView> SharedFile::map(MapAccess access, std::uint64_t bytes) const {
    if (fd_ < 0) return Status::failure(ERROR_INVALID_HANDLE);
    if (access == MapAccess::ReadWrite && access_ != MapAccess::ReadWrite) return Status::failure(ERROR_ACCESS_DENIED);
    auto fileSize = size();
    if (!fileSize) return fileSize.status();
    if (bytes == 0) bytes = *fileSize;
    // A request for zero bytes has become the file's size by now, so it is still zero only for an
    // empty file, which mmap could not map. More than the file holds is refused because pages
    // wholly past the end fault when touched.
    if (bytes == 0 || bytes > *fileSize) return Status::failure(ERROR_INVALID_PARAMETER);
    const int protection = access == MapAccess::ReadWrite ? PROT_READ | PROT_WRITE : PROT_READ;
    // MAP_SHARED makes stores visible in other processes' views of the file. The mapping holds its
    // own reference to the file, so closing fd_ later leaves it valid.
    void* data = ::mmap(nullptr, bytes, protection, MAP_SHARED, fd_, 0);
    if (data == MAP_FAILED) {
        return Status::failure(errno == ENOMEM ? ERROR_NOT_ENOUGH_MEMORY
                                               : windowsErrorFromErrno(errno, FileOperation::ReadWrite));
    }
    // An unguarded view would end the process when another one shortens the file: none is given.
    const MappingGuardId guard = guardMapping(data, static_cast<std::size_t>(bytes), protection);
    // No view owns the pages yet, so this exit has to unmap them itself.
    if (guard < 0) {
        ::munmap(data, bytes);
        return Status::failure(ERROR_NOT_ENOUGH_MEMORY);
    }
    return MappedView(data, static_cast<std::size_t>(bytes), access, guard);
}

Status SharedFile::remapInto(MappedView& view) const {
    if (fd_ < 0 || !view.isMapped()) return Status::failure(ERROR_INVALID_HANDLE);
    if (view.access() == MapAccess::ReadWrite && access_ != MapAccess::ReadWrite)
        return Status::failure(ERROR_ACCESS_DENIED);
    auto fileSize = size();
    if (!fileSize) return fileSize.status();
    // The view keeps its own length: one of 4096 bytes over a file of 8192 still shows the first
    // 4096. With a shorter file, the view's tail could fault again.
    if (*fileSize < view.size()) return Status::failure(ERROR_INVALID_PARAMETER);
    // Cleared before the new pages appear: a fault in them marks the view again.
    markMappingWhole(view.guard_);
    const int protection = view.access() == MapAccess::ReadWrite ? PROT_READ | PROT_WRITE : PROT_READ;
    // One call replaces the pages where they are: a reader on another thread sees the zeros or
    // the file, never a hole.
    void* data = ::mmap(view.data_, view.size_, protection, MAP_SHARED | MAP_FIXED, fd_, 0);
    if (data == MAP_FAILED) {
        // Saved first, as the repair below may change errno before it is translated.
        const int error = errno;
        // A failed fixed mapping may leave a hole: zeros again, marked, so the owner tries again.
        (void)repairGuardedMappingFault(view.data_);
        return Status::failure(error == ENOMEM ? ERROR_NOT_ENOUGH_MEMORY
                                               : windowsErrorFromErrno(error, FileOperation::ReadWrite));
    }
    return Status::success();
}

Result<FileIdentity> SharedFile::identity() const {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) return Status::fromErrno(errno, FileOperation::ReadWrite);
    // Both numbers are needed, since an inode number is unique only within its device.
    return FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}


Status SharedFile::flush() const {
    if (fd_ < 0) return Status::failure(ERROR_INVALID_HANDLE);
    if (auto fault = scriptedFault(fault::flush, path_); !fault) return fault;
    if (::fsync(fd_) != 0) return Status::fromErrno(errno, FileOperation::ReadWrite);
    return Status::success();
}

// ---------------------------------------------------------------------------------------------
// Creating and opening
// ---------------------------------------------------------------------------------------------

Status createSharedRuntimeFile(const std::filesystem::path& path, std::uint64_t size, std::string_view descriptorSddl) {
    if (size == 0) return Status::failure(ERROR_INVALID_PARAMETER);
    std::optional<SecurityDescriptor> descriptor;
    if (!descriptorSddl.empty()) {
        // Parsed before anything is made on disk, so a malformed descriptor leaves neither folder
        // nor file behind.
        auto parsed = parseSddl(descriptorSddl);
        if (!parsed) return parsed.status();
        descriptor = std::move(*parsed);
    }
    if (auto fault = scriptedFault(fault::open, path); !fault) return fault;
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return Status::fromErrno(ec.value(), FileOperation::CreateDirectory, path.parent_path());

    // Built whole beside the target and moved in without replacement, so that another process
    // never maps a file of the wrong size and two creators agree on one file.
    auto temporary = path;
    // The process id keeps two processes' temporaries apart, and staying in the target's folder
    // lets a plain rename move the file.
    temporary += ".creating-" + std::to_string(::getpid());
    // A left-over of a killed creator with our id, or a link planted at the name, goes first;
    // the file is then made afresh and never through a link.
    ::unlink(temporary.c_str());
    const int fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return Status::fromErrno(errno, FileOperation::CreateNew, temporary);
    // Starts out ok; each later step runs only while it still is, so the first failure is the one
    // returned.
    Status status;
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0 || ::fsync(fd) != 0)
        status = Status::fromErrno(errno, FileOperation::ReadWrite);
    ::close(fd);
    // Set under the temporary name, so that no process can open the file at its final path before
    // it has its descriptor.
    if (status.ok() && descriptor) status = setFileSecurity(temporary, *descriptor);  // follows the rename
    if (status.ok() && ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
        // Another creator was first. If both asked for 4096 bytes, the loser drops its temporary
        // and returns success; had it asked for 8192, it would return ERROR_ALREADY_EXISTS. The
        // loser's descriptor is not applied to the existing file.
        if (errno == EEXIST) {
            ::unlink(temporary.c_str());
            auto existing = openOwnedFileDescriptor(path, O_RDONLY, 0);
            if (!existing) return existing.status();
            status = fileSizeCheck(*existing, size);
            ::close(*existing);
            return status;
        }
        status = Status::fromErrno(errno, FileOperation::Move, path);
    }
    if (!status.ok()) ::unlink(temporary.c_str());
    return status;
}

Result<SharedFile> openSharedFile(const std::filesystem::path& path, MapAccess access, bool refuseLinks) {
    if (auto fault = scriptedFault(fault::open, path); !fault) return fault;
    // Without O_CREAT a missing file is an error, never made here. O_CLOEXEC closes the descriptor
    // in programs started by exec.
    const int flags = (access == MapAccess::ReadWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC;
    if (refuseLinks) {
        auto owned = openOwnedFileDescriptor(path, flags, 0);
        if (!owned) return owned.status();
        return SharedFile(*owned, path, access);
    }
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) return Status::fromErrno(errno, FileOperation::Open, path);
    return SharedFile(fd, path, access);
}

}  // namespace platform

/*
 * Maps Windows-style file operations onto POSIX calls and turns errno into Status values.
 * createNewFile, openLockFile, readFile and flushFileToDisk go through openFile, which yields a
 * File that owns the descriptor and, with it, the flock. replaceFileAtomically chains such a File
 * with moveFile. openRegularFile opens by itself because it has to sort the descriptor by kind
 * first; readAtMost can then consume the File it hands over. The last part deals with names and
 * mounts: queryPathElement gathers lstat, statx and mount-table facts, and mountRootIsMountPoint
 * decides from them.
 */
#include "platform/files.hpp"

#include "platform/faults.hpp"
#include "platform/folders.hpp"
#include "platform/owned_files.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace platform {
namespace {

// Size of the stack buffers in readFile and readAtMost, so raising it costs stack in both.
constexpr std::size_t kReadBlock = 65536;

// Reads errno, so it has to be called straight after the failing call, before anything else can
// overwrite it.
Status errnoStatus(FileOperation operation) { return Status::fromErrno(errno, operation); }

Status errnoStatus(FileOperation operation, const std::filesystem::path& path) {
    return Status::fromErrno(errno, operation, path);
}

// A bare name such as "state.json" has an empty parent, which open() would refuse; "." names the
// same folder.
std::filesystem::path folderOf(const std::filesystem::path& path) {
    auto parent = path.parent_path();
    return parent.empty() ? std::filesystem::path(".") : parent;
}

// Uses lstat, so a dangling link counts as existing: its name is taken all the same.
bool pathExists(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// File
// ---------------------------------------------------------------------------------------------

File::File(File&& other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)), deleteOnClose_(std::exchange(other.deleteOnClose_, false)) {
    // The source must give up the descriptor, or both destructors would close the same number.
    other.fd_ = -1;
}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        // The file held so far is closed first, which ends its lock and, if it was marked for
        // deletion, removes its name. Without the self-assignment test this would close the very
        // descriptor about to be taken over.
        close();
        fd_ = other.fd_;
        path_ = std::move(other.path_);
        deleteOnClose_ = std::exchange(other.deleteOnClose_, false);
        other.fd_ = -1;
    }
    return *this;
}

File::~File() { close(); }

// Resets both members, so the destructor after an explicit close, or a second close, does nothing.
void File::close() {
    // The name goes while the descriptor (and its lock) is still held, so no other opener slips in.
    if (fd_ >= 0 && deleteOnClose_) ::unlink(path_.c_str());
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    deleteOnClose_ = false;
}

Status File::write(std::span<const std::uint8_t> bytes) {
    if (fd_ < 0) return Status::failure(ERROR_INVALID_HANDLE);
    if (auto fault = scriptedFault(fault::write, path_); !fault) return fault;
    // write() may take fewer bytes than asked, so each round resumes at the count done: if 4 of 10
    // bytes were taken, the next call offers 6 from offset 4. An empty span succeeds without a
    // system call.
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            // A signal arrived before any byte of this piece was written, so the same piece is
            // offered again.
            if (errno == EINTR) continue;
            return errnoStatus(FileOperation::ReadWrite);
        }
        done += static_cast<std::size_t>(n);
    }
    return Status::success();
}

Status File::write(std::string_view bytes) {
    return write(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Makes one successful read() per call, so a short count does not mean the end of the file;
// callers loop until they get 0. An empty `out` gives 0 as well.
Result<std::size_t> File::read(std::span<std::uint8_t> out) {
    if (fd_ < 0) return Status::failure(ERROR_INVALID_HANDLE);
    for (;;) {
        const ssize_t n = ::read(fd_, out.data(), out.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return errnoStatus(FileOperation::ReadWrite);
    }
}

Status File::flush() {
    if (fd_ < 0) return Status::failure(ERROR_INVALID_HANDLE);
    if (auto fault = scriptedFault(fault::flush, path_); !fault) return fault;
    if (::fsync(fd_) != 0) return errnoStatus(FileOperation::ReadWrite);
    return Status::success();
}

// Asks the descriptor, so the answer still holds after the name was moved or removed. A closed
// File passes -1, which fstat refuses.
Result<std::uint64_t> File::size() const {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) return errnoStatus(FileOperation::ReadWrite);
    return static_cast<std::uint64_t>(info.st_size);
}

Status File::seek(std::uint64_t offset) {
    // An offset beyond the range of off_t turns negative in the cast, and lseek refuses it.
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return errnoStatus(FileOperation::ReadWrite);
    return Status::success();
}

// The read and write position stays where it was; bytes added by extending read as zero.
Status File::resize(std::uint64_t length) {
    if (::ftruncate(fd_, static_cast<off_t>(length)) != 0) return errnoStatus(FileOperation::ReadWrite);
    return Status::success();
}

// ---------------------------------------------------------------------------------------------
// Opening
// ---------------------------------------------------------------------------------------------

Result<File> openFile(const std::filesystem::path& path, const OpenOptions& options) {
    // Comes before the open, so a scripted failure neither creates nor locks the file.
    if (auto fault = scriptedFault(fault::open, path); !fault) return fault;

    int flags = O_CLOEXEC;  // children inherit only what spawnProcess is told to pass
    if (options.write || options.append)
        flags |= options.read ? O_RDWR : O_WRONLY;
    else
        flags |= O_RDONLY;
    if (options.append) flags |= O_APPEND;
    if (options.writeThrough) flags |= O_DSYNC;
    // O_TRUNC is left out even for the two truncating dispositions, because open() would empty the
    // file before the lock is tested. CreateAlways and OpenAlways therefore open alike and part
    // ways only at the ftruncate below.
    switch (options.disposition) {
        case Disposition::CreateNew: flags |= O_CREAT | O_EXCL; break;
        case Disposition::CreateAlways:
        case Disposition::OpenAlways: flags |= O_CREAT; break;
        case Disposition::OpenExisting:
        case Disposition::TruncateExisting: break;
    }
    // One errno can stand for different Windows errors: an existing name is 80 when creating but
    // 183 when moving. The operation is handed along so the mapping can tell them apart.
    const auto operation =
        options.disposition == Disposition::CreateNew ? FileOperation::CreateNew : FileOperation::Open;

    int fd = -1;
    if (options.refuseLinks) {
        auto owned = openOwnedFileDescriptor(path, flags, 0666);
        if (!owned) return owned.status();
        fd = *owned;
    } else {
        // The mode matters only when this call creates the file; the process's umask normally
        // narrows it.
        fd = ::open(path.c_str(), flags, 0666);
        if (fd < 0) return errnoStatus(operation, path);
    }
    // From here on the descriptor has an owner, so each early return below closes it and drops any
    // lock taken.
    File file(fd, path);

    struct stat info {};
    if (::fstat(fd, &info) != 0) return errnoStatus(operation);
    // CreateFileW refuses folders unless asked for backup semantics, which no caller does.
    if (S_ISDIR(info.st_mode)) return Status::failure(ERROR_ACCESS_DENIED);

    // The sharing check comes before any truncation, so a refused opener changes nothing.
    if (::flock(fd, (options.exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) return errnoStatus(FileOperation::Lock);

    if (options.disposition == Disposition::CreateAlways || options.disposition == Disposition::TruncateExisting) {
        if (!options.write && !options.append) return Status::failure(ERROR_ACCESS_DENIED);
        if (::ftruncate(fd, 0) != 0) return errnoStatus(FileOperation::ReadWrite);
    }
    // Set only after the checks have passed: a refused opening destroys `file` too, and must not
    // remove a file that somebody else holds.
    file.deleteOnClose_ = options.deleteOnClose;
    return file;
}

// Lets the exclusive creation in createNewFile decide whether a name is free, so two processes
// trying the same name cannot both win. The new file is closed on return; the caller gets its
// path, not an open File.
Result<std::filesystem::path> createUniqueTemporaryFile(const std::filesystem::path& folder, std::string_view prefix) {
    const std::string start(prefix.substr(0, 3));
    static constexpr char kHex[] = "0123456789ABCDEF";
    // The first number tried comes from the clock, as the system's does; then the next ones.
    const auto seed = static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    for (std::uint32_t tried = 0; tried < 0xFFFF; ++tried) {
        // Gives 1 to 65535 and never 0, which would leave the digits empty. A sum of 65534 gives
        // 65535, and the next one, 65535, wraps to 1.
        std::uint32_t number = (seed + tried) % 0xFFFF + 1;
        std::string digits;
        // Takes the lowest digit first and puts each one in front: 0x1AF grows as F, AF, 1AF,
        // without leading zeros.
        for (; number != 0; number >>= 4) digits.insert(digits.begin(), kHex[number & 0xF]);
        const std::filesystem::path candidate = folder / (start + digits + ".tmp");
        auto created = createNewFile(candidate);
        if (created) return candidate;
        // Only a taken name is worth another try; an error such as a missing folder would meet the
        // next number too.
        if (created.code() != ERROR_FILE_EXISTS) return created.status();
    }
    return Status::failure(ERROR_FILE_EXISTS);
}

Result<File> createNewFile(const std::filesystem::path& path) {
    OpenOptions options;
    // `read` keeps its default of true, so the new file can also be read back through the same
    // File.
    options.write = true;
    options.disposition = Disposition::CreateNew;
    return openFile(path, options);
}

Result<File> openLockFile(const std::filesystem::path& path, bool hidden) {
    OpenOptions options;
    options.read = true;
    options.write = true;
    // The lock, not the existence of the file, keeps a second opener out. A lock file left behind
    // by an ended process therefore blocks nobody, and OpenAlways simply opens it again.
    options.exclusive = true;
    options.hidden = hidden;
    options.disposition = Disposition::OpenAlways;
    return openFile(path, options);
}

// ---------------------------------------------------------------------------------------------
// Flushing, moving, replacing
// ---------------------------------------------------------------------------------------------

Status flushFileToDisk(const std::filesystem::path& path) {
    OpenOptions options;
    // Asks for write access alone, so a file this process may write but not read can be flushed
    // too.
    options.read = false;
    options.write = true;
    auto file = openFile(path, options);
    if (!file) return file.status();
    // fsync works on the file rather than on one descriptor, so data written earlier through other
    // openings reaches the disk as well.
    return file->flush();
}

Status flushFolderToDisk(const std::filesystem::path& folder) {
    // Folders cannot be opened for writing, but fsync accepts a read-only descriptor. O_DIRECTORY
    // makes the call fail for anything that is not a folder.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errnoStatus(FileOperation::Open, folder);
    // Present only to close the descriptor on both returns.
    File holder(fd, folder);
    if (::fsync(fd) != 0) return errnoStatus(FileOperation::ReadWrite);
    return Status::success();
}

namespace {

// A move that never replaces: renameat2 refuses an existing target atomically; where the file
// system lacks it, a hard link does the same for files (link never replaces), then the source
// name goes.
int moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // These three errors mean that the flag or the call is not supported here. Any other, EEXIST
    // among them, is the real answer and goes back to the caller in errno.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return -1;
    struct stat info {};
    if (::lstat(from.c_str(), &info) != 0) return -1;
    if (S_ISDIR(info.st_mode)) {
        // Folders cannot be hard-linked; a check then a rename is the best this host offers.
        if (pathExists(to)) {
            // The same errno renameat2 sets for a taken name, so moveFile reports both routes
            // alike.
            errno = EEXIST;
            return -1;
        }
        return ::rename(from.c_str(), to.c_str());
    }
    if (::link(from.c_str(), to.c_str()) != 0) return -1;
    if (::unlink(from.c_str()) != 0) {
        // With the source name still there, one file would carry both names, so the new name is
        // taken back. errno is kept aside because that second unlink may overwrite it.
        const int error = errno;
        ::unlink(to.c_str());
        errno = error;
        return -1;
    }
    return 0;
}

}  // namespace

Status moveFile(const std::filesystem::path& from, const std::filesystem::path& to, const MoveOptions& options) {
    if (auto fault = scriptedFault(fault::move, to); !fault) return fault;
    const int result = options.replaceExisting ? ::rename(from.c_str(), to.c_str()) : moveWithoutReplacing(from, to);
    if (result != 0) {
        // Saved first, since the lstat inside pathExists may overwrite errno.
        const int error = errno;
        // A missing source is reported against the source, anything else against the target.
        return Status::fromErrno(error, FileOperation::Move, pathExists(from) ? to : from);
    }
    if (options.writeThrough) {
        // The target's folder goes first: if the machine stops between the two flushes, the file
        // may show under both names but its new name is already on disk. When a flush fails, the
        // move itself has already happened.
        if (auto flushed = flushFolderToDisk(folderOf(to)); !flushed) return flushed;
        if (folderOf(from) != folderOf(to))
            if (auto flushed = flushFolderToDisk(folderOf(from)); !flushed) return flushed;
    }
    return Status::success();
}

Status replaceFileAtomically(const std::filesystem::path& target, std::string_view bytes, bool replaceExisting) {
    static std::atomic<std::uint64_t> sequence{0};
    // The temporary file sits in the target's folder so that a rename within one file system can
    // put it in place. Process id and counter keep names apart between processes and threads: the
    // third call in process 4711, made for "state", writes "state.tmp-4711-3".
    auto temporary = target;
    temporary += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(++sequence);

    // Wrapped in a lambda so that every early return reaches the one cleanup below.
    auto status = [&]() -> Status {
        auto file = createNewFile(temporary);
        if (!file) return file.status();
        if (auto written = file->write(bytes); !written) return written;
        // Must come before the move; otherwise a crash could leave the target's name on content
        // that never reached the disk.
        if (auto flushed = file->flush(); !flushed) return flushed;
        // Gives up the shared lock before the file takes the target's name, so this descriptor
        // cannot make an exclusive opener of the target fail.
        file->close();
        return moveFile(temporary, target, {.replaceExisting = replaceExisting, .writeThrough = true});
    }();
    // If only the folder flush failed, the temporary name is already gone; unlink then finds
    // nothing and its error is ignored.
    if (!status) ::unlink(temporary.c_str());
    return status;
}

// Consults no lock: unlink takes away the name even while others have the file open, and they go
// on using it through their descriptors.
Status deleteFile(const std::filesystem::path& path) {
    if (auto fault = scriptedFault(fault::remove, path); !fault) return fault;
    if (::unlink(path.c_str()) != 0) return errnoStatus(FileOperation::Delete, path);
    return Status::success();
}

// Reads until a read returns 0 instead of trusting the size, so a file that grows meanwhile is
// still followed to its end. The default options mean an existing file, read-only, under a shared
// lock.
Result<std::string> readFile(const std::filesystem::path& path) {
    auto file = openFile(path, OpenOptions{});
    if (!file) return file.status();
    std::string text;
    std::uint8_t buffer[kReadBlock];
    for (;;) {
        auto n = file->read(buffer);
        if (!n) return n.status();
        if (*n == 0) return text;
        text.append(reinterpret_cast<const char*>(buffer), *n);
    }
}

// ---------------------------------------------------------------------------------------------
// Reading what was checked
// ---------------------------------------------------------------------------------------------

RegularFileOpening openRegularFile(const std::filesystem::path& path, bool followLinks) {
    // Starts out as Failed, so the branches that only fill in `status` need not set the kind.
    RegularFileOpening opening;
    if (auto fault = scriptedFault(fault::open, path); !fault) {
        opening.status = fault;
        return opening;
    }
    // Non-blocking: opening a FIFO without a writer, or a device, returns at once and is refused below.
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (followLinks ? 0 : O_NOFOLLOW);
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) {
        const int error = errno;
        // A missing file is an ordinary answer here, so `status` is left alone. ENOTDIR counts
        // too: something on the way is not a folder, so the name cannot exist.
        if (error == ENOENT || error == ENOTDIR) {
            opening.kind = OpenedKind::Missing;
        } else if (error == ELOOP && !followLinks) {
            // With O_NOFOLLOW, ELOOP is how open() reports a link at the last name. When links are
            // followed it means a chain that is circular or too long, and stays an error.
            opening.kind = OpenedKind::Link;
        } else {
            opening.status = Status::fromErrno(error, FileOperation::Open, path);
        }
        return opening;
    }
    // Closes the descriptor on each return below except for a regular file, which is moved out to
    // the caller.
    File file(fd, path);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        opening.status = errnoStatus(FileOperation::ReadWrite);
        return opening;
    }
    if (S_ISDIR(info.st_mode)) {
        opening.kind = OpenedKind::Folder;
    } else if (!S_ISREG(info.st_mode)) {
        opening.kind = OpenedKind::NotRegular;
    } else if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
        // Shared as every opening here is, so an exclusive holder keeps its file to itself.
        opening.status = errnoStatus(FileOperation::Lock);
    } else {
        opening.kind = OpenedKind::RegularFile;
        opening.size = static_cast<std::uint64_t>(info.st_size);
        // The descriptor keeps O_NONBLOCK, which makes no difference to reading a regular file.
        opening.file = std::move(file);
    }
    return opening;
}

// Keeps `bytes` at or below the limit after each round, so the subtraction that computes `room`
// cannot wrap around.
BoundedRead readAtMost(File& file, std::uint64_t limit) {
    BoundedRead read;
    // Room for what the file says it holds, taken once: growing by doubling frees a chain of copies.
    if (const auto size = file.size(); size && *size <= limit) read.bytes.reserve(static_cast<std::size_t>(*size));
    std::uint8_t buffer[kReadBlock];
    for (;;) {
        // One byte past the limit at most: enough to know the file holds more.
        const std::uint64_t room = limit - read.bytes.size();
        // With a limit of 100000, a full first read takes 65536 bytes; room is then 34464, so the
        // next asks for 34465, and getting them all proves the file too large. Comparing first
        // also keeps room + 1 from overflowing for the largest possible limit.
        const std::uint64_t wanted = room >= sizeof buffer ? sizeof buffer : room + 1;
        auto n = file.read(std::span(buffer, static_cast<std::size_t>(wanted)));
        if (!n) {
            read.status = n.status();
            // Drops the part already read, so it cannot be taken for the whole file.
            read.bytes.clear();
            return read;
        }
        if (*n == 0) return read;
        if (read.bytes.size() + *n > limit) {
            read.tooLarge = true;
            read.bytes.clear();
            // clear() keeps the allocation, which can be as large as the limit; this asks for it
            // to be released.
            read.bytes.shrink_to_fit();
            return read;
        }
        read.bytes.append(reinterpret_cast<const char*>(buffer), *n);
    }
}

// ---------------------------------------------------------------------------------------------
// Links and identity
// ---------------------------------------------------------------------------------------------

namespace {

// True when `folder` is the root of a mount other than its parent's; `mountId` gets the
// kernel's id of that mount when the kernel tells it (0 otherwise).
bool isMountRoot(const std::filesystem::path& folder, const struct stat& info, std::uint64_t& mountId) {
    // 0 makes describeMountRoot match by path instead of by id.
    mountId = 0;
    struct statx extended {};
    if (::statx(AT_FDCWD, folder.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_MNT_ID, &extended) == 0 &&
        (extended.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
        // The attribute mask was tested first because a kernel that does not report mount roots
        // leaves the bit clear, which would look like a plain folder.
        if ((extended.stx_mask & STATX_MNT_ID) != 0) mountId = extended.stx_mnt_id;
        return (extended.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    }
    // Older kernels: a different device than the parent folder's.
    struct stat parent {};
    // The kernel resolves ".." itself, which works because the caller has already found `folder`
    // to be a real folder. For "/" it leads back to the same folder, so the devices match and the
    // result is false.
    if (::stat((folder / "..").c_str(), &parent) != 0) return false;
    return parent.st_dev != info.st_dev;
}

// The mount table writes space, tab, newline and backslash as three octal digits.
std::string unescapeMountField(std::string_view field) {
    const auto isOctal = [](char c) { return c >= '0' && c <= '7'; };
    std::string text;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // Needs three octal digits after the backslash; anything else, such as a backslash at the
        // very end, is copied as it stands.
        if (field[i] == '\\' && i + 3 < field.size() && isOctal(field[i + 1]) && isOctal(field[i + 2]) &&
            isOctal(field[i + 3])) {
            // For \040 this is 0 * 64 + 4 * 8 + 0 = 32, a space.
            text += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            text += field[i];
        }
    }
    return text;
}

// The facts of the mount whose root `folder` is, from this process's mount table. Without the
// table the mount counts as a plain volume mount.
MountRoot describeMountRoot(const std::filesystem::path& folder, std::uint64_t mountId) {
    MountRoot mount;
    char resolved[PATH_MAX];
    // The path comparison below needs an absolute path without links. If realpath fails, a purely
    // textual clean-up of the path stands in.
    mount.mountPoint = ::realpath(folder.c_str(), resolved) ? std::filesystem::path(resolved)
                                                            : std::filesystem::absolute(folder).lexically_normal();
    std::FILE* table = std::fopen("/proc/self/mountinfo", "re");
    if (!table) return mount;
    char* line = nullptr;
    std::size_t capacity = 0;
    while (::getline(&line, &capacity, table) > 0) {
        // id parent major:minor root mount-point ...
        std::string_view rest(line);
        // Three of the five are used: 0 is the mount's id, 3 the folder inside its file system
        // that is shown, 4 the mount point. A field 3 other than "/" means that only an inner
        // folder is mounted, which marks a bind mount. The views point into `line` and hold until
        // the next getline.
        std::string_view fields[5];
        bool complete = true;
        for (auto& field : fields) {
            const auto start = rest.find_first_not_of(' ');
            if (start == std::string_view::npos) {
                complete = false;
                break;
            }
            rest.remove_prefix(start);
            const auto end = rest.find_first_of(" \n");
            field = rest.substr(0, end);
            rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
        }
        if (!complete) continue;
        // The id singles out one mount even where several share a folder; the path serves only
        // when the id is unknown.
        const bool same = mountId != 0 ? fields[0] == std::to_string(mountId)
                                       : unescapeMountField(fields[4]) == mount.mountPoint.native();
        // Mounts stacked on one folder come in order; the last one is what the folder shows.
        if (same) mount.bindMount = unescapeMountField(fields[3]) != "/";
    }
    // getline allocates this buffer and enlarges it as needed, reusing it for each line, so one
    // free after the loop is enough.
    std::free(line);
    std::fclose(table);
    return mount;
}

// Whether `inner` lies at or below `outer`, comparing whole names.
bool isAtOrBelow(const std::filesystem::path& inner, const std::filesystem::path& outer) {
    auto a = inner.lexically_normal(), b = outer.lexically_normal();
    // Compares element by element: /data/in/x lies below /data/in, but /data/inbox does not,
    // though the text begins alike. Equal paths count as "at".
    auto i = a.begin();
    for (auto j = b.begin(); j != b.end(); ++j, ++i) {
        if (j->empty()) continue;  // a trailing separator
        // Running out of `inner` first means that it lies above `outer`.
        if (i == a.end() || *i != *j) return false;
    }
    return true;
}

}  // namespace

// Works on the given facts without touching the disk. The order of tests matters: top-level mounts
// and those holding the home folder are ruled out before the bind flag counts, so a bind mount at
// /data is still a drive root.
bool mountRootIsMountPoint(const MountRoot& mount, const std::filesystem::path& homeFolder) {
    auto point = mount.mountPoint.lexically_normal();
    // Normalising keeps a trailing separator, and the parent of "/home/" would then be "/home"
    // instead of the root, so the next test would miss it.
    if (!point.has_filename() && point != point.root_path()) point = point.parent_path();  // "/home/"
    if (point.parent_path() == point.root_path()) return false;                            // top level: a drive root
    // An empty or relative home folder cannot be compared with an absolute mount point; past the
    // top-level test, the bind flag alone then decides.
    const bool knownHome = !homeFolder.empty() && homeFolder.is_absolute();
    if (knownHome && isAtOrBelow(homeFolder, point)) return false;  // holds the home folder
    if (mount.bindMount) return true;
    // A mount exactly at the home folder was ruled out above, so this is true only for one
    // strictly below it.
    return knownHome && isAtOrBelow(point, homeFolder);
}

Result<PathElementStatus> queryPathElement(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return PathElementStatus{};
        return errnoStatus(FileOperation::Open, path);
    }
    PathElementStatus status;
    status.exists = true;
    if (S_ISLNK(info.st_mode)) {
        status.symbolicLink = true;
        status.reparsePoint = true;
    } else if (S_ISDIR(info.st_mode)) {
        // Filled in by isMountRoot and passed on to find the right table entry. The mount table is
        // read only for mount roots; other folders are settled by isMountRoot alone.
        std::uint64_t mountId = 0;
        if (isMountRoot(path, info, mountId))
            status.reparsePoint = mountRootIsMountPoint(describeMountRoot(path, mountId), homeFolder());
    }
    return status;
}

// An inode number can be used again once its file is gone, so a match means something only while
// both files exist.
Result<FileIdentity> fileIdentity(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return errnoStatus(FileOperation::Open, path);
    return FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

// Describes the file actually opened, even if its name leads elsewhere by now. Comparing it with
// the identity of the path shows whether the name still leads to that file.
Result<FileIdentity> fileIdentity(const File& file) {
    struct stat info {};
    if (::fstat(file.descriptor(), &info) != 0) return errnoStatus(FileOperation::ReadWrite);
    return FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

}  // namespace platform

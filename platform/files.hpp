#pragma once
// Files: opening with Windows sharing and creation rules, flushing to disk, moves with or
// without replacement, atomic replacement of a whole file, exclusive lock files, link and
// reparse-point tests per path element, and file identity. Failures carry Windows error numbers.
//
// Sharing: every file opened here holds a shared flock; an exclusive opening holds an exclusive
// one. So an exclusive opening fails with ERROR_SHARING_VIOLATION (32) while anyone else has the
// file open through this layer, in this process or another, and everyone else is refused while
// it is held. The lock goes with the descriptor: closing the file or the holder's death ends it.
//
// Scripted failures: before each operation the layer looks into <root>/faults.json (see
// faults.hpp), so a test of an upper layer can make a given step fail with a given error.
#include "platform/errors.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace platform {

// ---------------------------------------------------------------------------------------------
// Types
// ---------------------------------------------------------------------------------------------

// What to do about an existing or missing file (the CreateFileW dispositions).
enum class Disposition {
    CreateNew,         // fails with ERROR_FILE_EXISTS (80) when the file exists
    CreateAlways,      // creates, or truncates an existing file
    OpenExisting,      // fails with 2 (or 3) when missing
    OpenAlways,        // opens, or creates when missing
    TruncateExisting,  // opens an existing file and empties it
};

struct OpenOptions {
    bool read = true;
    bool write = false;
    bool append = false;        // every write goes to the end
    bool exclusive = false;     // no sharing: see the header comment
    bool writeThrough = false;  // each write reaches the disk before it returns
    bool hidden = false;        // the hidden attribute; this host hides dot-files by name alone
    // FILE_FLAG_DELETE_ON_CLOSE: the file is removed when this opening is closed or destroyed.
    // Unlike Windows, a process that is killed leaves the file behind.
    bool deleteOnClose = false;
    Disposition disposition = Disposition::OpenExisting;
    // For a file an elevated program writes in a folder others can write: a link at the name is
    // never opened through, a missing file is created exclusively, and an existing one must be a
    // regular file with one name owned by this process's user (else 5; see owned_files.hpp).
    bool refuseLinks = false;
};

// An open file. Movable, not copyable; closing releases its lock.
class File {
public:
    File() = default;
    // Takes ownership of an open descriptor; `path` names it in scripted failures.
    explicit File(int descriptor, std::filesystem::path path = {}) : fd_(descriptor), path_(std::move(path)) {}
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    bool isOpen() const { return fd_ >= 0; }
    int descriptor() const { return fd_; }
    const std::filesystem::path& path() const { return path_; }

    // Writes all bytes (at the end when opened for appending).
    Status write(std::span<const std::uint8_t> bytes);
    Status write(std::string_view bytes);
    // Reads up to `out.size()` bytes; 0 at the end of the file.
    Result<std::size_t> read(std::span<std::uint8_t> out);
    // Forces written data and the file's size to the disk (FlushFileBuffers).
    Status flush();
    Result<std::uint64_t> size() const;
    // Moves the position (from the start), as SetFilePointerEx with FILE_BEGIN.
    Status seek(std::uint64_t offset);
    // Cuts or extends the file to `length` bytes.
    Status resize(std::uint64_t length);
    void close();

private:
    friend Result<File> openFile(const std::filesystem::path& path, const OpenOptions& options);
    int fd_ = -1;
    std::filesystem::path path_;
    bool deleteOnClose_ = false;
};

// Where a file lies on the machine; two paths name the same file when their identities match.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// What one path element is, without following it.
struct PathElementStatus {
    bool exists = false;
    bool symbolicLink = false;  // a symbolic link
    // The reparse-point attribute: a symbolic link, or a folder where another mount stands in
    // the way a junction or a volume mounted in a folder does on Windows (see
    // mountRootIsMountPoint). Volumes the host mounts at its top level count as drive roots.
    bool reparsePoint = false;
};

// Facts about a folder that is the root of a mount.
struct MountRoot {
    std::filesystem::path mountPoint;  // absolute, without links
    bool bindMount = false;            // shows a folder from inside another file system
};

// ---------------------------------------------------------------------------------------------
// Opening
// ---------------------------------------------------------------------------------------------

// Opens or creates a file (CreateFileW).
Result<File> openFile(const std::filesystem::path& path, const OpenOptions& options);

// Creates a file that must not exist yet, for writing (ERROR_FILE_EXISTS when it does).
Result<File> createNewFile(const std::filesystem::path& path);

// Creates a new empty file with a unique name in `folder` (GetTempFileNameW with unique number
// 0): the first three characters of `prefix`, one to four upper-case hexadecimal digits and
// ".tmp". Names already taken are skipped; when all 65535 are, ERROR_FILE_EXISTS (80). A missing
// folder gives ERROR_PATH_NOT_FOUND (3).
Result<std::filesystem::path> createUniqueTemporaryFile(const std::filesystem::path& folder, std::string_view prefix);

// Opens or creates a lock file for reading and writing with no sharing. A second opener,
// here or in another process, fails with ERROR_SHARING_VIOLATION until the holder closes it or
// ends. The file is never removed.
Result<File> openLockFile(const std::filesystem::path& path, bool hidden = true);

// ---------------------------------------------------------------------------------------------
// Flushing, moving, replacing
// ---------------------------------------------------------------------------------------------

// Opens an existing file for writing and flushes it to disk (CreateFileW + FlushFileBuffers).
Status flushFileToDisk(const std::filesystem::path& path);

// Flushes a folder's entries (created, renamed or removed names) to disk.
Status flushFolderToDisk(const std::filesystem::path& folder);

struct MoveOptions {
    bool replaceExisting = false;  // MOVEFILE_REPLACE_EXISTING
    bool writeThrough = false;     // MOVEFILE_WRITE_THROUGH: the move is on disk when it returns
};

// Moves or renames a file (MoveFileExW). Without `replaceExisting` an existing target is never
// touched and the move fails with ERROR_ALREADY_EXISTS (183), even against a racing creator.
// Across file systems it fails with ERROR_NOT_SAME_DEVICE (17).
Status moveFile(const std::filesystem::path& from, const std::filesystem::path& to, const MoveOptions& options);

// Replaces `target` whole: writes `bytes` to a temporary file beside it, flushes that to disk,
// moves it onto the target and flushes the folder. Readers see the old or the new content,
// never a part. Without `replaceExisting` an existing target stays and the call fails with 183.
// The target's folder must exist. On failure the temporary file is removed.
Status replaceFileAtomically(const std::filesystem::path& target, std::string_view bytes, bool replaceExisting = true);

// Removes a file (DeleteFileW).
Status deleteFile(const std::filesystem::path& path);

// Reads a whole file.
Result<std::string> readFile(const std::filesystem::path& path);

// ---------------------------------------------------------------------------------------------
// Reading what was checked
// ---------------------------------------------------------------------------------------------

// What a path opened by openRegularFile turned out to be.
enum class OpenedKind { RegularFile, Missing, Link, Folder, NotRegular, Failed };

struct RegularFileOpening {
    OpenedKind kind = OpenedKind::Failed;
    File file;               // open only for a regular file
    std::uint64_t size = 0;  // its size when it was opened
    Status status;           // the error of a failed opening
};

// Opens a file once for reading and judges the opened descriptor, never the name again: only a
// regular file stays open, so a name swapped for a FIFO or a device after any earlier check is
// refused, and the opening itself never waits (for a FIFO's writer, a device). Without
// `followLinks` a link at the name is refused without being followed. The file holds a shared
// lock as every opening here does (an exclusive holder makes it fail with 32).
RegularFileOpening openRegularFile(const std::filesystem::path& path, bool followLinks);

struct BoundedRead {
    bool tooLarge = false;  // more than the limit was there (at most the limit plus one byte was read)
    std::string bytes;      // the whole file otherwise
    Status status;          // a read error
};

// Reads an opened file from its position to the end, never more than `limit` plus one byte, so a
// file that grew after it was measured is still refused without being read whole.
BoundedRead readAtMost(File& file, std::uint64_t limit);

// ---------------------------------------------------------------------------------------------
// Links and identity
// ---------------------------------------------------------------------------------------------

// What `path` itself is (its last element), without following it. A missing element, or one
// below a non-folder, gives `exists == false`; other failures give their error.
Result<PathElementStatus> queryPathElement(const std::filesystem::path& path);

// Whether a mount root is what Windows would see as a mount point (a reparse point) rather
// than a volume's drive root. Top-level mounts (/home, /tmp, /data) and the mounts holding the
// home folder are drive roots; a bind mount elsewhere is a junction, and any mount below the
// home folder is a volume mounted in a user's folder. Other mounts (/mnt/disk, /media/user/USB)
// are volumes the host gave a place of their own, as drive letters are.
bool mountRootIsMountPoint(const MountRoot& mount, const std::filesystem::path& homeFolder);

// The identity of the file `path` names (links followed).
Result<FileIdentity> fileIdentity(const std::filesystem::path& path);
Result<FileIdentity> fileIdentity(const File& file);

}  // namespace platform

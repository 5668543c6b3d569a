#pragma once
// How the three programs write the files another process or a later run reads: administrator-
// only folders, whole-file atomic replacement, write-once files named by their content (with the
// process-wide record of what this run wrote), shared files of an exact size, and deletion that
// grants itself the right to delete. Every operation answers with its result; none throws or logs.
//
// Threads: any thread. writeTrackedRuntimeFile and the pruning of runtime files in the main
// program meet under runtimeFilesMutex.

#include "platform/files.hpp"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

namespace tallomir::windows {

// ---- Access lists --------------------------------------------------------------------------

// Owner administrators; SYSTEM and administrators full access, nobody else; nothing inherited.
inline constexpr std::string_view kProtectedSddl = "O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)";
// Content-named runtime files: users may read them, only administrators change or delete them.
inline constexpr std::string_view kSharedReadOnlySddl = "D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GR;;;BU)";

// Sets the access list of `sddl` on a file or folder as a protected list, and its owner when
// `sddl` names one; the rest of the descriptor stays.
bool setProtectedAccessList(const std::filesystem::path& path, std::string_view sddl);

// ---- Folders and whole files ---------------------------------------------------------------

// The options of a temporary file made afresh for writing: created exclusively (never opened
// through whatever stands at its name) and written through to the disk.
platform::OpenOptions freshWriteThroughFile();

// Creates the folder with its parents and makes it administrator-only.
bool ensureProtectedDirectory(const std::filesystem::path& folder);

// Replaces `target` with exactly `bytes` or leaves it as it was. With `protect`, the content is
// at most 4 MiB, the folder is made administrator-only and the new file is administrator-only
// from its creation, moved in once; without, the move is retried ten times, 20 ms apart, while a
// reader holds the target (sharing or lock violation).
bool replaceFileAtomically(const std::filesystem::path& target, std::string_view bytes, bool protect);

// Replaces `target` as replaceFileAtomically does without `protect`, the new file belonging to
// this process's account from its creation (the administrators for an elevated administrator, as
// Windows makes a new file's owner), readable by users and changed by nobody else: a file in a
// folder standard users write, whose readers check who wrote it.
bool replaceOwnFileAtomically(const std::filesystem::path& target, std::string_view bytes);
// Whether `path` belongs to the account this process's new files belong to, as
// replaceOwnFileAtomically makes them.
bool ownedByThisAccount(const std::filesystem::path& path);

// Replaces a file another program named on the command line (a progress or result file): a
// temporary "<target>.tmp" created afresh, moved over the target up to `attempts` times, `delayMs`
// apart, while a reader holds the target (sharing, lock or access violation); then, as a last
// resort, the target written in place. A link planted at either name is never written through:
// the temporary name is removed and created exclusively, and the in-place write is refused for a
// target that is a link.
bool writeTextFileWithRetry(const std::filesystem::path& target, std::string_view text, int attempts, int delayMs);

// ---- Write-once runtime files --------------------------------------------------------------

// Writes a file named by its content, once: an existing file with exactly these bytes counts as
// written (and gets the read-only access list); one with other bytes is never touched (false).
bool writeFileIfChanged(const std::filesystem::path& path, std::string_view bytes);
// True when `path` is a regular file holding exactly `bytes`.
bool fileHoldsBytes(const std::filesystem::path& path, std::string_view bytes);
// writeFileIfChanged under runtimeFilesMutex, recording the file's name (ASCII lower case) as
// written in this run.
bool writeTrackedRuntimeFile(const std::filesystem::path& path, std::string_view bytes);
// Whether this run wrote or accepted a file of that name (compared in ASCII lower case).
// The caller holds runtimeFilesMutex.
bool isTrackedRuntimeFileName(std::string_view fileName);
std::mutex& runtimeFilesMutex();

// A write-once runtime file too large to hold whole, whose name its content gives only once all
// of it is written: appended piece by piece to a fresh temporary file in `folder`, then placed
// under that name as writeTrackedRuntimeFile places whole bytes. A file not placed is deleted.
class StagedRuntimeFile {
public:
    explicit StagedRuntimeFile(const std::filesystem::path& folder);
    ~StagedRuntimeFile();
    StagedRuntimeFile(const StagedRuntimeFile&) = delete;
    StagedRuntimeFile& operator=(const StagedRuntimeFile&) = delete;

    // False once anything failed (the temporary file could not be made or written).
    bool append(std::span<const std::uint8_t> bytes);
    std::uint64_t size() const { return size_; }
    // Flushes the file and moves it to `path`; an existing file there counts as placed when it
    // holds the same bytes, and is never touched otherwise (false).
    bool place(const std::filesystem::path& path);

private:
    platform::File file_;
    std::filesystem::path temporary_;
    std::uint64_t size_ = 0;
    bool failed_ = false;
};

// ---- Shared files and deletion -------------------------------------------------------------

// Creates a shared file of exactly `size` bytes (or accepts an existing one of that size) and
// sets the shared read-write access list on it. An existing file of another size is refused.
bool createSharedRuntimeFile(const std::filesystem::path& path, std::int64_t size);
// Sets the shared read-only access list on a file.
bool applySharedReadOnlySecurity(const std::filesystem::path& path);
// Deletes a file; when that is refused, grants the current user the right to delete and tries
// once more.
bool deleteFileWithGrant(const std::filesystem::path& path);

}  // namespace tallomir::windows

/*
 * Writes files through a temporary that is then moved into place, and sets their access lists.
 * There are two ways of placing: replaceWith moves over the target, while moveToContentName leaves
 * an existing file alone and accepts it when its bytes are the same. Write-once files come through
 * writeFileIfChanged or, in pieces, through StagedRuntimeFile, where append calls are followed by
 * place and the destructor removes what was not placed. writeTrackedRuntimeFile and place record
 * the file's name in one process-wide set under runtimeFilesMutex.
 */
#include "tallomir/windows/protected_files.hpp"

#include "tallomir/windows/runtime_control_file.hpp"

#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/security.hpp"
#include "platform/shared_file.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace tallomir::windows {

namespace {

constexpr std::size_t kProtectedWriteLimit = 4194304;
constexpr int kMoveAttempts = 10;
constexpr std::chrono::milliseconds kMoveRetryDelay{20};

// For process 1234 at tick 567890, "staged" becomes "staged.tmp-1234-567890".
// removeStagedFilesOfEndedProcesses parses this shape, so the two must change together. The same
// target within one tick gives the same name, which CreateNew then refuses.
std::filesystem::path temporaryNameFor(const std::filesystem::path& target) {
    auto name = target;
    name += ".tmp-" + std::to_string(platform::currentProcessId()) + "-" + std::to_string(platform::tickCount64());
    return name;
}

std::string lowerAscii(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

std::set<std::string>& trackedNames() {
    static std::set<std::string> names;
    return names;
}

// Writes `bytes` into a new temporary file beside `target`; its name, or nothing on failure
// (no file is left behind).
std::optional<std::filesystem::path> writeTemporary(const std::filesystem::path& target, std::string_view bytes,
                                                    std::string_view sddl) {
    const auto temporary = temporaryNameFor(target);
    auto file = platform::openFile(temporary, freshWriteThroughFile());
    if (!file) return std::nullopt;
    // The access list goes on while the file is still empty, so no content is written under the
    // list the file was created with.
    bool written = !sddl.empty() ? setProtectedAccessList(temporary, sddl) : true;
    written = written && file->write(bytes).ok() && file->flush().ok();
    file->close();
    if (!written) {
        (void)platform::deleteFile(temporary);
        return std::nullopt;
    }
    return temporary;
}

// Writes `bytes` beside `target` (with the access list and owner of `sddl`, when given) and moves
// the file over it; with `retryWhileBusy`, ten times, 20 ms apart, while a reader holds the target.
bool replaceWith(const std::filesystem::path& target, std::string_view bytes, std::string_view sddl,
                 bool retryWhileBusy) {
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) return false;
    const auto temporary = writeTemporary(target, bytes, sddl);
    if (!temporary) return false;
    const platform::MoveOptions move{.replaceExisting = true, .writeThrough = true};
    for (int attempt = 1;; ++attempt) {
        const auto moved = platform::moveFile(*temporary, target, move);
        if (moved.ok()) return true;
        // These two codes can clear when a reader closes the target, so only they are worth
        // another attempt. Nine sleeps between ten attempts make 180 ms of waiting at most.
        const bool busy =
            moved.code == platform::ERROR_SHARING_VIOLATION || moved.code == platform::ERROR_LOCK_VIOLATION;
        if (!retryWhileBusy || !busy || attempt == kMoveAttempts) break;
        std::this_thread::sleep_for(kMoveRetryDelay);
    }
    (void)platform::deleteFile(*temporary);
    return false;
}

// Returns whether the question could be answered; the answer itself goes into `exists`. A missing
// file, or a parent that is no folder, counts as answered. Any other error returns false and
// leaves `exists` untouched.
bool isAbsentPath(const std::filesystem::path& path, bool& exists) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) return false;
    exists = std::filesystem::exists(status);
    return true;
}

// Whether `path` is a regular file of `size` bytes whose pieces, read in order, `matches`
// accepts (given each piece's offset).
bool fileMatches(const std::filesystem::path& path, std::uint64_t size,
                 const std::function<bool(std::uint64_t, std::span<const std::uint8_t>)>& matches) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec) || ec) return false;
    const auto found = std::filesystem::file_size(path, ec);
    if (ec || found != size) return false;
    auto file = platform::openFile(path, platform::OpenOptions{});
    if (!file) return false;
    std::array<std::uint8_t, 65536> piece;
    std::uint64_t offset = 0;
    for (;;) {
        auto read = file->read(piece);
        if (!read) return false;
        if (*read == 0) return offset == size;
        // The file may have grown since its size was checked. Stopping before `matches` sees a
        // piece that reaches past `size` keeps the memcmp in fileHoldsBytes inside its buffer.
        if (offset + *read > size || !matches(offset, std::span<const std::uint8_t>(piece.data(), *read))) return false;
        offset += *read;
    }
}

// Reads exactly `out.size()` bytes unless the file ends first.
bool readWhole(platform::File& file, std::span<std::uint8_t> out) {
    for (std::size_t at = 0; at < out.size();) {
        auto read = file.read(out.subspan(at));
        if (!read || *read == 0) return false;
        at += *read;
    }
    return true;
}

bool filesHoldSameBytes(const std::filesystem::path& path, const std::filesystem::path& other) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(other, ec);
    if (ec) return false;
    auto file = platform::openFile(other, platform::OpenOptions{});
    if (!file) return false;
    std::vector<std::uint8_t> expected;
    // The offset can be ignored because fileMatches hands out pieces in order from the start and
    // `file` advances by the same length each time. Both files therefore stay at the same
    // position, whatever the piece sizes.
    return fileMatches(path, size, [&](std::uint64_t, std::span<const std::uint8_t> piece) {
        expected.resize(piece.size());
        return readWhole(*file, expected) && std::equal(piece.begin(), piece.end(), expected.begin());
    });
}

// Moves a written temporary file to the name its content gives, never replacing a file there:
// one that `holdsSame` finds to hold the same bytes counts as written. The temporary is gone after.
bool moveToContentName(const std::filesystem::path& temporary, const std::filesystem::path& path,
                       const std::function<bool()>& holdsSame) {
    // After a failed move `holdsSame` must run before the temporary is deleted, because place
    // compares the target with that very file. If setting the security fails, the result is false
    // although the file stays in place.
    const auto moved = platform::moveFile(temporary, path, {.replaceExisting = false, .writeThrough = true});
    if (moved.ok()) return applySharedReadOnlySecurity(path);
    // Another writer placed the file first: its bytes are ours when the names are content.
    const bool same = moved.code == platform::ERROR_ALREADY_EXISTS && holdsSame();
    (void)platform::deleteFile(temporary);
    return same && applySharedReadOnlySecurity(path);
}

}  // namespace

platform::OpenOptions freshWriteThroughFile() {
    platform::OpenOptions options;
    options.read = false;
    options.write = true;
    options.exclusive = true;
    options.writeThrough = true;
    options.disposition = platform::Disposition::CreateNew;
    return options;
}

// ---- Access lists --------------------------------------------------------------------------

bool setProtectedAccessList(const std::filesystem::path& path, std::string_view sddl) {
    auto wanted = platform::parseSddl(sddl);
    // Text without a DACL is refused: on Windows a descriptor with no DACL grants everyone full
    // access.
    if (!wanted || !wanted->dacl) return false;
    auto current = platform::fileSecurity(path);
    if (!current) return false;
    // Starting from the current descriptor keeps the owner unless the text names one.
    // SE_DACL_PROTECTED keeps the folder's inheritable entries from being merged in, so the list
    // stays the one given.
    platform::SecurityDescriptor descriptor = *current;
    descriptor.dacl = wanted->dacl;
    descriptor.control |= platform::SE_DACL_PROTECTED;
    if (wanted->owner) descriptor.owner = wanted->owner;
    return platform::setFileSecurity(path, descriptor).ok();
}

// ---- Folders and whole files ---------------------------------------------------------------

bool ensureProtectedDirectory(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return false;
    return setProtectedAccessList(folder, kProtectedSddl);
}

// A protected write is limited to 4194304 bytes, sets the folder's list before the file goes in,
// and gives up at the first busy move. An unprotected one has no size limit, sets no list and
// retries while the target is busy.
bool replaceFileAtomically(const std::filesystem::path& target, std::string_view bytes, bool protect) {
    if (protect && (bytes.size() > kProtectedWriteLimit || !ensureProtectedDirectory(target.parent_path())))
        return false;
    return replaceWith(target, bytes, protect ? kProtectedSddl : std::string_view{}, !protect);
}

namespace {

// The account a file this process creates belongs to: the administrators for an elevated
// administrator, as on Windows, else the process's user.
std::optional<platform::Sid> ownerOfNewFiles() {
    const auto token = platform::currentToken();
    if (!token) return std::nullopt;
    return token->elevated && token->hasSid(platform::sids::builtinAdministrators())
               ? platform::sids::builtinAdministrators()
               : token->user;
}

}  // namespace

// Gives the system, the administrators and the owner full access and users read access. The owner
// is written into the text so that replaceWith sets it explicitly, and ownedByThisAccount, which
// asks the same ownerOfNewFiles, recognises the file later.
bool replaceOwnFileAtomically(const std::filesystem::path& target, std::string_view bytes) {
    const auto owner = ownerOfNewFiles();
    auto descriptor = platform::parseSddl("D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FR;;;BU)");
    if (!owner || !descriptor) return false;
    descriptor->owner = *owner;
    descriptor->dacl->entries.push_back({platform::ACCESS_ALLOWED_ACE_TYPE, 0, platform::FILE_ALL_ACCESS, *owner});
    return replaceWith(target, bytes, platform::printSddl(*descriptor), true);
}

// The answer depends on elevation: a file an administrator wrote while elevated belongs to the
// administrators, so the same user gets false without elevation. An unreadable token or descriptor
// also gives false.
bool ownedByThisAccount(const std::filesystem::path& path) {
    const auto owner = ownerOfNewFiles();
    const auto descriptor = platform::fileSecurity(path);
    return owner && descriptor && descriptor->owner && *descriptor->owner == *owner;
}

// The temporary has a fixed name, the target plus ".tmp", so calls for one target must not
// overlap. With 3 attempts and a delay of 50 the moves come at about 0, 50 and 100 ms; with 0
// attempts the text is written in place straight away.
bool writeTextFileWithRetry(const std::filesystem::path& target, std::string_view text, int attempts, int delayMs) {
    std::error_code ec;
    if (target.parent_path().empty()) return false;
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) return false;
    auto temporary = target;
    temporary += ".tmp";
    // Whatever lies at the temporary name (a left-over, or a link planted there) goes first.
    (void)platform::deleteFile(temporary);
    platform::OpenOptions create;
    create.write = true;
    create.disposition = platform::Disposition::CreateNew;
    {
        auto file = platform::openFile(temporary, create);
        if (!file || !file->write(text).ok() || !file->flush().ok()) return false;
    }
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        if (attempt > 1) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        const auto moved = platform::moveFile(temporary, target, {.replaceExisting = true, .writeThrough = true});
        if (moved.ok()) return true;
        // Access denied is retried here, unlike in replaceWith; other codes lead straight to the
        // in-place write.
        if (moved.code != platform::ERROR_SHARING_VIOLATION && moved.code != platform::ERROR_LOCK_VIOLATION &&
            moved.code != platform::ERROR_ACCESS_DENIED)
            break;
    }
    // Last resort when no move succeeded: the target itself is truncated and rewritten, so a
    // reader can briefly see partial text. Writing through a link would change the file it points
    // to, hence refuseLinks.
    platform::OpenOptions inPlace;
    inPlace.write = true;
    inPlace.disposition = platform::Disposition::CreateAlways;
    inPlace.refuseLinks = true;
    auto file = platform::openFile(target, inPlace);
    if (!file || !file->write(text).ok() || !file->flush().ok()) return false;
    file->close();
    (void)platform::deleteFile(temporary);
    return true;
}

// ---- Write-once runtime files --------------------------------------------------------------

bool fileHoldsBytes(const std::filesystem::path& path, std::string_view bytes) {
    return fileMatches(path, bytes.size(), [&](std::uint64_t offset, std::span<const std::uint8_t> piece) {
        return std::memcmp(piece.data(), bytes.data() + offset, piece.size()) == 0;
    });
}

// An existing file is not overwritten: with other bytes the call returns false, with the same
// bytes it only sets the read-only security again. Should the file appear after the check,
// moveToContentName settles it by comparing bytes.
bool writeFileIfChanged(const std::filesystem::path& path, std::string_view bytes) {
    if (path.empty() || bytes.empty()) return false;
    bool exists = false;
    if (!isAbsentPath(path, exists)) return false;
    if (exists) return fileHoldsBytes(path, bytes) && applySharedReadOnlySecurity(path);
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return false;
    const auto temporary = writeTemporary(path, bytes, {});
    if (!temporary) return false;
    return moveToContentName(*temporary, path, [&] { return fileHoldsBytes(path, bytes); });
}

std::mutex& runtimeFilesMutex() {
    static std::mutex mutex;
    return mutex;
}

bool writeTrackedRuntimeFile(const std::filesystem::path& path, std::string_view bytes) {
    try {
        // Held across the write and the insert, so code holding the mutex does not see a newly
        // placed file whose name is not yet recorded.
        std::lock_guard lock(runtimeFilesMutex());
        if (!writeFileIfChanged(path, bytes)) return false;
        trackedNames().insert(lowerAscii(path.filename().string()));
        return true;
    } catch (...) {
        return false;
    }
}

// Takes a bare file name, compared without regard to ASCII case. The lookup takes no lock, so a
// caller running beside the two functions that insert must hold runtimeFilesMutex.
bool isTrackedRuntimeFileName(std::string_view fileName) { return trackedNames().count(lowerAscii(fileName)) != 0; }

namespace {

// Staged files of a process that ended while writing one (killed mid-response, up to a response's
// full size each) are never placed, and nothing else names them: the next staging removes them.
// Those of live processes, this one's included, may still be written.
void removeStagedFilesOfEndedProcesses(const std::filesystem::path& folder) {
    constexpr std::string_view kPrefix = "staged.tmp-";
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(kPrefix, 0) != 0) continue;
        const std::string_view rest = std::string_view(name).substr(kPrefix.size());
        const std::size_t dash = rest.find('-');
        platform::ProcessId pid = 0;
        // For "staged.tmp-1234-567890" `rest` is "1234-567890" and `dash` is 4, so 1234 is parsed
        // and must end exactly at the dash. Names such as "staged.tmp-12x-5", or without a second
        // dash, are left alone.
        const auto [parsedEnd, error] = std::from_chars(rest.data(), rest.data() + std::min(dash, rest.size()), pid);
        if (error != std::errc{} || dash == std::string_view::npos || parsedEnd != rest.data() + dash || pid == 0) continue;
        if (!platform::isProcessAlive(pid)) (void)platform::deleteFile(it->path());
    }
}

}  // namespace

StagedRuntimeFile::StagedRuntimeFile(const std::filesystem::path& folder)
    : temporary_(temporaryNameFor(folder / "staged")) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (!ec) removeStagedFilesOfEndedProcesses(folder);
    platform::OpenOptions options = freshWriteThroughFile();
    // Flushed once before it is placed rather than at every piece.
    options.writeThrough = false;
    if (!ec) {
        if (auto file = platform::openFile(temporary_, options)) {
            file_ = std::move(*file);
            return;
        }
    }
    // The constructor reports failure only through failed_, which makes append and place return
    // false. Clearing temporary_ keeps the destructor from deleting a name this object did not
    // create.
    failed_ = true;
    temporary_.clear();
}

StagedRuntimeFile::~StagedRuntimeFile() {
    file_.close();
    if (!temporary_.empty()) (void)platform::deleteFile(temporary_);
}

bool StagedRuntimeFile::append(std::span<const std::uint8_t> bytes) {
    // The first failure sticks: later pieces are not written, since the file would have a gap, and
    // place then refuses it.
    failed_ = failed_ || !file_.write(bytes).ok();
    if (!failed_) size_ += bytes.size();
    return !failed_;
}

bool StagedRuntimeFile::place(const std::filesystem::path& path) {
    // This flush stands in for the write-through the constructor turned off. A file that received
    // no bytes is not placed.
    if (failed_ || size_ == 0 || !file_.flush().ok()) return false;
    file_.close();
    try {
        std::lock_guard lock(runtimeFilesMutex());
        // moveToContentName removes the temporary from here on, so the destructor must no longer
        // know its name. The local copy stays because the comparison still reads that file.
        const std::filesystem::path temporary = std::exchange(temporary_, {});
        if (!moveToContentName(temporary, path, [&] { return filesHoldSameBytes(path, temporary); })) return false;
        trackedNames().insert(lowerAscii(path.filename().string()));
        return true;
    } catch (...) {
        return false;
    }
}

// ---- Shared files and deletion -------------------------------------------------------------

bool createSharedRuntimeFile(const std::filesystem::path& path, std::int64_t size) {
    // Zero and negative sizes stop here, because -1 would become a huge unsigned number in the
    // cast below.
    if (path.empty() || size <= 0) return false;
    if (!platform::createSharedRuntimeFile(path, static_cast<std::uint64_t>(size), kSharedRuntimeFileSddl).ok())
        return false;
    return setProtectedAccessList(path, kSharedRuntimeFileSddl);
}

bool applySharedReadOnlySecurity(const std::filesystem::path& path) {
    return setProtectedAccessList(path, kSharedReadOnlySddl);
}

// Only access denied leads past the plain delete: the process's user is then granted the DELETE
// right on the file and the delete is tried once more. Existing entries are kept and the new one
// goes last, so on Windows an earlier entry denying that right still wins.
bool deleteFileWithGrant(const std::filesystem::path& path) {
    const auto deleted = platform::deleteFile(path);
    if (deleted.ok()) return true;
    if (deleted.code != platform::ERROR_ACCESS_DENIED) return false;
    auto token = platform::currentToken();
    if (!token) return false;
    auto descriptor = platform::fileSecurity(path);
    if (!descriptor) return false;
    platform::Acl acl = descriptor->dacl.value_or(platform::Acl{});
    acl.entries.push_back({platform::ACCESS_ALLOWED_ACE_TYPE, 0, platform::DELETE, token->user});
    descriptor->dacl = acl;
    descriptor->control |= platform::SE_DACL_PROTECTED;
    if (!platform::setFileSecurity(path, *descriptor).ok()) return false;
    return platform::deleteFile(path).ok();
}

}  // namespace tallomir::windows

#include "tallomir/windows/protected_files.hpp"

#include "tallomir/windows/runtime_control_file.hpp"

#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/security.hpp"
#include "platform/shared_file.hpp"

#include <array>
#include <chrono>
#include <cstring>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

namespace tallomir::windows {

namespace {

constexpr std::size_t kProtectedWriteLimit = 4194304;
constexpr int kMoveAttempts = 10;
constexpr std::chrono::milliseconds kMoveRetryDelay{20};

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
    bool written = !sddl.empty() ? setProtectedAccessList(temporary, sddl) : true;
    written = written && file->write(bytes).ok() && file->flush().ok();
    file->close();
    if (!written) {
        (void)platform::deleteFile(temporary);
        return std::nullopt;
    }
    return temporary;
}

bool isAbsentPath(const std::filesystem::path& path, bool& exists) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) return false;
    exists = std::filesystem::exists(status);
    return true;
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
    if (!wanted || !wanted->dacl) return false;
    auto current = platform::fileSecurity(path);
    if (!current) return false;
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

bool replaceFileAtomically(const std::filesystem::path& target, std::string_view bytes, bool protect) {
    if (protect && (bytes.size() > kProtectedWriteLimit || !ensureProtectedDirectory(target.parent_path())))
        return false;
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) return false;
    const auto temporary = writeTemporary(target, bytes, protect ? kProtectedSddl : std::string_view{});
    if (!temporary) return false;
    const platform::MoveOptions move{.replaceExisting = true, .writeThrough = true};
    for (int attempt = 1;; ++attempt) {
        const auto moved = platform::moveFile(*temporary, target, move);
        if (moved.ok()) return true;
        const bool busy = moved.code == platform::ERROR_SHARING_VIOLATION || moved.code == platform::ERROR_LOCK_VIOLATION;
        if (protect || !busy || attempt == kMoveAttempts) break;
        std::this_thread::sleep_for(kMoveRetryDelay);
    }
    (void)platform::deleteFile(*temporary);
    return false;
}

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
        if (moved.code != platform::ERROR_SHARING_VIOLATION && moved.code != platform::ERROR_LOCK_VIOLATION &&
            moved.code != platform::ERROR_ACCESS_DENIED)
            break;
    }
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
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec) || ec) return false;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || size != bytes.size()) return false;
    auto file = platform::openFile(path, platform::OpenOptions{});
    if (!file) return false;
    std::array<std::uint8_t, 65536> piece;
    std::size_t offset = 0;
    for (;;) {
        auto read = file->read(piece);
        if (!read) return false;
        if (*read == 0) return offset == bytes.size();
        if (offset + *read > bytes.size() || std::memcmp(piece.data(), bytes.data() + offset, *read) != 0) return false;
        offset += *read;
    }
}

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
    const auto moved = platform::moveFile(*temporary, path, {.replaceExisting = false, .writeThrough = true});
    if (moved.ok()) return applySharedReadOnlySecurity(path);
    (void)platform::deleteFile(*temporary);
    // Another writer placed the file first: its bytes are ours when the names are content.
    return moved.code == platform::ERROR_ALREADY_EXISTS && fileHoldsBytes(path, bytes) &&
           applySharedReadOnlySecurity(path);
}

std::mutex& runtimeFilesMutex() {
    static std::mutex mutex;
    return mutex;
}

bool writeTrackedRuntimeFile(const std::filesystem::path& path, std::string_view bytes) {
    try {
        std::lock_guard lock(runtimeFilesMutex());
        if (!writeFileIfChanged(path, bytes)) return false;
        trackedNames().insert(lowerAscii(path.filename().string()));
        return true;
    } catch (...) {
        return false;
    }
}

bool isTrackedRuntimeFileName(std::string_view fileName) { return trackedNames().count(lowerAscii(fileName)) != 0; }

// ---- Shared files and deletion -------------------------------------------------------------

bool createSharedRuntimeFile(const std::filesystem::path& path, std::int64_t size) {
    if (path.empty() || size <= 0) return false;
    if (!platform::createSharedRuntimeFile(path, static_cast<std::uint64_t>(size), kSharedRuntimeFileSddl).ok())
        return false;
    return setProtectedAccessList(path, kSharedRuntimeFileSddl);
}

bool applySharedReadOnlySecurity(const std::filesystem::path& path) {
    return setProtectedAccessList(path, kSharedReadOnlySddl);
}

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

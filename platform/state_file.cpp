/*
 * Reads and rewrites a JSON state file shared between processes. Reads take no lock and rely on
 * the rename that puts a new file in place whole. A change makes the folder, locks a file beside
 * the state file, reads and parses the text, runs the caller's edit on the result, writes a
 * temporary file and renames it over the old one. The lock is held from before the read until the
 * function returns, so two changes cannot start from the same old content.
 */
#include "platform/state_file.hpp"

#include "platform/files.hpp"

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace platform {
namespace {

// Holds a lock file exclusively while it lives (blocking until it is free).
class ExclusiveLock {
public:
    explicit ExclusiveLock(const std::filesystem::path& lockPath) {
        fd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd_ < 0) {
            status_ = Status::fromErrno(errno, FileOperation::Open, lockPath);
            return;
        }
        // A signal can interrupt the wait with EINTR, which is no failure, so the wait starts
        // again.
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                status_ = Status::fromErrno(errno, FileOperation::Lock);
                return;
            }
        }
    }
    ~ExclusiveLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    ExclusiveLock(const ExclusiveLock&) = delete;
    ExclusiveLock& operator=(const ExclusiveLock&) = delete;
    const Status& status() const { return status_; }

private:
    int fd_ = -1;
    Status status_;
};

// The file's content from its text, or `whenMissing` when there is no file.
Result<nlohmann::json> parseStateText(const std::optional<std::string>& text, const nlohmann::json& whenMissing) {
    if (!text) return whenMissing;
    // With exceptions off, bad text gives a discarded value. An existing but empty file is bad
    // text too, so it fails instead of counting as missing.
    auto content = nlohmann::json::parse(*text, nullptr, false);
    if (content.is_discarded()) return Status::failure(ERROR_INVALID_DATA);
    return content;
}

}  // namespace

Result<std::optional<std::string>> readStateText(const std::filesystem::path& path) {
    auto text = readFile(path);
    if (!text) {
        // A missing folder counts as a missing file, so a first read succeeds with nothing.
        if (text.code() == ERROR_FILE_NOT_FOUND || text.code() == ERROR_PATH_NOT_FOUND)
            return std::optional<std::string>();
        return text.status();
    }
    return std::optional<std::string>(std::move(*text));
}

Result<nlohmann::json> readStateFile(const std::filesystem::path& path, const nlohmann::json& whenMissing) {
    auto text = readStateText(path);
    if (!text) return text.status();
    return parseStateText(*text, whenMissing);
}

Status updateStateFile(const std::filesystem::path& path, const nlohmann::json& whenMissing,
                       const std::function<Status(nlohmann::json&)>& change) {
    const StateFileParsing parsing{
        .parse = [&](const std::optional<std::string>& text) { return parseStateText(text, whenMissing); },
        .written = nullptr,
    };
    return updateStateFile(path, parsing, change);
}

Status updateStateFile(const std::filesystem::path& path, const StateFileParsing& parsing,
                       const std::function<Status(nlohmann::json&)>& change) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return Status::fromErrno(ec.value(), FileOperation::CreateDirectory, path.parent_path());
    auto lockPath = path;
    lockPath += ".lock";
    // flock belongs to each open of the file, so a nested update of the same path from `change` or
    // `written` would wait forever.
    ExclusiveLock lock(lockPath);
    if (!lock.status().ok()) return lock.status();
    auto text = readStateText(path);
    if (!text) return text.status();
    auto content = parsing.parse(*text);
    if (!content) return content.status();
    if (auto status = change(*content); !status.ok()) return status;
    // Replaced whole by a rename, so readers see the old or the new state.
    auto temporary = path;
    // Process 4242 writes state.json.tmp-4242 beside state.json, which keeps the rename within one
    // folder.
    temporary += ".tmp-" + std::to_string(::getpid());
    std::string written = content->dump(1) + "\n";
    {
        ::unlink(temporary.c_str());  // a left-over, or a link planted at the name
        auto file = openFile(temporary, {.read = false, .write = true, .disposition = Disposition::CreateNew});
        if (!file) return file.status();
        if (auto status = file->write(written); !status) {
            ::unlink(temporary.c_str());
            return status;
        }
    }
    auto status = moveFile(temporary, path, {.replaceExisting = true});
    if (!status) {
        ::unlink(temporary.c_str());
        return status;
    }
    // Still under the lock, so `written` calls follow the order of the replacements.
    if (parsing.written) parsing.written(std::move(written), std::move(*content));
    return status;
}

}  // namespace platform

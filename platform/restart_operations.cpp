/*
 * Queues file moves and deletes in one JSON list and later carries them out in the order they were
 * queued. The two scheduling functions differ in their checks and both end in appendOperation;
 * applyRestartOperations hands each queued object to applyOne and then empties the list. Queuing
 * and applying both edit the list inside updateStateFile. An operation that fails is counted and
 * logged, and does not stop the ones after it.
 */
#include "platform/restart_operations.hpp"

#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/security.hpp"
#include "platform/state_file.hpp"

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

namespace platform {
namespace {

using nlohmann::json;

Result<std::filesystem::path> listPath() {
    auto root = platformRoot();
    if (!root) return root.status();
    return *root / "restart" / "pending-operations.json";
}

// Best effort: a failed open or write is dropped, so trouble with the log never changes the result
// of the restart. O_NOFOLLOW makes the open fail when restart.log is a symbolic link.
void logFailure(const std::filesystem::path& folder, const std::string& line) {
    const int fd = ::open((folder / "restart.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return;
    [[maybe_unused]] auto written = ::write(fd, line.data(), line.size());
    ::close(fd);
}

// Absent fields read as empty: without "from" the entry is refused, without "to" it is a delete.
Status applyOne(const json& operation) {
    const std::filesystem::path from = operation.value("from", "");
    const std::filesystem::path to = operation.value("to", "");
    if (from.empty()) return Status::failure(ERROR_INVALID_PARAMETER);
    if (to.empty()) {
        std::error_code ec;
        // symlink_status looks at the link itself, so a dangling link still counts as present, and
        // a link to a folder goes to deleteFile instead of rmdir.
        if (!std::filesystem::exists(std::filesystem::symlink_status(from, ec)))
            return Status::failure(ERROR_FILE_NOT_FOUND);
        if (std::filesystem::is_directory(std::filesystem::symlink_status(from, ec))) {
            // rmdir refuses a folder that still has entries, so a scheduled delete never takes
            // contents with it.
            if (::rmdir(from.c_str()) != 0) return Status::fromErrno(errno, FileOperation::Delete, from);
            return Status::success();
        }
        return deleteFile(from);
    }
    return moveFile(from, to, {.replaceExisting = operation.value("replaceExisting", false), .writeThrough = true});
}

Status appendOperation(const std::filesystem::path& from, const std::filesystem::path& to, bool replaceExisting) {
    if (from.empty()) return Status::failure(ERROR_INVALID_PARAMETER);
    auto path = listPath();
    if (!path) return path.status();
    return updateStateFile(*path, json{{"operations", json::array()}}, [&](json& list) -> Status {
        list["operations"].push_back(
            {{"from", from.string()}, {"to", to.string()}, {"replaceExisting", replaceExisting}});
        return Status::success();
    });
}

}  // namespace

Status scheduleMoveAtRestart(const std::filesystem::path& from, const std::filesystem::path& to, bool replaceExisting) {
    auto token = currentToken();
    if (!token) return token.status();
    // SYSTEM passes without being elevated; a member of the administrators group needs elevation
    // as well.
    const bool allowed =
        token->hasSid(sids::localSystem()) || (token->elevated && token->hasSid(sids::builtinAdministrators()));
    if (!allowed) return Status::failure(ERROR_ACCESS_DENIED);
    return appendOperation(from, to, replaceExisting);
}

// Replacing is always on, because the destination is normally the old copy of the file and the
// move would otherwise fail at the restart.
Status scheduleInstallerMoveAtRestart(const std::filesystem::path& from, const std::filesystem::path& to) {
    return appendOperation(from, to, true);
}

Result<RestartOperationsResult> applyRestartOperations() {
    auto path = listPath();
    if (!path) return path.status();
    RestartOperationsResult result;
    auto status = updateStateFile(*path, json{{"operations", json::array()}}, [&](json& list) -> Status {
        const auto operations = list.value("operations", json::array());
        for (const auto& operation : operations) {
            // An entry that is not a JSON object becomes a failed operation here, since reading
            // fields from it would throw.
            const auto applied = operation.is_object() ? applyOne(operation) : Status::failure(ERROR_INVALID_DATA);
            if (applied) {
                ++result.applied;
                continue;
            }
            ++result.failed;
            logFailure(path->parent_path(), operation.dump() + " " + applied.message + "\n");
        }
        // Emptied whatever the outcomes were, so a failed operation is not tried again at the next
        // restart.
        list["operations"] = json::array();
        return Status::success();
    });
    if (!status) return status;
    return result;
}

}  // namespace platform

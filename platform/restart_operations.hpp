#pragma once
// Moves and deletes scheduled for the next restart (MoveFileExW with MOVEFILE_DELAY_UNTIL_REBOOT):
// a list under the root, <root>/restart/pending-operations.json, that `zplat reboot` applies in
// the order the operations were scheduled, as the machine does when it starts.
#include "platform/errors.hpp"

#include <cstdint>
#include <filesystem>

namespace platform {

// Schedules moving `from` to `to` at the next restart, or deleting `from` when `to` is empty
// (a folder is deleted only when it is empty by then). As on Windows, only an elevated
// administrator or SYSTEM may (ERROR_ACCESS_DENIED), and nothing is checked about the paths now.
Status scheduleMoveAtRestart(const std::filesystem::path& from, const std::filesystem::path& to,
                             bool replaceExisting = false);

// The same for the Windows Installer service, which runs as SYSTEM whoever started the
// installation: a file it must replace while a program holds it is put in place at the restart.
Status scheduleInstallerMoveAtRestart(const std::filesystem::path& from, const std::filesystem::path& to);

struct RestartOperationsResult {
    std::uint32_t applied = 0;
    std::uint32_t failed = 0;  // each one is a line of <root>/restart/restart.log
};

// The restart: applies every scheduled operation in order and empties the list. A move onto an
// existing file without `replaceExisting`, a missing source and a folder that is not empty fail
// their operation alone.
Result<RestartOperationsResult> applyRestartOperations();

}  // namespace platform

#pragma once
// Facts about any process of the machine: the process snapshot with sessions and visible
// windows (CreateToolhelp32Snapshot + EnumWindows), the creation time (GetProcessTimes) and the
// modules loaded in it (EnumProcessModules + GetModuleFileNameExW). Built on /proc; any thread
// may call.
#include "platform/errors.hpp"
#include "platform/process.hpp"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace platform {

// One process of the snapshot.
struct ProcessSnapshotEntry {
    ProcessId pid = 0;
    std::uint32_t session = 0;        // see processSessionId
    std::filesystem::path imagePath;  // empty when it cannot be read (another user's process)
    std::string name;                 // the image's file name, else the kernel's process name
    bool hasVisibleWindow = false;    // owns a visible top-level desktop window
};

// Every process, in ascending order of id. Processes that end while the list is taken are left
// out; `withWindows` false skips the desktop query.
std::vector<ProcessSnapshotEntry> snapshotProcesses(bool withWindows = true);

// The creation time as a FILETIME count: the machine's boot time (measured once per boot and
// recorded in <root>/machine-boot.json) plus the end of the clock tick the process started in, so
// every process computes the same value for one process and it is never before the real start.
// ERROR_INVALID_PARAMETER (87) when there is no such process.
Result<std::uint64_t> processCreationTime(ProcessId pid);

// The files mapped into a process as code or data: its executable first, then the shared
// libraries in address order, each once. 87 when there is no such process, 5 when not allowed.
Result<std::vector<std::filesystem::path>> processModules(ProcessId pid);

}  // namespace platform

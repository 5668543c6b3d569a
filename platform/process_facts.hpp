#pragma once
// Facts about any process of the machine: the process snapshot with sessions and visible
// windows (CreateToolhelp32Snapshot + EnumWindows), the creation time (GetProcessTimes) and the
// modules loaded in it (EnumProcessModules + GetModuleFileNameExW). Built on /proc; any thread
// may call.
#include "platform/errors.hpp"
#include "platform/process.hpp"

#include <cstdint>
#include <filesystem>
#include <string_view>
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

// The creation time as a FILETIME count. For a process the layer started, the system time its
// parent read just before starting it (recorded in <root>/processes/ and handed to the child in
// its environment), so processes started one after the other are ordered even within one clock
// tick (the kernel counts starts in 10 ms ticks). For any other process, the machine's boot time
// (measured once per boot and recorded in <root>/machine-boot.json) plus the end of the clock
// tick it started in. Either way every process computes the same value for one process.
// ERROR_INVALID_PARAMETER (87) when there is no such process.
Result<std::uint64_t> processCreationTime(ProcessId pid);

// The environment entry that hands a started process its creation time and its parent's id.
inline constexpr std::string_view kProcessCreatedVariable = "ZEMB_PROCESS_CREATED";
std::string processCreatedText(std::uint64_t created, ProcessId parent);

// Records the creation time of a process the layer has just started (spawnProcess calls it);
// nothing happens when the record cannot be written.
void recordProcessStart(ProcessId pid, std::uint64_t created);

// The files mapped into a process as code or data: its executable first, then the shared
// libraries in address order, each once. 87 when there is no such process, 5 when not allowed.
Result<std::vector<std::filesystem::path>> processModules(ProcessId pid);

}  // namespace platform

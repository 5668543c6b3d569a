#pragma once
// Finding other running copies of the program in this session, and the two handovers the
// single-instance guard offers: bring the running copy to the front, or ask it to close and
// wait for it. The guard itself (dialog, log lines, decision) belongs to the shell.
// UI thread, before the main window exists.
#include "native_ui/foreground_activation.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace native_ui {

// One running process as the handover sees it.
struct ProcessEntry {
    std::uint32_t processId = 0;
    std::uint32_t sessionId = 0;    // 0 when it could not be read
    std::string imagePath;          // full image path, or the process table's name when unreadable
    bool hasVisibleWindow = false;  // a visible top-level window without an owner
};

// --- identity ---
// The file name of this program's own image; empty when it cannot be read.
std::string ownExecutableName();
std::uint32_t currentProcessId();
std::uint32_t currentSessionId();

// --- text helpers ---
// The part after the last "\" or "/"; the whole text without one.
std::string fileNameOf(std::string_view path);
// A copy with only the letters A..Z lowered.
std::string toLowerAscii(std::string_view text);

// --- detection ---
// The visible, unowned top-level windows of a process, top of the z-order first; with `all`
// false the walk stops at the first.
std::vector<WindowHandle> windowsOfProcess(std::uint32_t processId, bool all);
// The processes whose program image has the given file name (ASCII case ignored); this process's
// own entry is never said to have a visible window.
std::vector<ProcessEntry> listProcessesByExeName(std::string_view exeName);
// The entries that are other copies of this program: another process id, the same session,
// a visible window, and the same image file name (ASCII case ignored); empty for an empty name.
std::vector<ProcessEntry> findOtherInstances(std::span<const ProcessEntry> entries, std::uint32_t ownPid,
                                             std::uint32_t ownSession, std::string_view ownName);

// --- handover ---
// Restores and raises the first visible unowned window of the process; nothing without one.
void bringProcessToFront(std::uint32_t processId);
// Asks every visible unowned window of the process to close and waits up to `timeoutMs` for
// the process to end. True when it ended, or when it no longer exists. A process that exists
// but cannot be opened for waiting is not known to have ended: false.
bool closeProcessAndWait(std::uint32_t processId, std::uint32_t timeoutMs);

}  // namespace native_ui

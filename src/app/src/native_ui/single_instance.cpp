#include "native_ui/single_instance.hpp"

#include "platform/desktop_windows.hpp"
#include "platform/errors.hpp"
#include "platform/other_processes.hpp"
#include "platform/process.hpp"

namespace native_ui {

namespace {

// The process table keeps at most 15 bytes of a program's name.
constexpr std::size_t kProcessTableNameLength = 15;

bool nameMatches(std::string_view candidateLower, std::string_view wantedLower, bool truncated) {
    if (candidateLower == wantedLower) {
        return true;
    }
    return truncated && candidateLower.size() == kProcessTableNameLength &&
           wantedLower.substr(0, kProcessTableNameLength) == candidateLower;
}

}  // namespace

std::string ownExecutableName() {
    const auto image = platform::currentExecutablePath();
    if (!image) {
        return {};
    }
    return fileNameOf(image->string());
}

std::uint32_t currentProcessId() { return platform::currentProcessId(); }

std::uint32_t currentSessionId() { return platform::processSessionId(platform::currentProcessId()).value_or(0); }

std::string fileNameOf(std::string_view path) {
    const std::size_t cut = path.find_last_of("\\/");
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

std::string toLowerAscii(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

std::vector<WindowHandle> windowsOfProcess(std::uint32_t processId, bool all) {
    std::vector<WindowHandle> result;
    for (platform::DesktopWindow window : platform::desktopTopLevelWindows()) {
        const auto info = platform::describeDesktopWindow(window);
        if (!info || info->processId != processId || !info->visible || info->owned) {
            continue;
        }
        result.push_back(window);
        if (!all) {
            break;
        }
    }
    return result;
}

std::vector<ProcessEntry> listProcessesByExeName(std::string_view exeName) {
    std::vector<ProcessEntry> result;
    const std::string wanted = toLowerAscii(exeName);
    if (wanted.empty()) {
        return result;
    }
    for (const platform::ProcessEntry& process : platform::listProcesses()) {
        // The real image decides: the process table's name can be changed by the process itself
        // and is cut short, so it only counts when the image cannot be read.
        const bool imageKnown = !process.imagePath.empty();
        const std::string name = toLowerAscii(imageKnown ? process.imagePath.filename().string() : process.name);
        if (!nameMatches(name, wanted, !imageKnown)) {
            continue;
        }
        ProcessEntry entry;
        entry.processId = process.pid;
        entry.sessionId = platform::processSessionId(process.pid).value_or(0);
        // Without a readable image the program's own file name stands in, whole.
        entry.imagePath = imageKnown ? process.imagePath.string() : std::string(exeName);
        // This process is asked about only at its start, before it has a window; asking the desktop
        // opens a display connection per top-level window.
        entry.hasVisibleWindow =
            process.pid != platform::currentProcessId() && !windowsOfProcess(process.pid, false).empty();
        result.push_back(std::move(entry));
    }
    return result;
}

std::vector<ProcessEntry> findOtherInstances(std::span<const ProcessEntry> entries, std::uint32_t ownPid,
                                             std::uint32_t ownSession, std::string_view ownName) {
    std::vector<ProcessEntry> others;
    if (ownName.empty()) {
        return others;
    }
    const std::string wanted = toLowerAscii(ownName);
    for (const ProcessEntry& entry : entries) {
        if (entry.processId != ownPid && entry.sessionId == ownSession && entry.hasVisibleWindow &&
            toLowerAscii(fileNameOf(entry.imagePath)) == wanted) {
            others.push_back(entry);
        }
    }
    return others;
}

void bringProcessToFront(std::uint32_t processId) {
    const std::vector<WindowHandle> windows = windowsOfProcess(processId, false);
    if (windows.empty()) {
        return;
    }
    const auto info = platform::describeDesktopWindow(windows.front());
    if (info && info->minimized) {
        platform::restoreDesktopWindow(windows.front());
    }
    bringToForeground(windows.front());
}

bool closeProcessAndWait(std::uint32_t processId, std::uint32_t timeoutMs) {
    auto waiter = platform::ProcessWaiter::open(processId);
    if (!waiter) {
        // Only a process that is gone counts as closed; one we may not open still runs.
        return waiter.code() == platform::ERROR_INVALID_PARAMETER;
    }
    for (WindowHandle window : windowsOfProcess(processId, true)) {
        platform::postDesktopCloseRequest(window);
    }
    return waiter->waitForExit(timeoutMs);
}

}  // namespace native_ui

#include "platform/process_facts.hpp"

#include "platform/clock.hpp"
#include "platform/desktop_windows.hpp"
#include "platform/other_processes.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <set>
#include <sstream>

namespace platform {
namespace {

std::string procFile(ProcessId pid, const char* name) {
    return "/proc/" + std::to_string(pid) + "/" + name;
}

// The boot time in whole seconds since 1970, as /proc/stat gives it to every process.
std::optional<std::int64_t> bootTimeSeconds() {
    std::ifstream stat("/proc/stat");
    for (std::string line; std::getline(stat, line);)
        if (line.starts_with("btime ")) return std::stoll(line.substr(6));
    return std::nullopt;
}

}  // namespace

std::vector<ProcessSnapshotEntry> snapshotProcesses(bool withWindows) {
    std::set<ProcessId> withVisibleWindow;
    if (withWindows) {
        for (DesktopWindow window : desktopTopLevelWindows())
            if (auto info = describeDesktopWindow(window); info && info->visible && info->processId != 0)
                withVisibleWindow.insert(info->processId);
    }
    std::vector<ProcessSnapshotEntry> entries;
    for (const ProcessEntry& process : listProcesses()) {
        auto session = processSessionId(process.pid);
        if (!session) continue;  // ended meanwhile
        entries.push_back({process.pid, *session, process.imagePath, process.name,
                           withVisibleWindow.contains(process.pid)});
    }
    return entries;
}

Result<std::uint64_t> processCreationTime(ProcessId pid) {
    std::ifstream stat(procFile(pid, "stat"));
    std::string text;
    if (pid == 0 || !std::getline(stat, text)) return Status::failure(ERROR_INVALID_PARAMETER);
    // The name in parentheses may hold spaces; the fields after its closing one are fixed.
    const auto close = text.rfind(')');
    if (close == std::string::npos) return Status::failure(ERROR_INVALID_PARAMETER);
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    std::uint64_t startTicks = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 22) {
            startTicks = std::stoull(field);
            break;
        }
    }
    const auto boot = bootTimeSeconds();
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    if (!boot || ticksPerSecond <= 0) return Status::failure(ERROR_GEN_FAILURE);
    return fileTimeFromUnix(*boot, 0) + startTicks * 10'000'000ull / static_cast<std::uint64_t>(ticksPerSecond);
}

Result<std::vector<std::filesystem::path>> processModules(ProcessId pid) {
    std::ifstream maps(procFile(pid, "maps"));
    if (pid == 0 || !maps) {
        if (errno == EACCES) return Status::failure(ERROR_ACCESS_DENIED);
        return Status::failure(ERROR_INVALID_PARAMETER);
    }
    auto image = processImagePath(pid);
    std::vector<std::filesystem::path> modules;
    if (image) modules.push_back(*image);
    std::set<std::string> seen;
    if (image) seen.insert(image->string());
    for (std::string line; std::getline(maps, line);) {
        const auto slash = line.find('/');
        if (slash == std::string::npos) continue;
        std::string path = line.substr(slash);
        if (path.ends_with(" (deleted)")) path.resize(path.size() - 10);
        if (seen.insert(path).second) modules.emplace_back(path);
    }
    if (modules.empty()) return Status::failure(ERROR_ACCESS_DENIED);
    return modules;
}

}  // namespace platform

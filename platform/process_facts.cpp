#include "platform/process_facts.hpp"

#include "platform/clock.hpp"
#include "platform/desktop_windows.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/other_processes.hpp"
#include "platform/process.hpp"

#include <nlohmann/json.hpp>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <fstream>
#include <set>
#include <sstream>

namespace platform {
namespace {

std::string procFile(ProcessId pid, const char* name) { return "/proc/" + std::to_string(pid) + "/" + name; }

// The machine's boot time as a FILETIME count. The first process of a boot measures it
// (system time minus time since boot, to the nanosecond) and records it under the root with the
// kernel's boot id; every later process reads the record, so all of them add start ticks to the
// same offset.
std::optional<std::uint64_t> bootFileTime() {
    std::ifstream idFile("/proc/sys/kernel/random/boot_id");
    std::string bootId;
    if (!std::getline(idFile, bootId)) return std::nullopt;
    auto root = platformRoot();
    if (!root) return std::nullopt;
    const auto recordPath = *root / "machine-boot.json";
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (auto text = readFile(recordPath)) {
            const auto record = nlohmann::json::parse(*text, nullptr, false);
            if (record.is_object() && record.value("bootId", std::string()) == bootId &&
                record.contains("bootFileTime") && record["bootFileTime"].is_number_unsigned())
                return record["bootFileTime"].get<std::uint64_t>();
        }
        timespec real{}, sinceBoot{};
        ::clock_gettime(CLOCK_REALTIME, &real);
        ::clock_gettime(CLOCK_BOOTTIME, &sinceBoot);
        const std::int64_t ns = (real.tv_sec - sinceBoot.tv_sec) * 1'000'000'000ll + (real.tv_nsec - sinceBoot.tv_nsec);
        const auto measured = fileTimeFromUnix(ns / 1'000'000'000ll, ns % 1'000'000'000ll);
        const nlohmann::json record = {{"bootId", bootId}, {"bootFileTime", measured}};
        // A record of an earlier boot is replaced; two first processes agree on one record.
        const bool stale = std::filesystem::exists(recordPath);
        auto status = replaceFileAtomically(recordPath, record.dump() + "\n", stale);
        if (status) return measured;
        if (status.code != ERROR_ALREADY_EXISTS) return measured;
    }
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
        entries.push_back(
            {process.pid, *session, process.imagePath, process.name, withVisibleWindow.contains(process.pid)});
    }
    return entries;
}

namespace {

// The clock tick a process started in, counted from boot (field 22 of its stat line).
std::optional<std::uint64_t> processStartTicks(ProcessId pid) {
    std::ifstream stat(procFile(pid, "stat"));
    std::string text;
    if (pid == 0 || !std::getline(stat, text)) return std::nullopt;
    // The name in parentheses may hold spaces; the fields after its closing one are fixed.
    const auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 > text.size()) return std::nullopt;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    for (int index = 3; fields >> field; ++index) {
        if (index != 22) continue;
        std::uint64_t ticks = 0;
        const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), ticks);
        if (error != std::errc() || end != field.data() + field.size()) return std::nullopt;
        return ticks;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> processStartRecord(ProcessId pid) {
    auto root = platformRoot();
    if (!root) return std::nullopt;
    return *root / "processes" / (std::to_string(pid) + ".json");
}

// The recorded start of a process the layer started, when the record is of this very process
// (a pid used again has other start ticks).
std::optional<std::uint64_t> recordedStart(ProcessId pid, std::uint64_t startTicks) {
    const auto path = processStartRecord(pid);
    if (!path) return std::nullopt;
    auto text = readFile(*path);
    if (!text) return std::nullopt;
    const auto record = nlohmann::json::parse(*text, nullptr, false);
    if (!record.is_object() || !record.contains("startTicks") || !record.contains("created")) return std::nullopt;
    if (!record["startTicks"].is_number_unsigned() || !record["created"].is_number_unsigned()) return std::nullopt;
    if (record["startTicks"].get<std::uint64_t>() != startTicks) return std::nullopt;
    return record["created"].get<std::uint64_t>();
}

// What this process's parent handed it, while that parent is still its parent (a process started
// some other way by a child of ours inherits the entry but has another parent).
std::optional<std::uint64_t> handedCreationTime() {
    const auto value = environmentVariable(kProcessCreatedVariable);
    if (!value) return std::nullopt;
    const auto colon = value->find(':');
    if (colon == std::string::npos) return std::nullopt;
    std::uint64_t created = 0, parent = 0;
    const char* begin = value->data();
    const char* end = value->data() + value->size();
    if (auto [p, e] = std::from_chars(begin, begin + colon, created); e != std::errc() || p != begin + colon)
        return std::nullopt;
    if (auto [p, e] = std::from_chars(begin + colon + 1, end, parent); e != std::errc() || p != end) return std::nullopt;
    if (parent != static_cast<std::uint64_t>(::getppid())) return std::nullopt;
    return created;
}

}  // namespace

std::string processCreatedText(std::uint64_t created, ProcessId parent) {
    return std::to_string(created) + ":" + std::to_string(parent);
}

void recordProcessStart(ProcessId pid, std::uint64_t created) {
    const auto ticks = processStartTicks(pid);
    const auto path = processStartRecord(pid);
    if (!ticks || !path) return;
    std::error_code ignored;
    std::filesystem::create_directories(path->parent_path(), ignored);
    const nlohmann::json record = {{"startTicks", *ticks}, {"created", created}};
    (void)replaceFileAtomically(*path, record.dump() + "\n");
}

Result<std::uint64_t> processCreationTime(ProcessId pid) {
    const auto ticks = processStartTicks(pid);
    if (!ticks) return Status::failure(ERROR_INVALID_PARAMETER);
    const std::uint64_t startTicks = *ticks;
    if (pid == currentProcessId())
        if (const auto handed = handedCreationTime()) return *handed;
    if (const auto recorded = recordedStart(pid, startTicks)) return *recorded;
    const auto boot = bootFileTime();
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    if (!boot || ticksPerSecond <= 0) return Status::failure(ERROR_GEN_FAILURE);
    // The end of the start tick: never before the real start, so a process started after a
    // moment read from the system clock never appears to predate it.
    return *boot + (startTicks + 1) * 10'000'000ull / static_cast<std::uint64_t>(ticksPerSecond);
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

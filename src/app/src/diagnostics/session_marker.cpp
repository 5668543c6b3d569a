#include "diagnostics/session_marker.hpp"

#include "diagnostics/crash_handler.hpp"
#include "platform/process.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>

namespace zemb {

namespace {

constexpr std::string_view kMarkerPrefix = "session-";
constexpr std::string_view kMarkerSuffix = ".running";

bool sameNameIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string readFirstLine(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    if (!in || !std::getline(in, line)) return {};
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace

std::optional<std::uint32_t> SessionMarker::scanMarkers(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    if (name.size() <= 16 || name.compare(0, kMarkerPrefix.size(), kMarkerPrefix) != 0 ||
        name.compare(name.size() - kMarkerSuffix.size(), kMarkerSuffix.size(), kMarkerSuffix) != 0)
        return std::nullopt;
    const std::string digits =
        name.substr(kMarkerPrefix.size(), name.size() - kMarkerPrefix.size() - kMarkerSuffix.size());
    std::uint64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // A number beyond 32 bits cannot be a process id: not a marker.
        if (value > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

SessionMarker::SessionMarker(const std::filesystem::path& logsFolder, const std::filesystem::path& crashesFolder,
                             const std::string& startTimestamp)
    : SessionMarker(logsFolder, crashesFolder, startTimestamp, platform::currentProcessId(), &isProcessAlive) {}

SessionMarker::SessionMarker(const std::filesystem::path& logsFolder, const std::filesystem::path& crashesFolder,
                             const std::string& startTimestamp, std::uint32_t ownPid, const LivenessTest& isAlive) {
    std::error_code ec;
    std::filesystem::create_directories(logsFolder, ec);

    struct Noted {
        std::filesystem::file_time_type time;
        std::filesystem::path path;
        std::uint32_t pid;
    };
    std::vector<Noted> noted;
    ec.clear();
    for (std::filesystem::directory_iterator it(logsFolder, ec), end; !ec && it != end; it.increment(ec)) {
        const auto pid = scanMarkers(it->path());
        if (!pid || *pid == ownPid || (isAlive && isAlive(*pid))) continue;
        std::error_code timeError;
        auto time = std::filesystem::last_write_time(it->path(), timeError);
        if (timeError) time = std::filesystem::file_time_type::min();
        noted.push_back({time, it->path(), *pid});
    }
    std::stable_sort(noted.begin(), noted.end(), [](const Noted& a, const Noted& b) { return a.time < b.time; });

    const auto dumps = CrashHandler::listDumps(crashesFolder);
    for (const auto& marker : noted) {
        PreviousSession session;
        session.startedAt = readFirstLine(marker.path);
        session.pid = marker.pid;
        for (const auto& dump : dumps) {
            std::error_code timeError;
            const auto dumpTime = std::filesystem::last_write_time(dump, timeError);
            if (!timeError && dumpTime >= marker.time) {
                session.crashDump = dump;
                break;
            }
        }
        previousSessions.push_back(std::move(session));
        std::error_code removeError;
        std::filesystem::remove(marker.path, removeError);
    }

    markerPath = logsFolder / (std::string(kMarkerPrefix) + std::to_string(ownPid) + std::string(kMarkerSuffix));
    std::ofstream out(markerPath, std::ios::binary | std::ios::trunc);
    out << startTimestamp << "\r\n";
}

void SessionMarker::remove() {
    if (markerPath.empty()) return;
    std::error_code ec;
    std::filesystem::remove(markerPath, ec);
}

bool isProcessAlive(std::uint32_t pid) {
    if (!platform::isProcessAlive(pid)) return false;
    const auto image = platform::processImagePath(pid);
    const auto own = platform::currentExecutablePath();
    if (!image || !own) return false;
    return sameNameIgnoringCase(image->filename().string(), own->filename().string());
}

}  // namespace zemb

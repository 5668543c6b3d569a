#pragma once
// Session markers: each run keeps "session-<pid>.running" in the logs folder while it lives and
// deletes it at its orderly exit, so the next start can list the runs that did not end normally
// (with the crash dump that belongs to each). Owned by the UI thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zemb {

// One earlier run that did not end normally.
struct PreviousSession {
    std::string startedAt;                           // first line of its marker; empty when unreadable
    std::uint32_t pid = 0;                           // from the marker's name
    std::optional<std::filesystem::path> crashDump;  // the dump written after it began, if any
};

class SessionMarker {
public:
    using LivenessTest = std::function<bool(std::uint32_t pid)>;

    // Checks for markers left behind, then writes this run's marker (start time, CR LF).
    SessionMarker(const std::filesystem::path& logsFolder, const std::filesystem::path& crashesFolder,
                  const std::string& startTimestamp);
    SessionMarker(const std::filesystem::path& logsFolder, const std::filesystem::path& crashesFolder,
                  const std::string& startTimestamp, std::uint32_t ownPid, const LivenessTest& isAlive);

    // Deletes this run's marker; called at orderly exit. Errors are ignored.
    void remove();

    // The process id of a marker name ("session-<digits>.running"), or nothing.
    static std::optional<std::uint32_t> scanMarkers(const std::filesystem::path& path);

    std::vector<PreviousSession> previousSessions;  // oldest marker first
    std::filesystem::path markerPath;
};

// Whether that process still runs this program (alive and with the same executable name).
bool isProcessAlive(std::uint32_t pid);

}  // namespace zemb

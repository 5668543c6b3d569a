#pragma once
// Whether audio that applications play on an endpoint really passes through the processing
// object, checked without changing anything: one consistent copy of the object's counters from
// the endpoint's runtime control file, the endpoint's active audio sessions watched for a while,
// a second copy, and a verdict.
//
// Threads: any thread; an observation blocks for its duration. The file is shared with the main
// program and the object; the reader never writes and trusts only the two sequence words.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tallomir::windows {

struct RuntimeSnapshot {
    bool readable = false;
    std::uint32_t runtimeSequence = 0;  // the control block's sequence word
    std::uint32_t processCalls = 0;     // the object's processing-call counter
    std::uint32_t reportValue13288 = 0;
    std::uint32_t reportValue13292 = 0;
    float eqInputPeakDb = -120.0f;
    float eqOutputPeakDb = -120.0f;
    float reportLevel13324 = -120.0f;
    float reportLevel13332 = -120.0f;
};

enum class ObservationVerdict : std::uint8_t {
    ObservedThroughTallomir = 0,
    ObservedBypassOrDifferentRoute = 1,
    NoPlaybackObserved = 2,
    RuntimeChanged = 3,
};

struct ObservedSession {
    std::uint32_t processId = 0;
    std::string executable;  // full image path; empty when it could not be read
};

struct PlaybackObservation {
    bool bothReadable = false;
    std::uint32_t durationMilliseconds = 0;
    std::uint32_t sessionProcessCount = 0;
    std::uint32_t runtimeSequenceBefore = 0;
    std::uint32_t runtimeSequenceAfter = 0;
    std::uint32_t processCallsBefore = 0;
    std::uint32_t processCallsAfter = 0;
    ObservationVerdict verdict = ObservationVerdict::RuntimeChanged;
    std::vector<ObservedSession> sessions;  // ascending process id
};

// What the verdict is judged from.
struct ObservationEvidence {
    std::uint32_t sessionProcessCount = 0;
    std::uint32_t runtimeSequenceBefore = 0;
    std::uint32_t runtimeSequenceAfter = 0;
    std::uint32_t processCallsBefore = 0;
    std::uint32_t processCallsAfter = 0;
};

// One consistent copy of the counters; the defaults when the file is missing, of another
// version, or never quiet in 8 tries.
RuntimeSnapshot readRuntimeSnapshot(std::string_view endpointId);
// A snapshot, the sessions collected at least once until the time is up, another snapshot.
PlaybackObservation observeEndpointPlayback(std::string_view endpointId, std::uint32_t durationMilliseconds);
// Adds the processes of the endpoint's active sessions that are not in the map yet.
void collectActiveSessionProcesses(std::string_view endpointId, std::map<std::uint32_t, std::string>& processes);
// The process's full image path, or empty.
std::string processImagePath(std::uint32_t processId);

// Republished meanwhile → runtime-changed; no session → no playback; counter did not move while
// audio played → bypass; else through the object.
ObservationVerdict observationVerdict(const ObservationEvidence& evidence);
// "observed-through-tallomir", "observed-bypass-or-different-route", "no-playback-observed",
// "runtime-changed"; "unknown" for any other value.
std::string_view observationVerdictName(ObservationVerdict verdict);

}  // namespace tallomir::windows

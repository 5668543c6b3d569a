/*
 * Judges whether playback reaches the processing object by comparing two counter snapshots taken
 * around a period of session polling. The snapshots come from a read-only mapping that another
 * process may be updating, so each one is accepted only if both sequence words are even and
 * unchanged across the copy. The sessions seen in any polling pass gather in one map keyed by
 * process id. The verdict then weighs the sequence words, the number of processes and the call
 * counter, in that order.
 */
#include "tallomir/windows/endpoint_autoconfig/runtime_observation.hpp"

#include "tallomir/windows/machine_data_folder.hpp"
#include "tallomir/windows/runtime_control_block.hpp"

#include "platform/audio_endpoints.hpp"
#include "platform/audio_sessions.hpp"
#include "platform/clock.hpp"
#include "platform/process.hpp"
#include "platform/shared_file.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace tallomir::windows {

namespace {

// Byte offsets from the start of the mapping; both are multiples of 4, as the 32-bit atomic loads
// need.
constexpr std::size_t kControlSequenceOffset = 8;
constexpr std::size_t kReportSequenceOffset = 13280;
constexpr int kSnapshotTries = 8;

std::uint32_t loadWord(const std::uint8_t* view, std::size_t offset) {
    // The const_cast only satisfies the signature of sharedRef; the mapping is read-only and must
    // not be written through this reference.
    return platform::sharedRef(reinterpret_cast<std::uint32_t*>(const_cast<std::uint8_t*>(view) + offset))
        .load(std::memory_order_acquire);
}

template <typename T>
T plainValue(const std::uint8_t* view, std::size_t offset) {
    // Acquire reads: the sequence words are read again after these, and must not be read earlier.
    T value;
    platform::sharedReadBytesAcquire(&value, view + offset, sizeof value);
    return value;
}

}  // namespace

RuntimeSnapshot readRuntimeSnapshot(std::string_view endpointId) {
    RuntimeSnapshot snapshot;
    auto file = platform::openSharedFile(runtimeControlFilePath(endpointId), platform::MapAccess::ReadOnly);
    if (!file) return snapshot;
    const auto size = file->size();
    // Checked before mapping, so a file that is too short is refused instead of being read past
    // its end.
    if (!size || *size < kRuntimeBaseBytes) return snapshot;
    auto view = file->map(platform::MapAccess::ReadOnly, kRuntimeBaseBytes);
    if (!view) return snapshot;
    const std::uint8_t* bytes = view->data();
    if (loadWord(bytes, 0) != kRuntimeMagic || loadWord(bytes, 4) != kRuntimeVersion) return snapshot;

    for (int attempt = 0; attempt < kSnapshotTries; ++attempt) {
        const std::uint32_t control = loadWord(bytes, kControlSequenceOffset);
        const std::uint32_t report = loadWord(bytes, kReportSequenceOffset);
        // An odd word marks an update in progress. With 6 and 9 the OR is 15, whose low bit is
        // set, so this try is given up; it still counts towards the limit.
        if ((control | report) & 1u) {
            std::this_thread::yield();
            continue;
        }
        // A new copy for each try keeps values from a discarded one out of the defaults returned
        // at the end.
        RuntimeSnapshot copy;
        copy.processCalls = plainValue<std::uint32_t>(bytes, 13284);
        copy.reportValue13288 = plainValue<std::uint32_t>(bytes, 13288);
        copy.reportValue13292 = plainValue<std::uint32_t>(bytes, 13292);
        copy.eqInputPeakDb = plainValue<float>(bytes, 13300);
        copy.eqOutputPeakDb = plainValue<float>(bytes, 13308);
        copy.reportLevel13324 = plainValue<float>(bytes, 13324);
        copy.reportLevel13332 = plainValue<float>(bytes, 13332);
        // If a word moved, for example from 8 to 10, the fields may mix two updates and the copy
        // is thrown away.
        if (loadWord(bytes, kControlSequenceOffset) != control || loadWord(bytes, kReportSequenceOffset) != report) {
            continue;
        }
        copy.readable = true;
        copy.runtimeSequence = control;
        return copy;
    }
    return snapshot;
}

std::string processImagePath(std::uint32_t processId) {
    const auto path = platform::processImagePath(processId);
    return path ? path->string() : std::string{};
}

void collectActiveSessionProcesses(std::string_view endpointId, std::map<std::uint32_t, std::string>& processes) {
    const auto endpoint = platform::AudioEndpoint::find(endpointId);
    if (!endpoint) return;
    std::vector<platform::AudioSessionInfo> sessions;
    if (platform::enumerateAudioSessions(*endpoint, sessions) < 0) return;
    for (const platform::AudioSessionInfo& session : sessions) {
        // Process id 0 names no single application and is skipped.
        if (session.state != platform::AudioSessionStateActive || session.processId == 0) continue;
        // Several sessions of one process count once, and its path is looked up only the first
        // time. Entries are never removed, so a process that stops playing during the watch still
        // counts.
        if (processes.contains(session.processId)) continue;
        processes[session.processId] = processImagePath(session.processId);
    }
}

ObservationVerdict observationVerdict(const ObservationEvidence& evidence) {
    // Tested first, because the call counters cannot be compared across a republished control
    // block, whatever the sessions show.
    if (evidence.runtimeSequenceBefore != evidence.runtimeSequenceAfter) return ObservationVerdict::RuntimeChanged;
    if (evidence.sessionProcessCount == 0) return ObservationVerdict::NoPlaybackObserved;
    // A counter that fell, such as 500 to 20, is treated like one that stood still; only a rise,
    // such as 100 to 150, counts as passing through.
    if (evidence.processCallsBefore >= evidence.processCallsAfter) {
        return ObservationVerdict::ObservedBypassOrDifferentRoute;
    }
    return ObservationVerdict::ObservedThroughTallomir;
}

std::string_view observationVerdictName(ObservationVerdict verdict) {
    switch (verdict) {
    case ObservationVerdict::ObservedThroughTallomir: return "observed-through-tallomir";
    case ObservationVerdict::ObservedBypassOrDifferentRoute: return "observed-bypass-or-different-route";
    case ObservationVerdict::NoPlaybackObserved: return "no-playback-observed";
    case ObservationVerdict::RuntimeChanged: return "runtime-changed";
    }
    return "unknown";
}

PlaybackObservation observeEndpointPlayback(std::string_view endpointId, std::uint32_t durationMilliseconds) {
    const RuntimeSnapshot before = readRuntimeSnapshot(endpointId);
    const std::uint64_t deadline = platform::tickCount64() + durationMilliseconds;
    std::map<std::uint32_t, std::string> processes;
    for (;;) {
        // Collecting comes before the time check, so a duration of 0 still gets one pass.
        collectActiveSessionProcesses(endpointId, processes);
        const std::uint64_t now = platform::tickCount64();
        if (now >= deadline) break;
        // Polls about every 100 ms and shortens the last wait: with 50 ms left it sleeps 50, then
        // collects once more. The break above keeps the subtraction from wrapping.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<std::uint64_t>(100, deadline - now)));
    }
    const RuntimeSnapshot after = readRuntimeSnapshot(endpointId);

    PlaybackObservation observation;
    observation.bothReadable = before.readable && after.readable;
    observation.durationMilliseconds = durationMilliseconds;
    observation.sessionProcessCount = static_cast<std::uint32_t>(processes.size());
    observation.runtimeSequenceBefore = before.runtimeSequence;
    observation.runtimeSequenceAfter = after.runtimeSequence;
    observation.processCallsBefore = before.processCalls;
    observation.processCallsAfter = after.processCalls;
    // Readability must be settled first: two failed snapshots both carry sequence 0 and would look
    // unchanged.
    observation.verdict = !observation.bothReadable
                              ? ObservationVerdict::RuntimeChanged
                              : observationVerdict({observation.sessionProcessCount, before.runtimeSequence,
                                                    after.runtimeSequence, before.processCalls, after.processCalls});
    for (const auto& [pid, executable] : processes) observation.sessions.push_back({pid, executable});
    return observation;
}

}  // namespace tallomir::windows

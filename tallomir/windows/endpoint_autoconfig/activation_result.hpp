#pragma once
// The result of restarting the audio engine for an endpoint: success, the failure, and what a
// proof needs to tell a fresh engine process from a stale one (the engine processes seen before
// the stop and the system time the services were seen stopped).
//
// Threads: plain values; any thread.

#include <cstdint>
#include <vector>

namespace tallomir::windows {

enum class ActivationFailure : std::uint8_t {
    Ok = 0,
    Cancelled = 1,
    ServiceStopRejected = 2,
    DependentServicesRunning = 3,
    ServiceStopTimeout = 4,
    ServiceStartRejected = 5,
    ServiceStartTimeout = 6,
    EndpointTimeout = 7,
    AudioProcessSnapshotFailed = 8,
    PlatformFailure = 9,
};

// An audio-engine process: its id and creation time (100-ns intervals since 1601, UTC).
struct AudioProcess {
    std::uint32_t processId = 0;
    std::uint64_t creationTime = 0;
    friend bool operator==(const AudioProcess&, const AudioProcess&) = default;
};

struct AudioProcessSnapshot {
    bool succeeded = false;
    std::vector<AudioProcess> processes;
};

// On failure only `succeeded` and `failure` carry information.
struct ActivationResult {
    bool succeeded = false;
    ActivationFailure failure = ActivationFailure::PlatformFailure;
    AudioProcessSnapshot processesBeforeStop;
    std::uint64_t servicesStoppedAt = 0;
};

}  // namespace tallomir::windows

#pragma once
// The loopback monitor's audio side: one session captures the microphone's shared-mode stream
// (after the endpoint's effects) and plays it to the default playback endpoint; the reopen loop
// retries a lost microphone; the meter probe only keeps a capture stream open so the engine runs
// the endpoint's processing.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace zemb {

struct InputMonitorSessionEnd {
    std::int32_t hr = 0;                 // the failed call's HRESULT, 0 when none
    std::uint64_t runMilliseconds = 0;   // streaming time before the failure, 0 when it never streamed
};

// One session from opening to closing; empty when it ended because of the stop flag.
std::string runWasapiInputMonitorSession(const std::string& endpointId, const std::atomic<bool>& stop,
                                         std::atomic<std::uint32_t>& sessions,
                                         const std::function<void()>& onSessionStarted, InputMonitorSessionEnd& end);

// A session runner, so the reopen policy can be tested without devices.
using InputMonitorSessionRunner = std::function<std::string(InputMonitorSessionEnd&)>;

// Runs sessions, reopening after 100, 250, 500, 1000 and 2000 ms when the device was lost (a
// session that streamed 2 s or more restarts the count); a reopen that finds the microphone still
// unplugged keeps trying. Empty when told to stop.
std::string runLoopbackWithReopen(const InputMonitorSessionRunner& session, const std::atomic<bool>& stop);

// Keeps a capture stream of the microphone open until told to stop; failures end it silently.
void runMeterProbe(const std::string& endpointId, const std::atomic<bool>& stop);

// Whether an HRESULT means the microphone or the audio service went away.
bool isDeviceLostError(std::int32_t hr);

}  // namespace zemb

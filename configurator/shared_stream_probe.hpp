#pragma once
// Shared-stream probes: a shared-mode stream opened on an endpoint for 1.5 s, so the audio engine
// builds the endpoint's graph and, when the endpoint is configured for it, loads the processing
// object (which then writes its load report). A render probe plays a quiet 997 Hz tone, a capture
// probe drains what it records. Afterwards the probe looks whether the audio engine process has
// the object's library loaded. A failed step is reported with its HRESULT and message.
//
// Threads: the command's thread; a probe blocks for its stream's time.

#include "platform/com/audio_processing.hpp"
#include "platform/errors.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace tallomir::windows {

// ---- Results -------------------------------------------------------------------------------

struct SharedStreamProbeResult {
    bool success = false;
    bool apoModuleLoaded = false;
    // The load evidence; the probes leave it empty, the slot configuration fills it.
    bool markerFresh = false;
    bool markerInitialized = false;
    bool markerRuntimeMapped = false;
    bool markerLocked = false;
    bool markerPassthroughOnly = false;
    bool markerProcessed = false;
    std::uint64_t markerProcessCalls = 0;
    std::string markerSampleFormat;
    std::string stage;    // the step that failed, or the success word
    platform::HRESULT hresult = 0;
    std::string message;  // the system's message for hresult on failure
};

// ---- Probes --------------------------------------------------------------------------------

inline constexpr std::uint32_t kProbeStreamMilliseconds = 1500;
// Success words.
inline constexpr std::string_view kRenderProbeSucceeded = "shared render start";
inline constexpr std::string_view kCaptureProbeSucceeded = "shared capture start";

SharedStreamProbeResult runSharedRenderProbe(std::string_view endpointId);
SharedStreamProbeResult runSharedCaptureProbe(std::string_view endpointId);

// ---- Building blocks -------------------------------------------------------------------

// Fills `frames` frames of `format` with the probe tone (sin(phase) × 1/32 in every channel, the
// phase carried in `phase`); the buffer is zeroed first. False, leaving silence, for a format
// the tone cannot be written in (not 32-bit float nor 16/24/32-bit PCM) or a zero rate; false
// with the buffer untouched when it is missing or frames, channels or block align is 0.
bool fillProbeTone(std::uint8_t* buffer, std::uint32_t frames, const platform::com::WAVEFORMATEXTENSIBLE& format,
                   double& phase);
// The library's file name: "TallomirAPO.dll", or a staged copy's "TallomirAPO.<sha-256>.dll",
// ignoring ASCII case.
bool isApoModuleFileName(std::string_view name);
// Whether the process has a module of that kind mapped.
bool processHasApoModule(std::uint32_t processId);
// Some running "audiodg.exe" has the library loaded.
bool isApoModuleLoadedInAudioEngine();
// "0x" and eight upper-case hex digits.
std::string formatHresult(platform::HRESULT hresult);
// The message for the code, trailing line ends, blanks and tabs removed.
std::string systemMessageText(platform::HRESULT hresult);

}  // namespace tallomir::windows

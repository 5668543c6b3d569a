/*
 * Answers queries about an audio endpoint and publishes processing settings to it. Activity and
 * status queries read an endpoint state afresh and pass it to helpers that turn it into a yes/no
 * answer or a text, while latency comes from a mapped channel file through a short-lived cache.
 * Publishing reads the state first, refuses on a registration mismatch, then tries the native
 * runtime; only output has a text configuration to fall back on. The keep-alive stream is paused
 * and resumed here under its own mutex, and the destructor ends it before the mappings go.
 */
#include "audio_backend/windows_apo_backend.hpp"
#include "audio_backend/endpoint_state.hpp"
#include "audio_backend/runtime_publication.hpp"
#include "audio_backend/status_texts.hpp"
#include "audio_backend/system_eq_effects.hpp"
#include "audio_backend/text_config.hpp"

#include "platform/shared_file.hpp"
#include "tallomir/windows/machine_data_folder.hpp"
#include "tallomir/windows/prepared_audio_channel.hpp"

#include <algorithm>

namespace zemb {

namespace tw = tallomir::windows;

WindowsAPOBackend::WindowsAPOBackend() : WindowsAPOBackend(std::make_unique<PreparedAudioWake>()) {}

// A null keep-alive is accepted, so the methods here test the pointer before using it.
WindowsAPOBackend::WindowsAPOBackend(std::unique_ptr<PreparedAudioWake> preparedAudioWake)
    : preparedAudioWake_(std::move(preparedAudioWake)) {}

WindowsAPOBackend::~WindowsAPOBackend() {
    preparedAudioWake_.reset();  // the stream ends before the mappings close
    // The slots are cleared under the mutex their readers take. A reader that already holds a
    // counted reference keeps its mapping alive past this reset.
    std::lock_guard guard(mappingSlotMutex_);
    captureMapping_.reset();
    renderMapping_.reset();
}

std::string WindowsAPOBackend::keptAwakeEndpoint() const {
    return preparedAudioWake_ ? preparedAudioWake_->endpointId() : std::string();
}

// True means a running assignment to this endpoint was stopped, so the caller knows whether
// resumeKeepAlive is due. Capture endpoints and an output the keep-alive does not serve are left
// untouched and give false.
bool WindowsAPOBackend::pauseKeepAliveFor(const std::string& endpointId, EndpointDirection direction) {
    if (direction != EndpointDirection::Render) return false;
    std::lock_guard lock(preparedAudioMutex_);
    if (!preparedAudioWake_ || preparedAudioWake_->endpointId() != endpointId) return false;
    preparedAudioWake_->stop();
    return true;
}

void WindowsAPOBackend::resumeKeepAlive(const std::string& endpointId) {
    std::lock_guard lock(preparedAudioMutex_);
    if (preparedAudioWake_) preparedAudioWake_->ensureRunning(endpointId);
}

void WindowsAPOBackend::setRuntimeTransition(bool enabled, float milliseconds) {
    transitionEnabled_.store(enabled, std::memory_order_relaxed);
    // Held to 0 to 250 ms, so 400 is stored as 250 and -5 as 0. The two values are separate
    // relaxed atomics: a concurrent reader may see the new flag with the old duration.
    transitionMs_.store(std::clamp(milliseconds, 0.0f, 250.0f), std::memory_order_relaxed);
}

bool WindowsAPOBackend::canConfigureEndpoints() { return isApoPackageInstalled(); }

bool WindowsAPOBackend::supportsOptionalFeature() { return false; }

float WindowsAPOBackend::latencyMilliseconds(const std::string& endpointId) {
    return queryLatencyReport(endpointId).milliseconds;
}

// Keeps one report, for the endpoint asked about last, and reuses it for under 200 ms. Alternating
// between two endpoints therefore reads the file on every call. An empty id gives a default report
// and leaves the cache alone.
LatencyReport WindowsAPOBackend::queryLatencyReport(const std::string& endpointId) {
    if (endpointId.empty()) return {};
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(latencyMutex_);
        if (latencyCache_.endpointId == endpointId && now - latencyCache_.time < std::chrono::milliseconds(200)) {
            return latencyCache_.report;
        }
    }
    // Read with the mutex released, so slow file access does not hold up callers the cache can
    // serve. Two callers may both miss and read; the later store wins. A report from a failed read
    // is cached like any other.
    const LatencyReport report = readLatencyReport(endpointId);
    std::lock_guard lock(latencyMutex_);
    // Stamped with the time taken before the read, so the time spent reading counts towards the
    // entry's age.
    latencyCache_ = {endpointId, now, report};
    return report;
}

// Each early return hands back the default report: file not opened, size unknown or too small,
// mapping failed, or either record not read.
LatencyReport WindowsAPOBackend::readLatencyReport(const std::string& endpointId) {
    LatencyReport report;
    auto file = platform::openSharedFile(tw::preparedAudioChannelPath(endpointId), platform::MapAccess::ReadOnly);
    if (!file) return report;
    auto size = file->size();
    // The size is checked before mapping because the view spans the full channel length.
    if (!size || *size < tw::kPreparedAudioChannelBytes) return report;
    auto view = file->map(platform::MapAccess::ReadOnly, tw::kPreparedAudioChannelBytes);
    if (!view) return report;
    const tw::PreparedAudioChannel channel(view->data());
    tw::PreparedGraphStatus status;
    tw::PreparedGraphRequest request;
    if (channel.readGraphStatus(status) != tw::PreparedAudioControlReadResult::Read ||
        channel.readGraphRequest(0, request) != tw::PreparedAudioControlReadResult::Read) {
        return report;
    }
    const tw::GraphLatency latency = tw::graphLatency(status, request);
    // The channel's codes are renumbered for the report: 1 becomes 3, 2 stays 2, 3 becomes 4. Only
    // code 3 carries a latency; any other code leaves the default status.
    switch (latency.code) {
        case 1: report.status = 3; break;
        case 2: report.status = 2; break;
        case 3:
            report.status = 4;
            report.latencyFrames = latency.latencyFrames;
            // 480 frames at 48000 Hz give 480 * 1000.0 / 48000 = 10 ms. A zero rate gives 0 ms
            // instead of a division by zero, with the frame count still reported.
            report.milliseconds =
                latency.sampleRate == 0 ? 0.0f : static_cast<float>(latency.latencyFrames * 1000.0 / latency.sampleRate);
            break;
        default: break;
    }
    return report;
}

bool WindowsAPOBackend::isOutputActive(const std::string& endpointId) {
    if (endpointId.empty() || !isApoPackageInstalled()) return false;
    // The second argument of readEndpointState selects the side: false for output, true for
    // capture.
    return outputActiveFromState(readEndpointState(endpointId, false));
}

bool WindowsAPOBackend::isInputActive(const std::string& endpointId) {
    if (endpointId.empty() || !isApoPackageInstalled()) return false;
    return inputActiveFromState(readEndpointState(endpointId, true));
}

bool WindowsAPOBackend::isInputAwaitingAudio(const std::string& endpointId) {
    if (endpointId.empty() || !isApoPackageInstalled()) return false;
    return inputAwaitingAudioFromState(readEndpointState(endpointId, true));
}

// Looks only at whether the class sits in the endpoint's slot; unlike the activity queries, it
// does not require the package to be installed.
bool WindowsAPOBackend::isApoAttached(const std::string& endpointId, EndpointDirection direction) {
    if (endpointId.empty()) return false;
    return readEndpointState(endpointId, direction == EndpointDirection::Capture).classInSlot;
}

std::string WindowsAPOBackend::describeOutputStatus(const std::string& endpointId) {
    const bool installed = isApoPackageInstalled();
    // Without the package the endpoint is not read at all, and the text is made from a default
    // state.
    return outputStatusText(installed, installed ? readEndpointState(endpointId, false) : EndpointState{});
}

std::string WindowsAPOBackend::describeInputStatus(const std::string& endpointId) {
    const bool installed = isApoPackageInstalled();
    return inputStatusText(installed, installed ? readEndpointState(endpointId, true) : EndpointState{});
}

// ---- Publication slots ---------------------------------------------------------------------

bool WindowsAPOBackend::publishOutputRuntime(const std::string& endpointId, const Profile& profile,
                                             const Preset* preset, bool correctionEnabled,
                                             const SystemEqEffects& effects) {
    try {
        const EndpointState state = readEndpointState(endpointId, false);
        // Goes into the native publication only; the text configuration is written from the
        // preset, correction and effects themselves.
        const bool active = systemEqHasActiveEffects(preset != nullptr, correctionEnabled, effects);
        const bool objectActive = isOutputActive(endpointId);
        if (state.registrationMismatch) return false;
        // Either sign is enough to try the native route: a runtime file may exist while the object
        // is not active, and the reverse.
        if (state.runtimeFilePresent || objectActive) {
            if (publishNativeRuntime(endpointId,
                                     outputPublication(profile, preset, active, correctionEnabled, effects),
                                     EndpointDirection::Render)) {
                return true;
            }
            // An active object rules out the text fallback, so the failure is reported. With only
            // a runtime file present, control falls through to the text configuration.
            if (objectActive) return false;
        }
        return writeTextConfig(textConfigFilePath(endpointId), profile, preset, correctionEnabled, effects);
    } catch (...) {
        return false;
    }
}

bool WindowsAPOBackend::publishInputRuntime(const std::string& endpointId, const Preset* settings) {
    try {
        const EndpointState state = readEndpointState(endpointId, true);
        const bool inputActive = isInputActive(endpointId);
        if (state.registrationMismatch) return false;
        // Input has no text configuration, so with neither a runtime file nor an active object
        // there is nowhere to publish.
        if (!state.runtimeFilePresent && !inputActive) return false;
        return publishNativeRuntime(endpointId, inputPublication(settings), EndpointDirection::Capture);
    } catch (...) {
        return false;
    }
}

// Takes the same route as publishOutputRuntime, with a bypass in place of the profile: native
// first, then text unless the object is active.
bool WindowsAPOBackend::publishOutputBypass(const std::string& endpointId) {
    const EndpointState state = readEndpointState(endpointId, false);
    const bool objectActive = isOutputActive(endpointId);
    if (state.registrationMismatch) return false;
    if (state.runtimeFilePresent || objectActive) {
        if (publishNativeRuntime(endpointId, bypassPublication(), EndpointDirection::Render)) return true;
        if (objectActive) return false;
    }
    return writeBypassTextConfig(textConfigFilePath(endpointId));
}

bool WindowsAPOBackend::publishInputBypass(const std::string& endpointId) {
    const EndpointState state = readEndpointState(endpointId, true);
    const bool inputActive = isInputActive(endpointId);
    // The same conditions as publishInputRuntime, checked before anything is written.
    if (state.registrationMismatch || (!state.runtimeFilePresent && !inputActive)) return false;
    return publishNativeRuntime(endpointId, bypassPublication(), EndpointDirection::Capture);
}

}  // namespace zemb

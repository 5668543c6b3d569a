/*
 * Supplies the base behaviour of the backend interface, so a concrete backend overrides only what
 * it can really do. Most bodies ignore their arguments and return a default record, false or a
 * refusal sentence. A few are built on other virtual calls: the latency report on the latency
 * query, the live pitch answer on its status, and the automatic configuration entry points on
 * autoConfigureEndpoint. Overriding one of those underlying operations therefore changes the
 * results built on it too. No state is kept here apart from the cached generator settings.
 */
#include "audio_backend/audio_backend.hpp"

#include "tallomir/windows/runtime_control_block.hpp"

#include <cstring>

namespace zemb {

// The bytes are computed on the first call and copied out on later ones; C++ makes the
// initialization of the function's static safe against concurrent first calls.
std::array<std::uint8_t, 32> ProcessingTelemetry::defaultGeneratorSettings() {
    // The settings bytes of the bass-effect tier's default state.
    static const std::array<std::uint8_t, 32> settings = [] {
        // Starting from an initialized control block keeps these defaults equal to whatever that
        // initializer writes, with no second table to maintain.
        const tallomir::windows::RuntimeControlBlock block = tallomir::windows::initRuntimeControlBlock();
        std::array<std::uint8_t, 32> bytes{};
        // Copies bytes 13712 to 13743, so the block must be at least 13744 bytes long. The offset
        // is a bare number: a change to the block's layout before that point would silently select
        // other bytes.
        std::memcpy(bytes.data(), reinterpret_cast<const std::uint8_t*>(&block) + 13712, bytes.size());
        return bytes;
    }();
    return settings;
}

bool autoConfigSucceeded(const EndpointAutoConfigStatus& status) {
    return tallomir::windows::isAutoConfigSuccess(status);
}

// Flattens an automatic run into the general result record, while the full status stays available
// in autoConfig.
EndpointConfigResult configResultFromAutoStatus(const EndpointAutoConfigStatus& status) {
    EndpointConfigResult result;
    result.succeeded = autoConfigSucceeded(status);
    result.exitCode = status.exitCode;
    // The summary stands in when there is no message. A status with an empty message and summary
    // "already-active" gives "already-active"; a response "ok" would extend that to
    // "already-active", a blank line, then "ok".
    result.message = status.message.empty() ? status.summary : status.message;
    if (!status.response.empty()) {
        result.message += "\n\n";
        result.message += status.response;
    }
    result.autoConfig = status;
    return result;
}

float AudioBackend::latencyMilliseconds(const std::string&) { return 0.0f; }

// Reports 4 for a positive latency and 0 otherwise, so 12.5 ms gives status 4 and 0.0 ms gives
// status 0. States 2 and 3 and the frame count need an override.
LatencyReport AudioBackend::queryLatencyReport(const std::string& endpointId) {
    LatencyReport report;
    report.milliseconds = latencyMilliseconds(endpointId);
    report.status = report.milliseconds > 0.0f ? 4u : 0u;
    return report;
}

ProcessingTelemetry AudioBackend::queryProcessingTelemetry(const std::string&) { return {}; }

LivePitchStatus AudioBackend::queryLivePitchStatus(const std::string&) { return {}; }

// The returned number is the latency in milliseconds, not the pitch shift.
float AudioBackend::livePitchApplied(const std::string& endpointId) {
    const LivePitchStatus status = queryLivePitchStatus(endpointId);
    // The prepared generation must have caught up with the current one. Generation 5 with prepared
    // generation 4 yields 0.0; once both are 5, latencyMs is returned. Generation 0 is rejected
    // even when both are 0.
    if (status.enabled && status.applied && status.supported && status.generation != 0 &&
        status.preparedGeneration == status.generation) {
        return status.latencyMs;
    }
    return 0.0f;
}

EndpointConfigResult AudioBackend::detachEndpoint(const std::string&, EndpointDirection) { return {}; }

// This and autoConfigureOutput fix the direction to Render and go through the virtual call, so a
// backend that overrides autoConfigureEndpoint gets both.
EndpointAutoConfigStatus AudioBackend::autoConfigureOutputWithProgress(const std::string& endpointId,
                                                                       EndpointAutoConfigProgressCallback progress) {
    return autoConfigureEndpoint(endpointId, EndpointDirection::Render, std::move(progress));
}

EndpointAutoConfigStatus AudioBackend::autoConfigureOutput(const std::string& endpointId) {
    return autoConfigureEndpoint(endpointId, EndpointDirection::Render, {});
}

EndpointAutoConfigStatus AudioBackend::autoConfigureEndpoint(const std::string&, EndpointDirection,
                                                             EndpointAutoConfigProgressCallback) {
    EndpointAutoConfigStatus status;
    status.message = kAutoConfigUnsupportedMessage;
    return status;
}

// Gives one status per id in input order, and an empty list for empty input. The callback is
// copied for each endpoint rather than moved, since the next iteration needs it again.
std::vector<EndpointAutoConfigStatus> AudioBackend::autoConfigureEndpoints(const std::vector<std::string>& endpointIds,
                                                                           EndpointDirection direction,
                                                                           EndpointAutoConfigProgressCallback progress) {
    std::vector<EndpointAutoConfigStatus> statuses;
    statuses.reserve(endpointIds.size());
    for (const std::string& id : endpointIds) {
        statuses.push_back(autoConfigureEndpoint(id, direction, progress));
    }
    return statuses;
}

// This is an action and not just a query: it starts a configuration attempt and reduces its status
// to the shared success rule.
bool AudioBackend::ensureOutputConfigured(const std::string& endpointId) {
    return autoConfigSucceeded(autoConfigureOutput(endpointId));
}

EndpointDiagnosis AudioBackend::diagnoseEndpoint(const std::string&) { return {}; }

EndpointDeviceFormat AudioBackend::queryEndpointDeviceFormat(const std::string&) { return {}; }

EndpointConfigResult AudioBackend::configureOutputSlots(const std::string&, const std::string&, bool) {
    EndpointConfigResult result;
    result.message = kExplicitSlotsUnsupportedMessage;
    return result;
}

std::string AudioBackend::textConfigPath(const std::string&) { return {}; }

std::string AudioBackend::diagnosticReport(const std::string&) { return kDiagnosticsUnsupportedMessage; }

std::vector<AudioEndpointEntry> AudioBackend::listInputEndpoints() { return {}; }

bool AudioBackend::isInputActive(const std::string&) { return false; }

bool AudioBackend::isInputAwaitingAudio(const std::string&) { return false; }

bool AudioBackend::isApoAttached(const std::string&, EndpointDirection) { return false; }

std::string AudioBackend::describeInputStatus(const std::string&) { return kInputConfigurationUnsupportedMessage; }

EndpointConfigResult AudioBackend::configureInputSlots(const std::string& endpointId, const std::string& slots,
                                                       bool) {
    // Only the exact, case-sensitive text "AUTO" takes the automatic route, with the direction
    // fixed to Capture; other slot text is refused.
    if (slots == "AUTO") {
        return configResultFromAutoStatus(autoConfigureEndpoint(endpointId, EndpointDirection::Capture, {}));
    }
    EndpointConfigResult result;
    result.message = kInputSlotsUnsupportedMessage;
    return result;
}

bool AudioBackend::publishInputRuntime(const std::string&, const Preset*) { return false; }

RuntimeReport AudioBackend::readRuntimeReport(const std::string&) { return {}; }

RuntimeLevels AudioBackend::readRuntimeLevels(const std::string&) { return {}; }

bool AudioBackend::setCaptureTapEnabled(const std::string&, bool) { return false; }

CaptureTapSnapshot AudioBackend::readCaptureTap(const std::string&, float*, std::size_t) { return {}; }

void AudioBackend::setRuntimeTransition(bool, float) {}

bool AudioBackend::writePreparedAudioFile(const std::string&, const PreparedAudioArtifactHandle&, bool) {
    return false;
}

bool AudioBackend::publishPreparedAudio(const std::string&, const PreparedAudioArtifactHandle&) { return false; }

bool AudioBackend::activatePreparedArtifact(const std::string&, const PreparedAudioArtifactHandle&) { return false; }

bool AudioBackend::submitPreparedAudioControl(const std::string&, const PreparedAudioGains&) { return false; }

bool AudioBackend::publishPresentRecord(const std::string&, const PreparedAudioPresentation&) { return false; }

bool AudioBackend::publishPrepcauRecord(const std::string&, const PreparedAudioCausalPresentation&) { return false; }

bool AudioBackend::setPreparedAudioChannelState(const std::string&, std::uint8_t) { return false; }

bool AudioBackend::advancePreparedAudioGeneration(const std::string&, std::uint64_t) { return false; }

PreparedAudioChannelStatus AudioBackend::readPreparedAudioChannel(const std::string&) { return {}; }

PreparedAudioPrewarmStatus AudioBackend::readPreparedAudioEntries(const std::string& endpointId,
                                                                  const std::array<std::uint8_t, 32>& digest) {
    PreparedAudioPrewarmStatus status = readPreparedAudioState(endpointId);
    // A caller asking about one digest must not receive the state of another. On a mismatch the
    // answer carries the requested digest with state 0 and value 0, so the returned digest equals
    // the requested one in both cases.
    if (status.digest == digest) {
        return status;
    }
    PreparedAudioPrewarmStatus none;
    none.digest = digest;
    return none;
}

PreparedAudioPrewarmStatus AudioBackend::readPreparedAudioState(const std::string&) { return {}; }

ConvolutionLoadState AudioBackend::queryConvolutionLoadState(const std::string&) { return {}; }

PreparedAudioMemoryReport AudioBackend::describePreparedAudioMemory(const std::string&) { return {}; }

bool AudioBackend::publishInputBypass(const std::string&) { return false; }

// Permits publishing by default; a backend that must not write has to override this, as the
// read-only wrapper does.
bool AudioBackend::canPublishRuntime() { return true; }

}  // namespace zemb

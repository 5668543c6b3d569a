/*
 * Creates the program's audio backend and decides whether it may write. The Windows backend is
 * built first and then passed to the write policy, which either returns it unchanged or places it
 * inside a wrapper. The wrapper forwards queries to the backend it owns and answers configuration
 * and publication calls itself with false or an explanatory message. Callers hold the same
 * interface in both cases, so they need no separate read-only path.
 */
#include "audio_backend/backend_factory.hpp"

#include "audio_backend/backend_write_policy.hpp"
#include "audio_backend/windows_apo_backend.hpp"

namespace zemb {

namespace {

// Sets only the message and leaves the outcome at its default; the text tells the user how to
// enable writing.
EndpointAutoConfigStatus readOnlyStatus() {
    EndpointAutoConfigStatus status;
    status.message = readOnlyRefusalMessage();
    return status;
}

// Answers every read from the owned backend and refuses every write without touching it.
class ReadOnlyAudioBackend final : public AudioBackend {
public:
    // Takes sole ownership. The pointer must not be null, because the forwarding calls use it
    // without a test.
    explicit ReadOnlyAudioBackend(std::unique_ptr<AudioBackend> inner) : inner_(std::move(inner)) {}

    // Queries with a base body are forwarded explicitly as well; without the override the base
    // default would hide the real backend's answer.
    float latencyMilliseconds(const std::string& id) override { return inner_->latencyMilliseconds(id); }
    LatencyReport queryLatencyReport(const std::string& id) override { return inner_->queryLatencyReport(id); }
    ProcessingTelemetry queryProcessingTelemetry(const std::string& id) override {
        return inner_->queryProcessingTelemetry(id);
    }
    LivePitchStatus queryLivePitchStatus(const std::string& id) override { return inner_->queryLivePitchStatus(id); }
    float livePitchApplied(const std::string& id) override { return inner_->livePitchApplied(id); }
    // Answers false whatever the owned backend can do, so callers can see up front that
    // configuration is not on offer.
    bool canConfigureEndpoints() override { return false; }
    bool supportsOptionalFeature() override { return false; }
    bool isApoPackageInstalled() override { return inner_->isApoPackageInstalled(); }
    EndpointConfigResult detachEndpoint(const std::string&, EndpointDirection) override {
        return readOnlyConfigResult();
    }
    // The two output variants are not overridden: their base versions call this function
    // virtually, so they end in the same refusal. The progress callback is not invoked.
    EndpointAutoConfigStatus autoConfigureEndpoint(const std::string&, EndpointDirection,
                                                   EndpointAutoConfigProgressCallback) override {
        return readOnlyStatus();
    }
    std::vector<EndpointAutoConfigStatus> autoConfigureEndpoints(const std::vector<std::string>& ids,
                                                                 EndpointDirection,
                                                                 EndpointAutoConfigProgressCallback) override {
        // Repeats the refusal once per id, so results still line up with the input: three ids give
        // three statuses, and an empty list gives none.
        return std::vector<EndpointAutoConfigStatus>(ids.size(), readOnlyStatus());
    }
    // Answers directly instead of going through a configuration attempt. The result is false even
    // when the output is already active; isOutputActive is the call for that question.
    bool ensureOutputConfigured(const std::string&) override { return false; }
    bool isOutputActive(const std::string& id) override { return inner_->isOutputActive(id); }
    std::string describeOutputStatus(const std::string& id) override { return inner_->describeOutputStatus(id); }
    EndpointDiagnosis diagnoseEndpoint(const std::string& id) override { return inner_->diagnoseEndpoint(id); }
    EndpointDeviceFormat queryEndpointDeviceFormat(const std::string& id) override {
        return inner_->queryEndpointDeviceFormat(id);
    }
    EndpointConfigResult configureOutputSlots(const std::string&, const std::string&, bool) override {
        return readOnlyConfigResult();
    }
    std::string textConfigPath(const std::string& id) override { return inner_->textConfigPath(id); }
    std::string diagnosticReport(const std::string& id) override { return inner_->diagnosticReport(id); }
    std::vector<AudioEndpointEntry> listOutputEndpoints() override { return inner_->listOutputEndpoints(); }
    std::vector<AudioEndpointEntry> listInputEndpoints() override { return inner_->listInputEndpoints(); }
    bool isInputActive(const std::string& id) override { return inner_->isInputActive(id); }
    bool isInputAwaitingAudio(const std::string& id) override { return inner_->isInputAwaitingAudio(id); }
    bool isApoAttached(const std::string& id, EndpointDirection direction) override {
        return inner_->isApoAttached(id, direction);
    }
    std::string describeInputStatus(const std::string& id) override { return inner_->describeInputStatus(id); }
    // Refuses "AUTO" too, which the base version would have sent on to automatic configuration.
    EndpointConfigResult configureInputSlots(const std::string&, const std::string&, bool) override {
        return readOnlyConfigResult();
    }
    bool publishOutputRuntime(const std::string&, const Profile&, const Preset*, bool,
                              const SystemEqEffects&) override {
        // The profile, preset and effects are not looked at, so the refusal does not depend on
        // their content.
        return false;
    }
    bool publishInputRuntime(const std::string&, const Preset*) override { return false; }
    RuntimeReport readRuntimeReport(const std::string& id) override { return inner_->readRuntimeReport(id); }
    RuntimeLevels readRuntimeLevels(const std::string& id) override { return inner_->readRuntimeLevels(id); }
    // The tap cannot be switched from a read-only run, although its data can still be read through
    // the next function.
    bool setCaptureTapEnabled(const std::string&, bool) override { return false; }
    // Hands the caller's buffer straight to the owned backend, so the size rules for destination
    // and count are that backend's.
    CaptureTapSnapshot readCaptureTap(const std::string& id, float* destination, std::size_t count) override {
        return inner_->readCaptureTap(id, destination, count);
    }
    void setRuntimeTransition(bool enabled, float milliseconds) override {
        inner_->setRuntimeTransition(enabled, milliseconds);
    }
    bool writePreparedAudioFile(const std::string&, const PreparedAudioArtifactHandle&, bool) override {
        return false;
    }
    bool publishPreparedAudio(const std::string&, const PreparedAudioArtifactHandle&) override { return false; }
    bool activatePreparedArtifact(const std::string&, const PreparedAudioArtifactHandle&) override { return false; }
    bool submitPreparedAudioControl(const std::string&, const PreparedAudioGains&) override { return false; }
    bool publishPresentRecord(const std::string&, const PreparedAudioPresentation&) override { return false; }
    bool publishPrepcauRecord(const std::string&, const PreparedAudioCausalPresentation&) override { return false; }
    bool setPreparedAudioChannelState(const std::string&, std::uint8_t) override { return false; }
    bool advancePreparedAudioGeneration(const std::string&, std::uint64_t) override { return false; }
    PreparedAudioChannelStatus readPreparedAudioChannel(const std::string& id) override {
        return inner_->readPreparedAudioChannel(id);
    }
    // Forwarded as a whole, so a lookup by digest that the owned backend implements itself is used
    // in place of the base comparison.
    PreparedAudioPrewarmStatus readPreparedAudioEntries(const std::string& id,
                                                        const std::array<std::uint8_t, 32>& digest) override {
        return inner_->readPreparedAudioEntries(id, digest);
    }
    PreparedAudioPrewarmStatus readPreparedAudioState(const std::string& id) override {
        return inner_->readPreparedAudioState(id);
    }
    ConvolutionLoadState queryConvolutionLoadState(const std::string& id) override {
        return inner_->queryConvolutionLoadState(id);
    }
    PreparedAudioMemoryReport describePreparedAudioMemory(const std::string& id) override {
        return inner_->describePreparedAudioMemory(id);
    }
    bool publishOutputBypass(const std::string&) override { return false; }
    bool publishInputBypass(const std::string&) override { return false; }
    // Overrides the permissive base answer, letting a caller skip preparing data that would be
    // refused anyway.
    bool canPublishRuntime() override { return false; }

private:
    // Destroyed together with the wrapper, so nothing else may keep a pointer to it beyond that
    // time.
    std::unique_ptr<AudioBackend> inner_;
};

}  // namespace

// Assembled on each call from the policy's reason. A reason of "test run" gives "This run only
// reads Tallomir (test run)." followed by the variable to set to 1.
std::string readOnlyRefusalMessage() {
    return "This run only reads Tallomir (" + backendWritePolicy().reason + "). Set " +
           std::string(kTallomirWritesVariable) + "=1 to let it write.";
}

// Sets nothing but the message, so the remaining fields keep the record's defaults.
EndpointConfigResult readOnlyConfigResult() {
    EndpointConfigResult result;
    result.message = readOnlyRefusalMessage();
    return result;
}

// The choice is made once, when the backend is created; an existing backend is not wrapped or
// unwrapped later.
std::unique_ptr<AudioBackend> wrapForWritePolicy(std::unique_ptr<AudioBackend> inner) {
    if (backendWritePolicy().allowed) {
        // Returns the same object with no wrapper, so permitted runs pay for no extra forwarding.
        return inner;
    }
    return std::make_unique<ReadOnlyAudioBackend>(std::move(inner));
}

// The Windows backend is constructed before the policy is consulted, so its constructor runs in
// read-only runs as well and must not itself write anything that the policy is meant to prevent.
std::unique_ptr<AudioBackend> createAudioBackend() {
    return wrapForWritePolicy(std::make_unique<WindowsAPOBackend>());
}

}  // namespace zemb

#pragma once
// The backend over the suite's own processing object: it reads what the configurator, the object
// and the registry say about each endpoint, maps each endpoint's runtime control file and
// publishes into it, writes the generated text configuration where the object is not in use, and
// runs the configurator for the endpoint tasks.
//
// Locks: `runtimeMutex_` serialises publications, mapping replacement, the convolution-state
// query and the capture tap; the readers that must never wait for a publication (levels, live
// pitch) take a counted reference to the mapping under the short `mappingSlotMutex_`, so a
// publication that replaces the mapping never unmaps a view a reader still uses. `latencyMutex_`
// guards only the latency cache; `convolutionMutex_` the slow preparation of convolution
// responses, which a publication finishes before it takes `runtimeMutex_`. No path holds two of
// these at once.
//
// The keep-alive (a silent stream that holds the audio engine, and with it the object, loaded on
// the output that receives prepared audio) moves only under `preparedAudioMutex_`, which is taken
// before any lock of the keep-alive; an automatic configuration of the output it serves stops it
// while the configurator runs and asks for it again afterwards, a detach stops it for good.
#include "audio_backend/audio_backend.hpp"
#include "audio_backend/runtime_mapping.hpp"
#include "audio_services/prepared_audio_wake.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <memory>
#include <mutex>
#include <string>

namespace zemb {

struct RuntimePublication;

class WindowsAPOBackend : public AudioBackend {
public:
    WindowsAPOBackend();
    // With the given keep-alive (none: prepared audio has no keep-alive and is refused).
    explicit WindowsAPOBackend(std::unique_ptr<PreparedAudioWake> preparedAudioWake);
    ~WindowsAPOBackend() override;

    float latencyMilliseconds(const std::string& endpointId) override;
    LatencyReport queryLatencyReport(const std::string& endpointId) override;
    ProcessingTelemetry queryProcessingTelemetry(const std::string& endpointId) override;
    LivePitchStatus queryLivePitchStatus(const std::string& endpointId) override;
    bool canConfigureEndpoints() override;
    EndpointConfigResult detachEndpoint(const std::string& endpointId, EndpointDirection direction) override;
    EndpointAutoConfigStatus autoConfigureEndpoint(const std::string& endpointId, EndpointDirection direction,
                                                   EndpointAutoConfigProgressCallback progress) override;
    std::vector<EndpointAutoConfigStatus> autoConfigureEndpoints(const std::vector<std::string>& endpointIds,
                                                                 EndpointDirection direction,
                                                                 EndpointAutoConfigProgressCallback progress) override;
    EndpointConfigResult configureOutputSlots(const std::string& endpointId, const std::string& slots,
                                              bool verifyLoad) override;
    EndpointConfigResult configureInputSlots(const std::string& endpointId, const std::string& slots,
                                             bool verifyLoad) override;
    bool supportsOptionalFeature() override;
    bool isApoPackageInstalled() override;
    bool isOutputActive(const std::string& endpointId) override;
    std::string describeOutputStatus(const std::string& endpointId) override;
    EndpointDiagnosis diagnoseEndpoint(const std::string& endpointId) override;
    EndpointDeviceFormat queryEndpointDeviceFormat(const std::string& endpointId) override;
    std::string textConfigPath(const std::string& endpointId) override;
    std::string diagnosticReport(const std::string& endpointId) override;
    std::vector<AudioEndpointEntry> listOutputEndpoints() override;
    std::vector<AudioEndpointEntry> listInputEndpoints() override;
    bool isInputActive(const std::string& endpointId) override;
    bool isInputAwaitingAudio(const std::string& endpointId) override;
    bool isApoAttached(const std::string& endpointId, EndpointDirection direction) override;
    std::string describeInputStatus(const std::string& endpointId) override;
    bool publishOutputRuntime(const std::string& endpointId, const Profile& profile, const Preset* preset,
                              bool correctionEnabled, const SystemEqEffects& effects) override;
    bool publishInputRuntime(const std::string& endpointId, const Preset* settings) override;
    RuntimeReport readRuntimeReport(const std::string& endpointId) override;
    RuntimeLevels readRuntimeLevels(const std::string& endpointId) override;
    bool setCaptureTapEnabled(const std::string& endpointId, bool enabled) override;
    CaptureTapSnapshot readCaptureTap(const std::string& endpointId, float* destination, std::size_t count) override;
    void setRuntimeTransition(bool enabled, float milliseconds) override;
    ConvolutionLoadState queryConvolutionLoadState(const std::string& endpointId) override;
    bool writePreparedAudioFile(const std::string& endpointId, const PreparedAudioArtifactHandle& handle,
                                bool heard) override;
    bool publishPreparedAudio(const std::string& endpointId, const PreparedAudioArtifactHandle& handle) override;
    bool activatePreparedArtifact(const std::string& endpointId, const PreparedAudioArtifactHandle& handle) override;
    bool publishPresentRecord(const std::string& endpointId, const PreparedAudioPresentation& record) override;
    bool publishPrepcauRecord(const std::string& endpointId, const PreparedAudioCausalPresentation& record) override;
    PreparedAudioMemoryReport describePreparedAudioMemory(const std::string& endpointId) override;
    bool submitPreparedAudioControl(const std::string& endpointId, const PreparedAudioGains& gains) override;
    bool setPreparedAudioChannelState(const std::string& endpointId, std::uint8_t enabled) override;
    bool advancePreparedAudioGeneration(const std::string& endpointId, std::uint64_t generation) override;
    PreparedAudioChannelStatus readPreparedAudioChannel(const std::string& endpointId) override;
    PreparedAudioPrewarmStatus readPreparedAudioEntries(const std::string& endpointId,
                                                        const std::array<std::uint8_t, 32>& digest) override;
    PreparedAudioPrewarmStatus readPreparedAudioState(const std::string& endpointId) override;
    bool publishOutputBypass(const std::string& endpointId) override;
    bool publishInputBypass(const std::string& endpointId) override;

    // The transition a publication starts from (for tests and the publication itself).
    bool runtimeTransitionEnabled() const { return transitionEnabled_.load(std::memory_order_relaxed); }
    float runtimeTransitionMs() const { return transitionMs_.load(std::memory_order_relaxed); }

    // Writes one native publication under the runtime lock; false leaves the file's block as it was.
    bool publishNativeRuntime(const std::string& endpointId, const RuntimePublication& publication,
                              EndpointDirection direction);

    // An already-active status when the endpoint carries the working object; nothing otherwise.
    std::optional<EndpointAutoConfigStatus> checkAlreadyActive(const std::string& endpointId,
                                                               EndpointDirection direction,
                                                               const EndpointAutoConfigProgressCallback& progress);
    // The configurator's result read, confirmed against the endpoint's activity and worded.
    EndpointAutoConfigStatus finishAutoConfigureResult(const std::string& resultText, std::int32_t exitCode,
                                                       const std::string& endpointId, EndpointDirection direction);

    // The output endpoint the keep-alive holds open now, else empty.
    std::string keptAwakeEndpoint() const;  // read by tests

protected:
    // The program an elevated copy of this program runs (the running program's own file).
    virtual std::filesystem::path selfExecutablePath();
    // Whether this process runs elevated.
    virtual bool isProcessElevated();
    // The fresh latency report of an endpoint (the prepared-audio channel's); tests count calls.
    virtual LatencyReport readLatencyReport(const std::string& endpointId);

private:
    // Under runtimeMutex_: the direction's mapping for the endpoint, opened or replaced as needed.
    std::shared_ptr<RuntimeMapping> openRuntimeMapping(EndpointDirection direction, const std::string& endpointId);
    // A counted reference to the render mapping when it belongs to `endpointId` (never waits for
    // a publication).
    std::shared_ptr<RuntimeMapping> renderMappingFor(const std::string& endpointId) const;
    // Stops the keep-alive when it serves exactly this render endpoint; true when it did.
    bool pauseKeepAliveFor(const std::string& endpointId, EndpointDirection direction);
    // Asks the keep-alive to serve the endpoint again (its answer is not needed).
    void resumeKeepAlive(const std::string& endpointId);
    // Under preparedAudioMutex_: moves the keep-alive to the endpoint and runs `post`; when the
    // keep-alive refuses or the post fails (or throws), the keep-alive goes back to the endpoint
    // it served before, or stops when it served none.
    bool postGraphRequestWithWake(const std::string& endpointId, const std::function<bool()>& post);

    std::shared_ptr<RuntimeMapping> renderMapping_;
    std::shared_ptr<RuntimeMapping> captureMapping_;
    std::atomic<bool> transitionEnabled_{true};
    std::atomic<float> transitionMs_{25.0f};
    std::mutex runtimeMutex_;
    mutable std::mutex mappingSlotMutex_;
    std::mutex latencyMutex_;
    struct LatencyCache {
        std::string endpointId;
        std::chrono::steady_clock::time_point time{};
        LatencyReport report;
    } latencyCache_;
    std::mutex preparedAudioMutex_;
    // Serialises the preparation of convolution responses, which runs outside runtimeMutex_;
    // the last prepared response is kept so an unchanged source is not prepared again.
    std::mutex convolutionMutex_;
    ConvolutionCache preparedConvolution_;
    // Declared after the mappings so it stops its stream before they are released.
    std::unique_ptr<PreparedAudioWake> preparedAudioWake_;
};

}  // namespace zemb

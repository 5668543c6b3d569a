/*
 * Defines the contract between the program and a backend: plain result records, the refusal texts,
 * and an abstract class whose operations are keyed by an endpoint id. The pure virtual functions
 * are the minimum a backend must supply, mainly output status, output listing and output
 * publication. The remaining ones have base bodies, so input support, diagnostics and prepared
 * audio can be left out. The default member values of the records matter, because a
 * default-constructed record is the usual answer of an operation that is not supported.
 */
#pragma once
// The one interface through which the main program reaches the system-wide processing: endpoint
// status and lists, endpoint configuration through the elevated configurator, publication of the
// equalizer runtime and of prepared audio into the shared runtime files, the processing object's
// reports, and the generated equalizer text configuration.
//
// Backends are made only by createAudioBackend (backend_factory.hpp). An operation a backend does
// not support answers a neutral result; the base behaviours never throw.
//
// Threads: every operation may be called from any thread; implementations guard their own state.
#include "audio_services/capture_tap_source.hpp"
#include "tallomir/windows/auto_config_records.hpp"
#include "tallomir/windows/endpoint_config_texts.hpp"
#include "tallomir/windows/runtime_reader_records.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tallomir::windows {
// Forward declarations are enough because the interface takes these records by reference; code
// that builds or reads one needs the full definition.
struct PreparedAudioPresentation;
struct PreparedAudioCausalPresentation;
}  // namespace tallomir::windows

namespace zemb {

// These types appear below only as references or pointers, which keeps their headers out of each
// file that includes this one.
struct Profile;
struct Preset;
struct SystemEqEffects;
struct PreparedAudioArtifactHandle;
struct PreparedAudioGains;
// The presentation records are the DSP core's (dsp/graph/presentation_records.hpp).
using tallomir::windows::PreparedAudioCausalPresentation;
using tallomir::windows::PreparedAudioPresentation;

// The configuration records are shared with the configurator's documents.
using tallomir::windows::AudioEndpointEntry;
using tallomir::windows::CaptureTapSnapshot;
using tallomir::windows::EndpointAutoConfigOutcome;
using tallomir::windows::EndpointAutoConfigProgress;
using tallomir::windows::EndpointAutoConfigStatus;
using tallomir::windows::EndpointConfigResult;
using tallomir::windows::EndpointDirection;
using tallomir::windows::RuntimeLevels;
using tallomir::windows::RuntimeReport;

using EndpointAutoConfigProgressCallback = std::function<void(const EndpointAutoConfigProgress&)>;

// ---- Result records ------------------------------------------------------------------------

struct LatencyReport {
    // The base query produces only 0 and 4.
    std::uint32_t status = 0;  // 0 none, 2 silenced, 3 pending, 4 active
    float milliseconds = 0.0f;
    // Stays 0 in the base query even when milliseconds is positive, so 0 here does not prove that
    // there is no latency.
    std::uint32_t latencyFrames = 0;
};

// The bass-effect generator's telemetry. The default is the not-available telemetry.
struct ProcessingTelemetry {
    // While this is false the other fields hold defaults and not measurements.
    bool telemetryValid = false;
    bool running = false;
    bool recentlyActive = false;
    bool active = false;
    // Runs for each default-constructed record, copying the 32 cached bytes, so creating this
    // struct is more than zeroing memory.
    std::array<std::uint8_t, 32> generatorSettings = defaultGeneratorSettings();
    float value1 = 0.0f;
    float value2 = 0.0f;
    // Defaults to 1.0 unlike its two neighbours, so clearing the struct to zero bytes would not
    // reproduce the default telemetry.
    float value3 = 1.0f;

    // The generator's default settings bytes.
    static std::array<std::uint8_t, 32> defaultGeneratorSettings();
};

// livePitchApplied condenses this record into one number and requires all three flags as well as
// matching generations.
struct LivePitchStatus {
    bool enabled = false;
    bool applied = false;
    bool supported = false;
    float cents = 0.0f;
    std::uint32_t qualityMode = 0;
    float latencyMs = 0.0f;
    // Zero is treated as having no generation, whatever the flags say.
    std::uint32_t generation = 0;
    // Has to equal generation before the pitch counts as applied; while it differs,
    // livePitchApplied returns 0.0.
    std::uint32_t preparedGeneration = 0;
    std::uint32_t diagnostic = 0;
};

struct EndpointDiagnosis {
    std::int32_t provenance = 0;
    std::string buildVersion;
    std::string loadedVersion;
    std::string expectedPath;
    std::string registeredPath;
    std::string loadedPath;
    std::string summary;
    std::string details;
};

// The base answer has valid false and a sample rate of 0, so test valid before dividing by the
// rate or the channel count.
struct EndpointDeviceFormat {
    bool valid = false;
    std::uint32_t sampleRate = 0;
    std::uint32_t bitsPerSample = 0;
    bool isFloat = false;
    std::uint32_t channels = 0;
};

// The values are written out, so inserting or reordering names does not shift the number behind an
// existing state. Active and ActiveSilenced are separate values: a test for Active alone misses
// the silenced case.
enum class PreparedAudioGraphState : std::uint8_t {
    Released = 0,
    Preparing = 1,
    Admitted = 2,
    Active = 3,
    ActiveSilenced = 4,
    Failed = 5,
};

// By default this describes a released channel: generation 0, both sequences 0 and no latency.
struct PreparedAudioChannelStatus {
    std::uint32_t statusSequence = 0;
    std::array<std::uint8_t, 32> graphId{};
    std::uint64_t generation = 0;
    PreparedAudioGraphState state = PreparedAudioGraphState::Released;
    // Unity gain is the default, so a record that was not filled in does not read as silence.
    float gain = 1.0f;
    std::uint64_t requestSequence = 0;
    std::uint64_t acknowledgedSequence = 0;
    std::uint32_t latencyFrames = 0;
    std::uint32_t sampleRate = 0;
};

// Used for both the current state and the lookup by digest. In the lookup, state 0 with value 0 is
// also the answer when the current digest is a different one.
struct PreparedAudioPrewarmStatus {
    std::array<std::uint8_t, 32> digest{};
    std::uint8_t state = 0;
    std::uint64_t value = 0;
};

// A default record has state 0 and zero in the generation and failure fields; look at state first,
// since those zeros are then not a result.
struct ConvolutionLoadState {
    std::uint32_t requestGeneration = 0;
    std::uint32_t acceptedGeneration = 0;
    std::uint32_t loadedGeneration = 0;
    std::uint32_t failedGeneration = 0;
    std::uint32_t failureCode = 0;
    std::uint32_t irSampleRate = 0;
    std::uint32_t irLatencyFrames = 0;
    bool removePreLatency = false;
    bool normalize = false;
    std::uint8_t state = 0;  // 0 nothing to report, 1 pending, 2 loaded, 3 failed
};

// Tells apart the reasons why figures may be absent, so byte counts of 0 need not be mistaken for
// a real reading. NoOutput is the default and therefore the base answer.
enum class PreparedAudioMemoryState : std::uint8_t { NoOutput = 0, NotReported = 1, EngineClosed = 2, Reported = 3 };

// Sizes are 64-bit, so a figure above 4 GiB does not wrap.
struct PreparedAudioMemoryEntry {
    std::array<std::uint8_t, 32> graphId{};
    std::uint64_t convolutionRowsBytes = 0;
    std::uint64_t sourceResponseBankBytes = 0;
    std::uint64_t headTrackedFieldBytes = 0;
    std::uint64_t graphAndScratchBytes = 0;
    std::uint64_t chargedBytes = 0;
    bool inBudget = false;
    bool selected = false;
    bool playing = false;
    std::uint32_t prewarmOwners = 0;
};

// Read state before the totals: the default report has a budget and usage of 0 only because
// nothing was filled in.
struct PreparedAudioMemoryReport {
    PreparedAudioMemoryState state = PreparedAudioMemoryState::NoOutput;
    bool streamStopped = false;
    std::uint64_t budgetBytes = 0;
    std::uint64_t usedBytes = 0;
    std::vector<PreparedAudioMemoryEntry> graphs;  // at most 16
    std::uint32_t unlistedGraphCount = 0;
    std::uint64_t unlistedChargedBytes = 0;
    std::uint64_t unlistedBytes = 0;
    // Being optional, it can express that there is no figure, which a plain 0 could not.
    std::optional<std::uint64_t> engineProcessPrivateBytes;
    std::string note;
};

// ---- Refusal sentences of the base ---------------------------------------------------------

inline constexpr const char* kAutoConfigUnsupportedMessage =
    "Automatic endpoint configuration is not supported by this backend.";
// The base configureOutputSlots answers this for any slot text, "AUTO" included, while the input
// counterpart handles "AUTO" separately.
inline constexpr const char* kExplicitSlotsUnsupportedMessage =
    "Explicit endpoint slot configuration is not supported by this backend.";
// Returned as the report text itself, so a caller showing the report needs no separate error path.
inline constexpr const char* kDiagnosticsUnsupportedMessage =
    "Tallomir backend diagnostics are not supported on this platform.";
// Serves as the status description of an input, not as the message of a failed configuration.
inline constexpr const char* kInputConfigurationUnsupportedMessage =
    "Input endpoint configuration is not supported by this backend.";
// Reached in the base only for slot text other than "AUTO".
inline constexpr const char* kInputSlotsUnsupportedMessage =
    "Input endpoint slot configuration is not supported by this backend.";

// ---- The interface -------------------------------------------------------------------------

// The capture tap is what the resonance analysis reads, so a backend is its tap source.
class AudioBackend : public app::CaptureTapSource {
public:
    // Backends are owned and destroyed through std::unique_ptr<AudioBackend>, which needs a
    // virtual destructor to run the concrete one.
    virtual ~AudioBackend() = default;

    // Overriding this alone is enough for queryLatencyReport to give a positive latency with
    // status 4.
    virtual float latencyMilliseconds(const std::string& endpointId);
    virtual LatencyReport queryLatencyReport(const std::string& endpointId);
    virtual ProcessingTelemetry queryProcessingTelemetry(const std::string& endpointId);
    virtual LivePitchStatus queryLivePitchStatus(const std::string& endpointId);
    virtual float livePitchApplied(const std::string& endpointId);
    // Has no base answer, so a backend must state its own configuration ability.
    virtual bool canConfigureEndpoints() = 0;
    virtual bool supportsOptionalFeature() = 0;
    virtual bool isApoPackageInstalled() = 0;
    virtual EndpointConfigResult detachEndpoint(const std::string& endpointId, EndpointDirection direction);
    virtual EndpointAutoConfigStatus autoConfigureOutputWithProgress(const std::string& endpointId,
                                                                     EndpointAutoConfigProgressCallback progress);
    virtual EndpointAutoConfigStatus autoConfigureOutput(const std::string& endpointId);
    // The central operation for automatic configuration: the output variants, the base batch and
    // the "AUTO" input slots all end here.
    virtual EndpointAutoConfigStatus autoConfigureEndpoint(const std::string& endpointId, EndpointDirection direction,
                                                           EndpointAutoConfigProgressCallback progress);
    // The base runs endpoints one after another; an override may group them but should keep one
    // status per id in the same order, since callers can match results by position.
    virtual std::vector<EndpointAutoConfigStatus> autoConfigureEndpoints(const std::vector<std::string>& endpointIds,
                                                                         EndpointDirection direction,
                                                                         EndpointAutoConfigProgressCallback progress);
    virtual bool ensureOutputConfigured(const std::string& endpointId);
    virtual bool isOutputActive(const std::string& endpointId) = 0;
    virtual std::string describeOutputStatus(const std::string& endpointId) = 0;
    virtual EndpointDiagnosis diagnoseEndpoint(const std::string& endpointId);
    virtual EndpointDeviceFormat queryEndpointDeviceFormat(const std::string& endpointId);
    virtual EndpointConfigResult configureOutputSlots(const std::string& endpointId, const std::string& slots,
                                                      bool verifyLoad);
    virtual std::string textConfigPath(const std::string& endpointId);
    virtual std::string diagnosticReport(const std::string& endpointId);
    virtual std::vector<AudioEndpointEntry> listOutputEndpoints() = 0;
    virtual std::vector<AudioEndpointEntry> listInputEndpoints();
    virtual bool isInputActive(const std::string& endpointId);
    virtual bool isInputAwaitingAudio(const std::string& endpointId);
    virtual bool isApoAttached(const std::string& endpointId, EndpointDirection direction);
    virtual std::string describeInputStatus(const std::string& endpointId);
    virtual EndpointConfigResult configureInputSlots(const std::string& endpointId, const std::string& slots,
                                                     bool verifyLoad);
    // The profile and effects must exist as references, whereas the preset is a pointer and so can
    // be absent.
    virtual bool publishOutputRuntime(const std::string& endpointId, const Profile& profile, const Preset* preset,
                                      bool correctionEnabled, const SystemEqEffects& effects) = 0;
    virtual bool publishInputRuntime(const std::string& endpointId, const Preset* settings);
    virtual RuntimeReport readRuntimeReport(const std::string& endpointId);
    virtual RuntimeLevels readRuntimeLevels(const std::string& endpointId);
    // Comes from the tap source base class and is still virtual through it, so a backend can
    // override it like the others.
    bool setCaptureTapEnabled(const std::string& endpointId, bool enabled) override;
    // The caller provides the storage for count floats; the base leaves it unwritten and returns a
    // default snapshot.
    CaptureTapSnapshot readCaptureTap(const std::string& endpointId, float* destination, std::size_t count) override;
    // Returns nothing, so a caller cannot learn from the call whether the backend made use of the
    // setting.
    virtual void setRuntimeTransition(bool enabled, float milliseconds);
    virtual bool writePreparedAudioFile(const std::string& endpointId, const PreparedAudioArtifactHandle& handle,
                                        bool heard);
    virtual bool publishPreparedAudio(const std::string& endpointId, const PreparedAudioArtifactHandle& handle);
    virtual bool activatePreparedArtifact(const std::string& endpointId, const PreparedAudioArtifactHandle& handle);
    virtual bool submitPreparedAudioControl(const std::string& endpointId, const PreparedAudioGains& gains);
    virtual bool publishPresentRecord(const std::string& endpointId, const PreparedAudioPresentation& record);
    virtual bool publishPrepcauRecord(const std::string& endpointId, const PreparedAudioCausalPresentation& record);
    virtual bool setPreparedAudioChannelState(const std::string& endpointId, std::uint8_t enabled);
    virtual bool advancePreparedAudioGeneration(const std::string& endpointId, std::uint64_t generation);
    virtual PreparedAudioChannelStatus readPreparedAudioChannel(const std::string& endpointId);
    // The base filters readPreparedAudioState by digest, so overriding that reader is sufficient
    // for a backend holding a single state.
    virtual PreparedAudioPrewarmStatus readPreparedAudioEntries(const std::string& endpointId,
                                                                const std::array<std::uint8_t, 32>& digest);
    virtual PreparedAudioPrewarmStatus readPreparedAudioState(const std::string& endpointId);
    virtual ConvolutionLoadState queryConvolutionLoadState(const std::string& endpointId);
    virtual PreparedAudioMemoryReport describePreparedAudioMemory(const std::string& endpointId);
    virtual bool publishOutputBypass(const std::string& endpointId) = 0;
    virtual bool publishInputBypass(const std::string& endpointId);
    // Describes general permission to publish; the individual publish calls still report their own
    // success or failure.
    virtual bool canPublishRuntime();
};

// The one success rule of an automatic configuration: already-active or verified, exit code 0.
bool autoConfigSucceeded(const EndpointAutoConfigStatus& status);

// The task result of an automatic configuration run for an explicit "AUTO" slot list.
EndpointConfigResult configResultFromAutoStatus(const EndpointAutoConfigStatus& status);

}  // namespace zemb

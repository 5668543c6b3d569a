#pragma once
// TallomirAPO: the processing object the audio engine creates for an effect slot. One COM
// identity (IAudioProcessingObject, …RT, …Configuration, IAudioDeviceModulesClient,
// IAudioSystemEffects2), standalone or aggregated through its inner unknown; it finds its
// endpoint, maps the endpoint's runtime control file, negotiates and locks the format, and runs
// the block pipeline on the engine's real-time thread from the runtime the main program
// publishes. A vendor effect the endpoint carried before runs as its child.
//
// Threads: the engine's configuration calls (never overlapping for one object), the real-time
// thread (APOProcess and what it calls: no lock, no allocation, no system call but the clock),
// and three workers between lock and unlock: the runtime worker, the background worker
// (convolution responses) and the light-update worker (head pose and prepared audio). Cross-thread words are atomic; states travel
// through slots switched by compare-and-swap.

#include "platform/com/audio_processing.hpp"
#include "platform/shared_file.hpp"
#include "tallomir/windows/apo-runtime/child_apo_host.hpp"
#include "tallomir/windows/apo-runtime/light_update_files.hpp"
#include "tallomir/windows/apo-runtime/prepared_audio_side.hpp"
#include "tallomir/windows/apo-runtime/processing_state.hpp"
#include "tallomir/windows/apo-runtime/runtime_views.hpp"
#include "tallomir/windows/apo-runtime/stages/convolution_preparation.hpp"
#include "tallomir/windows/apo-runtime/stages/feed_files.hpp"
#include "tallomir/windows/runtime_control_object.hpp"
#include "tallomir/windows/verification_objects.hpp"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tallomir::apo {

using namespace platform;
using namespace platform::com;

// A processing state the runtime worker built for a payload (a new pitch shifter).
struct RuntimeSlot {
    std::atomic<std::uint32_t> state{0};  // 0 free, 1 published, 2 claimed, 3 done
    std::int32_t sequence = -1;
    bool hasPayload = false;
    bool hasEngine = false;
    windows::RuntimeControlBlock payload = windows::initRuntimeControlBlock();
    ProcessingState* engine = nullptr;
};

class TallomirAPO final : public IAudioProcessingObject,
                          public IAudioProcessingObjectRT,
                          public IAudioProcessingObjectConfiguration,
                          public IAudioDeviceModulesClient,
                          public IAudioSystemEffects2 {
public:
    static constexpr std::size_t kRetiredSlots = 8;
    static constexpr std::size_t kRetireCells = 4;

    TallomirAPO(const APO_REG_PROPERTIES* registration, IUnknown* outer);

    // The object's identity rule (the inner unknown's query).
    HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv);
    // Lowers the own count without delegating; destroys the object at 0.
    ULONG NondelegatingRelease();
    ULONG NondelegatingAddRef();

    // IUnknown (delegating)
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // IAudioProcessingObject
    HRESULT Reset() override;
    HRESULT GetLatency(HNSTIME* latency) override;
    HRESULT GetRegistrationProperties(APO_REG_PROPERTIES** properties) override;
    HRESULT Initialize(UINT32 dataSize, std::uint8_t* data) override;
    HRESULT IsInputFormatSupported(IAudioMediaType* opposite, IAudioMediaType* requested,
                                   IAudioMediaType** supported) override;
    HRESULT IsOutputFormatSupported(IAudioMediaType* opposite, IAudioMediaType* requested,
                                    IAudioMediaType** supported) override;
    HRESULT GetInputChannelCount(UINT32* channels) override;

    // IAudioProcessingObjectRT
    void APOProcess(UINT32 inputCount, APO_CONNECTION_PROPERTY** inputs, UINT32 outputCount,
                    APO_CONNECTION_PROPERTY** outputs) override;
    UINT32 CalcInputFrames(UINT32 outputFrames) override { return outputFrames; }
    UINT32 CalcOutputFrames(UINT32 inputFrames) override { return inputFrames; }

    // IAudioProcessingObjectConfiguration
    HRESULT LockForProcess(UINT32 inputCount, APO_CONNECTION_DESCRIPTOR** inputs, UINT32 outputCount,
                           APO_CONNECTION_DESCRIPTOR** outputs) override;
    HRESULT UnlockForProcess() override;

    // IAudioDeviceModulesClient
    HRESULT SetAudioDeviceModulesManager(IUnknown* manager) override;
    // IAudioSystemEffects2
    HRESULT GetEffectsList(GUID** effects, UINT32* count, void* event) override;

    // Inspection for tests and the load report.
    const std::string& endpointId() const { return endpointId_; }
    bool processingEnabled() const { return processingEnabled_; }
    bool passthroughOnly() const { return passthroughOnly_; }
    bool runtimeMapped() const { return runtimeView().isMapped(); }
    std::uint32_t sampleFormat() const { return sampleFormat_; }
    std::uint32_t bytesPerSample() const { return bytesPerSample_; }
    bool captureEndpoint() const { return captureEndpoint_; }
    bool initialized() const { return initialized_; }
    std::int32_t appliedRuntimeSequence() const { return appliedRuntimeSequence_.load(); }
    // The light-update worker's files, null until the workers first start.
    const windows::LightUpdateFiles* lightUpdateFiles() const { return lightFiles_.get(); }  // read by tests
    std::uint64_t reportedLatencyFrames() const;

private:
    class InnerUnknown final : public IUnknown {
    public:
        explicit InnerUnknown(TallomirAPO* owner) : owner_(owner) {}
        HRESULT QueryInterface(REFIID riid, void** ppv) override { return owner_->NondelegatingQueryInterface(riid, ppv); }
        ULONG AddRef() override { return owner_->NondelegatingAddRef(); }
        ULONG Release() override { return owner_->NondelegatingRelease(); }

    private:
        TallomirAPO* owner_;
    };

    ~TallomirAPO();

    // Negotiation helpers
    HRESULT formatSupported(IAudioMediaType* opposite, IAudioMediaType* requested, IAudioMediaType** supported,
                            bool input);
    std::uint64_t moduleIdentity() const;
    void reportVerification(std::uint32_t state, std::uint32_t value, std::uint32_t childState);

    // Endpoint discovery and the runtime control file
    void discoverRuntimeEndpoint(IMMDeviceCollection* collection, bool mapNow);
    bool registryMatch(const std::string& endpointId, const char* flow) const;
    bool openRuntimeState(const std::string& endpointId);
    void closeRuntimeState();
    // The runtime control file's sequence word now (0 while nothing is mapped).
    std::uint32_t runtimeSequence() const;

    // Real-time path
    bool adoptRuntime();
    void adoptConvolutionSlot();
    void retireProcessingState(ProcessingState* state);
    void acknowledgePitchPrepared(const windows::RuntimeControlBlock& payload);
    void processBlock(std::uint8_t* buffer, std::uint32_t frames);
    void processFloatBlock(float* samples, std::uint32_t frames);
    void runBlockPipeline(ProcessingState& state, float* samples, std::uint32_t frames);
    // The report block and the tone status block after a processed block.
    void writeBlockReports();
    // The soundboard feed is mapped and something plays in it.
    bool soundboardPlays() const;

    // Workers. The runtime worker wakes every 50 ms (5 ms for a second after any worker saw a
    // change) and paces the other two: each of them sleeps until the runtime worker sees its
    // trigger (its change number moved, it has work pending, or its fast second runs), so an idle
    // object wakes one thread instead of three, and each pass still starts within one period of
    // its trigger.
    struct PacedWorker {
        std::condition_variable wake;
        bool requested = false;                    // under workerMutex_
        std::atomic<std::int64_t> seenChange{-1};  // the change number its last pass saw
        std::atomic<std::uint64_t> fastUntilMs{0};
        std::atomic<std::uint64_t> lastPassMs{0};
    };
    void startWorkers();
    void stopWorkers();
    void runRuntimeWorker();
    void runBackgroundWorker();
    void runLightUpdateWorker();
    // Runtime worker: waits one pass, 5 ms while any worker's fast second runs, else 50 ms; false
    // once the workers are asked to stop.
    bool waitForPass(std::uint64_t fastUntilMs);
    // Runtime worker: wakes the background and light-update workers whose trigger it sees.
    void paceWorkers(std::uint64_t nowMs);
    void requestPass(PacedWorker& worker);
    // Background and light-update workers: sleeps until paced; false once asked to stop.
    bool waitForRequest(PacedWorker& worker);
    void runtimeWorkerPass(std::int64_t& lastHandled, std::int64_t& lastFailed, std::uint64_t& retryAtMs);
    // Runtime worker: maps the runtime file again after another process shortened or replaced it.
    void serviceRuntimeFile();
    void reclaimRetiredEngines();
    // Made before the workers start (it needs the locked format), dropped after they stop.
    void startPreparedAudio();
    void stopPreparedAudio();

    // Load report
    void writeLoadReport(const char* stage);

    InnerUnknown inner_{this};
    std::atomic<std::int32_t> refCount_{1};
    IUnknown* outer_;
    const APO_REG_PROPERTIES* registration_;

    bool initialized_ = false;
    bool locked_ = false;
    std::uint32_t channels_ = 0;
    std::uint32_t sampleRate_ = 0;
    std::uint32_t bytesPerFrame_ = 0;
    std::uint32_t maxFrameCount_ = 0;
    std::uint32_t bytesPerSample_ = 0;
    std::atomic<std::uint64_t> processCalls_{0};
    std::atomic<std::uint64_t> processCallsTotal_{0};
    std::atomic<std::int32_t> lastBufferFlags_{-1};
    bool audioSeen_ = false;
    std::atomic<bool> loadReportPending_{false};
    bool runtimeFileLost_ = false;  // runtime worker: the file went bad under the views, not back yet
    bool runtimeHeaderLost_ = false;  // runtime worker: the mapped file no longer reads "TREQ" 50
    bool passthroughOnly_ = true;
    bool processingEnabled_ = true;
    std::uint32_t sampleFormat_ = 0;
    std::string endpointId_;
    bool captureEndpoint_ = false;
    std::uint64_t instanceId_ = 0;
    std::uint32_t lockProcessId_ = 0;

    // The mapped runtime control file, mapped again by the runtime worker when it grows.
    RuntimeViews runtimeViews_;
    windows::ObjectRuntimeView runtimeView() const { return runtimeViews_.current(); }
    windows::RuntimeReportWriter reportWriter_;

    std::vector<float> conversion_;
    std::vector<float> work_[2];
    std::uint32_t silenceTailFrames_ = 0;
    std::uint32_t tailRuntimeSequence_ = 0xFFFFFFFFu;

    ProcessingState* state_ = nullptr;
    std::array<ProcessingState*, kRetiredSlots> retired_{};
    std::array<std::atomic<ProcessingState*>, kRetireCells> retireCells_{};
    std::array<RuntimeSlot, 2> runtimeSlots_;
    std::array<windows::ConvolutionSlot<ProcessingState>, 2> convolutionSlots_;
    windows::RuntimeControlBlock scratch_ = windows::initRuntimeControlBlock();
    std::uint32_t lastAdoptedSequence_ = 0xFFFFFFFFu;
    // Real-time thread writes, the runtime worker reads: settings were copied from the file once.
    std::atomic<bool> settingsAdopted_{false};
    std::atomic<std::uint64_t> appliedPitchHash_{0};
    std::atomic<std::int32_t> appliedRuntimeSequence_{-1};
    std::atomic<std::uint64_t> backgroundHandoffs_{0};
    std::atomic<std::uint64_t> backgroundProcessorPrepares_{0};
    std::atomic<std::uint64_t> backgroundConvolutionPrepares_{0};
    std::atomic<std::uint64_t> backgroundConvolutionHandoffs_{0};

    // The soundboard and recording feeds: kept mapped by the runtime worker, read and written by
    // the real-time thread; the reader state belongs to the real-time thread.
    std::unique_ptr<windows::FeedFiles> feeds_;
    windows::SoundboardFeedReader soundboardReader_;

    // Prepared audio of an output: made when the workers start (it needs the locked format) and
    // dropped when they stop; the real-time thread uses it only in between.
    std::unique_ptr<windows::PreparedAudioSide> prepared_;
    // The head pose and the prepared-audio channel: mapped by the light-update worker, read by the
    // real-time thread.
    std::unique_ptr<windows::LightUpdateFiles> lightFiles_;

    windows::VerificationSession verification_;
    ChildApoHost child_;

    // Workers
    std::thread runtimeWorker_;
    std::thread backgroundWorker_;
    std::thread lightUpdateWorker_;
    std::mutex workerMutex_;
    std::condition_variable workerWake_;
    bool stopRequested_ = false;
    PacedWorker background_;
    PacedWorker lightUpdate_;
};

// Frees a processing state off the real-time thread.
void releaseProcessingState(ProcessingState* state);

}  // namespace tallomir::apo

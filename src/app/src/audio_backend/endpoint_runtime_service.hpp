#pragma once
// The main program's owner of the prepared-audio channel of the current output endpoint. It runs
// three kinds of background task against the backend, each on a thread of its own and at most
// one of each kind at a time: the owner clear (moves the channel to a new generation so the
// processing object drops what a previous owner left), the prewarm (hands an artifact over ahead
// of use) and the publish (hands over the artifact to play now). The requests below only record
// what was asked and start or queue tasks; `poll`, once per frame, takes the results and decides
// between success, a retry 100 ms later (at most 10 attempts) and failure for good.
//
// Threads: the UI thread owns the service and runs `poll`; the extension callbacks may come from
// any thread. One mutex guards every field; a task never touches the service (it works on copies
// and reports through its future and the frame wake). Lock order: the service's mutex before the
// backend's own locks; the activation callback runs after the mutex is released.
//
// Refusals are reported only as false, code 0 or a default record, never as texts.
#include "audio_backend/audio_backend.hpp"
#include "audio_backend/endpoint_task_completion.hpp"
#include "audio_backend/prepared_audio_artifact.hpp"
#include "audio_backend/prepared_audio_requests.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zemb {

// How the service reaches the frame loop (the shell installs the frame-wake scheduler's).
struct EndpointRuntimeFrames {
    std::function<void()> wake;                             // any thread: a task ended
    std::function<void(double seconds)> requestFrameAfter;  // a retry falls due
};

// Codes of `EndpointRuntimeService::artifactActivationState`.
enum class ArtifactActivation : std::uint8_t {
    NoAnswer = 0,        // no matching publish, or the object has not taken the artifact up yet
    Loading = 1,         // the object is loading the artifact
    ActiveEnabled = 2,   // active while prepared audio is enabled
    ActiveDisabled = 3,  // active while prepared audio is disabled
    Failed = 4,          // the publish failed 10 times, or the object reports failure
};

class EndpointRuntimeService {
public:
    struct OwnerClearResult {
        std::string endpointId;
        std::uint64_t generation = 0;  // the generation the clear moved to
        bool advanced = false;
    };
    struct PrewarmResult {
        PreparedAudioArtifactHandle handle;
        std::string endpointId;
        bool prepared = false;
    };
    struct PublishResult {
        PreparedAudioArtifactHandle handle;
        std::string endpointId;
        PreparedAudioChannelStatus statusBefore;
        std::uint8_t enabledAtPublish = 0;
        bool published = false;
        bool activationNotified = false;  // the activation callback fired for this publish
    };

    // Failed attempts after which a task kind stops retrying.
    static constexpr std::uint64_t kMaxAttempts = 10;
    static constexpr std::chrono::nanoseconds kRetryDelay{100'000'000};

    // The backend may be null: every request is then refused.
    explicit EndpointRuntimeService(std::shared_ptr<AudioBackend> backend, EndpointRuntimeFrames frames = {});
    // Waits for every task still running.
    ~EndpointRuntimeService();
    EndpointRuntimeService(const EndpointRuntimeService&) = delete;
    EndpointRuntimeService& operator=(const EndpointRuntimeService&) = delete;

    // --- frame step (UI thread, once per frame; the status queries also run it) ---
    // Takes finished results and starts due retries. With nothing in flight, pending or due it
    // compares flags and times only. It never waits for a task; it holds the service's lock
    // throughout, so it waits while another thread's request holds it.
    void poll();

    // --- the current output endpoint ---
    // Names the output endpoint the System EQ tab serves; requests move over to it.
    void setEndpoint(std::string endpointId);
    std::string currentEndpoint() const;

    // --- requests of the shell and the extension host ---
    bool setPreparedAudioEnabled(bool enabled);
    // Asks for a new channel generation at start-up (refused while an artifact is requested).
    bool requestOwnerClear();
    bool publishArtifact(PreparedAudioArtifactHandle handle);
    bool prewarmArtifact(PreparedAudioArtifactHandle handle);
    bool releasePrewarmedArtifact(PreparedAudioArtifactHandle handle);
    bool submitGains(const PreparedAudioGains& gains);
    bool submitPresentation(const PreparedAudioPresentation& presentation);
    bool submitCausalPresentation(const PreparedAudioCausalPresentation& presentation);
    // Runs when the object first reports an artifact of a successful publish active.
    void setActivationCallback(std::function<void()> callback);

    // --- status queries (any thread) ---
    ArtifactActivation artifactActivationState(const std::array<std::uint8_t, 32>& digest, std::uint64_t generation);
    PreparedAudioPrewarmStatus prewarmStatus(const std::array<std::uint8_t, 32>& digest);
    PreparedAudioMemoryReport preparedAudioStatusText();

private:
    struct PrewarmEntry {
        PreparedAudioArtifactHandle handle;
        std::uint8_t state = 1;  // 1 requested or prepared, 3 failed for good
        std::uint64_t failedAttempts = 0;
        bool prepared = false;
    };
    using Clock = std::chrono::steady_clock;

    // Starts, all with the mutex held.
    bool startOwnerClear();
    void startPublish(const PreparedAudioArtifactHandle& handle, std::uint8_t enabled);
    void startPrewarm(const PreparedAudioArtifactHandle& handle);

    // The steps of poll, with the mutex held.
    void takeOwnerClearResult();
    void takePublishResult();
    void takePrewarmResult();
    void startArtifactRetries(Clock::time_point now);
    void sendPendingRecords();

    // A frame `kRetryDelay` ahead, so a due retry is started.
    void requestRetryFrame();
    std::vector<PrewarmEntry>::iterator findPrewarmEntry(const std::array<std::uint8_t, 32>& digest);
    // The record's graph is the one in flight or requested.
    bool belongsToRequestedArtifact(const std::array<std::uint8_t, 32>& identity) const;
    template <typename Record>
    bool submitRecord(const Record& record, std::optional<Record>& stored, bool& pending,
                      bool (AudioBackend::*send)(const std::string&, const Record&));

    std::shared_ptr<AudioBackend> backend_;
    EndpointRuntimeFrames frames_;
    mutable std::mutex mutex_;
    std::string endpoint_;
    EndpointTask<PublishResult> publishTask_;
    bool publishInFlight_ = false;
    EndpointTask<PrewarmResult> prewarmTask_;
    bool prewarmInFlight_ = false;
    EndpointTask<OwnerClearResult> ownerClearTask_;
    bool ownerClearInFlight_ = false;
    std::string ownerClearEndpoint_;
    PreparedAudioArtifactHandle inFlightPublish_;
    PreparedAudioArtifactHandle requestedPublish_;
    PreparedAudioArtifactHandle requestedPrewarm_;
    std::optional<PreparedAudioArtifactHandle> publishRetry_;
    std::optional<PreparedAudioArtifactHandle> prewarmRetry_;
    std::optional<PreparedAudioArtifactHandle> publishFailed_;
    std::optional<PreparedAudioArtifactHandle> prewarmFailed_;
    std::vector<PrewarmEntry> prewarmList_;
    std::optional<PreparedAudioGains> gains_;
    std::optional<PreparedAudioPresentation> presentation_;
    std::optional<PreparedAudioCausalPresentation> causalPresentation_;
    std::optional<PublishResult> lastPublish_;
    std::function<void()> activationCallback_;
    std::uint64_t ownerClearMinimumGeneration_ = 0;
    std::uint64_t publishAttempts_ = 0;
    Clock::time_point publishRetryDue_{};
    Clock::time_point prewarmRetryDue_{};
    std::uint8_t preparedAudioEnabled_ = 0;
    bool enabledFlagSet_ = false;
    bool ownerClearRequested_ = false;
    bool ownerClearPending_ = false;
    std::uint64_t ownerClearAttempts_ = 0;
    Clock::time_point ownerClearRetryDue_{};
    bool gainsPending_ = false;
    bool presentationPending_ = false;
    bool causalPresentationPending_ = false;
};

}  // namespace zemb

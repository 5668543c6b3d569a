#pragma once
// The publication of the page's runtime to the chosen output: whether a change waits to be
// published, the publication task under way (one at a time, at most thirty a second), the runtime
// transition's smoothing, the measurement suite holding the endpoint, and the object's hand-off
// of a published convolution response. Its state is private; the tab and the page mark a change
// with setPublishPending(true) and read what they show through the functions below. UI thread;
// the publication and the hand-off reads run on tasks of their own with copies.
#include <cstdint>
#include <functional>
#include <string>

#include "audio_backend/audio_backend.hpp"
#include "audio_backend/system_eq_support.hpp"
#include "tabs/system_eq/runtime/publish_snapshot.hpp"
#include "ui/background_result.hpp"

namespace zemb {
class SystemEQTab;
}

namespace zemb::system_eq {

class RuntimePublisher {
public:
    RuntimePublisher(SystemEQTab& tab, std::function<void()> wake);
    ~RuntimePublisher();
    RuntimePublisher(const RuntimePublisher&) = delete;
    RuntimePublisher& operator=(const RuntimePublisher&) = delete;

    // Publishes a pending change when the output is ready and the last publication is not too recent.
    void publishRuntimeState();
    void requestRuntimePublish();
    void requestRuntimePublishAsync();
    void pollRuntimePublish();
    void setRuntimeSmoothing(bool enabled, float milliseconds);
    bool runtimeSmoothingEnabled() const { return runtimeSmoothingEnabled_; }
    float runtimeSmoothingMs() const { return runtimeSmoothingMs_; }
    void setEndpointHeldByMeasurement(bool held);
    bool endpointHeldByMeasurement() const { return endpointHeldByMeasurement_; }

    // A change waits to be published (set by every edit the object hears).
    bool publishPending() const { return publishPending_; }
    void setPublishPending(bool pending) { publishPending_ = pending; }
    bool publishInFlight() const { return publishInFlight_; }
    // A change made while a publication ran: published once more after it.
    bool republishRequested() const { return republishRequested_; }
    std::uint64_t publicationsStarted() const { return publicationsStarted_; }  // read by tests
    // Waits for the publication task (tests and shutdown); its outcome stays to be collected.
    void waitForPublication() const;

    // --- The object's hand-off of a published convolution response (runtime/convolution_handoff.cpp) ---
    // The response is forgotten (another output, or the endpoint given back): the next one is announced.
    void forgetConvolutionAsset() { convolutionTracker.reset(); }
    bool awaitingConvolutionLoad() const { return awaitingConvolutionLoad_; }  // read by tests
    std::int32_t convolutionLoadSequence() const { return convolutionLoadSequence_; }  // read by tests
    void setDisplayedConvolutionLatencyMs(float milliseconds) { displayedConvolutionLatencyMs = milliseconds; }

private:
    // The object's hand-off of a published response: at an announced publication the read gives
    // the request to wait for, the reads of later frames whether it loaded.
    void beginConvolutionHandoff();
    void collectConvolutionHandoff();
    ConvolutionLoadState readConvolutionLoadState();
    void concludeConvolutionHandoff(std::int32_t status);
    // The status line of a refused publication: the chosen output's status, or "Tallomir offline".
    std::string refusedPublicationStatus() const;

    SystemEQTab& tab;
    std::function<void()> wake;
    bool publishPending_ = true;
    bool publishInFlight_ = false;
    bool republishRequested_ = false;
    double lastPublishTime = 0.0;
    BackgroundResult<RuntimePublishOutcome> publication;
    std::uint64_t publicationsStarted_ = 0;
    bool endpointHeldByMeasurement_ = false;
    bool runtimeSmoothingEnabled_ = true;
    float runtimeSmoothingMs_ = 25.0f;

    ConvolutionAssetTracker convolutionTracker;
    std::string convolutionAssetName;
    bool awaitingConvolutionLoad_ = false;
    std::int32_t convolutionLoadSequence_ = 0;
    float displayedConvolutionLatencyMs = 0.0f;
};

}  // namespace zemb::system_eq

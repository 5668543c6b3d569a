#pragma once
// Background resonance analysis of the audio arriving at an output endpoint before processing:
// the service switches the endpoint's capture tap on, a worker reads the newest tap samples at a
// fixed interval, analyses them and publishes a ranked list of resonances, then wakes the UI.
//
// The System EQ tab owns one. All public operations run on the UI thread; the worker only reads
// the tap and publishes. One mutex guards settings, results, backend and endpoint, and is held
// only for copies; backend calls and the analysis run outside it.
#include "audio_services/capture_tap_source.hpp"
#include "audio_services/resonance_analyzer.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zemb::app {

struct ResonanceAnalysisSettings {
    std::uint64_t captureSamples = 16384;  // newest tap samples per cycle; stored clamped to 1024..65536
    double intervalSeconds = 0.15;         // pause between cycles; stored clamped to 0.02..2
    std::uint64_t maxResults = 8;
    ResonanceAnalyzerConfig analyzer;
};

class ResonanceAnalysisService {
public:
    // `wake` tells the frame loop that new results are there (FrameWakeScheduler::wake); any thread.
    explicit ResonanceAnalysisService(std::function<void()> wake = {});
    ~ResonanceAnalysisService();
    ResonanceAnalysisService(const ResonanceAnalysisService&) = delete;
    ResonanceAnalysisService& operator=(const ResonanceAnalysisService&) = delete;

    // Applies from the next start of the worker.
    void setSettings(const ResonanceAnalysisSettings& settings);
    ResonanceAnalysisSettings settings() const;
    // Follows the tab's backend and endpoint; a change moves a running analysis over.
    void setEndpoint(std::shared_ptr<CaptureTapSource> backend, const std::string& endpointId);
    // Switches the analysis on (false when there is no backend or endpoint, the tap is refused or
    // no worker thread can be started) or off (the published results stay).
    bool setEnabled(bool on);
    // Empties the list and the analysis memory (within one cycle while running).
    void clearResults();
    std::vector<ResonanceResult> results() const;
    std::uint64_t resultsGeneration() const { return resultsGeneration_.load(); }
    bool enabled() const { return enabled_.load(); }

private:
    void setCaptureTap(bool on);
    void startWorker();
    void stopWorker();
    void workerLoop();

    std::function<void()> wake_;
    mutable std::mutex mutex_;
    std::condition_variable wakeup_;
    ResonanceAnalysisSettings settings_;
    std::vector<ResonanceResult> results_;
    std::shared_ptr<CaptureTapSource> backend_;
    std::string endpointId_;
    std::thread worker_;
    std::atomic<bool> running_{false};
    std::atomic<bool> enabled_{false};
    std::atomic<bool> resetRequested_{false};
    std::atomic<std::uint64_t> lastTapPosition_{0};
    std::atomic<std::uint64_t> resultsGeneration_{0};
};

}  // namespace zemb::app

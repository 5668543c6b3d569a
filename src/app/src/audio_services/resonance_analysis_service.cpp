/*
 * Analyses captured audio on a background thread and keeps the latest result list under mutex_ for
 * other threads to copy. Enabling switches the source's tap on before the worker starts, and
 * disabling switches it off once the worker has ended. A change of source or endpoint goes through
 * the same stop, drops the old results and starts again if the analysis was on. running_ steers
 * the worker, while enabled_ records whether the analysis is switched on.
 */
#include "audio_services/resonance_analysis_service.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <system_error>

namespace zemb::app {

ResonanceAnalysisService::ResonanceAnalysisService(std::function<void()> wake) : wake_(std::move(wake)) {}

ResonanceAnalysisService::~ResonanceAnalysisService() {
    // The worker goes first so that it cannot read from a tap that has already been switched off.
    stopWorker();
    setCaptureTap(false);
}

void ResonanceAnalysisService::setSettings(const ResonanceAnalysisSettings& settings) {
    std::lock_guard lock(mutex_);
    settings_ = settings;
    // Out-of-range values are moved to the nearest limit: 100 becomes 1024 and 100000 becomes
    // 65536.
    settings_.captureSamples = std::clamp<std::uint64_t>(settings_.captureSamples, 1024, 65536);
    settings_.intervalSeconds =
        std::isnan(settings_.intervalSeconds) ? 0.15 : std::clamp(settings_.intervalSeconds, 0.02, 2.0);
}

ResonanceAnalysisSettings ResonanceAnalysisService::settings() const {
    std::lock_guard lock(mutex_);
    return settings_;
}

void ResonanceAnalysisService::setEndpoint(std::shared_ptr<CaptureTapSource> backend, const std::string& endpointId) {
    {
        std::lock_guard lock(mutex_);
        if (backend_ == backend && endpointId_ == endpointId) return;
    }
    // stopWorker leaves enabled_ as it is, so this value tells whether to start again on the new
    // endpoint.
    const bool wasEnabled = enabled_.load();
    stopWorker();
    // The call works on the stored source and endpoint, so it must run before they are replaced or
    // the old tap would stay on.
    setCaptureTap(false);
    {
        std::lock_guard lock(mutex_);
        backend_ = std::move(backend);
        endpointId_ = endpointId;
        results_.clear();
    }
    lastTapPosition_.store(0);
    resultsGeneration_.store(0);
    if (wasEnabled) setEnabled(true);
}

bool ResonanceAnalysisService::setEnabled(bool on) {
    if (!on) {
        enabled_.store(false);
        stopWorker();
        setCaptureTap(false);
        return true;
    }
    std::shared_ptr<CaptureTapSource> backend;
    std::string endpointId;
    {
        std::lock_guard lock(mutex_);
        backend = backend_;
        endpointId = endpointId_;
    }
    if (!backend || endpointId.empty()) return false;
    if (!backend->setCaptureTapEnabled(endpointId, true)) {
        enabled_.store(false);
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        results_.clear();
    }
    // A position kept from an earlier run could equal the first one read now, and that window
    // would be skipped as already seen.
    lastTapPosition_.store(0);
    resultsGeneration_.store(0);
    try {
        startWorker();
    } catch (const std::system_error&) {
        // No thread for the worker: the analysis is unavailable, as with a refused tap.
        running_.store(false);
        enabled_.store(false);
        backend->setCaptureTapEnabled(endpointId, false);
        return false;
    }
    enabled_.store(true);
    return true;
}

void ResonanceAnalysisService::clearResults() {
    // The analyzer is local to the worker's loop, so a running worker does the clearing itself and
    // resets the analyzer along with the list.
    if (running_.load()) {
        resetRequested_.store(true);
        wakeup_.notify_all();
        return;
    }
    std::lock_guard lock(mutex_);
    results_.clear();
    resultsGeneration_.store(0);
    lastTapPosition_.store(0);
}

std::vector<ResonanceResult> ResonanceAnalysisService::results() const {
    std::lock_guard lock(mutex_);
    return results_;
}

void ResonanceAnalysisService::setCaptureTap(bool on) {
    std::shared_ptr<CaptureTapSource> backend;
    std::string endpointId;
    {
        std::lock_guard lock(mutex_);
        backend = backend_;
        endpointId = endpointId_;
    }
    // The source is called without the mutex held; the shared_ptr copy keeps it alive even if
    // setEndpoint replaces it meanwhile.
    if (backend && !endpointId.empty()) backend->setCaptureTapEnabled(endpointId, on);
}

void ResonanceAnalysisService::startWorker() {
    if (running_.load()) return;
    running_.store(true);
    worker_ = std::thread([this] { workerLoop(); });
}

void ResonanceAnalysisService::stopWorker() {
    // The exchange lets just one caller go on to the join; with no worker running, the call ends
    // here.
    if (!running_.exchange(false)) return;
    {
        // Taking the mutex orders the flag before the worker's next look at it.
        std::lock_guard lock(mutex_);
    }
    wakeup_.notify_all();
    worker_.join();
}

void ResonanceAnalysisService::workerLoop() {
    ResonanceAnalyzer analyzer;
    ResonanceAnalysisSettings settings;
    {
        std::lock_guard lock(mutex_);
        // This one copy serves the worker's whole run, so settings changed later take effect only
        // when a worker is next started.
        settings = settings_;
    }
    analyzer.configure(settings.analyzer);
    std::vector<float> buffer(settings.captureSamples, 0.0f);
    const auto interval = std::chrono::duration<double>(settings.intervalSeconds);

    while (running_.load()) {
        // The exchange takes the request before the reset begins, so one that arrives during the
        // reset stays set for the next pass.
        if (resetRequested_.exchange(false)) {
            analyzer.reset();
            std::lock_guard lock(mutex_);
            results_.clear();
            resultsGeneration_.store(0);
            lastTapPosition_.store(0);
        }
        std::shared_ptr<CaptureTapSource> backend;
        std::string endpointId;
        {
            std::lock_guard lock(mutex_);
            backend = backend_;
            endpointId = endpointId_;
        }
        if (backend && !endpointId.empty()) {
            const CaptureTapRead read = backend->readCaptureTap(endpointId, buffer.data(), buffer.size());
            // An unchanged end position means no new samples. The tests run left to right, so the
            // analyzer sees only complete windows that differ from the last published one.
            if (read.available && read.complete && read.endPosition != lastTapPosition_.load() &&
                analyzer.process(buffer, static_cast<float>(read.sampleRate))) {
                auto list = analyzer.results(settings.maxResults);
                {
                    std::lock_guard lock(mutex_);
                    results_ = std::move(list);
                    lastTapPosition_.store(read.endPosition);
                    resultsGeneration_.fetch_add(1);
                }
                // The lock has been released by now, so the callback can call results() without a
                // deadlock.
                if (wake_) wake_();
            }
        }
        std::unique_lock lock(mutex_);
        // The interval counts from the end of the pass: at 0.15 s, with 0.05 s of analysis, passes
        // start about 0.2 s apart. A stop or reset request ends the wait early.
        wakeup_.wait_until(lock, std::chrono::steady_clock::now() + interval,
                           [&] { return !running_.load() || resetRequested_.load(); });
    }
}

}  // namespace zemb::app

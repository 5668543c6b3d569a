#pragma once
// Resource telemetry for the status bar: the program's own processor, graphics and memory use
// (sampled on a worker thread) and the processing object's memory line, refreshed at the chosen
// interval only while the program is in the foreground. The overlays belong to the UI thread.
#include "diagnostics/process_resource_sampler.hpp"

#include <nlohmann/json_fwd.hpp>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace zemb {

// Whether the texts are shown and how often they are refreshed (1..60 s).
struct ResourceTelemetrySettings {
    bool show = true;
    std::uint32_t pollSeconds = 2;
    bool operator==(const ResourceTelemetrySettings&) const = default;
};
static_assert(sizeof(ResourceTelemetrySettings) == 8);

ResourceTelemetrySettings clampResourceTelemetrySettings(ResourceTelemetrySettings settings);
// Reads "showResourceTelemetry" and "resourceTelemetryPollSeconds" of the theme settings'
// `general` object over `current`; values of the wrong type are ignored.
ResourceTelemetrySettings readResourceTelemetrySettings(const nlohmann::json& general,
                                                        ResourceTelemetrySettings current);
nlohmann::json writeResourceTelemetrySettings(ResourceTelemetrySettings settings);

// A text for the status bar.
struct TelemetryText {
    bool visible = false;
    std::string text;
    std::string tooltip;
};

// Takes samples on request on a worker thread of its own; onSample runs on that thread after
// each sample (without the lock).
class ResourceTelemetryService {
public:
    ResourceTelemetryService(std::unique_ptr<IProcessResourceSampler> sampler, std::function<void()> onSample);
    ~ResourceTelemetryService();
    ResourceTelemetryService(const ResourceTelemetryService&) = delete;
    ResourceTelemetryService& operator=(const ResourceTelemetryService&) = delete;

    // Asks for one sample; false without a worker or while a sample is still on its way.
    bool requestSample();
    // The last finished sample and whether it was not taken before.
    std::pair<ProcessResourceSample, bool> takeLatest();
    // Stops and joins the worker, then releases the sampler and the callback.
    void stop();

private:
    void run();

    std::unique_ptr<IProcessResourceSampler> sampler_;
    std::function<void()> onSample_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool busy_ = false;
    bool requested_ = false;
    bool stopping_ = false;
    ProcessResourceSample latest_;
    bool hasNew_ = false;
    std::thread worker_;
};

// The process text ("CPU 3.2%  |  GPU 1.5%  |  Memory 143 MB") and its poll schedule.
class ResourceTelemetryOverlay {
public:
    explicit ResourceTelemetryOverlay(ResourceTelemetrySettings settings = {});

    void applySettings(ResourceTelemetrySettings settings);
    void poll(double now, bool active, ResourceTelemetryService& service);
    // Seconds until the next poll is due; +infinity while none is (or a sample is pending).
    double secondsUntilDue(double now) const;
    const std::string& text() const { return text_; }

    // The schedule step: true when a sample is to be requested now.
    bool pollDue(double now, bool active);
    void applySample(const ProcessResourceSample& sample);

private:
    ResourceTelemetrySettings settings_;
    bool scheduled_ = false;
    bool pending_ = false;
    double nextDue_ = std::numeric_limits<double>::infinity();
    std::optional<double> cpu_;
    std::optional<double> gpu_;
    std::optional<std::uint64_t> memory_;
    std::uint32_t cpuMisses_ = 0;
    std::uint32_t gpuMisses_ = 0;
    std::uint32_t memoryMisses_ = 0;
    std::string text_;
};

// The processing object's memory line, asked for on the UI thread at the same interval.
// The provider returns the status-bar text of the selected output's prepared-audio report.
class ApoMemoryTelemetry {
public:
    void applySettings(ResourceTelemetrySettings settings);
    void poll(double now, bool active, const std::function<TelemetryText()>& provider);
    double secondsUntilDue(double now) const;
    const TelemetryText& display() const { return display_; }

private:
    ResourceTelemetrySettings settings_;
    bool scheduled_ = false;
    double nextDue_ = std::numeric_limits<double>::infinity();
    TelemetryText display_;
};

}  // namespace zemb

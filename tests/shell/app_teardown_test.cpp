// The App released without a finished start-up or a shutdown: each owner stops its own thread,
// the prune thread first, then the resource sampler, then the head-pose hub.
#include "app.hpp"
#include "audio_services/head_pose_hub.hpp"
#include "diagnostics/process_resource_sampler.hpp"
#include "diagnostics/resource_telemetry.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct ReleaseOrder {
    std::mutex mutex;
    std::vector<std::string> names;
    void note(const std::string& name) {
        std::lock_guard lock(mutex);
        names.push_back(name);
    }
};

struct NotedOnRelease {
    std::shared_ptr<ReleaseOrder> order;
    std::string name;
    ~NotedOnRelease() { order->note(name); }
};

class NotedSampler : public zemb::IProcessResourceSampler {
public:
    explicit NotedSampler(std::shared_ptr<ReleaseOrder> order) : noted_{std::move(order), "telemetry"} {}
    zemb::ProcessResourceSample sample() override { return {}; }

private:
    NotedOnRelease noted_;
};

TEST(AppTeardown, ThreadsOfAHalfStartedAppStopInOrderPruneTelemetryHub) {
    auto order = std::make_shared<ReleaseOrder>();
    {
        zemb::App app;
        app.resourceTelemetryService =
            std::make_unique<zemb::ResourceTelemetryService>(std::make_unique<NotedSampler>(order), [] {});
        app.runtimePruneThread = std::jthread([order](std::stop_token stop) {
            std::mutex mutex;
            std::condition_variable_any stopped;
            std::unique_lock lock(mutex);
            stopped.wait(lock, stop, [] { return false; });
            order->note("prune");
        });
        auto hubNote = std::make_shared<NotedOnRelease>(order, "hub");
        app.headPoseHub = std::make_unique<zemb::head_tracking::HeadPoseHub>(
            [hubNote](const zemb::head_tracking::HeadPoseSample&) {}, nullptr);
        hubNote.reset();
    }
    EXPECT_EQ(order->names, (std::vector<std::string>{"prune", "telemetry", "hub"}));
}

}  // namespace

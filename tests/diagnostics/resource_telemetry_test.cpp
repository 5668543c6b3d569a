#include "diagnostics/process_resource_sampler.hpp"
#include "diagnostics/resource_telemetry.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <deque>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

namespace zemb {
namespace {

using namespace std::chrono_literals;
const double never = std::numeric_limits<double>::infinity();

TEST(ProcessSampler, FirstSampleHasMemoryButNoProcessorShare) {
    WindowsProcessResourceSampler sampler;
    const auto first = sampler.sample();
    EXPECT_FALSE(first.cpuPercent.has_value());
    ASSERT_TRUE(first.workingSetBytes.has_value());
    EXPECT_GT(*first.workingSetBytes, 0u);
    EXPECT_FALSE(first.gpuPercent.has_value());  // the test holds no graphics-device client
    std::this_thread::sleep_for(20ms);
    const auto second = sampler.sample();
    ASSERT_TRUE(second.cpuPercent.has_value());
    EXPECT_GE(*second.cpuPercent, 0.0);
    EXPECT_LE(*second.cpuPercent, 100.0);
}

TEST(ProcessSampler, TestProgramWithoutWindowIsNeverInTheForeground) { EXPECT_FALSE(isForegroundProcess()); }

TEST(ProcessSampler, ProcessorShareIsBoundedAndNeedsWallTime) {
    EXPECT_EQ(cpuPercentBetween(0, 30000000, 1.0, 2), 100.0);  // 3 s in 1 s on 2 processors
    EXPECT_DOUBLE_EQ(*cpuPercentBetween(0, 5000000, 1.0, 2), 25.0);
    EXPECT_FALSE(cpuPercentBetween(0, 100, 0.0, 2));
    EXPECT_FALSE(cpuPercentBetween(0, 100, NAN, 2));
    EXPECT_FALSE(cpuPercentBetween(200, 100, 1.0, 2));
    EXPECT_FALSE(cpuPercentBetween(0, 100, 1.0, 0));
}

TEST(ProcessSampler, GraphicsEnginesOfTheProcessAreSummedOnce) {
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(sumProcessGpuUtilization(42, {{"pid_42_luid_0x1_engtype_3D", 10},
                                            {"PID_42_luid_0x1_engtype_Copy", 5},
                                            {"pid_421_luid_0x1_engtype_3D", 50},
                                            {"pid_42_luid_0x1_ENGTYPE_3d", 30}}),
              15.0);
    EXPECT_EQ(sumProcessGpuUtilization(42, {{"pid_42_a", 80}, {"pid_42_b", 70}}), 100.0);
    EXPECT_FALSE(sumProcessGpuUtilization(42, {{"pid_42_a", -1}, {"pid_42_b", inf}, {"pid_42_c", NAN}}));
    EXPECT_FALSE(sumProcessGpuUtilization(12, {{"pid_123_a", 5}}));
}

TEST(TelemetrySettings, ReadsClampsAndIgnoresWrongTypes) {
    const ResourceTelemetrySettings defaults;
    struct Case {
        nlohmann::json general;
        ResourceTelemetrySettings expected;
    };
    const Case cases[] = {
        {{{"resourceTelemetryPollSeconds", 0}}, {true, 1}},
        {{{"resourceTelemetryPollSeconds", 500}}, {true, 60}},
        {{{"resourceTelemetryPollSeconds", -3}}, {true, 1}},
        {{{"resourceTelemetryPollSeconds", 2.5}}, {true, 2}},
        {{{"resourceTelemetryPollSeconds", "5"}}, {true, 2}},
        {{{"showResourceTelemetry", "no"}}, {true, 2}},
        {{{"showResourceTelemetry", false}, {"resourceTelemetryPollSeconds", 7}}, {false, 7}},
        {nlohmann::json::array(), {true, 2}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(readResourceTelemetrySettings(c.general, defaults), c.expected) << c.general.dump();
    EXPECT_EQ(writeResourceTelemetrySettings({false, 0}).dump(),
              R"({"resourceTelemetryPollSeconds":1,"showResourceTelemetry":false})");
}

// Hands out prepared samples and counts the calls; while `held` is set a sample waits, so that a
// test can see a request still pending however fast the worker is.
class ScriptedSampler : public IProcessResourceSampler {
public:
    explicit ScriptedSampler(std::deque<ProcessResourceSample> script) : script_(std::move(script)) {}
    ProcessResourceSample sample() override {
        ++calls;
        while (held.load()) std::this_thread::sleep_for(1ms);
        if (script_.empty()) return {};
        auto next = script_.front();
        script_.pop_front();
        return next;
    }
    std::atomic<int> calls{0};
    std::atomic<bool> held{false};

private:
    std::deque<ProcessResourceSample> script_;
};

// Polls until the pending sample has arrived and was applied; the limit only ends a test whose
// worker never delivers.
void pollUntilArrived(ResourceTelemetryOverlay& overlay, ResourceTelemetryService& service, double now,
                      std::atomic<int>& arrivals, int expected) {
    const auto limit = std::chrono::steady_clock::now() + 60s;
    while (arrivals.load() < expected && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(5ms);
    ASSERT_GE(arrivals.load(), expected) << "no sample arrived";
    overlay.poll(now, true, service);
}

TEST(TelemetryOverlay, PollsAtOnceThenEveryIntervalAndHoldsMissingReadings) {
    const ProcessResourceSample first{std::nullopt, 1.5, 149.5 * 1048576};
    const ProcessResourceSample second{3.25, 250.0, 149.4 * 1048576};
    auto sampler = std::make_unique<ScriptedSampler>(std::deque<ProcessResourceSample>{first, second, {}, {}, {}});
    auto* script = sampler.get();
    script->held = true;
    std::atomic<int> arrivals{0};
    ResourceTelemetryService service(std::move(sampler), [&] { ++arrivals; });
    ResourceTelemetryOverlay overlay;

    overlay.poll(10.0, true, service);                // first frame: requested at once
    EXPECT_EQ(overlay.secondsUntilDue(10.0), never);  // pending
    EXPECT_FALSE(service.requestSample());            // refuses a second request
    script->held = false;
    pollUntilArrived(overlay, service, 10.5, arrivals, 1);
    EXPECT_EQ(overlay.text(), "GPU 1.5%  |  Memory 150 MB");
    EXPECT_DOUBLE_EQ(overlay.secondsUntilDue(10.5), 1.5);

    overlay.poll(11.9, true, service);
    EXPECT_EQ(script->calls.load(), 1);
    overlay.poll(12.0, true, service);
    pollUntilArrived(overlay, service, 12.1, arrivals, 2);
    EXPECT_EQ(overlay.text(), "CPU 3.2%  |  GPU 100.0%  |  Memory 149 MB");

    for (int k = 0; k < 2; ++k) {  // two empty samples keep the readings
        overlay.poll(14.0 + 2 * k, true, service);
        pollUntilArrived(overlay, service, 14.1 + 2 * k, arrivals, 3 + k);
        EXPECT_EQ(overlay.text(), "CPU 3.2%  |  GPU 100.0%  |  Memory 149 MB");
    }
    overlay.poll(18.0, true, service);
    pollUntilArrived(overlay, service, 18.1, arrivals, 5);
    EXPECT_EQ(overlay.text(), "");
    service.stop();
}

TEST(TelemetryOverlay, BackgroundStopsPollingAndSwitchingOffClearsTheText) {
    auto sampler = std::make_unique<ScriptedSampler>(std::deque<ProcessResourceSample>{{1.0, std::nullopt, 1048576}});
    std::atomic<int> arrivals{0};
    ResourceTelemetryService service(std::move(sampler), [&] { ++arrivals; });
    ResourceTelemetryOverlay overlay;
    overlay.poll(0.0, true, service);
    pollUntilArrived(overlay, service, 0.1, arrivals, 1);
    EXPECT_EQ(overlay.text(), "CPU 1.0%  |  Memory 1 MB");

    overlay.poll(5.0, false, service);  // in the background: the text stays, nothing is due
    EXPECT_EQ(overlay.secondsUntilDue(5.0), never);
    EXPECT_EQ(overlay.text(), "CPU 1.0%  |  Memory 1 MB");

    overlay.applySettings({false, 2});
    EXPECT_EQ(overlay.text(), "");
    overlay.poll(6.0, true, service);
    EXPECT_EQ(overlay.secondsUntilDue(6.0), never);
    overlay.applySettings({true, 2});
    overlay.poll(6.5, true, service);  // on again: polls at once
    EXPECT_EQ(overlay.secondsUntilDue(6.5), never);
    pollUntilArrived(overlay, service, 6.6, arrivals, 2);
    EXPECT_DOUBLE_EQ(overlay.secondsUntilDue(6.6), 1.9);
}

TEST(TelemetryService, WithoutSamplerEveryRequestIsRefusedAndStopIsPrompt) {
    ResourceTelemetryService none(nullptr, nullptr);
    EXPECT_FALSE(none.requestSample());
    ResourceTelemetryOverlay overlay;
    overlay.poll(0.0, true, none);
    EXPECT_DOUBLE_EQ(overlay.secondsUntilDue(0.0), 2.0);  // tries again next interval

    ResourceTelemetryService idle(std::make_unique<ScriptedSampler>(std::deque<ProcessResourceSample>{}), nullptr);
    idle.stop();  // the waiting worker ends without another sample
    idle.stop();
    EXPECT_FALSE(idle.requestSample());
}

// A sampler that fails: the worker must survive it and report the sample as missing readings.
class ThrowingSampler : public IProcessResourceSampler {
public:
    ProcessResourceSample sample() override {
        if (++calls == 1) throw std::runtime_error("counter query failed");
        return {1.0, std::nullopt, 1048576};
    }
    std::atomic<int> calls{0};
};

TEST(TelemetryService, ASamplerThatThrowsGivesAnEmptySampleAndTheWorkerGoesOn) {
    std::atomic<int> arrivals{0};
    ResourceTelemetryService service(std::make_unique<ThrowingSampler>(), [&] { ++arrivals; });
    ResourceTelemetryOverlay overlay;
    overlay.poll(0.0, true, service);
    pollUntilArrived(overlay, service, 0.1, arrivals, 1);
    EXPECT_EQ(overlay.text(), "");
    overlay.poll(2.0, true, service);  // the next poll is answered as usual
    pollUntilArrived(overlay, service, 2.1, arrivals, 2);
    EXPECT_EQ(overlay.text(), "CPU 1.0%  |  Memory 1 MB");
    service.stop();
}

TEST(ApoTelemetry, PollsTheProviderOnScheduleAndClearsWhenSwitchedOff) {
    ApoMemoryTelemetry apo;
    int calls = 0;
    const auto provider = [&] {
        ++calls;
        return TelemetryText{true, "APO 12 MB", "Tallomir APO memory for prepared audio"};
    };
    apo.poll(1.0, true, provider);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(apo.display().visible);
    EXPECT_DOUBLE_EQ(apo.secondsUntilDue(2.0), 1.0);
    apo.poll(2.0, true, provider);
    EXPECT_EQ(calls, 1);
    apo.poll(3.0, false, provider);
    EXPECT_EQ(apo.secondsUntilDue(3.0), never);
    EXPECT_TRUE(apo.display().visible);
    apo.poll(4.0, true, [&]() -> TelemetryText { throw std::runtime_error("backend gone"); });
    EXPECT_EQ(apo.display().text, "APO 12 MB");
    apo.applySettings({false, 2});
    EXPECT_FALSE(apo.display().visible);
    EXPECT_EQ(apo.display().text, "");
}

}  // namespace
}  // namespace zemb

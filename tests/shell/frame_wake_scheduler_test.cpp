#include "frame_wake_scheduler.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace zemb {
namespace {

// One pass of requests, then the loop's question at `askAt`.
struct SchedulerCase {
    const char* name;
    bool continuous;
    std::vector<double> timers;  // delays of requestFrameAfter, in call order
    bool woken;
    double askAt;  // seconds after the pass start (pass starts at 100)
    int kind;
    std::int32_t milliseconds;
};

class FrameWakeSchedulerTable : public ::testing::TestWithParam<SchedulerCase> {};

TEST_P(FrameWakeSchedulerTable, DecidesHowTheLoopWaits) {
    const SchedulerCase& c = GetParam();
    FrameWakeScheduler scheduler;
    scheduler.beginPass(100.0);
    if (c.continuous) scheduler.requestFrame();
    for (double delay : c.timers) scheduler.requestFrameAfter(delay);
    if (c.woken) scheduler.wake();
    const WakeWaitDecision d = scheduler.waitDecision(100.0 + c.askAt);
    EXPECT_EQ(d.kind, c.kind);
    EXPECT_EQ(d.milliseconds, c.milliseconds);
}

INSTANTIATE_TEST_SUITE_P(
    Decisions, FrameWakeSchedulerTable,
    ::testing::Values(SchedulerCase{"nothing_requested_sleeps", false, {}, false, 0.0, 2, 0},
                      SchedulerCase{"continuous_runs_at_once", true, {}, false, 0.0, 0, 0},
                      SchedulerCase{"continuous_beats_timer", true, {5.0}, false, 0.0, 0, 0},
                      SchedulerCase{"cross_thread_wake_runs_at_once", false, {}, true, 0.0, 0, 0},
                      SchedulerCase{"wake_beats_timer", false, {3.0}, true, 0.0, 0, 0},
                      SchedulerCase{"timer_waits_remaining", false, {0.25}, false, 0.05, 1, 200},
                      SchedulerCase{"earliest_timer_wins", false, {0.5, 0.2}, false, 0.0, 1, 200},
                      SchedulerCase{"zero_delay_is_due", false, {0.0}, false, 0.0, 0, 0},
                      SchedulerCase{"negative_delay_is_due", false, {-1.0}, false, 0.0, 0, 0},
                      SchedulerCase{"nan_delay_is_due", false, {std::nan("")}, false, 0.0, 0, 0},
                      SchedulerCase{"timer_in_the_past_is_due", false, {0.1}, false, 0.5, 0, 0},
                      SchedulerCase{"sub_millisecond_waits_one", false, {0.0004}, false, 0.0, 1, 1},
                      SchedulerCase{"three_days_capped_to_one", false, {3 * 86400.0}, false, 0.0, 1, 86400000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FrameWakeScheduler, NewPassForgetsEverything) {
    FrameWakeScheduler scheduler;
    scheduler.beginPass(1.0);
    scheduler.requestFrame();
    scheduler.requestFrameAfter(0.1);
    scheduler.wake();
    scheduler.beginPass(2.0);
    EXPECT_EQ(scheduler.waitDecision(2.0).kind, WakeWaitDecision::kUntilEvent);
    EXPECT_EQ(scheduler.describeWake(2.0), "");
}

TEST(FrameWakeScheduler, TimersCountFromThePassStart) {
    FrameWakeScheduler scheduler;
    scheduler.beginPass(10.0);
    scheduler.requestFrameAfter(0.45);  // asked late in a long pass
    const WakeWaitDecision d = scheduler.waitDecision(10.3);
    EXPECT_EQ(d.kind, WakeWaitDecision::kTimed);
    EXPECT_EQ(d.milliseconds, 150);
}

TEST(FrameWakeScheduler, DescribesTheRequesterThatKeepsItAwake) {
    FrameWakeScheduler scheduler;
    scheduler.beginPass(0.0);
    scheduler.requestFrameAfter(0.5, std::source_location::current());
    const int firstLine = __LINE__ - 1;
    scheduler.requestFrameAfter(0.2, std::source_location::current());
    const int secondLine = __LINE__ - 1;
    scheduler.requestFrameAfter(0.2);  // equal time keeps the earlier requester
    EXPECT_EQ(scheduler.describeWake(0.1), "frame_wake_scheduler_test.cpp:" + std::to_string(secondLine) + " timer");
    EXPECT_EQ(scheduler.describeWake(0.3),
              "frame_wake_scheduler_test.cpp:" + std::to_string(secondLine) + " timer (due)");
    (void)firstLine;

    scheduler.wake(std::source_location::current());
    const int wakeLine = __LINE__ - 1;
    EXPECT_EQ(scheduler.describeWake(0.0), "frame_wake_scheduler_test.cpp:" + std::to_string(wakeLine) + " wake");
    scheduler.requestFrame(std::source_location::current());
    const int continuousLine = __LINE__ - 1;
    EXPECT_EQ(scheduler.describeWake(0.0),
              "frame_wake_scheduler_test.cpp:" + std::to_string(continuousLine) + " continuous");
}

TEST(FrameWakeScheduler, RequesterWithoutFileNameIsUnknown) {
    EXPECT_EQ(FrameWakeScheduler::describeRequester("src/ui/", 7, "timer"), "unknown:7 timer");
    EXPECT_EQ(FrameWakeScheduler::describeRequester(nullptr, 0, "wake"), "unknown:0 wake");
    EXPECT_EQ(FrameWakeScheduler::describeRequester("C:\\src\\tab_bar.cpp", 120, "continuous"),
              "tab_bar.cpp:120 continuous");
}

TEST(FrameWakeScheduler, WakeFromAnotherThreadCallsTheHookOutsideTheLock) {
    FrameWakeScheduler scheduler;
    std::atomic<int> hookCalls{0};
    // The hook asks the scheduler again: it would deadlock if it ran under the lock.
    scheduler.setWakeHook([&] {
        scheduler.describeWake(0.0);
        ++hookCalls;
    });
    scheduler.beginPass(0.0);
    EXPECT_EQ(scheduler.waitDecision(0.0).kind, WakeWaitDecision::kUntilEvent);
    std::thread worker([&] { scheduler.wake(); });
    worker.join();
    EXPECT_EQ(hookCalls.load(), 1);
    // The wake arrived between the decision and the wait: the next decision sees it.
    EXPECT_EQ(scheduler.waitDecision(0.0).kind, WakeWaitDecision::kNoWait);
}

}  // namespace
}  // namespace zemb

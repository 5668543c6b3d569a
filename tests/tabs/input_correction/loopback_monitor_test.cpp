#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "tab_fixture.hpp"
#include "tabs/input_correction/endpoint_tasks.hpp"
#include "tabs/input_correction/loopback_playout.hpp"
#include "tabs/input_correction/loopback_session.hpp"
#include "tabs/input_correction/microphone_list.hpp"
#include "tabs/input_correction/meter_levels.hpp"
#include "tabs/input_correction/microphone_monitors.hpp"

namespace zemb::test {
namespace {

TEST(InputLoopbackPlayout, WaitsForThirtyMillisecondsThenPlaysScaledMicrophone) {
    LoopbackPlayout playout(48000, 1, 48000);
    EXPECT_EQ(playout.startThreshold(), 1440u);
    EXPECT_EQ(playout.latencyCeiling(), 3840u);
    std::vector<float> packet(480, 1.0f);
    playout.appendFrames(packet, 480);
    EXPECT_EQ(*playout.plan(0, 4800), 0u);  // 10 ms queued: not yet
    for (int i = 0; i < 2; ++i) playout.appendFrames(packet, 480);
    ASSERT_EQ(*playout.plan(0, 4800), 1440u);
    std::vector<float> out(1440 * 2);
    playout.fill(out, 1440, 2);
    EXPECT_FLOAT_EQ(out[0], 0.85f);  // mono heard on both channels at 0.85
    EXPECT_FLOAT_EQ(out[1], 0.85f);
    playout.compact();
    EXPECT_EQ(playout.pendingFrames(), 0u);
}

TEST(InputLoopbackPlayout, ChannelsMapAndDriftDropsTheOldestInput) {
    LoopbackPlayout four(48000, 4, 48000);
    const std::vector<float> frame = {0.1f, 0.2f, 0.3f, 0.4f};
    for (int i = 0; i < 2000; ++i) four.appendFrames(frame, 1);
    const std::uint32_t count = *four.plan(0, 48000);
    std::vector<float> out(std::size_t{count} * 3);
    four.fill(out, count, 3);
    EXPECT_FLOAT_EQ(out[0], 0.85f * 0.1f);
    EXPECT_FLOAT_EQ(out[1], 0.85f * 0.2f);
    EXPECT_FLOAT_EQ(out[2], 0.0f);  // third output channel stays silent

    // 100 ms queued, more than the 80 ms ceiling: the oldest input goes, 30 ms are played.
    LoopbackPlayout drift(48000, 1, 48000);
    std::vector<float> packet(4800, 0.5f);
    drift.appendFrames(packet, 4800);
    EXPECT_EQ(*drift.plan(0, 4800), 1440u);
    EXPECT_EQ(drift.consumedFrames(), 4800u - 1440u);
}

TEST(InputLoopbackPlayout, DifferentRatesAreInterpolated) {
    LoopbackPlayout playout(24000, 1, 48000);
    std::vector<float> ramp(1200);  // 50 ms: under the latency ceiling, nothing is dropped
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) / 4096.0f;
    playout.appendFrames(ramp, 1200);
    const std::uint32_t count = *playout.plan(0, 4800);
    ASSERT_GT(count, 100u);
    std::vector<float> out(count);
    playout.fill(out, count, 1);
    EXPECT_NEAR(out[1], 0.85f * 0.5f / 4096.0f, 1e-7);  // halfway between input frames 0 and 1
    EXPECT_NEAR(out[100], 0.85f * 50.0f / 4096.0f, 1e-6);
}

TEST(InputLoopbackReopen, LostDevicesReopenOtherFailuresEnd) {
    std::atomic<bool> stop{false};
    int runs = 0;
    // Lost twice, then stopped cleanly: 100 + 250 ms of pauses.
    const std::string result = runLoopbackWithReopen(
        [&](InputMonitorSessionEnd& end) {
            if (++runs <= 2) {
                end.hr = static_cast<std::int32_t>(0x88890004u);
                return std::string("Loopback failed: reading input audio (0x88890004).");
            }
            return std::string();
        },
        stop);
    EXPECT_EQ(result, "");
    EXPECT_EQ(runs, 3);

    runs = 0;
    EXPECT_EQ(runLoopbackWithReopen(
                  [&](InputMonitorSessionEnd& end) {
                      ++runs;
                      end.hr = static_cast<std::int32_t>(0x80070005u);
                      return std::string("Loopback failed: starting playback (0x80070005).");
                  },
                  stop),
              "Loopback failed: starting playback (0x80070005).");
    EXPECT_EQ(runs, 1);

    // Stopped during a pause: ends quietly.
    stop = true;
    EXPECT_EQ(runLoopbackWithReopen(
                  [](InputMonitorSessionEnd& end) {
                      end.hr = static_cast<std::int32_t>(0x88890010u);
                      return std::string("Loopback failed: x (0x88890010).");
                  },
                  stop),
              "");
}

// How each ending of a session is met: the three codes of a microphone or service that went away
// (a format change under a running stream ends it as invalidated) reopen after growing pauses;
// a format the engine refuses, or any other failure, ends the monitor at once.
struct SessionEnding {
    std::uint32_t hr;
    std::uint64_t runMilliseconds;
};
struct ReopenCase {
    const char* name;
    std::vector<SessionEnding> endings;  // one per failed session; the session after them streams until stopped
    std::string result;
    int sessions;
};

TEST(InputLoopbackReopen, EachEndingReopensOrEndsAsItsCodeSays) {
    const std::string lost = "Loopback failed: reading input audio (0x88890004).";
    const std::vector<ReopenCase> cases = {
        {"device invalidated, back on the first reopen", {{0x88890004u, 0}}, "", 2},
        {"audio service stopped, back after two reopens", {{0x88890010u, 0}, {0x88890010u, 0}}, "", 3},
        {"resources invalidated", {{0x88890026u, 0}}, "", 2},
        {"format changed under the stream", {{0x88890004u, 400}}, "", 2},
        {"format refused", {{0x88890008u, 0}}, "Loopback failed: reading input audio (0x88890008).", 1},
        {"access denied", {{0x80070005u, 0}}, "Loopback failed: reading input audio (0x80070005).", 1},
        {"lost, then refused on reopening", {{0x88890004u, 0}, {0x88890008u, 0}},
         "Loopback failed: reading input audio (0x88890008).", 2},
        // Sessions that streamed two seconds each start the count afresh: six losses in a row.
        {"long sessions lost again and again",
         {{0x88890004u, 2500}, {0x88890004u, 2500}, {0x88890004u, 2500}, {0x88890004u, 2500}, {0x88890004u, 2500},
          {0x88890004u, 2500}},
         "", 7},
        {"never comes back",
         {{0x88890004u, 0}, {0x88890004u, 0}, {0x88890004u, 0}, {0x88890004u, 0}, {0x88890004u, 0}, {0x88890004u, 0}},
         lost + " Reopening the microphone failed 5 times.", 6},
        // Unplugged: the running stream is invalidated, and the reopens find the microphone away
        // until it is plugged back in (for good: the engine test walks all five reopens).
        {"unplugged, plugged back in before the third reopen",
         {{0x88890004u, 3000}, {0x8007048Fu, 0}, {0x8007048Fu, 0}}, "", 4},
        {"away from the start", {{0x8007048Fu, 0}}, "Loopback failed: reading input audio (0x8007048F).", 1},
    };
    for (const ReopenCase& c : cases) {
        std::atomic<bool> stop{false};
        int sessions = 0;
        const std::string result = runLoopbackWithReopen(
            [&](InputMonitorSessionEnd& end) {
                const std::size_t at = static_cast<std::size_t>(sessions++);
                if (at >= c.endings.size()) return std::string();  // streams until the user stops it
                char text[80];
                std::snprintf(text, sizeof text, "Loopback failed: reading input audio (0x%08X).", c.endings[at].hr);
                end.hr = static_cast<std::int32_t>(c.endings[at].hr);
                end.runMilliseconds = c.endings[at].runMilliseconds;
                return std::string(text);
            },
            stop);
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(sessions, c.sessions) << c.name;
    }
}

TEST_F(InputTabTest, LoopbackFollowsTheMicrophoneAndReportsItsEnd) {
    InputCorrectionTab& t = open();
    t.startLoopback();
    ASSERT_TRUE(t.monitoring().loopbackRunning());
    while (t.monitoring().loopbackStatus().text() != "Loopback monitor active to the default playback endpoint.")
        t.pollLoopback();

    t.selectDevice(1);  // the monitor moves with the microphone
    while (t.monitoring().loopbackSessions() == 0) std::this_thread::yield();
    {
        std::lock_guard<std::mutex> guard(openedLock);
        EXPECT_EQ(loopbackOpened, (std::vector<std::string>{"{mic-a}", "{mic-b}"}));
    }

    loopbackFailure = true;  // the microphone went away for good
    while (t.monitoring().loopbackRunning()) t.pollLoopback();
    EXPECT_EQ(t.monitoring().loopbackStatus().text(), "Loopback failed: reading input audio (0x88890004).");
    EXPECT_EQ(t.statusLine.text(), t.monitoring().loopbackStatus().text());
}

TEST_F(InputTabTest, AnEndpointTaskPausesTheMonitorAndRestartsItAfterwards) {
    InputCorrectionTab& t = open();
    t.startLoopback();
    std::promise<void> release;
    backend->hold = release.get_future().share();
    t.startConfigureSelectedDevice(true);
    EXPECT_FALSE(t.monitoring().loopbackRunning());
    EXPECT_TRUE(t.monitoring().restartLoopbackAfterTask());
    t.startLoopback();
    EXPECT_EQ(t.monitoring().loopbackStatus().text(), "Loopback is waiting for input configuration.");
    release.set_value();
    while (t.endpointTasks().running()) t.statePass(true, true);
    EXPECT_TRUE(t.monitoring().loopbackRunning());  // whatever the outcome
}

TEST_F(InputTabTest, MeterOpensOnlyAfterTheShownPageStoodStillHalfASecond) {
    InputCorrectionTab& t = open();
    frames(0.3);
    EXPECT_FALSE(t.monitoring().meterProbeOpen());
    t.statePass(false, true);  // switched away before the delay
    frames(0.3);
    EXPECT_FALSE(t.monitoring().meterProbeOpen());
    frames(0.3);
    EXPECT_TRUE(t.monitoring().meterProbeOpen());
    EXPECT_EQ(t.monitoring().meterProbeEndpoint(), "{mic-a}");
    t.selectDevice(1);
    frames(0.1);
    EXPECT_EQ(t.monitoring().meterProbeEndpoint(), "{mic-b}");
    t.setLoopbackButton(true);  // the loopback holds the microphone: no probe
    frames(0.1);
    EXPECT_FALSE(t.monitoring().meterProbeOpen());
}

// A report of the microphone's levels with every meter at `db`.
RuntimeReport levelsAt(float db) {
    RuntimeReport report;
    report.valid = true;
    report.values.fill(db);
    return report;
}

// The frame reads the levels: while the object reports them, silent or not, the meters follow
// about twenty times a second; without a report only the status poll draws.
TEST_F(InputTabTest, ReportedLevelsAreReadAndDrawnTwentyTimesASecondEvenWhenTheyStandStill) {
    InputCorrectionTab& t = open();
    backend->setReport(levelsAt(-120.0f));  // a silent microphone the object runs on
    frames(1.0);
    ASSERT_TRUE(t.meterLevels().report().valid);
    framesAsAsked(5.0);
    EXPECT_GE(framesAsAsked(2.0), 35);

    // What the frame read is what the meters draw.
    backend->setReport(levelsAt(-30.0f));
    framesAsAsked(0.1);
    EXPECT_FLOAT_EQ(t.meterLevels().report().values[0], -30.0f);

    // Leaving the page ends the meters' frames at once.
    soonestFrameRequest = 1e9;
    t.statePass(false, true);
    EXPECT_EQ(soonestFrameRequest, 1e9);
    EXPECT_FALSE(t.meterLevels().report().valid);

    // No report from the object: once a second for the status alone.
    backend->setReport(RuntimeReport{});
    frames(1.0);
    EXPECT_LE(framesAsAsked(10.0), 12);
}

TEST_F(InputTabTest, ANewMicrophoneIsSeenWhenTheWatcherCounts) {
    InputCorrectionTab& t = open();
    frames(0.1);
    EXPECT_EQ(t.microphones().entries().size(), 3u);
    backend->microphones.push_back({"{mic-d}", "Mic D", "", 1, false});
    frames(0.1);
    EXPECT_EQ(t.microphones().entries().size(), 3u);
    deviceChanges->fetch_add(1);
    frames(0.1);
    EXPECT_EQ(t.microphones().entries().size(), 4u);
}

}  // namespace
}  // namespace zemb::test

#include "diagnostics/hang_watchdog.hpp"

#include "dump_reader.hpp"
#include "temporary_folder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <regex>
#include <thread>

namespace zemb {
namespace {

using namespace std::chrono_literals;

// Collects the reports of one watchdog and lets a test wait for them, so that no check depends on
// how soon the watch thread gets to run.
struct Reports {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::string> texts;
    void add(const std::string& text) {
        {
            std::lock_guard lock(mutex);
            texts.push_back(text);
        }
        arrived.notify_all();
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mutex);
        return texts;
    }
    // The limit only ends a test whose watchdog never reports.
    bool waitFor(std::size_t count) {
        std::unique_lock lock(mutex);
        return arrived.wait_for(lock, 60s, [&] { return texts.size() >= count; });
    }
};

HangWatchdogOptions fastOptions(Reports& reports) {
    HangWatchdogOptions options;
    options.busyThreshold = 100;
    options.dumpThreshold = 0;
    options.onMessage = [&reports](const std::string& text) { reports.add(text); };
    return options;
}

int msIn(const std::string& text) {
    std::smatch m;
    std::regex_search(text, m, std::regex(R"((\d+) ms)"));
    return std::stoi(m[1]);
}

using Clock = std::chrono::steady_clock;

int msSince(Clock::time_point start) {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

TEST(HangWatchdogTest, ShortZonesPassAndLongOnesAreReportedWithTheirLength) {
    Reports reports;
    auto options = fastOptions(reports);
    options.busyThreshold = 250;  // far above the short zone, so a slow machine cannot stretch it past
    options.describeContext = [] { return std::string("a file from Windows is being dragged over the window"); };
    HangWatchdog watchdog(options);
    watchdog.enterZone("events");
    std::this_thread::sleep_for(40ms);
    watchdog.leaveZone();
    std::this_thread::sleep_for(300ms);  // a report of the short zone would be due by now
    EXPECT_TRUE(reports.take().empty());

    watchdog.enterZone("frame");
    const auto entered = Clock::now();
    ASSERT_TRUE(reports.waitFor(1));
    std::this_thread::sleep_until(entered + 400ms);
    const int lengthMs = msSince(entered);
    watchdog.leaveZone();
    ASSERT_TRUE(reports.waitFor(2));
    const auto texts = reports.take();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_TRUE(std::regex_match(
        texts[0],
        std::regex(R"(UI thread busy for \d+ ms in "frame"; a file from Windows is being dragged over the window)")))
        << texts[0];
    EXPECT_TRUE(std::regex_match(texts[1], std::regex(R"(UI thread recovered after \d+ ms in "frame")"))) << texts[1];
    EXPECT_GE(msIn(texts[0]), 250);
    EXPECT_GE(msIn(texts[1]), lengthMs);
    EXPECT_GE(msIn(texts[1]), 400);
}

// The UI thread coming back from idle while a report is being delivered must not wait for it:
// its next zone would otherwise start late and be reported as a hang of its own.
TEST(HangWatchdogTest, AReportBeingDeliveredDoesNotHoldUpTheNextZone) {
    Reports reports;
    auto options = fastOptions(reports);
    std::mutex gate;
    std::condition_variable changed;
    bool uiEntered = false;
    bool enteredDuringReport = false;
    options.onMessage = [&](const std::string& text) {
        reports.add(text);
        if (text.rfind("UI thread busy", 0) != 0) return;
        // Holds the busy report until the UI thread has entered its next zone; the limit only
        // ends a test whose UI thread stays blocked.
        std::unique_lock lock(gate);
        enteredDuringReport = changed.wait_for(lock, 10s, [&] { return uiEntered; });
    };
    HangWatchdog watchdog(options);
    watchdog.enterZone("frame");
    ASSERT_TRUE(reports.waitFor(1));
    watchdog.leaveZone();
    watchdog.enterZone("events");  // back from idle while the busy report is still held
    {
        std::lock_guard lock(gate);
        uiEntered = true;
    }
    changed.notify_all();
    watchdog.leaveZone();
    ASSERT_TRUE(reports.waitFor(2));
    std::lock_guard lock(gate);
    EXPECT_TRUE(enteredDuringReport);
    const auto texts = reports.take();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_TRUE(std::regex_match(texts[1], std::regex(R"(UI thread recovered after \d+ ms in "frame")"))) << texts[1];
}

TEST(HangWatchdogTest, ExpectedStallIsNotReportedAndTimingRestartsWhenItEnds) {
    Reports reports;
    HangWatchdog watchdog(fastOptions(reports));
    HangWatchdog::beginExpectedStall();
    HangWatchdog::beginExpectedStall();  // nested: both must end
    watchdog.enterZone("frame");
    std::this_thread::sleep_for(250ms);
    HangWatchdog::endExpectedStall();
    std::this_thread::sleep_for(150ms);
    EXPECT_TRUE(reports.take().empty());
    const auto stallEnded = Clock::now();
    HangWatchdog::endExpectedStall();
    ASSERT_TRUE(reports.waitFor(1));
    const int busyBound = msSince(stallEnded);
    std::this_thread::sleep_for(100ms);
    watchdog.leaveZone();
    ASSERT_TRUE(reports.waitFor(2));
    const int recoveredBound = msSince(stallEnded);
    const auto texts = reports.take();
    ASSERT_EQ(texts.size(), 2u);
    // Timed afresh from the end of the stall: no length can exceed the time since then, whereas
    // timed from the zone's start both would be at least 400 ms longer.
    EXPECT_GE(msIn(texts[0]), 100);
    EXPECT_LE(msIn(texts[0]), busyBound);
    EXPECT_LE(msIn(texts[1]), recoveredBound);
}

TEST(HangWatchdogTest, LongStallWritesOneHangDumpPerWatchdog) {
    test::TemporaryFolder dir;
    Reports reports;
    auto options = fastOptions(reports);
    options.dumpThreshold = 250;
    options.dumpFolder = dir.path() / "hangs";
    {
        HangWatchdog watchdog(options);
        watchdog.enterZone("frame");
        ASSERT_TRUE(reports.waitFor(2));  // busy, then the dump once the dump threshold has passed
        watchdog.leaveZone();
        ASSERT_TRUE(reports.waitFor(3));

        watchdog.enterZone("frame");  // as long again, but the watchdog has written its dump
        const auto entered = Clock::now();
        ASSERT_TRUE(reports.waitFor(4));
        std::this_thread::sleep_until(entered + 500ms);
        watchdog.leaveZone();
        ASSERT_TRUE(reports.waitFor(5));
    }
    const auto texts = reports.take();
    ASSERT_EQ(texts.size(), 5u);
    EXPECT_EQ(texts[1], "UI thread still busy in \"frame\"; hang dump written to " + options.dumpFolder.string());
    EXPECT_EQ(texts[3].rfind("UI thread busy for ", 0), 0u);
    EXPECT_EQ(texts[4].rfind("UI thread recovered", 0), 0u);

    std::vector<std::filesystem::path> dumps;
    for (const auto& entry : std::filesystem::directory_iterator(options.dumpFolder)) dumps.push_back(entry.path());
    ASSERT_EQ(dumps.size(), 1u);
    EXPECT_TRUE(std::regex_match(dumps[0].filename().string(), std::regex(R"(Zembroline-hang-\d{8}-\d{6}\.dmp)")));
    std::ifstream in(dumps[0], std::ios::binary);
    const auto dump = test::readDump(std::string(std::istreambuf_iterator<char>(in), {}));
    ASSERT_TRUE(dump.valid);
    EXPECT_EQ(dump.streams.count(6), 0u);
    // The stalled UI thread is in the dump with its registers and stack.
    ASSERT_GE(dump.threadIds.size(), 2u);
    EXPECT_NE(dump.threadInstructionPointers[0], 0u);
    EXPECT_GT(dump.stackSizes[0], 0u);
}

TEST(HangWatchdogTest, NoDumpWithoutFolderAndNoRecoveryReportAfterDestruction) {
    Reports reports;
    auto options = fastOptions(reports);
    options.dumpThreshold = 150;
    {
        HangWatchdog watchdog(options);
        watchdog.enterZone("frame");
        const auto entered = Clock::now();
        ASSERT_TRUE(reports.waitFor(1));
        std::this_thread::sleep_until(entered + 300ms);  // past the dump threshold
    }
    const auto texts = reports.take();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].rfind("UI thread busy for ", 0), 0u);
}

}  // namespace
}  // namespace zemb

/*
 * Drives a real HangWatchdog with timed sleeps and checks the messages it hands to a callback. A
 * test enters a named zone, sleeps past or short of the 100 ms busy threshold, leaves, then waits
 * so the watcher can react before the collected texts are read. The expected sequence is a busy
 * report, a dump report where a dump is configured, and a recovery report once the zone is left.
 * Lengths are compared with wide margins because sleeps may overrun.
 */
#include "diagnostics/hang_watchdog.hpp"

#include "dump_reader.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <thread>

namespace zemb {
namespace {

using namespace std::chrono_literals;

// Collects the reports of one watchdog.
struct Reports {
    // Guards texts, since a report can be appended while the test thread reads.
    std::mutex mutex;
    std::vector<std::string> texts;
    // Returns a copy and clears nothing, so a later call sees the earlier reports again.
    std::vector<std::string> take()
    {
        std::lock_guard lock(mutex);
        return texts;
    }
};

// The callback keeps a reference to reports, so each test declares its Reports before the watchdog
// and thereby destroys it afterwards.
HangWatchdogOptions fastOptions(Reports& reports)
{
    HangWatchdogOptions options;
    options.busyThreshold = 100;
    options.dumpThreshold = 0;
    options.onMessage = [&reports](const std::string& text) {
        std::lock_guard lock(reports.mutex);
        reports.texts.push_back(text);
    };
    return options;
}

// Takes the first number followed by " ms". A text without one leaves the match empty and
// std::stoi throws, failing the test.
int msIn(const std::string& text)
{
    std::smatch m;
    std::regex_search(text, m, std::regex(R"((\d+) ms)"));
    return std::stoi(m[1]);
}

void stall(HangWatchdog& watchdog, const char* zone, std::chrono::milliseconds length)
{
    watchdog.enterZone(zone);
    std::this_thread::sleep_for(length);
    watchdog.leaveZone();
    std::this_thread::sleep_for(120ms); // the watcher notices within one step
}

TEST(HangWatchdogTest, ShortZonesPassAndLongOnesAreReportedWithTheirLength)
{
    Reports reports;
    auto options = fastOptions(reports);
    options.describeContext = [] { return std::string("a file from Windows is being dragged over the window"); };
    HangWatchdog watchdog(options);
    stall(watchdog, "events", 40ms);
    EXPECT_TRUE(reports.take().empty());

    stall(watchdog, "frame", 300ms);
    const auto texts = reports.take();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_TRUE(std::regex_match(texts[0], std::regex(R"(UI thread busy for \d+ ms in "frame"; a file from Windows is being dragged over the window)")))
        << texts[0];
    EXPECT_TRUE(std::regex_match(texts[1], std::regex(R"(UI thread recovered after \d+ ms in "frame")"))) << texts[1];
    EXPECT_GE(msIn(texts[0]), 100);
    EXPECT_GE(msIn(texts[1]), 300);
}

TEST(HangWatchdogTest, ExpectedStallIsNotReportedAndTimingRestartsWhenItEnds)
{
    Reports reports;
    HangWatchdog watchdog(fastOptions(reports));
    watchdog.enterZone("frame");
    HangWatchdog::beginExpectedStall();
    HangWatchdog::beginExpectedStall(); // nested: both must end
    std::this_thread::sleep_for(250ms);
    HangWatchdog::endExpectedStall();
    // 150 ms exceeds the threshold, so a report here would mean that the first of the two ends had
    // already resumed timing.
    std::this_thread::sleep_for(150ms);
    EXPECT_TRUE(reports.take().empty());
    HangWatchdog::endExpectedStall();
    std::this_thread::sleep_for(80ms);
    EXPECT_TRUE(reports.take().empty()); // timed afresh from the end of the stall
    // Brings the time since the outer end to about 200 ms, past the threshold, so one busy and one
    // recovery report follow.
    std::this_thread::sleep_for(120ms);
    watchdog.leaveZone();
    std::this_thread::sleep_for(120ms);
    const auto texts = reports.take();
    ASSERT_EQ(texts.size(), 2u);
    // Timed from the zone's start these would be beyond 480 and 600 ms.
    EXPECT_LT(msIn(texts[0]), 400);
    EXPECT_LT(msIn(texts[1]), 550);
}

TEST(HangWatchdogTest, LongStallWritesOneHangDumpPerWatchdog)
{
    test::TempFolder dir;
    Reports reports;
    auto options = fastOptions(reports);
    options.dumpThreshold = 250;
    options.dumpFolder = dir.path() / "hangs";
    {
        HangWatchdog watchdog(options);
        stall(watchdog, "frame", 500ms);
        stall(watchdog, "frame", 500ms);
    }
    const auto texts = reports.take();
    // The first stall gives busy, dump and recovered; the second gives just busy and recovered, as
    // the one dump is already written.
    ASSERT_EQ(texts.size(), 5u);
    EXPECT_EQ(texts[1], "UI thread still busy in \"frame\"; hang dump written to " + options.dumpFolder.string());
    EXPECT_EQ(texts[4].rfind("UI thread recovered", 0), 0u);

    std::vector<std::filesystem::path> dumps;
    for (const auto& entry : std::filesystem::directory_iterator(options.dumpFolder))
        dumps.push_back(entry.path());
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

// The 300 ms stall passes both thresholds, yet one report is expected: no dump folder is set, and
// the watchdog is destroyed with the zone still open.
TEST(HangWatchdogTest, NoDumpWithoutFolderAndNoRecoveryReportAfterDestruction)
{
    Reports reports;
    auto options = fastOptions(reports);
    options.dumpThreshold = 150;
    {
        HangWatchdog watchdog(options);
        watchdog.enterZone("frame");
        std::this_thread::sleep_for(300ms);
    }
    const auto texts = reports.take();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].rfind("UI thread busy for ", 0), 0u);
}

} // namespace
} // namespace zemb

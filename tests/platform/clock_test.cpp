#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"

#include "temporary_root.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <thread>

namespace {

using namespace platform;
using namespace std::chrono_literals;

TEST(Clock, CountersMoveForwardAtTheirRates) {
    EXPECT_EQ(performanceFrequency(), 10'000'000);
    const auto outerStart = std::chrono::steady_clock::now();
    const auto ticks = tickCount64();
    const auto counter = performanceCounter();
    std::this_thread::sleep_for(30ms);
    const auto elapsedMs = static_cast<std::int64_t>(tickCount64() - ticks);
    const auto elapsedCounts = performanceCounter() - counter;
    const auto outer = std::chrono::steady_clock::now() - outerStart;
    EXPECT_GE(elapsedMs, 29);
    EXPECT_GE(elapsedCounts, 300'000);
    // The counter's interval lies inside the one measured around it, however long the sleep took.
    using Counts = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
    EXPECT_LE(elapsedCounts, std::chrono::duration_cast<Counts>(outer).count() + 1);
}

TEST(Clock, FileTimesCountFrom1601) {
    EXPECT_EQ(fileTimeFromUnix(0, 0), kFileTimeOfUnixEpoch);
    EXPECT_EQ(fileTimeFromUnix(1, 250), kFileTimeOfUnixEpoch + 10'000'002);
    EXPECT_EQ(fileTimeFromUnix(-11'644'473'601, 0), 0u);  // before 1601
    // 2024-01-01T00:00:00Z
    const auto newYear = std::chrono::system_clock::time_point(std::chrono::seconds(1'704'067'200));
    EXPECT_EQ(fileTimeFromSystemClock(newYear), 133'485'408'000'000'000ull);
    EXPECT_EQ(systemClockFromFileTime(133'485'408'000'000'000ull), newYear);
    EXPECT_EQ(systemClockFromFileTime(~0ull), std::chrono::system_clock::time_point::max());

    const auto before = fileTimeFromSystemClock(std::chrono::system_clock::now());
    const auto now = systemTimeAsFileTime();
    const auto after = fileTimeFromSystemClock(std::chrono::system_clock::now());
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
}

class FileTimeTest : public TemporaryRootTest {};

TEST_F(FileTimeTest, LastWriteTimeOfAFile) {
    const auto path = folder() / "file";
    ASSERT_TRUE(replaceFileAtomically(path, "x"));
    const auto before = systemTimeAsFileTime();
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now());
    const auto after = systemTimeAsFileTime();
    const auto written = lastWriteFileTime(path);
    ASSERT_TRUE(written);
    // Between the readings around the write, give or take a coarse file system's granularity.
    EXPECT_GE(*written + 20'000'000u, before);
    EXPECT_LE(*written, after + 20'000'000u);
    EXPECT_EQ(lastWriteFileTime(folder() / "missing").code(), ERROR_FILE_NOT_FOUND);
}

TEST(Clock, LocalTimeCarriesMilliseconds) {
    // 2024-01-01T00:00:00.123Z in the machine's zone, compared with the C library's view.
    const auto time = std::chrono::system_clock::time_point(std::chrono::milliseconds(1'704'067'200'123));
    const SystemTime local = localTimeOf(time);
    const std::time_t seconds = 1'704'067'200;
    std::tm expected{};
    localtime_r(&seconds, &expected);
    EXPECT_EQ(local.year, expected.tm_year + 1900);
    EXPECT_EQ(local.month, expected.tm_mon + 1);
    EXPECT_EQ(local.day, expected.tm_mday);
    EXPECT_EQ(local.dayOfWeek, expected.tm_wday);
    EXPECT_EQ(local.hour, expected.tm_hour);
    EXPECT_EQ(local.minute, expected.tm_min);
    EXPECT_EQ(local.second, expected.tm_sec);
    EXPECT_EQ(local.milliseconds, 123);
    EXPECT_GE(localTimeNow().year, 2024);
}

}  // namespace

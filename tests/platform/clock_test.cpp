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
    const auto ticks = tickCount64();
    const auto counter = performanceCounter();
    std::this_thread::sleep_for(30ms);
    const auto elapsedMs = static_cast<std::int64_t>(tickCount64() - ticks);
    const auto elapsedCounts = performanceCounter() - counter;
    EXPECT_GE(elapsedMs, 29);
    EXPECT_GE(elapsedCounts, 300'000);
    EXPECT_LT(elapsedCounts, 300'000 + 50'000'000);  // generous for a loaded machine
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

    const auto now = systemTimeAsFileTime();
    const auto expected = fileTimeFromSystemClock(std::chrono::system_clock::now());
    EXPECT_LT(expected - now, 10'000'000u);  // within a second
}

class FileTimeTest : public TemporaryRootTest {};

TEST_F(FileTimeTest, LastWriteTimeOfAFile) {
    const auto path = folder() / "file";
    ASSERT_TRUE(replaceFileAtomically(path, "x"));
    const auto before = systemTimeAsFileTime();
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now());
    const auto written = lastWriteFileTime(path);
    ASSERT_TRUE(written);
    EXPECT_LE(*written > before ? *written - before : before - *written, 20'000'000u);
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

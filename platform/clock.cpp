/*
 * Reads the host's clocks and file times and converts their seconds and nanoseconds into ticks,
 * performance counts, FILETIME counts or calendar fields. The counters and the system time start
 * from readClock, and every function here that returns a file time ends in fileTimeFromUnix, which
 * holds the shift from 1970 to 1601. Where a signed count is split into seconds and a remainder,
 * the remainder is brought to zero or above first, since the code after it adds it to the second.
 */
#include "platform/clock.hpp"

#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <cstdint>

namespace platform {
namespace {

constexpr std::int64_t kHundredNsPerSecond = 10'000'000;

timespec readClock(clockid_t clock) {
    // Zeroed first, so a clock that cannot be read gives 0 and not leftover stack contents.
    timespec now{};
    ::clock_gettime(clock, &now);
    return now;
}

}  // namespace

std::uint64_t tickCount64() {
    // On Linux CLOCK_MONOTONIC stops during suspend; CLOCK_BOOTTIME goes on counting.
    const timespec now = readClock(CLOCK_BOOTTIME);
    // 12 s and 345,678,901 ns give 12,345: the part below a millisecond is dropped.
    return static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000u;
}

std::int64_t performanceCounter() {
    // CLOCK_MONOTONIC is one clock for the whole machine, so every process reads the same counter.
    const timespec now = readClock(CLOCK_MONOTONIC);
    // One count is 100 ns, so 2 s and 500 ns give 20,000,005.
    return static_cast<std::int64_t>(now.tv_sec) * kPerformanceFrequency + now.tv_nsec / 100;
}

std::uint64_t fileTimeFromUnix(std::int64_t seconds, std::int64_t nanoseconds) {
    const std::int64_t sinceUnix = seconds * kHundredNsPerSecond + nanoseconds / 100;
    // Without this check a time before 1601 would leave a negative sum, which the unsigned cast
    // turns into a date far in the future.
    if (sinceUnix < -static_cast<std::int64_t>(kFileTimeOfUnixEpoch)) return 0;
    return static_cast<std::uint64_t>(sinceUnix + static_cast<std::int64_t>(kFileTimeOfUnixEpoch));
}

std::uint64_t systemTimeAsFileTime() {
    const timespec now = readClock(CLOCK_REALTIME);
    return fileTimeFromUnix(now.tv_sec, now.tv_nsec);
}

std::uint64_t fileTimeFromSystemClock(std::chrono::system_clock::time_point time) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
    // Floor division keeps times before 1970 on the right side of each second.
    std::int64_t seconds = ns / 1'000'000'000;
    std::int64_t rest = ns % 1'000'000'000;
    // For -1 ns the division gives 0 and rest -1; this makes it second -1 and 999,999,999 ns,
    // which becomes one count below the 1970 value.
    if (rest < 0) {
        rest += 1'000'000'000;
        --seconds;
    }
    return fileTimeFromUnix(seconds, rest);
}

std::chrono::system_clock::time_point systemClockFromFileTime(std::uint64_t fileTime) {
    // The host clock counts nanoseconds and ends in 2262; later file times stop there.
    constexpr std::uint64_t kLatest = kFileTimeOfUnixEpoch + INT64_MAX / 100;
    if (fileTime > kLatest) return std::chrono::system_clock::time_point::max();
    const auto sinceUnix = static_cast<std::int64_t>(fileTime) - static_cast<std::int64_t>(kFileTimeOfUnixEpoch);
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(sinceUnix * 100)));
}

Result<std::uint64_t> lastWriteFileTime(const std::filesystem::path& path) {
    struct stat info {};
    // stat follows symbolic links, so a link reports the time of its target.
    if (::stat(path.c_str(), &info) != 0) return Status::fromErrno(errno, FileOperation::Open, path);
    return fileTimeFromUnix(info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
}

SystemTime localTimeOf(std::chrono::system_clock::time_point time) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    std::int64_t seconds = ms / 1000;
    std::int64_t milliseconds = ms % 1000;
    // -1 ms becomes second -1 and 999 ms, which is 23:59:59.999 UTC on 31 December 1969.
    if (milliseconds < 0) {
        milliseconds += 1000;
        --seconds;
    }
    const std::time_t whole = static_cast<std::time_t>(seconds);
    std::tm fields{};
    ::localtime_r(&whole, &fields);
    SystemTime out;
    // tm_year counts from 1900 and tm_mon from 0: 124 and 0 become 2024 and 1.
    out.year = static_cast<std::uint16_t>(fields.tm_year + 1900);
    out.month = static_cast<std::uint16_t>(fields.tm_mon + 1);
    out.dayOfWeek = static_cast<std::uint16_t>(fields.tm_wday);
    out.day = static_cast<std::uint16_t>(fields.tm_mday);
    out.hour = static_cast<std::uint16_t>(fields.tm_hour);
    out.minute = static_cast<std::uint16_t>(fields.tm_min);
    out.second = static_cast<std::uint16_t>(fields.tm_sec);
    out.milliseconds = static_cast<std::uint16_t>(milliseconds);
    return out;
}

SystemTime localTimeNow() { return localTimeOf(std::chrono::system_clock::now()); }

}  // namespace platform

#pragma once
// Clocks: the millisecond tick count, the performance counter that every process reads alike,
// the system time as a FILETIME (100-ns units since 1 January 1601 UTC) and its conversion to and
// from host times, and the local time with milliseconds.
#include "platform/errors.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>

namespace platform {

// ---------------------------------------------------------------------------------------------
// Counters (real-time safe: no lock, no allocation, no system call on this host's fast path)
// ---------------------------------------------------------------------------------------------

// Milliseconds since the machine started, sleep included (GetTickCount64).
std::uint64_t tickCount64();

// The performance counter (QueryPerformanceCounter): one machine-wide monotonic clock, so that a
// value read in one process can be compared with one read in another.
std::int64_t performanceCounter();

// Its rate in counts per second (QueryPerformanceFrequency): 10 MHz, as on current Windows.
inline constexpr std::int64_t kPerformanceFrequency = 10'000'000;
inline std::int64_t performanceFrequency() { return kPerformanceFrequency; }

// ---------------------------------------------------------------------------------------------
// File times
// ---------------------------------------------------------------------------------------------

// FILETIME counts of 1 January 1970 UTC, where host times start.
inline constexpr std::uint64_t kFileTimeOfUnixEpoch = 116'444'736'000'000'000ull;

// The current system time as a FILETIME count (GetSystemTimeAsFileTime).
std::uint64_t systemTimeAsFileTime();

// Conversions between FILETIME counts and host time points. Times before 1601 become 0.
std::uint64_t fileTimeFromSystemClock(std::chrono::system_clock::time_point time);  // read by tests
std::chrono::system_clock::time_point systemClockFromFileTime(std::uint64_t fileTime);  // read by tests
// Seconds and nanoseconds since 1970, as stat and timespec carry them.
std::uint64_t fileTimeFromUnix(std::int64_t seconds, std::int64_t nanoseconds);

// The last-write time of a file as a FILETIME count (GetFileTime / basic information).
Result<std::uint64_t> lastWriteFileTime(const std::filesystem::path& path);

// ---------------------------------------------------------------------------------------------
// Local time
// ---------------------------------------------------------------------------------------------

// Calendar fields with milliseconds (SYSTEMTIME).
struct SystemTime {
    std::uint16_t year = 0;
    std::uint16_t month = 0;      // 1..12
    std::uint16_t dayOfWeek = 0;  // 0 = Sunday
    std::uint16_t day = 0;        // 1..31
    std::uint16_t hour = 0;
    std::uint16_t minute = 0;
    std::uint16_t second = 0;
    std::uint16_t milliseconds = 0;
};

// The current local time (GetLocalTime).
SystemTime localTimeNow();
// The local time of a host time point, in the machine's time zone.
SystemTime localTimeOf(std::chrono::system_clock::time_point time);

}  // namespace platform

/*
 * Reads figures about the calling process from /proc, getrusage, the clocks and the allocator.
 * Times are brought to one unit of 100 ns by toHundredNs, so they can be added and subtracted
 * directly. The process times and memory figures come back empty when a source they need cannot be
 * read. Nothing is kept between calls.
 */
#include "platform/process_resources.hpp"

#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace platform {

namespace {

std::uint64_t toHundredNs(const timespec& t) {
    return static_cast<std::uint64_t>(t.tv_sec) * 10000000ull + static_cast<std::uint64_t>(t.tv_nsec) / 100;
}

std::uint64_t toHundredNs(const timeval& t) {
    return static_cast<std::uint64_t>(t.tv_sec) * 10000000ull + static_cast<std::uint64_t>(t.tv_usec) * 10;
}

// The process's start, in clock ticks after boot (field 22 of /proc/self/stat).
std::optional<std::uint64_t> startTicksAfterBoot() {
    std::ifstream in("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const auto close = text.rfind(')');  // the command name may hold blanks
    if (close == std::string::npos) return std::nullopt;
    // The offset of 2 skips the bracket and the blank after it, so the first field read is the
    // state.
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    // Fields after the name start at 3 (state); the start time is field 22.
    for (int index = 3; index <= 22 && fields >> field; ++index) {
        if (index == 22) return std::stoull(field);
    }
    return std::nullopt;
}

}  // namespace

std::uint64_t preciseSystemTime() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return toHundredNs(now);
}

std::optional<ProcessTimes> currentProcessTimes() {
    rusage usage{};
    const auto start = startTicksAfterBoot();
    timespec sinceBoot{};
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    if (::getrusage(RUSAGE_SELF, &usage) != 0 || !start || ticksPerSecond <= 0 ||
        ::clock_gettime(CLOCK_BOOTTIME, &sinceBoot) != 0)
        return std::nullopt;
    ProcessTimes times;
    times.kernelTime = toHundredNs(usage.ru_stime);
    times.userTime = toHundredNs(usage.ru_utime);
    times.voluntaryWaits = static_cast<std::uint64_t>(usage.ru_nvcsw);
    // With 100 ticks a second, a start at tick 250 is 250 * 10000000 / 100 = 25000000 units, 2.5 s
    // after boot.
    const std::uint64_t startAfterBoot = *start * 10000000ull / static_cast<std::uint64_t>(ticksPerSecond);
    const std::uint64_t nowAfterBoot = toHundredNs(sinceBoot);
    // The age is held at 0 when the boot clock does not read later than the start, since the
    // unsigned difference would wrap round.
    const std::uint64_t age = nowAfterBoot > startAfterBoot ? nowAfterBoot - startAfterBoot : 0;
    times.creationTime = preciseSystemTime() - age;
    return times;
}

std::optional<ProcessMemoryCounters> currentProcessMemory() {
    std::ifstream in("/proc/self/status");
    ProcessMemoryCounters counters;
    bool sawResident = false;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string key;
        std::uint64_t kib = 0;
        // Lines whose second field is not a number, such as the process's name, are passed over.
        if (!(fields >> key >> kib)) continue;
        if (key == "VmRSS:") {
            counters.workingSetBytes = kib * 1024;
            sawResident = true;
        } else if (key == "RssAnon:" || key == "VmSwap:") {
            // Anonymous resident memory and swapped memory are two lines of the file, so they are
            // summed in whichever order they come.
            counters.privateBytes += kib * 1024;
        }
    }
    if (!sawResident) return std::nullopt;
    return counters;
}

std::optional<std::uint64_t> committedHeapBytes() {
    // The arena figure leaves out blocks the allocator mapped singly, which hblkhd counts.
    const struct mallinfo2 info = ::mallinfo2();
    return static_cast<std::uint64_t>(info.arena) + static_cast<std::uint64_t>(info.hblkhd);
}

std::uint32_t activeProcessorCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // A fixed cpu_set_t can be too small for a machine with very many processors; the call then
    // fails and the count of online processors is used.
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<std::uint32_t>(count);
    }
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<std::uint32_t>(online) : 1;
}

}  // namespace platform

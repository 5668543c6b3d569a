#pragma once
// Resource figures of this process: its creation time and processor times, its memory, the
// heap's committed size and the number of active processors.
#include <cstdint>
#include <optional>

namespace platform {

struct ProcessTimes {
    std::uint64_t creationTime = 0;  // 100-ns units since 1970, system clock
    std::uint64_t kernelTime = 0;    // 100-ns units
    std::uint64_t userTime = 0;      // 100-ns units
    std::uint64_t voluntaryWaits = 0;  // times a thread of the process gave up the processor to wait
};

struct ProcessMemoryCounters {
    std::uint64_t privateBytes = 0;     // memory only this process uses (resident or swapped)
    std::uint64_t workingSetBytes = 0;  // resident memory
};

// The current system time in 100-ns units since 1970, with the clock's full precision.
std::uint64_t preciseSystemTime();
std::optional<ProcessTimes> currentProcessTimes();
std::optional<ProcessMemoryCounters> currentProcessMemory();
// Bytes the heap holds from the system; nothing when the allocator cannot say.
std::optional<std::uint64_t> committedHeapBytes();
// Processors the process may run on; at least 1.
std::uint32_t activeProcessorCount();

}  // namespace platform

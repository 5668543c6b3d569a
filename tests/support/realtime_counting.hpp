// The switch that the real-time counters (realtime_allocation_counter.hpp,
// realtime_lock_counter.hpp) count under: set it around the work that must not allocate or lock.
#pragma once

#include <atomic>

namespace zemb::realtime_counters {
inline std::atomic<bool> counting{false};
// With `onlyCountedThread` set, only the thread that set `countedThread` is counted (a program
// whose other threads may allocate and lock meanwhile, as a processing object's workers do).
inline std::atomic<bool> onlyCountedThread{false};
inline thread_local bool countedThread = false;
inline bool shouldCount() {
    return counting.load(std::memory_order_relaxed) &&
           (!onlyCountedThread.load(std::memory_order_relaxed) || countedThread);
}

// Makes the pointer's target observable, so that the optimizer keeps an allocation a self-check
// makes only to be counted (a new/delete pair whose result is unused may be removed otherwise).
inline void keepObservable(const void* p) { asm volatile("" : : "r"(p) : "memory"); }
}  // namespace zemb::realtime_counters

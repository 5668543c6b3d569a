// The switch that the real-time counters (realtime_allocation_counter.hpp,
// realtime_lock_counter.hpp) count under: set it around the work that must not allocate or lock.
#pragma once

#include <atomic>

namespace zemb::realtime_counters {
inline std::atomic<bool> counting{false};
}  // namespace zemb::realtime_counters

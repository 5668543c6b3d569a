#pragma once
// Real-time entry points run with denormals flushed: flush-to-zero and denormals-are-zero are
// set for the scope of one call and the caller's floating-point mode is restored afterwards.
// Only a register is touched; no system call.

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace zemb {

class RealtimeFloatGuard {
public:
#if defined(__SSE__) || defined(__x86_64__)
    static constexpr unsigned kFlushBits = 0x8040u;  // FTZ (bit 15) and DAZ (bit 6)
    RealtimeFloatGuard() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | kFlushBits); }
    ~RealtimeFloatGuard() { _mm_setcsr(saved_); }

private:
    unsigned saved_;
#else
    RealtimeFloatGuard() = default;
#endif
public:
    RealtimeFloatGuard(const RealtimeFloatGuard&) = delete;
    RealtimeFloatGuard& operator=(const RealtimeFloatGuard&) = delete;
};

}  // namespace zemb

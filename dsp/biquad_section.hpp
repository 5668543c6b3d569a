#pragma once
// The recursive filter step that the effects run: one second-order section in
// transposed direct form II, 64-bit, coefficients normalised by a0, and every state
// word below 1e-30 in magnitude flushed to 0 (keeps decaying tails out of denormals).
// Real-time safe: inline, no allocation, no lock.

#include <cmath>

#include "dsp/biquad_design.hpp"

namespace zemb {

inline constexpr double kBiquadFlushThreshold = 1e-30;

// The section that passes its input unchanged.
inline constexpr BiquadCoefficients kIdentityBiquad{1.0, 0.0, 0.0, 0.0, 0.0};

inline double flushBiquadState(double v) { return std::fabs(v) < kBiquadFlushThreshold ? 0.0 : v; }

// One section with the state of one channel: the section-by-section form the two-lane cascade
// (biquad_lanes.hpp) gives to the bit, which its tests and benchmarks compare with.
class BiquadSection {
public:
    BiquadSection() = default;
    explicit BiquadSection(const BiquadCoefficients& c) : c_(c) {}

    // New coefficients; the state carries on (callers crossfade where a jump matters).
    void setCoefficients(const BiquadCoefficients& c) { c_ = c; }
    const BiquadCoefficients& coefficients() const { return c_; }
    void reset() { s1_ = s2_ = 0.0; }
    // Block boundary: a NaN or infinity that entered the state would otherwise stay until reset().
    void clearNonFiniteState() {
        if (!std::isfinite(s1_ + s2_)) reset();
    }

    // Real-time: one sample through the section.
    double process(double x) {
        const double y = c_.b0 * x + s1_;
        s1_ = flushBiquadState(c_.b1 * x - c_.a1 * y + s2_);
        s2_ = flushBiquadState(c_.b2 * x - c_.a2 * y);
        return y;
    }

private:
    BiquadCoefficients c_ = kIdentityBiquad;
    double s1_ = 0.0;
    double s2_ = 0.0;
};

}  // namespace zemb

#pragma once
// The recursive filter step that the effects run: one second-order section in
// transposed direct form II, 64-bit, coefficients normalised by a0, and every state
// word below 1e-30 in magnitude flushed to 0 (keeps decaying tails out of denormals).
// Real-time safe: inline, no allocation, no lock.

#include <cmath>
#include <cstddef>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "dsp/biquad_design.hpp"
#include "dsp/biquad_lanes.hpp"

namespace zemb {

inline constexpr double kBiquadFlushThreshold = 1e-30;

// The section that passes its input unchanged.
inline constexpr BiquadCoefficients kIdentityBiquad{1.0, 0.0, 0.0, 0.0, 0.0};

inline double flushBiquadState(double v) { return std::fabs(v) < kBiquadFlushThreshold ? 0.0 : v; }

// One section with the state of one channel.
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

// One section run on both channels of a stereo frame at once. Same arithmetic as
// BiquadSection per channel, bit for bit; the two channels share one vector register.
class StereoBiquadSection {
public:
    StereoBiquadSection() = default;
    explicit StereoBiquadSection(const BiquadCoefficients& c) : c_(c) {}

    void setCoefficients(const BiquadCoefficients& c) { c_ = c; }
    const BiquadCoefficients& coefficients() const { return c_; }
    void reset() { state_ = {}; }
    // Block boundary: one check for all four state words; a non-finite state starts over.
    void clearNonFiniteState() {
        if (!std::isfinite(state_.s1[0] + state_.s1[1] + state_.s2[0] + state_.s2[1])) reset();
    }
    // The section as the two-lane cascade (biquad_lanes.hpp) takes it: its coefficients in both
    // lanes, and its state.
    BiquadPairCoefficients pairCoefficients() const {
        return {{c_.b0, c_.b0}, {c_.b1, c_.b1}, {c_.b2, c_.b2}, {c_.a1, c_.a1}, {c_.a2, c_.a2}};
    }
    BiquadPairState& pairState() { return state_; }

    // Real-time: one frame (left, right) through the section, in place.
    void process(double& left, double& right) {
#if defined(__SSE2__)
        __m128d x = _mm_set_pd(right, left);
        x = step(x);
        left = _mm_cvtsd_f64(x);
        right = _mm_cvtsd_f64(_mm_unpackhi_pd(x, x));
#else
        left = stepScalar(0, left);
        right = stepScalar(1, right);
#endif
    }

#if defined(__SSE2__)
    // Real-time: both channels packed as (left, right).
    __m128d step(__m128d x) {
        const __m128d s1 = _mm_load_pd(state_.s1);
        const __m128d s2 = _mm_load_pd(state_.s2);
        const __m128d y = _mm_add_pd(_mm_mul_pd(_mm_set1_pd(c_.b0), x), s1);
        const __m128d n1 =
            _mm_add_pd(_mm_sub_pd(_mm_mul_pd(_mm_set1_pd(c_.b1), x), _mm_mul_pd(_mm_set1_pd(c_.a1), y)), s2);
        const __m128d n2 = _mm_sub_pd(_mm_mul_pd(_mm_set1_pd(c_.b2), x), _mm_mul_pd(_mm_set1_pd(c_.a2), y));
        _mm_store_pd(state_.s1, flush(n1));
        _mm_store_pd(state_.s2, flush(n2));
        return y;
    }
#endif

private:
#if defined(__SSE2__)
    static __m128d flush(__m128d v) {
        const __m128d magnitude = _mm_andnot_pd(_mm_set1_pd(-0.0), v);
        // Keeps NaN (the comparison is false for it), as the scalar form does.
        return _mm_andnot_pd(_mm_cmplt_pd(magnitude, _mm_set1_pd(kBiquadFlushThreshold)), v);
    }
#endif
    double stepScalar(int ch, double x) {
        const double y = c_.b0 * x + state_.s1[ch];
        state_.s1[ch] = flushBiquadState(c_.b1 * x - c_.a1 * y + state_.s2[ch]);
        state_.s2[ch] = flushBiquadState(c_.b2 * x - c_.a2 * y);
        return y;
    }

    BiquadCoefficients c_ = kIdentityBiquad;
    BiquadPairState state_{};
};

// Real-time: interleaved stereo f32 frames through a cascade, in place, both channels
// of each frame together, the sections side by side on wide registers where the processor
// has them (biquad_lanes.hpp; the same bits as one section after another). Runs with denormals
// flushed; a section whose state became non-finite during the block is cleared at its end.
void processStereoCascade(std::span<StereoBiquadSection> sections, float* interleaved, std::size_t frames);

}  // namespace zemb

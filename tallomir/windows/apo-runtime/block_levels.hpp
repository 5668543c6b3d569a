#pragma once
// The peak and the sum of squares of a run of samples, for the object's meters.
#include <cstddef>
#include <emmintrin.h>

namespace tallomir::apo {

struct BlockLevels {
    static constexpr std::size_t kLanes = 8;
    float peak = 0.0f;
    double sumOfSquares = 0.0;
    // Lane l's peak is that of the samples i with i % kLanes == l: of interleaved channels whose
    // count divides kLanes, lane l holds channel l % count.
    float lanePeaks[kLanes] = {};
};

// Over n samples; with `zeroNonFinite` a non-finite sample counts as 0, without it the peak
// passes over a NaN as std::max does and the sum takes it in. The squares (exact in double) go
// to eight running sums, samples i, i + 8, ... each, added together at the end: independent
// additions keep the adder busy where one running sum waits on each. The total differs from one
// running sum's only in its last bits, far below the step of the decibel levels published from
// it; the peak is the same.
BlockLevels measureBlock(const float* samples, std::size_t n, bool zeroNonFinite);

// The output sanitiser and its meter in one pass: each sample becomes finite (a non-finite one 0)
// and is clamped to ±16, and the levels are those of the samples as written.
BlockLevels sanitizeAndMeasure(float* samples, std::size_t n);

// Levels taken where samples already pass two at a time in double (a channel pair on its way
// into or out of a cascade), with measureBlock's meaning: the peak passes over a NaN, the sum
// takes it in; each lane keeps a running sum of its own.
struct PairLevels {
    __m128d peak = _mm_setzero_pd();
    __m128d sum = _mm_setzero_pd();

    void take(__m128d v) {
        // max(|v|, peak) keeps the peak where |v| is NaN, as std::max(peak, |v|) does.
        peak = _mm_max_pd(_mm_andnot_pd(_mm_set1_pd(-0.0), v), peak);
        sum = _mm_add_pd(sum, _mm_mul_pd(v, v));
    }
    float peakValue() const;
    double sumOfSquares() const;
};

}  // namespace tallomir::apo

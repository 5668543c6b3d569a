#pragma once
// The peak and the sum of squares of a run of samples, for the object's meters.
#include <cstddef>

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

}  // namespace tallomir::apo

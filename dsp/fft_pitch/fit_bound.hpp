#pragma once
// A cheap lower bound of what the least-squares sinusoid fit (fit_sums.hpp) will find, so that
// peak picking can tell that a peak's fitted level clears its floor without fitting it yet.
//
// With g = window^2 and x the newest N samples of a channel, the fit solves M (A, B) = v for
// v = (sum g x cos wn, sum g x sin wn) and M the 2 x 2 matrix of the weighted cos and sin
// products, whose trace is sum g. Hence |(A, B)| >= |v| / sum g, and a lower bound of |v|
// bounds the fitted amplitude from below. The bound is taken in single precision on sixteen
// rotation chains: a quarter of the fit's work.

#include <cstdint>

namespace zemb {

// The frame the bound reads: weighted[n] = (window[n]^2) x[n] in single precision for n < N,
// x[n] = ring[(start + n) & mask], with the sums of |weighted[n]| and of window[n]^2.
struct FitProbeFrame {
    double absoluteSum = 0.0;
    double weightSum = 0.0;
};
FitProbeFrame prepareFitProbe(const float* ring, std::uint64_t start, std::uint32_t mask, const float* window,
                              std::uint32_t N, float* weighted);

// A value L with |v| >= L for the frequency w (radians per sample) of the frame prepared above
// (N a power of two, at least 16). L is the single-precision |v| less a margin of 2e-3 of
// absoluteSum: the rounding of the weights, of sixteen chains of at most 128 rotations and of
// their sums stays below 5e-5 of it. L is NaN (no bound) when absoluteSum is not below 1e37,
// and can be below zero.
double fitProjectionLowerBound(const float* weighted, std::uint32_t N, double w, const FitProbeFrame& frame);

}  // namespace zemb

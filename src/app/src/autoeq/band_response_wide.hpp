#pragma once
// Band responses eight points at a time on processors with 512-bit vectors and
// four at a time with 256-bit ones, chosen at run time. Every operation matches the two-point and scalar loops of
// the same response (no fused or reordered arithmetic), so results are identical. A search's candidate
// sections are also costed here eight side by side, their responses never stored.

#include "autoeq/curve_math.hpp"
#include "dsp/biquad_design.hpp"

#include <array>
#include <cstddef>
#include <span>

namespace zemb {

// Fills out[0..] with the dB response of the section for as many whole groups of
// eight or four of the first n grid points as it can; returns how many points it filled
// (0 when the processor lacks the vectors, and the caller does all of them).
std::size_t wideBandResponse(const TrigGrid& trig, const BiquadCoefficients& c, float* out, std::size_t n);

// Weighted sums of squares of eight sections against one curve, each section's response computed
// at a point as its sum reaches it, eight sections side by side in a 512-bit vector: for every
// section b, sums[b] += (curve[i] - (offset[i] + response_b[i]))^2 * weights[r] over the points
// i = points[r] in order (without offset[i] when offset is empty), where response_b[i] is the
// 32-bit level wideBandResponse gives, the same bits. Returns false, touching nothing, when the
// processor lacks the vectors.
bool wideSectionSquareSums(const TrigGrid& trig, const std::array<BiquadCoefficients, 8>& sections,
                           std::span<const std::size_t> points, std::span<const double> weights,
                           std::span<const float> curve, std::span<const double> offset, std::array<double, 8>& sums);

}  // namespace zemb

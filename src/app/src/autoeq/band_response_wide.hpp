#pragma once
// Band responses eight points at a time on processors with 512-bit vectors and
// four at a time with 256-bit ones, chosen at run time. Every operation matches the two-point and scalar loops of
// the same response (no fused or reordered arithmetic), so results are identical.

#include "autoeq/curve_math.hpp"
#include "dsp/biquad_design.hpp"

#include <cstddef>

namespace zemb {

// Fills out[0..] with the dB response of the section for as many whole groups of
// eight or four of the first n grid points as it can; returns how many points it filled
// (0 when the processor lacks the vectors, and the caller does all of them).
std::size_t wideBandResponse(const TrigGrid& trig, const BiquadCoefficients& c, float* out, std::size_t n);

}  // namespace zemb

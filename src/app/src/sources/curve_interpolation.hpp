#pragma once
// Reading a curve between its points, the two ways the source and calibration
// code needs it. Both hold the end values outside the curve.

#include <span>

namespace zemb {

// Value at x, linear in ln(frequency) between the neighbouring points:
// y[i-1] + (y[i]-y[i-1]) * ln(x/x[i-1]) / ln(x[i]/x[i-1]). 0 for an empty curve or
// mismatched lengths.
float interpolateLinearClamped(std::span<const float> frequencies, std::span<const float> values, float x);

// Value at x, linear in Hz between the neighbouring points. 0 for an empty curve or
// mismatched lengths.
float interpolateLinearHzClamped(std::span<const float> frequencies, std::span<const float> values, float x);

}  // namespace zemb

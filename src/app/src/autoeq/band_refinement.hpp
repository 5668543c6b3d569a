#pragma once
// Local search on each band of a placed set, and the weighted squared-error
// measures that this search and the greedy placement use.

#include "autoeq/autoeq_settings.hpp"
#include "autoeq/curve_math.hpp"
#include "dsp/eq_band.hpp"

#include <span>
#include <vector>

namespace zemb {

// Weighted mean of value^2 over lowest..highest Hz (0 when no point).
float weightedMeanSquare(std::span<const float> values, std::span<const float> grid, float lowestHz, float highestHz);
// Weighted mean of (a - b)^2 over lowest..highest Hz.
float weightedMeanSquareDifference(std::span<const float> a, std::span<const float> b, std::span<const float> grid,
                                   float lowestHz, float highestHz);
// The same with weights[i] == frequencyWeight(grid[i]) computed once by the caller.
float weightedMeanSquareDifference(std::span<const float> a, std::span<const float> b, std::span<const float> grid,
                                   std::span<const double> weights, float lowestHz, float highestHz);
// Weighted mean square of the error left when one band's old response is swapped for a new one.
float weightedMeanSquareResidual(std::span<const float> correction, std::span<const float> total,
                                 std::span<const float> oldBand, std::span<const float> newBand,
                                 std::span<const float> grid, const AutoEQSettings& settings);

// Up to three sweeps of small frequency, Q and gain changes on every band, keeping what helps.
void refineBands(std::span<const float> measurement, std::span<const float> target, std::span<const float> grid,
                 std::vector<EQBand>& bands, const AutoEQSettings& settings, const TrigGrid& trig);

}  // namespace zemb

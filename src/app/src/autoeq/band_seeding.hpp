#pragma once
// Where the next band goes and how a fresh band set looks before any search:
// broad edge shelves for the correction's tilt, the largest weighted residual,
// and flat peaking bands spread evenly in log frequency.

#include "autoeq/autoeq_settings.hpp"
#include "dsp/eq_band.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace zemb {

// Frequency-weighted mean of the values between lower and upper Hz (0 when none).
float weightedMeanOverBand(std::span<const float> values, std::span<const float> freqs, float lowerHz, float upperHz);
// Appends up to two broad shelves (105 Hz and 8 kHz) for the average tilt at both ends.
void addInitialShelves(std::vector<EQBand>& bands, std::span<const float> curve, std::span<const float> grid,
                       const AutoEQSettings& settings);
// Frequency at fraction t of the way from a to b in log frequency.
float logInterpolate(float a, float b, float t);

// Interior grid index of the largest weighted residual within the limits, or -1.
std::int32_t findLargestWeightedResidual(std::span<const float> residual, std::span<const float> grid,
                                         const AutoEQSettings& settings);
// Edge shelves followed by flat peaking bands spaced evenly in log frequency.
std::vector<EQBand> seedLogSpacedBands(std::span<const float> correction, std::span<const float> grid,
                                       const AutoEQSettings& settings);

}  // namespace zemb

#pragma once
// Last pass of a fit made within the limits: bands clamped, gains refitted to the
// correction capped at maxPreampDb, ringing repaired when asked, and all boosts
// scaled together until the equalizer's highest boost is within maxPreampDb.

#include "autoeq/autoeq_settings.hpp"
#include "dsp/eq_band.hpp"

#include <span>
#include <vector>

namespace zemb {

// Does nothing unless enforceLimits is on and there are bands and a grid; keeps every band.
void enforceFitLimits(std::span<const float> correction, std::span<const float> grid, std::vector<EQBand>& bands,
                      const AutoEQSettings& settings);
// All boosts scaled down together, by the largest of 24 bisection steps' factors that keeps the
// highest boost on the grid within maxPreampDb; a set already within it is left alone.
void scaleBoostsUnderCap(std::span<const float> grid, std::vector<EQBand>& bands, const AutoEQSettings& settings);
// Highest value of the set's response at 48 kHz on the grid, floored at 0 dB.
float peakBoostDb(std::span<const EQBand> bands, std::span<const float> grid);

}  // namespace zemb

#pragma once
// Makes a band set pass the ringing checks when the settings ask for noRing:
// widen or soften single bands, drop bands that ring alone, and scale all gains
// together until the set passes. Checks run at 95 % of the settings' tolerance.

#include "autoeq/autoeq_settings.hpp"
#include "autoeq/curve_math.hpp"
#include "dsp/eq_band.hpp"

#include <span>
#include <vector>

namespace zemb {

// Repairs the set in place, sets score to its score and returns the final verdict.
// Without noRing it only scores the set and returns true.
bool repairRinging(std::span<const float> correction, std::span<const float> grid, const TrigGrid& trig,
                   std::vector<EQBand>& bands, const AutoEQSettings& settings, bool perBand, float& score);
// Widens one band (or lowers its gain at minQ) just enough to pass the quick check alone.
void tameBandRinging(EQBand& band, std::span<const float> grid, std::span<const double> rates, double tolerance,
                     double minQ);
bool bandPassesPhaseCheck(const EQBand& band, std::span<const float> grid, std::span<const double> rates,
                          double tolerance);
// Keeps only the bands that pass the full check alone (after scaling) with at least 0.05 dB.
void dropRingingBands(std::span<const float> correction, std::span<const float> grid, const TrigGrid& trig,
                      std::vector<EQBand>& bands, const AutoEQSettings& settings);
// Scales all gains by the largest common factor (bisection) that lets the set pass.
void scaleGainsUntilRingFree(std::span<const float> correction, std::span<const float> grid, const TrigGrid& trig,
                             std::vector<EQBand>& bands, const AutoEQSettings& settings, bool withTail);

}  // namespace zemb

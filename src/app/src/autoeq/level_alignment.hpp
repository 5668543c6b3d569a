#pragma once
// The constant level difference between a measurement and its target is the
// preamp's business, not the bands': the fit removes it first, so that moving a
// measurement up or down by any amount gives the same bands.

#include "autoeq/autoeq_settings.hpp"

#include <span>
#include <vector>

namespace zemb {

// Mean of target - measurement over the fit range, weighted by frequency as the fit's error
// measures are; 0 when no finite point lies in the range. Reads the shortest of the three spans.
double levelDifferenceDb(std::span<const float> measurement, std::span<const float> target,
                         std::span<const float> grid, const AutoEQSettings& settings);
// How far below maxPreampDb the fit's level puts the largest boost asked for.
inline constexpr double kCapHeadroomDb = 0.25;

// The level at which the bands can reach every boost asked for, as an offset added to the
// measurement: that difference, and with limits enforced, raised further by however far the
// largest boost asked for (the correction levelled beyond the band limit and smoothed, inside the
// band-frequency range) would exceed maxPreampDb - kCapHeadroomDb.
double fitLevelOffsetDb(std::span<const float> measurement, std::span<const float> target,
                        std::span<const float> grid, const AutoEQSettings& settings);

// Above maxFreqHz no band may be placed, so the shape of the errors there is nobody's to chase:
// only their level, which a high shelf can give. The measurement with every point above the limit
// moved so that target - measurement there equals its weighted mean over those points (unchanged
// when no finite point lies above the limit).
std::vector<float> levelledBeyondBandLimit(std::span<const float> measurement, std::span<const float> target,
                                           std::span<const float> grid, const AutoEQSettings& settings);

}  // namespace zemb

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
// The measurement moved by that difference (same length as the measurement span).
std::vector<float> levelAlignedMeasurement(std::span<const float> measurement, std::span<const float> target,
                                           std::span<const float> grid, const AutoEQSettings& settings);

}  // namespace zemb

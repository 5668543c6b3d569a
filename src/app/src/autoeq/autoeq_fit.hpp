#pragma once
// The one entry of the fitting engine: a measurement and a target sampled on one
// grid, and the fitting settings, give the parametric bands that move the
// measurement toward the target within the limits. The fit computes no preamp.
//
// Deterministic (no random numbers; ties keep the earlier candidate) and pure:
// any number of fits may run at once on different threads. It cannot be
// interrupted; a caller that no longer wants the result discards it.

#include "autoeq/autoeq_settings.hpp"
#include "dsp/eq_band.hpp"

#include <span>
#include <vector>

namespace zemb {

// Bands sorted by ascending frequency: peaking, low shelf and high shelf only.
// Inputs of different lengths are cut to the shortest; an empty input gives no bands.
std::vector<EQBand> fitAutoEQ(std::span<const float> measurement, std::span<const float> target,
                              std::span<const float> grid, const AutoEQSettings& settings);

}  // namespace zemb

#pragma once
// Growth of a band set toward a target count: one peaking band at a time at the
// largest weighted error no band covers yet, with a gain refit after each.

#include "autoeq/autoeq_settings.hpp"
#include "autoeq/curve_math.hpp"
#include "dsp/eq_band.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace zemb {

void insertBandsAtPeaks(std::span<const float> error, std::span<const float> grid, const TrigGrid& trig,
                        std::vector<EQBand>& bands, std::int32_t targetCount, const AutoEQSettings& settings);

}  // namespace zemb

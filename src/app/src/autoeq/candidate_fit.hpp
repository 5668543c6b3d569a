#pragma once
// The main fitting road: several complete band sets built by different means
// (without and with shelves, shelf trials, optimised variants, shelf conversions),
// with early exits once one is clearly good, and the best of them chosen.

#include "autoeq/autoeq_settings.hpp"
#include "dsp/eq_band.hpp"

#include <span>
#include <vector>

namespace zemb {

std::vector<EQBand> fitWithCandidates(std::span<const float> measurement, std::span<const float> target,
                                      std::span<const float> grid, AutoEQSettings settings);

}  // namespace zemb

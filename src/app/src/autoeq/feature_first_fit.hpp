#pragma once
// Alternative road: narrow peaks and dips of the correction are fitted one band
// each, apart from the broad shape, which the candidate fit handles on a copy
// of the curve with those features bridged over.

#include "autoeq/autoeq_settings.hpp"
#include "dsp/eq_band.hpp"

#include <span>
#include <vector>

namespace zemb {

std::vector<EQBand> fitWithNarrowFeatures(std::span<const float> measurement, std::span<const float> target,
                                          std::span<const float> grid, const AutoEQSettings& settings);

}  // namespace zemb

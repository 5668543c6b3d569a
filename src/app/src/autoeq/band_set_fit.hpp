#pragma once
// One complete band set for one copy of the settings, by the road the settings
// call for: the greedy placement, a seeded refinement, or band-count growth.

#include "autoeq/autoeq_settings.hpp"
#include "dsp/eq_band.hpp"

#include <optional>
#include <span>
#include <vector>

namespace zemb {

// Whether fitBandSet starts from a seed under these settings (the greedy placement does not).
bool fitBandSetUsesSeed(const AutoEQSettings& settings);

std::vector<EQBand> fitBandSet(std::span<const float> measurement, std::span<const float> target,
                               std::span<const float> grid, AutoEQSettings settings,
                               const std::optional<std::vector<EQBand>>& seed);

}  // namespace zemb

#pragma once
// Thorough fit of one band set from a seed: fill to the band count, optimise,
// and restart from a log-spaced seed and from a fixed jitter when still poor.

#include "autoeq/autoeq_settings.hpp"
#include "dsp/eq_band.hpp"

#include <optional>
#include <span>
#include <vector>

namespace zemb {

std::vector<EQBand> fitFromSeed(std::span<const float> measurement, std::span<const float> target,
                                std::span<const float> grid, const AutoEQSettings& settings,
                                const std::optional<std::vector<EQBand>>& seed);
// Deterministic small moves of every band's frequency and Q (the same on every run).
std::vector<EQBand> jitterBands(const std::vector<EQBand>& bands, const AutoEQSettings& settings);

}  // namespace zemb

#pragma once
// Band sets that place a shelf at either end of the fitting range at several
// corner frequencies and let the optimiser fit the other bands around it.

#include "autoeq/autoeq_settings.hpp"
#include "dsp/eq_band.hpp"

#include <span>
#include <vector>

namespace zemb {

// Up to six sets per end (low end first), in the order they were tried.
std::vector<std::vector<EQBand>> makeShelfCandidates(std::span<const float> curve, std::span<const float> grid,
                                                     std::span<const EQBand> currentBands,
                                                     std::span<const EQBand> referenceBands,
                                                     const AutoEQSettings& settings, const OptimizerOptions& options);

} // namespace zemb

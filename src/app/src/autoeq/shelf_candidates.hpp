#pragma once
// Band sets that place a shelf at either end of the fitting range at several
// corner frequencies and let the optimiser fit the other bands around it.

#include "autoeq/autoeq_settings.hpp"
#include "autoeq/curve_math.hpp"
#include "dsp/eq_band.hpp"

#include <span>
#include <vector>

namespace zemb {

// One shelf to place and the other bands the optimiser fits around it.
struct ShelfTrial {
    EQBand shelf;
    std::vector<EQBand> others;
    bool fromReference = false;  // the reference set's own shelf, the others its other bands
};

// The trials of makeShelfCandidates, in its order; each is independent of the others. Those not
// fromReference depend on the current bands alone, and come in the same order without the reference.
std::vector<ShelfTrial> shelfTrials(std::span<const float> curve, std::span<const float> grid,
                                    std::span<const EQBand> currentBands, std::span<const EQBand> referenceBands,
                                    const AutoEQSettings& s);
// The set of one trial: the others optimised against the curve without the shelf, then the shelf, by frequency.
std::vector<EQBand> runShelfTrial(std::span<const float> curve, std::span<const float> grid, const TrigGrid& trig,
                                  ShelfTrial trial, const AutoEQSettings& s, const OptimizerOptions& options);

// Up to six sets per end (low end first), in the order they were tried.
std::vector<std::vector<EQBand>> makeShelfCandidates(std::span<const float> curve, std::span<const float> grid,
                                                     std::span<const EQBand> currentBands,
                                                     std::span<const EQBand> referenceBands,
                                                     const AutoEQSettings& settings, const OptimizerOptions& options);

}  // namespace zemb

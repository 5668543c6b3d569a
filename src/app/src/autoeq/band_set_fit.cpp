/*
 * Settings that call for no seed go straight to the greedy placement. Otherwise fitMode 0 pits a
 * seed set against its own refinement, and any other fitMode grows a set band by band on the peak
 * weighted error, then pits it against a greedy set of equal size. Both contests are settled by
 * selectBestBandSet.
 */
#include "autoeq/band_set_fit.hpp"

#include "autoeq/band_optimizer.hpp"
#include "autoeq/band_set_evaluation.hpp"
#include "autoeq/fit_metrics.hpp"
#include "autoeq/greedy_placement.hpp"
#include "autoeq/peak_insertion.hpp"
#include "autoeq/seeded_fit.hpp"

#include <algorithm>
#include <cmath>

namespace zemb {

// With noRing off, algorithm 0 and fitMode 0, 39 bands still go to the greedy placement and 40
// take the seeded road.
bool fitBandSetUsesSeed(const AutoEQSettings& s) {
    return s.noRing || s.algorithm == 1 || (s.fitMode == 0 && s.bands >= 40);
}

std::vector<EQBand> fitBandSet(std::span<const float> measurement, std::span<const float> target,
                               std::span<const float> grid, AutoEQSettings s,
                               const std::optional<std::vector<EQBand>>& seed) {
    if (!fitBandSetUsesSeed(s)) {
        return placeBandsGreedy(measurement, target, grid, s);
    }
    AutoEQSettings b = s;
    b.bands = clampAutoEQBandCount(s.bands);

    if (s.fitMode == 0) {
        std::vector<EQBand> seedSet = seedOrGreedyPlacement(measurement, target, grid, b, seed);
        std::vector<EQBand> refined = fitFromSeed(measurement, target, grid, b, seedSet);
        std::vector<BandSet> candidates;
        // The unrefined seed stays a candidate, so a refinement that turns out worse can be turned
        // down.
        candidates.push_back(std::move(seedSet));
        candidates.push_back(std::move(refined));
        return selectBestBandSet(measurement, target, grid, b, candidates, false);
    }

    // Growth of the band count while every added band still pays for itself.
    const std::int32_t maxCount = clampAutoEQBandCount(s.bandBudget);
    std::int32_t count = std::min(b.bands, maxCount);
    const std::size_t n = std::min({measurement.size(), target.size(), grid.size()});
    if (n == 0) {
        return {};
    }
    const auto g = grid.first(n);
    std::vector<float> correction = subtractCurves(measurement.first(n), target.first(n));
    const TrigGrid trig = makeTrigGrid(g, 48000.0);
    AutoEQSettings h = b;
    h.bands = count;
    // Growth starts from a fit of its own; the caller's seed is not used on this road.
    std::vector<EQBand> current = fitFromSeed(measurement, target, grid, h, std::nullopt);
    float currentError = peakWeightedErrorDb(correction, g, n, trig, current, b);
    std::vector<EQBand> best = current;
    float bestError = currentError;

    for (++count; count <= maxCount; ++count) {
        std::vector<EQBand> trial = current;
        insertBandsAtPeaks(correction, g, trig, trial, count, h);
        // Fewer bands than count means no place was found for another, so a further round would
        // gain nothing.
        if (static_cast<std::int64_t>(trial.size()) < count) {
            break;
        }
        OptimizerOptions o = makeOptimizerOptions(h);
        o.outerIterations = 4;
        o.relocations = 1;
        std::vector<EQBand> optimised = optimizeBands(correction, g, trig, std::move(trial), h, o).bands;
        const float error = peakWeightedErrorDb(correction, g, n, trig, optimised, b);
        // Any drop in error updates best, but growth goes on only after a drop of
        // minImprovementDb. With that at 0.1, going from 1.00 to 0.95 keeps the new set and ends
        // the loop.
        if (!optimised.empty() && error < bestError) {
            best = optimised;
            bestError = error;
        }
        if (currentError - error >= s.minImprovementDb) {
            current = std::move(optimised);
            currentError = error;
        } else {
            break;
        }
    }
    AutoEQSettings greedy = b;
    // Matching the grown set's size makes the choice one of placement, not of band count; the
    // floor of 1 covers an empty best.
    greedy.bands = std::max<std::int32_t>(static_cast<std::int32_t>(best.size()), 1);
    greedy.algorithm = 0;
    std::vector<BandSet> candidates;
    candidates.push_back(placeBandsGreedy(measurement, target, grid, greedy));
    candidates.push_back(std::move(best));
    return selectBestBandSet(measurement, target, grid, b, candidates, false);
}

}  // namespace zemb

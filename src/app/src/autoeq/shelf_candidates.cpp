#include "autoeq/shelf_candidates.hpp"

#include "autoeq/band_limits.hpp"
#include "autoeq/band_optimizer.hpp"
#include "autoeq/band_set_evaluation.hpp"
#include "autoeq/fit_workers.hpp"
#include "autoeq/shelf_bounds.hpp"
#include "autoeq/shelf_q.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace zemb {

namespace {
constexpr std::array<float, 5> kCornerFactors = {0.35f, 0.6f, 0.85f, 0.95f, 1.0f};
}  // namespace

std::vector<ShelfTrial> shelfTrials(std::span<const float> curve, std::span<const float> grid,
                                    std::span<const EQBand> currentBands, std::span<const EQBand> referenceBands,
                                    const AutoEQSettings& s) {
    std::vector<ShelfTrial> trials;
    const std::size_t n = std::min(curve.size(), grid.size());
    const ShelfBounds bounds = computeShelfBounds(curve.first(n), grid.first(n), s, currentBands, true);
    for (const bool low : {true, false}) {
        const ShelfSideBound& side = low ? bounds.low : bounds.high;
        const float bound = side.maxCutDb + side.maxBoostDb;
        if (!side.present || !(std::fabs(bound) >= 0.18f)) {
            continue;
        }
        const EQFilterType type = low ? EQFilterType::LowShelf : EQFilterType::HighShelf;
        for (float h : kCornerFactors) {
            EQBand shelf;
            shelf.type = type;
            shelf.freqHz = low ? s.minFreqHz / h : s.maxFreqHz * h;
            shelf.gainDb = limitBandGain(bound, shelf.freqHz, s);
            shelf.q = kShelfQ;
            shelf.enabled = true;
            limitBand(shelf, s);
            std::vector<EQBand> others(currentBands.begin(), currentBands.end());
            if (!others.empty() && static_cast<std::int64_t>(others.size()) >= s.bands) {
                // Make room: the weakest band gives way to the shelf.
                auto weakest = std::min_element(others.begin(), others.end(), [](const EQBand& a, const EQBand& b) {
                    return std::fabs(a.gainDb) < std::fabs(b.gainDb);
                });
                others.erase(weakest);
            }
            trials.push_back({shelf, std::move(others), false});
        }
        std::vector<EQBand> rest(referenceBands.begin(), referenceBands.end());
        const auto reused = std::find_if(rest.begin(), rest.end(), [type](const EQBand& b) { return b.type == type; });
        if (reused != rest.end()) {
            EQBand shelf = *reused;
            rest.erase(reused);
            shelf.gainDb = limitBandGain(bound, shelf.freqHz, s);
            shelf.q = kShelfQ;
            trials.push_back({shelf, std::move(rest), true});
        }
    }
    return trials;
}

std::vector<EQBand> runShelfTrial(std::span<const float> curve, std::span<const float> grid, const TrigGrid& trig,
                                  ShelfTrial trial, const AutoEQSettings& s, const OptimizerOptions& options) {
    const std::size_t n = std::min(curve.size(), grid.size());
    const EQBand single[1] = {trial.shelf};
    const auto response = bandSetResponse(trig, single);
    std::vector<float> remainder(n);
    for (std::size_t i = 0; i < n; ++i) {
        remainder[i] = curve[i] - response[i];
    }
    std::vector<EQBand> set = optimizeBands(remainder, grid.first(n), trig, std::move(trial.others), s, options).bands;
    set.push_back(trial.shelf);
    std::sort(set.begin(), set.end(), [](const EQBand& a, const EQBand& b) { return a.freqHz < b.freqHz; });
    return set;
}

std::vector<std::vector<EQBand>> makeShelfCandidates(std::span<const float> curve, std::span<const float> grid,
                                                     std::span<const EQBand> currentBands,
                                                     std::span<const EQBand> referenceBands, const AutoEQSettings& s,
                                                     const OptimizerOptions& options) {
    const std::size_t n = std::min(curve.size(), grid.size());
    const auto c = curve.first(n);
    const auto g = grid.first(n);
    std::vector<ShelfTrial> trials = shelfTrials(c, g, currentBands, referenceBands, s);
    const TrigGrid trig = makeTrigGrid(g, 48000.0);
    std::vector<std::vector<EQBand>> candidates(trials.size());
    runFitTasks(trials.size(), [&](std::size_t i, bool onCaller) {
        if (onCaller) {
            candidates[i] = runShelfTrial(c, g, trig, std::move(trials[i]), s, options);
        } else {
            const TrigGrid own = trig;  // shares the angles, keeps a store of its own
            candidates[i] = runShelfTrial(c, g, own, std::move(trials[i]), s, options);
        }
    });
    return candidates;
}

}  // namespace zemb

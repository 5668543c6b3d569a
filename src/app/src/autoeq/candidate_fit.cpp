#include "autoeq/candidate_fit.hpp"

#include "autoeq/band_limits.hpp"
#include "autoeq/band_optimizer.hpp"
#include "autoeq/band_set_evaluation.hpp"
#include "autoeq/band_set_fit.hpp"
#include "autoeq/band_set_tidy.hpp"
#include "autoeq/fit_metrics.hpp"
#include "autoeq/final_limits.hpp"
#include "autoeq/fit_workers.hpp"
#include "autoeq/shelf_candidates.hpp"
#include "autoeq/shelf_q.hpp"

#include <algorithm>
#include <optional>

namespace zemb {

namespace {

bool holdsShelf(const std::vector<EQBand>& bands) {
    return std::any_of(bands.begin(), bands.end(), [](const EQBand& b) {
        return b.type == EQFilterType::LowShelf || b.type == EQFilterType::HighShelf;
    });
}
}  // namespace

std::vector<EQBand> fitWithCandidates(std::span<const float> measurement, std::span<const float> target,
                                      std::span<const float> grid, AutoEQSettings s) {
    if (!s.allowShelves) {
        return fitBandSet(measurement, target, grid, s, std::nullopt);
    }
    AutoEQSettings s0 = s;
    s0.allowShelves = false;
    std::vector<EQBand> cand0;
    std::vector<EQBand> cand1;
    if (s.bands >= 6 && fitBandSetUsesSeed(s)) {
        // The shelved fit starts from the shelf-free one.
        cand0 = fitBandSet(measurement, target, grid, s0, std::nullopt);
        cand1 = fitBandSet(measurement, target, grid, s, cand0);
    } else {
        runFitTasks(2, [&](std::size_t i, bool) {
            (i == 0 ? cand0 : cand1) = fitBandSet(measurement, target, grid, i == 0 ? s0 : s, std::nullopt);
        });
    }

    const std::size_t n = std::min({measurement.size(), target.size(), grid.size()});
    const auto g = grid.first(n);
    // Sets are chosen as the final pass will leave them: with the boosts within the cap, so that
    // a set that wins only by boosting beyond it is not chosen and then cut down.
    const std::vector<float> correctionForCap = subtractCurves(measurement.first(n), target.first(n));
    auto withinCap = [&](std::vector<EQBand> set) {
        enforceFitLimits(correctionForCap, g, set, s);
        tidyBandSet(correctionForCap, g, set, s, TidyPass::Candidate);
        return set;
    };
    std::vector<BandSet> list(2);
    const AutoEQSettings range = fitRangeSettings(s, g, cand1);
    const bool armed = s.algorithm == 0 && s.bands <= 39 && !s.noRing;
    // The choices below evaluate the same sets again and again.
    FitMetricsMemo memo;
    const float reference = memo.evaluate(measurement, target, grid, cand0, range).score;
    auto clearlyGood = [&](const std::vector<EQBand>& best) {
        const float m = memo.evaluate(measurement, target, grid, best, range).score;
        return m <= 0.12f || m < 0.7f * reference;
    };
    auto chooseFromCopy = [&] {
        std::vector<BandSet> copy = list;
        return selectBestBandSet(measurement, target, grid, s, copy, true, &memo);
    };

    std::vector<float> correction = subtractCurves(measurement.first(n), target.first(n));
    OptimizerOptions options = makeOptimizerOptions(s);
    options.relocations = 1;

    // The optimiser runs on the shelf-free and the shelved sets and on the two shelf conversions
    // (the outermost peaking band of the shelf-free fit becomes a shelf), in the order they join the list.
    std::vector<ShelfTrial> trials;
    if (n > 0 && s.bands > 0 && !cand0.empty() && !s.noRing) {
        trials = shelfTrials(correction, g, cand0, cand1, s);
    }
    std::vector<std::vector<EQBand>> starts;
    const bool optimise = n > 0 && s.fitMode == 0 && !s.noRing;
    if (optimise) {
        starts.push_back(cand0);
        if (s.algorithm == 0 && s.bands <= 39 && holdsShelf(cand1)) {
            starts.push_back(cand1);
        }
        if (!cand0.empty()) {
            std::vector<EQBand> lowCopy = cand0;
            EQBand& first = lowCopy.front();
            if (first.type == EQFilterType::Peaking && first.freqHz <= 1000.0f) {
                first.type = EQFilterType::LowShelf;
                first.freqHz = first.freqHz / std::max(first.q, 0.2f);
                first.q = kShelfQ;
                limitBand(first, s);
                starts.push_back(std::move(lowCopy));
            }
            std::vector<EQBand> highCopy = cand0;
            EQBand& last = highCopy.back();
            if (last.type == EQFilterType::Peaking && last.freqHz >= 1000.0f) {
                last.type = EQFilterType::HighShelf;
                last.q = kShelfQ;
                limitBand(last, s);
                starts.push_back(std::move(highCopy));
            }
        }
    }

    // Every run is independent of the others, and the same results are read in the same order
    // however they run. The shelf trials run first (together on helper threads, with the two
    // fitted sets brought within the cap beside them): most fits take the first early exit after
    // them. Then the optimiser runs: with helper threads all together,
    // as the second exit is seldom taken; alone, one at a time, so that none an exit makes
    // needless is started.
    const TrigGrid trig = makeTrigGrid(g, 48000.0);
    std::vector<std::vector<EQBand>> shelfSets(trials.size());
    std::vector<std::vector<EQBand>> optimised(starts.size());
    auto runAll = [&](std::size_t firstTrial, std::size_t trialCount, std::size_t firstStart, std::size_t startCount,
                      std::size_t capped) {
        runFitTasks(trialCount + startCount + capped, [&](std::size_t i, bool onCaller) {
            if (i >= trialCount + startCount) {
                const std::size_t k = i - trialCount - startCount;
                list[k] = withinCap(k == 0 ? cand0 : cand1);
                return;
            }
            // A helper's copy shares the angles and keeps a store of its own.
            std::optional<TrigGrid> own;
            if (!onCaller) {
                own = trig;
            }
            const TrigGrid& t = onCaller ? trig : *own;
            if (i < trialCount) {
                shelfSets[firstTrial + i] =
                    withinCap(runShelfTrial(correction, g, t, std::move(trials[firstTrial + i]), s, options));
            } else {
                const std::size_t k = firstStart + i - trialCount;
                optimised[k] = withinCap(optimizeBands(correction, g, t, std::move(starts[k]), s, options).bands);
            }
        });
    };
    const bool together = fitWorkerThreads() > 1;
    runAll(0, trials.size(), 0, 0, list.size());
    for (auto& set : shelfSets) {
        list.push_back(std::move(set));
    }
    {
        std::vector<EQBand> best = chooseFromCopy();
        if (armed && clearlyGood(best)) {
            return best;
        }
    }
    if (optimise) {
        runAll(0, 0, 0, together ? starts.size() : 1, 0);
        list.push_back(std::move(optimised[0]));
        {
            std::vector<EQBand> best = chooseFromCopy();
            if (armed && clearlyGood(best)) {
                return best;
            }
        }
        if (!together) {
            runAll(0, 0, 1, starts.size() - 1, 0);
        }
        for (std::size_t k = 1; k < optimised.size(); ++k) {
            list.push_back(std::move(optimised[k]));
        }
    }
    return selectBestBandSet(measurement, target, grid, s, list, true, &memo);
}

}  // namespace zemb

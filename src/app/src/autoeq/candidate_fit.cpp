#include "autoeq/candidate_fit.hpp"

#include "autoeq/band_limits.hpp"
#include "autoeq/band_optimizer.hpp"
#include "autoeq/band_set_evaluation.hpp"
#include "autoeq/band_set_fit.hpp"
#include "autoeq/fit_metrics.hpp"
#include "autoeq/fit_workers.hpp"
#include "autoeq/shelf_candidates.hpp"
#include "autoeq/shelf_q.hpp"

#include <algorithm>
#include <atomic>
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
    const std::size_t n = std::min({measurement.size(), target.size(), grid.size()});
    const auto g = grid.first(n);
    const std::vector<float> correction = subtractCurves(measurement.first(n), target.first(n));
    OptimizerOptions options = makeOptimizerOptions(s);
    options.relocations = 1;
    const TrigGrid trig = makeTrigGrid(g, 48000.0);

    // The two starting fits, shelf-free and shelved, and the shelf
    // trials (the optimiser fits the other bands around a shelf at either end). The trials at
    // fixed corners depend on the shelf-free fit alone and start as soon as it ends, beside the
    // shelved fit; those that take the shelved fit's own shelf start once both fits have ended.
    // Every result has its own slot, read in the same order however the work ran.
    std::vector<EQBand> cand0;
    std::vector<EQBand> cand1;
    std::vector<BandSet> list(2);
    std::vector<ShelfTrial> cornerTrials;
    std::vector<std::vector<EQBand>> cornerSets;
    std::vector<ShelfTrial> allTrials;
    std::vector<std::vector<EQBand>> referenceSets;
    const bool seeded = s.bands >= 6 && fitBandSetUsesSeed(s);
    if (seeded) {
        // The shelved fit starts from the shelf-free one.
        cand0 = fitBandSet(measurement, target, grid, s0, std::nullopt);
        cand1 = fitBandSet(measurement, target, grid, s, cand0);
    }
    auto trialsWanted = [&] { return n > 0 && s.bands > 0 && !cand0.empty() && !s.noRing; };
    std::atomic<int> fitsEnded{0};
    runFitTasks(2, [&](std::size_t stage, bool) {
        if (!seeded) {
            (stage == 0 ? cand0 : cand1) = fitBandSet(measurement, target, grid, stage == 0 ? s0 : s, std::nullopt);
        }
        // The trial sets this stage runs: the corner trials after the shelf-free fit, and the
        // reference trials in whichever stage sees both fits ended.
        std::vector<std::size_t> reference;
        if (fitsEnded.fetch_add(1, std::memory_order_acq_rel) == 1 && trialsWanted()) {
            allTrials = shelfTrials(correction, g, cand0, cand1, s);
            for (std::size_t t = 0; t < allTrials.size(); ++t) {
                if (allTrials[t].fromReference) {
                    reference.push_back(t);
                }
            }
            referenceSets.resize(reference.size());
        }
        const bool corners = stage == 0 && trialsWanted();
        if (corners) {
            cornerTrials = shelfTrials(correction, g, cand0, {}, s);
            cornerSets.resize(cornerTrials.size());
        }
        const std::size_t cornerCount = corners ? cornerTrials.size() : 0;
        const TrigGrid own = trig;  // a store of this thread's own
        // The trials first; the starting fit takes its place in the list last.
        const std::size_t trialCount = cornerCount + reference.size();
        runFitTasks(trialCount + 1, [&](std::size_t i, bool onCaller) {
            if (i == trialCount) {
                list[stage] = stage == 0 ? cand0 : cand1;
                return;
            }
            std::optional<TrigGrid> helperOwn;
            if (!onCaller) {
                helperOwn = own;
            }
            const TrigGrid& t = onCaller ? own : *helperOwn;
            if (i < cornerCount) {
                cornerSets[i] = runShelfTrial(correction, g, t, cornerTrials[i], s, options);
            } else {
                const std::size_t r = i - cornerCount;
                referenceSets[r] = runShelfTrial(correction, g, t, allTrials[reference[r]], s, options);
            }
        });
    });
    // The trials in their own order: corner and reference trials as shelfTrials lists them.
    {
        std::size_t corner = 0;
        std::size_t ref = 0;
        for (const ShelfTrial& trial : allTrials) {
            list.push_back(trial.fromReference ? std::move(referenceSets[ref++]) : std::move(cornerSets[corner++]));
        }
    }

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
    {
        std::vector<EQBand> best = chooseFromCopy();
        if (armed && clearlyGood(best)) {
            return best;
        }
    }

    // The optimiser runs on the shelf-free and the shelved sets and on the two shelf conversions
    // (the outermost peaking band of the shelf-free fit becomes a shelf), in the order they join the list.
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
    // however they run: with helper threads all together, as the second exit is seldom taken;
    // alone, one at a time, so that none an exit makes needless is started.
    std::vector<std::vector<EQBand>> optimised(starts.size());
    auto runStarts = [&](std::size_t first, std::size_t count) {
        runFitTasks(count, [&](std::size_t i, bool onCaller) {
            // A helper's copy shares the angles and keeps a store of its own.
            std::optional<TrigGrid> own;
            if (!onCaller) {
                own = trig;
            }
            const TrigGrid& t = onCaller ? trig : *own;
            const std::size_t k = first + i;
            optimised[k] = optimizeBands(correction, g, t, std::move(starts[k]), s, options).bands;
        });
    };
    const bool together = fitWorkerThreads() > 1;
    if (optimise) {
        runStarts(0, together ? starts.size() : 1);
        list.push_back(std::move(optimised[0]));
        {
            std::vector<EQBand> best = chooseFromCopy();
            if (armed && clearlyGood(best)) {
                return best;
            }
        }
        if (!together) {
            runStarts(1, starts.size() - 1);
        }
        for (std::size_t k = 1; k < optimised.size(); ++k) {
            list.push_back(std::move(optimised[k]));
        }
    }
    return selectBestBandSet(measurement, target, grid, s, list, true, &memo);
}

}  // namespace zemb

#include "autoeq/candidate_fit.hpp"

#include "autoeq/band_limits.hpp"
#include "autoeq/band_optimizer.hpp"
#include "autoeq/band_set_evaluation.hpp"
#include "autoeq/band_set_fit.hpp"
#include "autoeq/fit_metrics.hpp"
#include "autoeq/shelf_candidates.hpp"

#include <algorithm>
#include <optional>

namespace zemb {

namespace {
constexpr float kShelfQ = 0.70710677f;

bool holdsShelf(const std::vector<EQBand>& bands) {
    return std::any_of(bands.begin(), bands.end(), [](const EQBand& b) {
        return b.type == EQFilterType::LowShelf || b.type == EQFilterType::HighShelf;
    });
}
} // namespace

std::vector<EQBand> fitWithCandidates(std::span<const float> measurement, std::span<const float> target,
                                      std::span<const float> grid, AutoEQSettings s) {
    if (!s.allowShelves) {
        return fitBandSet(measurement, target, grid, s, std::nullopt);
    }
    AutoEQSettings s0 = s;
    s0.allowShelves = false;
    std::vector<EQBand> cand0 = fitBandSet(measurement, target, grid, s0, std::nullopt);
    std::vector<EQBand> cand1 =
        fitBandSet(measurement, target, grid, s, s.bands >= 6 ? std::optional(cand0) : std::nullopt);

    std::vector<BandSet> list;
    list.push_back(cand0);
    list.push_back(cand1);

    const std::size_t n = std::min({measurement.size(), target.size(), grid.size()});
    const auto g = grid.first(n);
    const AutoEQSettings range = fitRangeSettings(s, g, cand1);
    const bool armed = s.algorithm == 0 && s.bands <= 39 && !s.noRing;
    const float reference = evaluateFit(measurement, target, grid, cand0, range).score;
    auto clearlyGood = [&](const std::vector<EQBand>& best) {
        const float m = evaluateFit(measurement, target, grid, best, range).score;
        return m <= 0.12f || m < 0.7f * reference;
    };
    auto chooseFromCopy = [&] {
        std::vector<BandSet> copy = list;
        return selectBestBandSet(measurement, target, grid, s, copy, true);
    };

    std::vector<float> correction = subtractCurves(measurement.first(n), target.first(n));
    OptimizerOptions options = makeOptimizerOptions(s);
    options.relocations = 1;

    if (n > 0 && s.bands > 0 && !cand0.empty() && !s.noRing) {
        for (auto& set : makeShelfCandidates(correction, g, cand0, cand1, s, options)) {
            list.push_back(std::move(set));
        }
    }
    {
        std::vector<EQBand> best = chooseFromCopy();
        if (armed && clearlyGood(best)) {
            return best;
        }
    }
    if (n > 0 && s.fitMode == 0 && !s.noRing) {
        const TrigGrid trig = makeTrigGrid(g, 48000.0);
        list.push_back(optimizeBands(correction, g, trig, cand0, s, options).bands);
        {
            std::vector<EQBand> best = chooseFromCopy();
            if (armed && clearlyGood(best)) {
                return best;
            }
        }
        if (s.algorithm == 0 && s.bands <= 39 && holdsShelf(cand1)) {
            list.push_back(optimizeBands(correction, g, trig, cand1, s, options).bands);
        }
        // Shelf conversions: the outermost peaking band of the shelf-free fit becomes a shelf.
        if (!cand0.empty()) {
            std::vector<EQBand> lowCopy = cand0;
            EQBand& first = lowCopy.front();
            if (first.type == EQFilterType::Peaking && first.freqHz <= 1000.0f) {
                first.type = EQFilterType::LowShelf;
                first.freqHz = first.freqHz / std::max(first.q, 0.2f);
                first.q = kShelfQ;
                limitBand(first, s);
                list.push_back(optimizeBands(correction, g, trig, std::move(lowCopy), s, options).bands);
            }
            std::vector<EQBand> highCopy = cand0;
            EQBand& last = highCopy.back();
            if (last.type == EQFilterType::Peaking && last.freqHz >= 1000.0f) {
                last.type = EQFilterType::HighShelf;
                last.q = kShelfQ;
                limitBand(last, s);
                list.push_back(optimizeBands(correction, g, trig, std::move(highCopy), s, options).bands);
            }
        }
    }
    return selectBestBandSet(measurement, target, grid, s, list, true);
}

} // namespace zemb

#include "autoeq/shelf_candidates.hpp"

#include "autoeq/band_limits.hpp"
#include "autoeq/band_optimizer.hpp"
#include "autoeq/band_set_evaluation.hpp"
#include "autoeq/shelf_bounds.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace zemb {

namespace {
constexpr float kShelfQ = 0.70710677f;
constexpr std::array<float, 5> kCornerFactors = {0.35f, 0.6f, 0.85f, 0.95f, 1.0f};
} // namespace

std::vector<std::vector<EQBand>> makeShelfCandidates(std::span<const float> curve, std::span<const float> grid,
                                                     std::span<const EQBand> currentBands,
                                                     std::span<const EQBand> referenceBands,
                                                     const AutoEQSettings& s, const OptimizerOptions& options) {
    std::vector<std::vector<EQBand>> candidates;
    const std::size_t n = std::min(curve.size(), grid.size());
    const auto c = curve.first(n);
    const auto g = grid.first(n);
    const ShelfBounds bounds = computeShelfBounds(c, g, s, currentBands, true);
    const TrigGrid trig = makeTrigGrid(g, 48000.0);

    auto tryShelf = [&](const EQBand& shelf, std::vector<EQBand> others) {
        const EQBand single[1] = {shelf};
        const auto response = bandSetResponse(trig, single);
        std::vector<float> remainder(n);
        for (std::size_t i = 0; i < n; ++i) {
            remainder[i] = c[i] - response[i];
        }
        std::vector<EQBand> set = optimizeBands(remainder, g, trig, std::move(others), s, options).bands;
        set.push_back(shelf);
        std::sort(set.begin(), set.end(), [](const EQBand& a, const EQBand& b) { return a.freqHz < b.freqHz; });
        candidates.push_back(std::move(set));
    };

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
            tryShelf(shelf, std::move(others));
        }
        std::vector<EQBand> rest(referenceBands.begin(), referenceBands.end());
        const auto reused = std::find_if(rest.begin(), rest.end(), [type](const EQBand& b) { return b.type == type; });
        if (reused != rest.end()) {
            EQBand shelf = *reused;
            rest.erase(reused);
            shelf.gainDb = limitBandGain(bound, shelf.freqHz, s);
            shelf.q = kShelfQ;
            tryShelf(shelf, std::move(rest));
        }
    }
    return candidates;
}

} // namespace zemb

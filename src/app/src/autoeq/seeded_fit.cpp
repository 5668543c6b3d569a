#include "autoeq/seeded_fit.hpp"

#include "autoeq/band_limits.hpp"
#include "autoeq/band_optimizer.hpp"
#include "autoeq/band_seeding.hpp"
#include "autoeq/greedy_placement.hpp"
#include "autoeq/peak_insertion.hpp"

#include <algorithm>
#include <cmath>

namespace zemb {

namespace {
double fraction(double x) { return x - std::floor(x); }

bool holdsShelfBand(const std::vector<EQBand>& bands) {
    return std::any_of(bands.begin(), bands.end(), [](const EQBand& b) {
        return b.type == EQFilterType::LowShelf || b.type == EQFilterType::HighShelf;
    });
}
}  // namespace

std::vector<EQBand> jitterBands(const std::vector<EQBand>& bands, const AutoEQSettings& settings) {
    std::vector<EQBand> out = bands;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double k = static_cast<double>(i + 1);
        // Golden-ratio sequences spread the moves evenly without random numbers.
        const double freqFactor = std::exp((fraction(k * 0.6180339887498949) * 2.0 - 1.0) * 0.05);
        const double qFactor = std::exp((fraction(k * 0.7548776662466927) * 2.0 - 1.0) * 0.15);
        out[i].freqHz = static_cast<float>(static_cast<double>(out[i].freqHz) * freqFactor);
        out[i].q = static_cast<float>(static_cast<double>(out[i].q) * qFactor);
        limitBand(out[i], settings);
    }
    return out;
}

std::vector<EQBand> fitFromSeed(std::span<const float> measurement, std::span<const float> target,
                                std::span<const float> grid, const AutoEQSettings& settings,
                                const std::optional<std::vector<EQBand>>& seed) {
    const std::size_t n = std::min({measurement.size(), target.size(), grid.size()});
    if (n == 0 || settings.bands <= 0) {
        return {};
    }
    const auto g = grid.first(n);
    std::vector<float> error = subtractCurves(measurement.first(n), target.first(n));
    const TrigGrid trig = makeTrigGrid(g, 48000.0);
    const OptimizerOptions options = makeOptimizerOptions(settings);

    std::vector<EQBand> start = seedOrGreedyPlacement(measurement, target, grid, settings, seed);
    if (static_cast<std::int64_t>(start.size()) > settings.bands) {
        start.resize(static_cast<std::size_t>(settings.bands));
    }
    insertBandsAtPeaks(error, g, trig, start, settings.bands, settings);
    OptimizedBands best = optimizeBands(error, g, trig, std::move(start), settings, options);

    if (best.score > 0.12f && settings.bands >= 6 && settings.allowShelves) {
        OptimizedBands r2 = optimizeBands(error, g, trig, seedLogSpacedBands(error, g, settings), settings, options);
        if (r2.score < best.score) {
            best = std::move(r2);
        }
    }
    const bool shelfRetry = settings.bands >= 24 && best.score > 0.02f && holdsShelfBand(best.bands);
    if ((best.score > 0.12f || shelfRetry) && !best.bands.empty()) {
        OptimizerOptions o2 = options;
        if (shelfRetry && best.score <= 0.12f) {
            o2.outerIterations = 8;
            o2.relocations = 0;
        }
        OptimizedBands r3 = optimizeBands(error, g, trig, jitterBands(best.bands, settings), settings, o2);
        if (r3.score < best.score) {
            best = std::move(r3);
        }
    }
    return std::move(best.bands);
}

}  // namespace zemb

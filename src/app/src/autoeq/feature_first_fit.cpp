#include "autoeq/feature_first_fit.hpp"

#include "autoeq/band_limits.hpp"
#include "autoeq/band_optimizer.hpp"
#include "autoeq/band_set_evaluation.hpp"
#include "autoeq/candidate_fit.hpp"
#include "autoeq/narrow_features.hpp"

#include <algorithm>

namespace zemb {

std::vector<EQBand> fitWithNarrowFeatures(std::span<const float> measurement, std::span<const float> target,
                                          std::span<const float> grid, const AutoEQSettings& settings) {
    const std::size_t n = std::min({measurement.size(), target.size(), grid.size()});
    const auto g = grid.first(n);
    std::vector<float> correction = subtractCurves(measurement.first(n), target.first(n));
    const std::vector<float> smoothed = smoothCorrection(correction, g, settings.smoothing);
    const std::vector<float> zero(n, 0.0f);
    const NarrowFeatureScan scan = findNarrowFeatures(smoothed, g, settings);

    AutoEQSettings working = settings;
    working.alternateFit = false;
    if (scan.features.empty()) {
        return fitWithCandidates(zero, smoothed, g, working);
    }
    working.bands = scan.remainingBands;
    if (settings.fitMode == 1) {
        working.bandBudget =
            std::max(scan.remainingBands, settings.bandBudget - static_cast<std::int32_t>(scan.features.size()));
    }
    std::vector<EQBand> bands = fitWithCandidates(zero, scan.bridgedCurve, g, working);

    const TrigGrid trig = makeTrigGrid(g, 48000.0);
    AutoEQSettings single = settings;
    single.bands = 1;
    single.allowShelves = false;
    single.alternateFit = false;
    OptimizerOptions options;
    options.outerIterations = settings.outerIters;
    options.irlsIterations = settings.irlsIters;
    options.peakWeighting = settings.objective != 1;
    options.noRing = settings.noRing;
    options.ringThreshold = settings.ringThreshold;
    options.relocations = 0;
    options.minImprovement = 0.0001f;
    options.minShapeGainDb = 0.1f;
    for (const NarrowFeature& feature : scan.features) {
        std::vector<float> featureCurve(n, 0.0f);
        for (auto t = feature.leftIndex; t <= feature.rightIndex; ++t) {
            featureCurve[t] = smoothed[t] - scan.bridgedCurve[t];
        }
        const auto centre = static_cast<std::size_t>(feature.centreIndex);
        EQBand seed{EQFilterType::Peaking, g[centre], limitBandGain(featureCurve[centre], g[centre], settings),
                    estimatePeakQ(featureCurve, g, centre), true};
        for (const EQBand& b : optimizeBands(featureCurve, g, trig, {seed}, single, options).bands) {
            bands.push_back(b);
        }
    }
    if (settings.noRing && !evaluateBandSet(smoothed, g, trig, bands, settings, true).ringingOk) {
        working.bands = settings.bands;
        working.bandBudget = settings.bandBudget;
        return fitWithCandidates(zero, smoothed, g, working);
    }
    std::sort(bands.begin(), bands.end(), [](const EQBand& a, const EQBand& b) { return a.freqHz < b.freqHz; });
    return bands;
}

}  // namespace zemb

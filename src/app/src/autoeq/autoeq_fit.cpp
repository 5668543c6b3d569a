#include "autoeq/autoeq_fit.hpp"

#include "autoeq/band_conflicts.hpp"
#include "autoeq/band_limits.hpp"
#include "autoeq/band_set_evaluation.hpp"
#include "autoeq/band_set_tidy.hpp"
#include "autoeq/candidate_fit.hpp"
#include "autoeq/curve_math.hpp"
#include "autoeq/feature_first_fit.hpp"
#include "autoeq/final_limits.hpp"
#include "autoeq/level_alignment.hpp"
#include "autoeq/ring_analysis_cache.hpp"

#include <algorithm>

namespace zemb {

namespace {

constexpr double kBothLevelsUpToDb = 3.0;
// The level-free score that the fit at the mean level was left with, per dB of boost beyond the
// cap, was at least 0.268 on every fixture whose boost went beyond it (0.297 on one half of them,
// 0.268 on the other): where the fit at the lower level already scores below this much, the fit at
// the mean level has never been seen to beat it, and it is not made.
constexpr double kMeanLevelScorePerDbBeyondCap = 0.26;

struct LevelFit {
    std::vector<float> aligned;   // the measurement moved to the level, levelled beyond the band limit
    std::vector<float> smoothed;  // the correction it fits
    std::vector<EQBand> bands;
};

// The curves of a fit with the measurement moved by offsetDb, its bands not yet fitted.
LevelFit atLevel(std::span<const float> measurement, std::span<const float> target, std::span<const float> g,
                 const AutoEQSettings& s, double offsetDb) {
    const std::size_t n = g.size();
    std::vector<float> moved(n);
    for (std::size_t i = 0; i < n; ++i) {
        moved[i] = static_cast<float>(static_cast<double>(measurement[i]) + offsetDb);
    }
    // Errors above the band-frequency limit would pull bands onto the limit to shape them; only
    // their level is fitted (by a high shelf, or the bands' reach beyond the limit).
    LevelFit fit;
    fit.aligned = levelledBeyondBandLimit(moved, target, g, s);
    fit.smoothed = smoothCorrection(subtractCurves(fit.aligned, target), g, s.smoothing);
    return fit;
}

// The bands of the whole fit at that level.
void fitBands(LevelFit& fit, std::span<const float> target, std::span<const float> g, const AutoEQSettings& s) {
    const std::size_t n = g.size();
    const std::vector<float>& aligned = fit.aligned;
    if (s.alternateFit) {
        fit.bands = fitWithNarrowFeatures(aligned, target, g, s);
    } else {
        // Handing the candidate fit target - smoothed correction makes every pass fit the smoothed correction.
        std::vector<float> smoothedMeasurement(n);
        for (std::size_t i = 0; i < n; ++i) {
            smoothedMeasurement[i] = target[i] - fit.smoothed[i];
        }
        fit.bands = fitWithCandidates(smoothedMeasurement, target, g, s);
    }
    enforceFitLimits(fit.smoothed, g, fit.bands, s);
    // The final pass repairs ringing last; what follows adds and refits bands without that repair.
    if (s.noRing) {
        return;
    }
    tidyBandSet(fit.smoothed, g, fit.bands, s);
    // Bands at the range's edges and pairs working against each other keep their slots only where
    // they lower the error; a slot still free after them is offered once more.
    settleConflictingBands(fit.smoothed, g, fit.bands, s);
    if (static_cast<std::int32_t>(fit.bands.size()) < clampAutoEQBandCount(s.bands)) {
        tidyBandSet(fit.smoothed, g, fit.bands, s);
    }
}

// Score of the bands against the correction with the weighted mean of what they leave removed.
float levelFreeScore(std::span<const float> correction, std::span<const float> g, const std::vector<EQBand>& bands,
                     const AutoEQSettings& s) {
    const std::vector<float> response = bandsResponseDb(bands, g, 48000.0);
    const AutoEQSettings range = fitRangeSettings(s, g, bands);
    std::vector<float> residual(g.size());
    double sum = 0.0;
    double weights = 0.0;
    for (std::size_t i = 0; i < g.size(); ++i) {
        residual[i] = correction[i] - response[i];
        if (g[i] >= range.minFreqHz && g[i] <= range.maxFreqHz) {
            sum += frequencyWeight(g[i]) * residual[i];
            weights += frequencyWeight(g[i]);
        }
    }
    const auto level = static_cast<float>(weights > 0.0 ? sum / weights : 0.0);
    for (float& v : residual) {
        v -= level;
    }
    return scoreResidual(residual, g, range);
}

}  // namespace

std::vector<EQBand> fitAutoEQ(std::span<const float> measurement, std::span<const float> target,
                              std::span<const float> grid, const AutoEQSettings& settings) {
    const AutoEQSettings s = settings.enforceLimits ? normalizeAutoEQSettings(settings) : settings;
    const ForgetFiguresOnExit forgetRingFigures;
    const std::size_t n = std::min({measurement.size(), target.size(), grid.size()});
    if (n == 0) {
        return {};
    }
    const auto g = grid.first(n);
    const auto t = target.first(n);
    // Every step below reads the measurement only through this: the same bits at any level.
    const std::vector<float> levelFree = levelFreeMeasurement(measurement.first(n), t, g, s);
    const std::span<const float> m = levelFree;
    // The preamp, not the bands, makes up a constant level difference: the fit works on the
    // measurement moved onto the target's level, or below it so far that the largest boost asked
    // for is one the bands may give.
    const double mean = levelDifferenceDb(m, t, g, s);
    const double underCap = fitLevelOffsetDb(m, t, g, s);
    LevelFit fit = atLevel(m, t, g, s, underCap);
    fitBands(fit, t, g, s);
    // Where the boost beyond the cap is small, the broad cut that the lower level asks of the
    // bands can cost more than the boost it reaches: the fit at the mean level is made too, where
    // it can win, and the better of the two by the error with the level left out is kept (the lower
    // level on a tie). Above kBothLevelsUpToDb the lower level did better on every measurement we
    // fitted.
    const double beyondCap = underCap - mean;
    if (beyondCap > 0.0 && beyondCap <= kBothLevelsUpToDb) {
        LevelFit other = atLevel(m, t, g, s, mean);
        const float lower = levelFreeScore(other.smoothed, g, fit.bands, s);
        if (lower > kMeanLevelScorePerDbBeyondCap * beyondCap) {
            fitBands(other, t, g, s);
            if (levelFreeScore(other.smoothed, g, other.bands, s) < lower) {
                fit = std::move(other);
            }
        }
    }
    return fit.bands;
}

}  // namespace zemb

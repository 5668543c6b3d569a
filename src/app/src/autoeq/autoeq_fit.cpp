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

#include <algorithm>

namespace zemb {

namespace {

constexpr double kBothLevelsUpToDb = 3.0;

struct LevelFit {
    std::vector<EQBand> bands;
    std::vector<float> smoothed;  // the correction it fitted
};

// The whole fit with the measurement moved by offsetDb.

LevelFit fitAtLevel(std::span<const float> measurement, std::span<const float> target, std::span<const float> g,
                    const AutoEQSettings& s, double offsetDb) {
    const std::size_t n = g.size();
    std::vector<float> moved(n);
    for (std::size_t i = 0; i < n; ++i) {
        moved[i] = static_cast<float>(static_cast<double>(measurement[i]) + offsetDb);
    }
    // Errors above the band-frequency limit would pull bands onto the limit to shape them; only
    // their level is fitted (by a high shelf, or the bands' reach beyond the limit).
    const std::vector<float> aligned = levelledBeyondBandLimit(moved, target, g, s);
    std::vector<float> correction = subtractCurves(aligned, target);
    LevelFit fit;
    fit.smoothed = smoothCorrection(correction, g, s.smoothing);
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
    tidyBandSet(fit.smoothed, g, fit.bands, s);
    // Bands at the range's edges and pairs working against each other keep their slots only where
    // they lower the error; a slot still free after them is offered once more.
    settleConflictingBands(fit.smoothed, g, fit.bands, s);
    if (static_cast<std::int32_t>(fit.bands.size()) < clampAutoEQBandCount(s.bands)) {
        tidyBandSet(fit.smoothed, g, fit.bands, s);
    }
    return fit;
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
    const std::size_t n = std::min({measurement.size(), target.size(), grid.size()});
    if (n == 0) {
        return {};
    }
    const auto g = grid.first(n);
    const auto m = measurement.first(n);
    const auto t = target.first(n);
    // The preamp, not the bands, makes up a constant level difference: the fit works on the
    // measurement moved onto the target's level, or below it so far that the largest boost asked
    // for is one the bands may give; either way the bands do not depend on the input's level.
    const double mean = levelDifferenceDb(m, t, g, s);
    const double underCap = fitLevelOffsetDb(m, t, g, s);
    LevelFit fit = fitAtLevel(m, t, g, s, underCap);
    // Where the boost beyond the cap is small, the broad cut that the lower level asks of the
    // bands can cost more than the boost it reaches: the fit at the mean level is made too, and the
    // better of the two by the error with the level left out is kept (the lower level on a tie).
    // Above kBothLevelsUpToDb the lower level did better on every measurement we fitted.
    if (underCap > mean && underCap - mean <= kBothLevelsUpToDb) {
        LevelFit other = fitAtLevel(m, t, g, s, mean);
        if (levelFreeScore(other.smoothed, g, other.bands, s) < levelFreeScore(other.smoothed, g, fit.bands, s)) {
            fit = std::move(other);
        }
    }
    return fit.bands;
}

}  // namespace zemb

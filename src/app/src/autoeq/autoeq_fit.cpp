#include "autoeq/autoeq_fit.hpp"

#include "autoeq/band_limits.hpp"
#include "autoeq/candidate_fit.hpp"
#include "autoeq/curve_math.hpp"
#include "autoeq/feature_first_fit.hpp"
#include "autoeq/final_limits.hpp"
#include "autoeq/level_alignment.hpp"
#include "autoeq/ring_analysis_cache.hpp"

#include <algorithm>

namespace zemb {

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
    // The preamp, not the bands, makes up a constant level difference. The fit works on the
    // measurement moved onto the target's mean level, or above it so far that the largest boost
    // asked for is one the bands may give: at the mean level the final pass would have to scale
    // every boost down together to hold the cap, and a measurement that asks much beyond it (a
    // deep bass shelf) would be left far from its target.
    const double level = fitLevelOffsetDb(levelFree, t, g, s);
    std::vector<float> m(n);
    for (std::size_t i = 0; i < n; ++i) {
        m[i] = static_cast<float>(static_cast<double>(levelFree[i]) + level);
    }
    const std::vector<float> smoothed = smoothCorrection(subtractCurves(m, t), g, s.smoothing);
    std::vector<EQBand> bands;
    if (s.alternateFit) {
        bands = fitWithNarrowFeatures(m, t, g, s);
    } else {
        // Handing the candidate fit target - smoothed correction makes every pass fit the smoothed correction.
        std::vector<float> smoothedMeasurement(n);
        for (std::size_t i = 0; i < n; ++i) {
            smoothedMeasurement[i] = t[i] - smoothed[i];
        }
        bands = fitWithCandidates(smoothedMeasurement, t, g, s);
    }
    enforceFitLimits(smoothed, g, bands, s);
    return bands;
}

}  // namespace zemb

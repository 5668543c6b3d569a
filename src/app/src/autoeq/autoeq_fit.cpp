#include "autoeq/autoeq_fit.hpp"

#include "autoeq/band_limits.hpp"
#include "autoeq/candidate_fit.hpp"
#include "autoeq/curve_math.hpp"
#include "autoeq/feature_first_fit.hpp"
#include "autoeq/final_limits.hpp"

#include <algorithm>

namespace zemb {

std::vector<EQBand> fitAutoEQ(std::span<const float> measurement, std::span<const float> target,
                              std::span<const float> grid, const AutoEQSettings& settings) {
    const AutoEQSettings s = settings.enforceLimits ? normalizeAutoEQSettings(settings) : settings;
    const std::size_t n = std::min({measurement.size(), target.size(), grid.size()});
    if (n == 0) {
        return {};
    }
    const auto g = grid.first(n);
    std::vector<float> correction = subtractCurves(measurement.first(n), target.first(n));
    const std::vector<float> smoothed = smoothCorrection(correction, g, s.smoothing);

    std::vector<EQBand> result;
    if (s.alternateFit) {
        result = fitWithNarrowFeatures(measurement, target, grid, s);
    } else {
        // Handing the candidate fit target - smoothed correction makes every pass fit the smoothed correction.
        std::vector<float> smoothedMeasurement(n);
        for (std::size_t i = 0; i < n; ++i) {
            smoothedMeasurement[i] = target[i] - smoothed[i];
        }
        result = fitWithCandidates(smoothedMeasurement, target.first(n), g, s);
    }
    enforceFitLimits(smoothed, g, result, s);
    return result;
}

}  // namespace zemb

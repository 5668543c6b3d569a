#include "autoeq/autoeq_fit.hpp"

#include "autoeq/band_limits.hpp"
#include "autoeq/band_set_tidy.hpp"
#include "autoeq/candidate_fit.hpp"
#include "autoeq/curve_math.hpp"
#include "autoeq/feature_first_fit.hpp"
#include "autoeq/final_limits.hpp"
#include "autoeq/level_alignment.hpp"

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
    // The preamp, not the bands, makes up a constant level difference: the fit works on the
    // measurement moved onto the target's level, so the bands do not depend on it.
    // Errors above the band-frequency limit would pull bands onto the limit to shape them; only
    // their level is fitted (by a high shelf, or the bands' reach beyond the limit).
    const std::vector<float> aligned = levelledBeyondBandLimit(
        levelAlignedMeasurement(measurement.first(n), target.first(n), g, s), target.first(n), g, s);
    measurement = aligned;
    std::vector<float> correction = subtractCurves(measurement, target.first(n));
    const std::vector<float> smoothed = smoothCorrection(correction, g, s.smoothing);

    std::vector<EQBand> result;
    if (s.alternateFit) {
        result = fitWithNarrowFeatures(measurement, target.first(n), g, s);
    } else {
        // Handing the candidate fit target - smoothed correction makes every pass fit the smoothed correction.
        std::vector<float> smoothedMeasurement(n);
        for (std::size_t i = 0; i < n; ++i) {
            smoothedMeasurement[i] = target[i] - smoothed[i];
        }
        result = fitWithCandidates(smoothedMeasurement, target.first(n), g, s);
    }
    enforceFitLimits(smoothed, g, result, s);
    tidyBandSet(smoothed, g, result, s);
    return result;
}

}  // namespace zemb

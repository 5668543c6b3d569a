#include "autoeq/level_alignment.hpp"

#include "autoeq/band_limits.hpp"
#include "autoeq/band_set_evaluation.hpp"

#include <algorithm>
#include <cmath>

namespace zemb {

double levelDifferenceDb(std::span<const float> measurement, std::span<const float> target,
                         std::span<const float> grid, const AutoEQSettings& settings) {
    const std::size_t n = std::min({measurement.size(), target.size(), grid.size()});
    if (n == 0) {
        return 0.0;
    }
    const AutoEQSettings range = fitRangeSettings(settings, grid.first(n), {});
    double sum = 0.0;
    double weights = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double difference = static_cast<double>(target[i]) - static_cast<double>(measurement[i]);
        // A broken point must not move the whole curve.
        if (range.minFreqHz <= grid[i] && grid[i] <= range.maxFreqHz && std::isfinite(difference)) {
            const double w = frequencyWeight(grid[i]);
            sum += w * difference;
            weights += w;
        }
    }
    return weights > 0.0 ? sum / weights : 0.0;
}

std::vector<float> levelFreeMeasurement(std::span<const float> measurement, std::span<const float> target,
                                        std::span<const float> grid, const AutoEQSettings& settings) {
    const std::size_t n = std::min({measurement.size(), target.size(), grid.size()});
    // Two floats differ exactly in a double, and so do two such errors: each error taken relative to
    // the first finite one is the same double at any exact level, and so is their weighted mean.
    std::vector<double> error(n);
    double anchor = 0.0;
    bool anchored = false;
    for (std::size_t i = 0; i < n; ++i) {
        error[i] = static_cast<double>(target[i]) - static_cast<double>(measurement[i]);
        if (!anchored && std::isfinite(error[i])) {
            anchor = error[i];
            anchored = true;
        }
    }
    const AutoEQSettings range = fitRangeSettings(settings, grid.first(n), {});
    double sum = 0.0;
    double weights = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        error[i] -= anchor;
        if (range.minFreqHz <= grid[i] && grid[i] <= range.maxFreqHz && std::isfinite(error[i])) {
            const double w = frequencyWeight(grid[i]);
            sum += w * error[i];
            weights += w;
        }
    }
    const double level = weights > 0.0 ? sum / weights : 0.0;
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = static_cast<float>(static_cast<double>(target[i]) - onErrorGrid(error[i] - level));
    }
    return out;
}

double fitLevelOffsetDb(std::span<const float> measurement, std::span<const float> target,
                        std::span<const float> grid, const AutoEQSettings& settings) {
    const double offset = levelDifferenceDb(measurement, target, grid, settings);
    const std::size_t n = std::min({measurement.size(), target.size(), grid.size()});
    if (!settings.enforceLimits || n == 0) {
        return offset;
    }
    const auto g = grid.first(n);
    std::vector<float> correction(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto aligned = static_cast<float>(static_cast<double>(measurement[i]) + offset);
        correction[i] = target[i] - aligned;
    }
    const std::vector<float> smoothed = smoothCorrection(correction, g, settings.smoothing);
    float most = 0.0f;
    bool any = false;
    for (std::size_t i = 0; i < n; ++i) {
        if (g[i] >= settings.minFreqHz && g[i] <= settings.maxFreqHz && std::isfinite(smoothed[i])) {
            most = any ? std::max(most, smoothed[i]) : smoothed[i];
            any = true;
        }
    }
    return any && most > settings.maxPreampDb ? offset + (most - settings.maxPreampDb) : offset;
}

}  // namespace zemb

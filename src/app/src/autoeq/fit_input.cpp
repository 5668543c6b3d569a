#include "autoeq/fit_input.hpp"

#include "autoeq/curve_math.hpp"
#include "autoeq/level_alignment.hpp"

#include <algorithm>
#include <cmath>

namespace zemb {

std::vector<float> autoEQGrid(std::int32_t points) { return logFrequencyGrid(20.0f, 20000.0f, points); }

std::vector<float> autoEQGridFor(std::span<const float> grid, std::span<const float> measurementHz,
                                 std::span<const float> targetHz) {
    if (grid.size() < 2 || measurementHz.empty() || targetHz.empty()) return {};
    const float lo = std::max(measurementHz.front(), targetHz.front());
    const float hi = std::min(measurementHz.back(), targetHz.back());
    if (!std::isfinite(lo) || !std::isfinite(hi) || !(lo > 0.0f) || !(lo < hi)) return {};
    // One step of the (log-spaced) grid as a ratio.
    const float step = grid[1] / grid[0];
    std::vector<float> out;
    for (float f : grid) {
        if (f * step >= lo && f <= hi * step) out.push_back(f);
    }
    return out.size() >= 2 ? out : std::vector<float>{};
}

AutoEQInput prepareAutoEQInput(std::span<const float> grid, std::span<const float> measurementHz,
                               std::span<const float> measurementDb, std::span<const float> targetHz,
                               std::span<const float> targetDb) {
    AutoEQInput in;
    in.grid.assign(grid.begin(), grid.end());
    in.target = resampleCurve(targetHz, targetDb, in.grid);
    // The measurement is read relative to its first finite value: two points of a curve moved by an
    // exact level differ by exactly what they differed unmoved, so the curve read on the grid, and
    // everything below, is the same bits at any such level. The value itself is level, taken out
    // below with the rest of it.
    const auto anchor = std::find_if(measurementDb.begin(), measurementDb.end(), [](float v) { return std::isfinite(v); });
    std::vector<float> relative(measurementDb.begin(), measurementDb.end());
    if (anchor != measurementDb.end()) {
        const float at = *anchor;
        for (float& v : relative) v -= at;
    }
    const std::vector<float> measurement = resampleCurve(measurementHz, relative, in.grid);
    const std::size_t n = std::min(in.target.size(), measurement.size());
    std::vector<double> error(n);
    double sum = 0.0;
    std::size_t counted = 0;
    for (std::size_t i = 0; i < n; ++i) {
        error[i] = static_cast<double>(in.target[i]) - static_cast<double>(measurement[i]);
        if (std::isfinite(error[i])) {
            sum += error[i];
            ++counted;
        }
    }
    const double level = counted > 0 ? sum / static_cast<double>(counted) : 0.0;
    in.measurement.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        in.measurement[i] = static_cast<float>(static_cast<double>(in.target[i]) - onErrorGrid(error[i] - level));
    }
    return in;
}

AutoEQInput autoEQFitInput(std::span<const float> measurementHz, std::span<const float> measurementDb,
                           std::span<const float> targetHz, std::span<const float> targetDb, std::int32_t points) {
    const std::vector<float> grid = autoEQGridFor(autoEQGrid(points), measurementHz, targetHz);
    if (grid.empty()) return {};
    return prepareAutoEQInput(grid, measurementHz, measurementDb, targetHz, targetDb);
}

}  // namespace zemb

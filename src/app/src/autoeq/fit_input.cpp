#include "autoeq/fit_input.hpp"

#include "autoeq/curve_math.hpp"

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
    in.measurement = resampleCurve(measurementHz, measurementDb, in.grid);
    in.target = resampleCurve(targetHz, targetDb, in.grid);
    const std::size_t n = std::min({in.grid.size(), in.measurement.size(), in.target.size()});
    if (n == 0) return in;
    double offset = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        offset += static_cast<double>(in.target[i]) - static_cast<double>(in.measurement[i]);
    }
    offset /= static_cast<double>(n);
    for (float& v : in.measurement) {
        v += static_cast<float>(offset);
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

#include "autoeq/shelf_bounds.hpp"

#include "autoeq/curve_math.hpp"

#include <algorithm>
#include <cmath>

namespace zemb {

ShelfSideBound shelfSideBound(std::span<const float> curve, std::span<const float> grid, float x, ShelfSide side,
                              float cap, std::span<const EQBand> bands, bool useEdgeLevel) {
    ShelfSideBound result;
    const std::size_t n = std::min(curve.size(), grid.size());
    if (n <= 1 || x < grid[0] || x > grid[n - 1]) {
        return result;
    }
    const auto c = curve.first(n);
    const auto f = grid.first(n);
    const std::size_t k = static_cast<std::size_t>(std::lower_bound(f.begin(), f.end(), x) - f.begin());
    float edgeLevel = c[0];
    if (k > 0) {
        edgeLevel = c[k - 1] + (x - f[k - 1]) / std::max(f[k] - f[k - 1], 1e-6f) * (c[k] - c[k - 1]);
    }
    const bool high = side == ShelfSide::High;
    const float u = high ? c[n - 1] : c[0];
    const float v = u > 0.0f ? 1.0f : -1.0f;

    float edge = std::max(v * edgeLevel, 0.0f);
    for (const EQBand& band : bands) {
        if (band.type == EQFilterType::Peaking && std::fabs(std::log2(band.freqHz / x)) <= 0.25f) {
            edge = std::max(edge, v * band.gainDb);
        }
    }
    if (!useEdgeLevel) {
        edge = std::max(cap, 0.0f);
    }

    const float outer = high ? f[n - 1] : f[0];
    const float threshold = x * std::pow(outer / x, 0.75f);
    float deepest = 0.0f;
    bool mixed = false;
    for (std::size_t t = 0; t < n; ++t) {
        const bool inRegion = high ? f[t] > x : f[t] < x;
        if (!inRegion) {
            continue;
        }
        result.present = true;
        const bool beyond = high ? f[t] >= threshold : f[t] <= threshold;
        if (beyond) {
            deepest = std::max(deepest, v * c[t]);
        }
        if (v * c[t] < -0.025f) {
            mixed = true;
        }
    }
    float bound = 0.0f;
    if (!mixed) {
        bound = std::min({edge, std::min(std::max(v * u, 0.0f), deepest), std::max(cap, 0.0f)});
    }
    if (v > 0.0f) {
        result.maxBoostDb = bound;
    } else {
        result.maxCutDb = -bound;
    }
    return result;
}

ShelfBounds computeShelfBounds(std::span<const float> curve, std::span<const float> grid,
                               const AutoEQSettings& settings, std::span<const EQBand> bands, bool useEdgeLevel) {
    const std::size_t n = std::min(curve.size(), grid.size());
    ShelfBounds b;
    b.low = shelfSideBound(curve.first(n), grid.first(n), settings.minFreqHz, ShelfSide::Low,
                           settings.preciseGainLimitDb, bands, useEdgeLevel);
    b.high = shelfSideBound(curve.first(n), grid.first(n), settings.maxFreqHz, ShelfSide::High,
                            settings.preciseGainLimitDb, bands, useEdgeLevel);
    return b;
}

float clampShelfGain(float gainDb, EQFilterType type, const ShelfBounds& bounds) {
    const ShelfSideBound* side = nullptr;
    if (type == EQFilterType::LowShelf) {
        side = &bounds.low;
    } else if (type == EQFilterType::HighShelf) {
        side = &bounds.high;
    }
    if (side == nullptr || !side->present) {
        return gainDb;
    }
    return std::min(std::max(gainDb, side->maxCutDb), side->maxBoostDb);
}

bool shelvesWithinBounds(std::span<const float> curve, std::span<const float> grid, std::span<const EQBand> bands,
                         std::span<const EQBand> referenceBands, const AutoEQSettings& settings) {
    const ShelfBounds bounds = computeShelfBounds(curve, grid, settings, referenceBands, true);
    bool lowShelf = false;
    bool highShelf = false;
    for (const EQBand& band : bands) {
        if (std::fabs(band.gainDb - clampShelfGain(band.gainDb, band.type, bounds)) > 0.001f) {
            return false;
        }
        lowShelf = lowShelf || (band.type == EQFilterType::LowShelf && bounds.low.present);
        highShelf = highShelf || (band.type == EQFilterType::HighShelf && bounds.high.present);
    }
    if (!lowShelf && !highShelf) {
        return true;
    }
    const std::size_t n = std::min(curve.size(), grid.size());
    // Only the points beyond the fit range are checked: the responses are computed there alone
    // (each point's response depends on its own frequency only).
    std::vector<std::size_t> checked;
    std::vector<float> checkedGrid;
    for (std::size_t t = 0; t < n; ++t) {
        if ((lowShelf && grid[t] < settings.minFreqHz) || (highShelf && grid[t] > settings.maxFreqHz)) {
            checked.push_back(t);
            checkedGrid.push_back(grid[t]);
        }
    }
    const auto response = bandsResponseDb(bands, checkedGrid, 48000.0);
    const auto reference = bandsResponseDb(referenceBands, checkedGrid, 48000.0);
    float outsideLow = 0.0f;
    float outsideHigh = 0.0f;
    for (std::size_t t = 0; t < n; ++t) {
        if (grid[t] < settings.minFreqHz) {
            outsideLow = std::max(outsideLow, std::fabs(curve[t]));
        }
        if (grid[t] > settings.maxFreqHz) {
            outsideHigh = std::max(outsideHigh, std::fabs(curve[t]));
        }
    }
    for (std::size_t j = 0; j < checked.size(); ++j) {
        const std::size_t t = checked[j];
        const bool low = lowShelf && grid[t] < settings.minFreqHz;
        const float s = curve[t] >= 0.0f ? 1.0f : -1.0f;
        const float limit = std::max(s * reference[j], low ? outsideLow : outsideHigh) + 0.025f;
        if (s * response[j] > limit) {
            return false;
        }
    }
    return true;
}

}  // namespace zemb

#include "graph/graph_smoothing.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace zemb {

namespace {

constexpr std::array<GraphSmoothingOption, 7> kOptions = {{
    {"None", 0.0f},
    {"1/48 oct", 1.0f / 48.0f},
    {"1/24 oct", 1.0f / 24.0f},
    {"1/12 oct", 1.0f / 12.0f},
    {"1/6 oct", 1.0f / 6.0f},
    {"1/3 oct", 1.0f / 3.0f},
    {"1/1 oct", 1.0f},
}};

constexpr std::size_t kCacheSlots = 8;
constexpr std::size_t kCacheLimit = 16384;

struct CacheEntry {
    std::vector<float> frequencies;
    std::vector<float> levels;
    std::vector<float> result;
    std::int32_t option = -1;
};

struct SmoothingCache {
    std::array<CacheEntry, kCacheSlots> entries;
    std::uint64_t inserted = 0;
    std::uint64_t computed = 0;
};

SmoothingCache& threadCache() {
    thread_local SmoothingCache cache;
    return cache;
}

bool sameSamples(const std::vector<float>& stored, std::span<const float> values) {
    if (stored.size() != values.size()) return false;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (!(stored[i] == values[i])) return false;
    }
    return true;
}

// One pass: the mean over [x - w, x + w] of the piecewise-linear curve through (x, y), continued flat.
void smoothPass(const std::vector<double>& x, const std::vector<float>& y, double w, std::vector<double>& slope,
                std::vector<double>& integral, std::vector<float>& out) {
    const std::size_t n = x.size();
    integral[0] = 0.0;
    for (std::size_t k = 1; k < n; ++k) {
        const double dx = x[k] - x[k - 1];
        slope[k - 1] = (static_cast<double>(y[k]) - y[k - 1]) / dx;
        integral[k] = integral[k - 1] + (static_cast<double>(y[k - 1]) + y[k]) * dx / 2.0;
    }
    // Integral of the curve up to u; the cursor walks forward as u rises from call to call.
    auto integralTo = [&](double u, std::size_t& cursor) {
        if (u <= x[0]) return (u - x[0]) * y[0];
        if (u >= x[n - 1]) return integral[n - 1] + (u - x[n - 1]) * y[n - 1];
        while (cursor + 1 < n - 1 && x[cursor + 1] < u) ++cursor;
        const double d = u - x[cursor];
        return integral[cursor] + y[cursor] * d + slope[cursor] * d * d / 2.0;
    };
    std::size_t low = 0;
    std::size_t high = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double upper = integralTo(x[i] + w, high);
        const double lower = integralTo(x[i] - w, low);
        out[i] = static_cast<float>((upper - lower) / (2.0 * w));
    }
}

}  // namespace

std::span<const GraphSmoothingOption> graphSmoothingOptions() { return kOptions; }

std::int32_t clampSmoothingIndex(std::int32_t index) {
    return std::clamp<std::int32_t>(index, 0, static_cast<std::int32_t>(kOptions.size()) - 1);
}

float smoothingOctaves(std::int32_t index) {
    return kOptions[static_cast<std::size_t>(clampSmoothingIndex(index))].octaves;
}

std::vector<float> smoothCurveOctaves(std::span<const float> frequencies, std::span<const float> levels,
                                      std::int32_t option) {
    const std::size_t n = std::min(frequencies.size(), levels.size());
    std::vector<float> out(levels.begin(), levels.begin() + static_cast<std::ptrdiff_t>(n));
    const float octaves = smoothingOctaves(option);
    if (n < 2 || !(octaves > 0.0f) || frequencies.size() != levels.size()) {
        return out;
    }
    SmoothingCache& cache = threadCache();
    if (n <= kCacheLimit) {
        for (const CacheEntry& entry : cache.entries) {
            if (entry.option == option && sameSamples(entry.levels, levels) &&
                sameSamples(entry.frequencies, frequencies)) {
                return entry.result;
            }
        }
    }
    std::vector<double> x(n);
    for (std::size_t i = 0; i < n; ++i) {
        const float f = frequencies[i];
        if (!std::isfinite(f) || f <= 0.0f || !std::isfinite(levels[i]) || (i > 0 && frequencies[i - 1] >= f)) {
            return out;
        }
        x[i] = std::log2(static_cast<double>(f));
    }
    const double w = static_cast<double>(octaves) / (2.0 * std::sqrt(3.0));
    std::vector<double> slope(n);
    std::vector<double> integral(n);
    std::vector<float> pass(n);
    for (int p = 0; p < 3; ++p) {
        smoothPass(x, out, w, slope, integral, pass);
        std::swap(out, pass);
    }
    ++cache.computed;
    if (n <= kCacheLimit) {
        CacheEntry& slot = cache.entries[cache.inserted % kCacheSlots];
        ++cache.inserted;
        slot.option = option;
        slot.frequencies.assign(frequencies.begin(), frequencies.end());
        slot.levels.assign(levels.begin(), levels.end());
        slot.result = out;
    }
    return out;
}

std::uint64_t smoothingComputationsOnThisThread() { return threadCache().computed; }

}  // namespace zemb

#include "ui/layout_utils.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zemb {

float clampSplitRatio(float ratio, float fallback) {
    float f = std::isfinite(fallback) ? std::clamp(fallback, 0.05f, 0.95f) : 0.5f;
    return std::isfinite(ratio) ? std::clamp(ratio, 0.05f, 0.95f) : f;
}

SplitResult computeSplit(float ratio, const SplitSpec& layout) {
    float available = std::max(layout.total - std::max(layout.gap, 0.0f), 0.0f);
    if (!(available > 0)) return {};
    float a = std::max(layout.minFirst, 0.0f), b = std::max(layout.minSecond, 0.0f);
    float desired = clampSplitRatio(ratio, layout.defaultRatio) * available;
    float first;
    if (a + b > 0 && a + b > available)
        first = a / (a + b) * available;
    else
        first = desired > available - b ? available - b : std::max(desired, a);
    return {first, std::max(available - first, 0.0f), first / available};
}

float splitRatioOf(float firstLength, const SplitSpec& layout) {
    float available = std::max(layout.total - std::max(layout.gap, 0.0f), 0.0f);
    if (!(available > 0)) return clampSplitRatio(std::numeric_limits<float>::quiet_NaN(), layout.defaultRatio);
    return computeSplit(firstLength / available, layout).ratio;
}

bool useCompactBandRows(int32_t density, int32_t count, float width, const CompactRowRules& rules) {
    if (density == 1) return true;
    return (rules.autoCompact && count > rules.autoCompactThreshold) || rules.comfortableMinWidth > width;
}

float minimumBandTableWidth(bool compact, const CompactRowRules& rules) {
    return compact ? rules.compactMinWidth : rules.comfortableMinWidth;
}

std::vector<float> weightedEdges(float start, float length, std::span<const float> weights) {
    std::vector<float> edges;
    const size_t n = weights.size();
    if (n == 0) return edges;
    double sum = 0;
    for (float w : weights) sum += w > 0 ? w : 0;
    edges.push_back(std::round(start));
    double acc = 0;
    for (size_t i = 1; i < n; ++i) {
        acc += weights[i - 1] > 0 ? weights[i - 1] : 0;
        double f = sum > 0 ? acc / sum : double(i) / double(n);
        edges.push_back(std::max(float(std::round(start + f * length)), edges.back()));
    }
    edges.push_back(std::max(std::round(start + std::max(length, 0.0f)), edges.back()));
    return edges;
}

std::vector<float> equalEdges(float start, float step, int32_t count) {
    std::vector<float> edges;
    float s = std::max(std::round(step), 0.0f);
    for (int32_t i = 0; i <= count; ++i) edges.push_back(std::round(start) + float(i) * s);
    return edges;
}

}  // namespace zemb

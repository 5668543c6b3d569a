#include "autoeq/narrow_features.hpp"

#include "autoeq/band_limits.hpp"
#include "autoeq/curve_math.hpp"

#include <algorithm>
#include <cmath>

namespace zemb {

NarrowFeatureScan findNarrowFeatures(std::span<const float> curve, std::span<const float> grid,
                                     const AutoEQSettings& settings) {
    const std::size_t n = std::min(curve.size(), grid.size());
    NarrowFeatureScan scan;
    scan.bridgedCurve.assign(curve.begin(), curve.begin() + static_cast<std::ptrdiff_t>(n));
    scan.remainingBands = clampAutoEQBandCount(settings.bands);
    if (n < 5 || scan.remainingBands < 2) {
        return scan;
    }
    const auto c = curve.first(n);
    const auto f = grid.first(n);
    const std::vector<float> s = smoothFractionalOctave(c, f, 0.020833334f);

    std::vector<NarrowFeature> candidates;
    for (std::size_t i = 1; i + 1 < n; ++i) {
        if (f[i] < settings.minFreqHz || f[i] > settings.maxFreqHz) {
            continue;
        }
        if (!((s[i + 1] - s[i]) * (s[i] - s[i - 1]) < 0.0f)) {
            continue;  // not a strict extreme
        }
        const float d = s[i] - s[i - 1] > 0.0f ? 1.0f : -1.0f;
        std::size_t j = i;
        while (j > 0 && std::log2(f[i] / f[j - 1]) <= 0.75f && (s[j] - s[j - 1]) * d >= 0.0f) {
            --j;
        }
        std::size_t k = i;
        while (k + 1 < n && std::log2(f[k + 1] / f[i]) <= 0.75f && (s[k] - s[k + 1]) * d >= 0.0f) {
            ++k;
        }
        if (j == i || k == i) {
            continue;
        }
        const float p = std::min((s[i] - s[j]) * d, (s[i] - s[k]) * d);
        if (!(p >= 1.5f)) {
            continue;
        }
        std::size_t l = i;
        while (l > j && (s[i] - s[l]) * d < p * 0.5f) {
            --l;
        }
        std::size_t m = i;
        while (m < k && (s[i] - s[m]) * d < p * 0.5f) {
            ++m;
        }
        const float w = std::log2(f[m] / f[l]);
        if (w < 0.041666668f || w > 0.65f) {
            continue;
        }
        while (j < l && std::log2(f[i] / f[j]) > 1.4f * w) {
            ++j;
        }
        while (k > m && std::log2(f[k] / f[i]) > 1.4f * w) {
            --k;
        }
        if (!(std::fabs(limitBandGain(p * d, f[i], settings)) >= 0.05f)) {
            continue;
        }
        candidates.push_back({j, i, k, p});
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const NarrowFeature& a, const NarrowFeature& b) { return a.prominenceDb > b.prominenceDb; });

    const auto limit = static_cast<std::size_t>(scan.remainingBands - 1);
    for (const NarrowFeature& candidate : candidates) {
        const bool overlaps = std::any_of(scan.features.begin(), scan.features.end(), [&](const NarrowFeature& p) {
            return candidate.leftIndex < p.rightIndex && p.leftIndex < candidate.rightIndex;
        });
        if (!overlaps) {
            scan.features.push_back(candidate);
        }
        if (scan.features.size() >= limit) {
            break;
        }
    }
    scan.remainingBands =
        std::max<std::int32_t>(scan.remainingBands - static_cast<std::int32_t>(scan.features.size()), 1);
    for (const NarrowFeature& feature : scan.features) {
        const auto a = static_cast<std::size_t>(feature.leftIndex);
        const auto b = static_cast<std::size_t>(feature.rightIndex);
        const float span = std::log2(f[b] / f[a]);
        for (std::size_t t = a; t <= b; ++t) {
            scan.bridgedCurve[t] = c[a] + (c[b] - c[a]) * std::log2(f[t] / f[a]) / span;
        }
    }
    std::sort(scan.features.begin(), scan.features.end(),
              [](const NarrowFeature& a, const NarrowFeature& b) { return a.centreIndex < b.centreIndex; });
    return scan;
}

}  // namespace zemb

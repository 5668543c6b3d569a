/*
 * Computes one frame's resonance candidates in two passes over a frequency grid, working in log2
 * frequency. fitSpectralTilt() first gives the sloped baseline that excess levels are measured
 * against. The first pass takes local maxima of the band peaks that stand out from their
 * surroundings; the second smooths the excess of the interpolated levels and gathers runs above a
 * threshold into regions. Peaks come first in the result, then regions, each group in ascending
 * grid order.
 */
#pragma once
// The plain form of one frame's detection: every grid constant recomputed per frame and every
// sum taken point by point in its order. The detector must give exactly its bits.
#include "audio_services/resonance_analyzer.hpp"

#include <algorithm>
#include <cmath>

namespace zemb::resonance_reference {


// The element at index count/2 of the values sorted ascending.
inline float upperMedian(std::vector<float>& values) {
    // The values must not be empty, since the element at index 0 would then be read. The vector is
    // reordered in place. For {4, 1, 3, 2} the index is 2 and the result 3, the upper of the two
    // middle values.
    auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// First index whose log2 frequency is >= value (the grid ascends).
inline std::size_t firstAtLeast(const std::vector<float>& logs, std::size_t n, float value) {
    // Returns n when every entry is smaller, so callers test the index before using it.
    return static_cast<std::size_t>(std::lower_bound(logs.begin(), logs.begin() + static_cast<std::ptrdiff_t>(n), value) -
                                    logs.begin());
}

// The slope is given, not fitted; only the intercept comes from the data. The line passes through
// the median level at the mean log2 frequency: with median -40, mean 10 and slope -3 the intercept
// is -10, and the line gives -40 at 10.
inline std::pair<float, float> fitSpectralTilt(std::span<const float> log2Frequencies, std::span<const float> levels,
                                        float floorDb, float slopeDbPerOctave) {
    const std::size_t n = std::min(log2Frequencies.size(), levels.size());
    std::vector<float> kept;
    kept.reserve(n);
    double logSum = 0.0;
    for (std::size_t j = 0; j < n; ++j)
        if (levels[j] > floorDb) {
            kept.push_back(levels[j]);
            logSum += log2Frequencies[j];
        }
    // Too few points above the floor give a flat line at 0, so excess then equals the level
    // itself.
    if (kept.size() < 8) return {0.0f, 0.0f};
    const auto mean = static_cast<float>(logSum / static_cast<double>(kept.size()));
    const float median = upperMedian(kept);
    return {median - mean * slopeDbPerOctave, slopeDbPerOctave};
}

inline std::vector<ResonanceCandidate> findResonanceCandidates(std::span<const float> grid, std::span<const float> bandPeak,
                                                        std::span<const float> interpolated,
                                                        const ResonanceDetectorConfig& config,
                                                        std::vector<float>* smoothed = nullptr) {
    std::vector<ResonanceCandidate> found;
    const std::size_t n = std::min({grid.size(), bandPeak.size(), interpolated.size()});
    // On this return, and when regions are switched off, the smoothed output is left untouched.
    if (n < 5) return found;
    const auto& A = interpolated;
    const auto& P = bandPeak;
    std::vector<float> L(n);
    // Raising frequencies below 1 Hz to 1 keeps the logarithm finite; a grid value of 0 maps to 0.
    for (std::size_t j = 0; j < n; ++j) L[j] = std::log2(std::max(grid[j], 1.0f));
    const auto [intercept, slope] = fitSpectralTilt(L, A.first(n), config.levelFloorDb, config.tiltDbPerOctave);
    auto tilt = [&, intercept = intercept, slope = slope](std::size_t j) { return intercept + slope * L[j]; };
    auto inBand = [&](std::size_t j) { return grid[j] >= config.detectMinHz && grid[j] <= config.detectMaxHz; };

    // Narrow peaks.
    const float outer = config.neighbourhoodOctaves;
    // Points this close to the peak are left out of its surroundings, so its own flanks do not
    // raise the median. With outer at 0.5 octave, the nearest 0.075 octave is skipped.
    const float inner = 0.15f * outer;
    std::vector<float> neighbourhood;
    // Written as i + 3 <= n, the bound needs no unsigned subtraction and leaves two points on
    // either side; with n = 5 only i = 2 is tried.
    for (std::size_t i = 2; i + 3 <= n; ++i) {
        // Strict on the left and loose on the right, so a flat top counts once: in 1, 3, 3, 2 only
        // the first 3 passes.
        if (!inBand(i) || !(P[i] > P[i - 1]) || !(P[i] >= P[i + 1])) continue;
        neighbourhood.clear();
        for (std::size_t k = firstAtLeast(L, n, L[i] - outer); k < n && L[k] - L[i] <= outer; ++k) {
            const float d = std::fabs(L[k] - L[i]);
            if (d > inner && d <= outer) neighbourhood.push_back(P[k]);
        }
        if (neighbourhood.size() < 4) continue;
        const float prominence = P[i] - upperMedian(neighbourhood);
        if (!(prominence >= config.minPeakProminenceDb)) continue;

        float frequency = grid[i];
        const float c = P[i - 1] - 2.0f * P[i] + P[i + 1];
        if (c < 0.0f) {
            // Vertex of the parabola through the three points, in grid steps. For 10, 14, 12, c is
            // -6 and the offset 1/6, towards the higher neighbour. The step on that side then
            // scales it, as the spacing may differ left and right.
            const float offset = std::clamp((P[i - 1] - P[i + 1]) * 0.5f / c, -0.5f, 0.5f);
            const float d = offset >= 0.0f ? L[i + 1] - L[i] : L[i] - L[i - 1];
            frequency = std::exp2(L[i] + offset * d);
        }
        double excessSum = 0.0;
        std::size_t excessCount = 0;
        for (std::size_t j = firstAtLeast(L, n, L[i] - 1.0f / 6.0f); j < n && L[j] - L[i] <= 1.0f / 6.0f; ++j)
            if (std::fabs(L[j] - L[i]) <= 1.0f / 6.0f && A[j] > config.levelFloorDb) {
                excessSum += A[j] - tilt(j);
                ++excessCount;
            }
        const float excess = excessCount ? static_cast<float>(excessSum / static_cast<double>(excessCount)) : 0.0f;
        found.push_back({frequency, P[i], prominence, excess, 0.0f, 0});
    }

    // Broad regions.
    if (!(config.minRegionExcessDb > 0.0f)) return found;
    std::vector<float> r(n), s(n);
    for (std::size_t j = 0; j < n; ++j) r[j] = A[j] - tilt(j);
    constexpr float kSmoothOctaves = 1.0f / 12.0f;
    for (std::size_t i = 0; i < n; ++i) {
        double sum = 0.0;
        std::size_t count = 0;
        for (std::size_t k = i; k < n && std::fabs(L[k] - L[i]) <= kSmoothOctaves; ++k) {
            sum += r[k];
            ++count;
        }
        // The sum starts at the point itself, runs upwards, then downwards. This order is part of
        // the result, since floating-point addition in another order may round differently. The
        // decrement inside the test lets the unsigned index reach 0 without wrapping.
        for (std::size_t k = i; k-- > 0 && std::fabs(L[k] - L[i]) <= kSmoothOctaves;) {
            sum += r[k];
            ++count;
        }
        s[i] = static_cast<float>(sum / static_cast<double>(count));
    }
    if (smoothed) *smoothed = s;
    auto usable = [&](std::size_t j) { return inBand(j) && A[j] > config.levelFloorDb; };
    std::vector<float> collected;
    for (std::size_t j = 0; j < n; ++j)
        if (usable(j)) collected.push_back(s[j]);
    float threshold = config.minRegionExcessDb;
    if (collected.size() >= 8) {
        const float q = std::clamp(config.regionQuantile, 0.01f, 0.9f);
        std::sort(collected.begin(), collected.end());
        // For 101 usable points and a quantile of 0.25 the index is 75, so roughly the top quarter
        // qualifies. The configured minimum still applies, so the quantile can only raise the
        // threshold.
        const auto at = static_cast<std::size_t>(static_cast<float>(collected.size() - 1) * (1.0f - q));
        threshold = std::max(config.minRegionExcessDb, collected[at]);
    }
    const float half = config.maxRegionOctaves / 2.0f;
    for (std::size_t j = 0; j < n;) {
        if (!(usable(j) && s[j] >= threshold)) {
            ++j;
            continue;
        }
        std::size_t a = j, b = j;
        while (b + 1 < n && usable(b + 1) && s[b + 1] >= threshold) ++b;
        // Moved past the run before the width test, so a run that is too narrow is skipped whole
        // and the loop advances.
        j = b + 1;
        if (L[b] - L[a] < 1.0f / 6.0f) continue;
        double weighted = 0.0, weights = 0.0;
        for (std::size_t k = a; k <= b; ++k) {
            const double w = std::max(s[k], 0.0f);
            weighted += static_cast<double>(L[k]) * w;
            weights += w;
        }
        const float centre = weights > 0.0 ? static_cast<float>(weighted / weights) : (L[a] + L[b]) / 2.0f;
        // Each end is cut to half the maximum width from the centre, which is not recomputed. With
        // a maximum of 1 octave, a run from 10 to 12 centred at 10.25 becomes 10 to 10.75,
        // narrower than the maximum.
        if (L[b] - L[a] > config.maxRegionOctaves) {
            while (a < b && centre - L[a] > half) ++a;
            while (a < b && L[b] - centre > half) --b;
        }
        float level = A[a], excess = 0.0f;
        double excessSum = 0.0;
        for (std::size_t k = a; k <= b; ++k) {
            level = std::max(level, A[k]);
            excessSum += s[k];
        }
        excess = static_cast<float>(excessSum / static_cast<double>(b - a + 1));
        // Level, excess and width come from the trimmed run, but the centre from the whole one.
        // The final 1 marks a region, where narrow peaks carry 0.
        found.push_back({std::exp2(centre), level, 0.0f, excess, grid[b] - grid[a], 1});
    }
    return found;
}

}  // namespace zemb::resonance_reference

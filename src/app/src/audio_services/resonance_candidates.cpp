// One frame's narrow peaks and broad regions, found against a fixed-slope spectral tilt line.
//
// A detector sees frame after frame on one grid, so everything that depends on the grid alone is
// kept in its workspace and the frame only does the work that depends on the levels. The results
// are bit for bit those of the plain per-frame loops: sums keep their order unless they are exact,
// and order statistics are taken from the same sequences.
#include "audio_services/resonance_analyzer.hpp"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>

namespace zemb {

namespace {

using Run = ResonanceDetectionWorkspace::Run;

constexpr float kExcessOctaves = 1.0f / 6.0f;
constexpr float kSmoothOctaves = 1.0f / 12.0f;

// The element at index count/2 of the values sorted ascending.
float upperMedian(std::vector<float>& values) {
    auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// First index whose log2 frequency is >= value (the grid ascends).
std::size_t firstAtLeast(const std::vector<float>& logs, std::size_t n, float value) {
    return static_cast<std::size_t>(std::lower_bound(logs.begin(), logs.begin() + static_cast<std::ptrdiff_t>(n), value) -
                                    logs.begin());
}

// Appends index k to the runs of the point whose runs begin at `first`.
void addToRuns(std::vector<Run>& runs, std::size_t first, std::size_t k) {
    const auto index = static_cast<std::uint32_t>(k);
    if (runs.size() > first && runs.back().end == index)
        ++runs.back().end;
    else
        runs.push_back({index, index + 1});
}

bool sameBits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

// Rebuilds the grid's constants unless they already belong to this grid and these settings.
void prepareGrid(ResonanceDetectionWorkspace& w, std::span<const float> grid, const ResonanceDetectorConfig& config) {
    const std::size_t n = grid.size();
    const float outer = config.neighbourhoodOctaves;
    if (w.grid.size() == n && sameBits(w.neighbourhoodOctaves, outer) && sameBits(w.detectMinHz, config.detectMinHz) &&
        sameBits(w.detectMaxHz, config.detectMaxHz) && std::memcmp(w.grid.data(), grid.data(), n * sizeof(float)) == 0)
        return;
    w.grid.assign(grid.begin(), grid.end());
    w.neighbourhoodOctaves = outer;
    w.detectMinHz = config.detectMinHz;
    w.detectMaxHz = config.detectMaxHz;
    w.bandBegin = static_cast<std::uint32_t>(n);
    w.bandEnd = 0;
    for (std::size_t j = 0; j < n; ++j)
        if (grid[j] >= config.detectMinHz && grid[j] <= config.detectMaxHz) {
            w.bandBegin = std::min(w.bandBegin, static_cast<std::uint32_t>(j));
            w.bandEnd = static_cast<std::uint32_t>(j + 1);
        }
    auto& L = w.log2Grid;
    L.resize(n);
    for (std::size_t j = 0; j < n; ++j) L[j] = std::log2(std::max(grid[j], 1.0f));

    // A peak's neighbourhood: the points between the inner and the outer radius around it.
    const float inner = 0.15f * outer;
    w.neighbourhoodRuns.clear();
    w.neighbourhoodFirst.assign(n + 1, 0);
    w.neighbourhoodSize.assign(n, 0);
    w.excessRuns.clear();
    w.excessFirst.assign(n + 1, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t first = w.neighbourhoodRuns.size();
        w.neighbourhoodFirst[i] = static_cast<std::uint32_t>(first);
        const std::size_t excessFirst = w.excessRuns.size();
        w.excessFirst[i] = static_cast<std::uint32_t>(excessFirst);
        if (i < 2 || i + 3 > n) continue;  // never a peak
        std::uint32_t size = 0;
        for (std::size_t k = firstAtLeast(L, n, L[i] - outer); k < n && L[k] - L[i] <= outer; ++k) {
            const float d = std::fabs(L[k] - L[i]);
            if (d > inner && d <= outer) {
                addToRuns(w.neighbourhoodRuns, first, k);
                ++size;
            }
        }
        w.neighbourhoodSize[i] = size;
        for (std::size_t j = firstAtLeast(L, n, L[i] - kExcessOctaves); j < n && L[j] - L[i] <= kExcessOctaves; ++j)
            if (std::fabs(L[j] - L[i]) <= kExcessOctaves) addToRuns(w.excessRuns, excessFirst, j);
    }
    w.neighbourhoodFirst[n] = static_cast<std::uint32_t>(w.neighbourhoodRuns.size());
    w.excessFirst[n] = static_cast<std::uint32_t>(w.excessRuns.size());

    // The smoothing window: contiguous, from the point up and then down while within 1/12 octave.
    w.smoothing.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t high = i, low = i;
        while (high < n && std::fabs(L[high] - L[i]) <= kSmoothOctaves) ++high;
        while (low > 0 && std::fabs(L[low - 1] - L[i]) <= kSmoothOctaves) --low;
        w.smoothing[i] = {static_cast<std::uint32_t>(low), static_cast<std::uint32_t>(high)};
    }
}

// True when every partial sum of the values, in any order, is exact in double: all finite, all
// multiples of 2^q and the sum of their magnitudes below 2^(52+q) (one bit spare for the rounding
// of that sum itself). Then every order of summation gives the same bits.
bool sumsAreExact(std::span<const float> values) {
    int lowest = INT_MAX;
    double total = 0.0;
    for (const float v : values) {
        const std::uint32_t bits = std::bit_cast<std::uint32_t>(v) & 0x7fffffffu;
        if (bits >= 0x7f800000u) return false;
        if (bits == 0) continue;
        // A normal float is a multiple of 2^(exponent - 23), a subnormal one of 2^-149.
        lowest = std::min(lowest, std::max(static_cast<int>(bits >> 23), 1) - 150);
        total += std::fabs(static_cast<double>(v));
    }
    return lowest == INT_MAX || total < std::ldexp(1.0, 52 + lowest);
}

// The mean of the residual over the window of each point flagged in `wanted` (all of them in
// [begin, end)), summed upward from the point and then downward; prefix sums when they are exact,
// since they then give the same bits. The residual is needed only over [from, to), which holds
// every wanted window.
void smoothResidual(ResonanceDetectionWorkspace& w, std::size_t begin, std::size_t end, std::size_t from,
                    std::size_t to) {
    const float* const r = w.residual.data();
    const std::uint8_t* const wanted = w.wanted.data();
    const Run* const windows = w.smoothing.data();
    w.smoothed.assign(w.wanted.size(), 0.0f);
    float* const s = w.smoothed.data();
    if (from >= to) return;
    if (sumsAreExact(std::span(r + from, to - from))) {
        w.prefix.resize(to - from + 1);
        double* const prefix = w.prefix.data();  // prefix[k - from]: the sum of r[from..k)
        prefix[0] = 0.0;
        for (std::size_t k = from; k < to; ++k) prefix[k - from + 1] = prefix[k - from] + r[k];
        for (std::size_t i = begin; i < end; ++i) {
            if (!wanted[i]) continue;
            const auto [low, high] = windows[i];
            s[i] = static_cast<float>((prefix[high - from] - prefix[low - from]) / static_cast<double>(high - low));
        }
        return;
    }
    for (std::size_t i = begin; i < end; ++i) {
        if (!wanted[i]) continue;
        const auto [low, high] = windows[i];
        double sum = 0.0;
        for (std::size_t k = i; k < high; ++k) sum += r[k];
        for (std::size_t k = i; k-- > low;) sum += r[k];
        s[i] = static_cast<float>(sum / static_cast<double>(high - low));
    }
}

// The element at `at` of the values sorted ascending. Without NaNs and zeros, equal values have
// equal bits, so selection gives what a full sort would.
float orderStatistic(std::vector<float>& values, std::size_t at) {
    const bool plain = std::none_of(values.begin(), values.end(), [](float v) { return std::isnan(v) || v == 0.0f; });
    const auto position = values.begin() + static_cast<std::ptrdiff_t>(at);
    if (plain)
        std::nth_element(values.begin(), position, values.end());
    else
        std::sort(values.begin(), values.end());
    return *position;
}

}  // namespace

std::pair<float, float> fitSpectralTilt(std::span<const float> log2Frequencies, std::span<const float> levels,
                                        float floorDb, float slopeDbPerOctave, std::vector<float>& kept) {
    const std::size_t n = std::min(log2Frequencies.size(), levels.size());
    kept.clear();
    double logSum = 0.0;
    for (std::size_t j = 0; j < n; ++j)
        if (levels[j] > floorDb) {
            kept.push_back(levels[j]);
            logSum += log2Frequencies[j];
        }
    if (kept.size() < 8) return {0.0f, 0.0f};
    const auto mean = static_cast<float>(logSum / static_cast<double>(kept.size()));
    const float median = upperMedian(kept);
    return {median - mean * slopeDbPerOctave, slopeDbPerOctave};
}

std::vector<ResonanceCandidate> findResonanceCandidates(std::span<const float> grid, std::span<const float> bandPeak,
                                                        std::span<const float> interpolated,
                                                        const ResonanceDetectorConfig& config) {
    ResonanceDetectionWorkspace workspace;
    findResonanceCandidates(grid, bandPeak, interpolated, config, workspace);
    return std::move(workspace.candidates);
}

void findResonanceCandidates(std::span<const float> grid, std::span<const float> bandPeak,
                             std::span<const float> interpolated, const ResonanceDetectorConfig& config,
                             ResonanceDetectionWorkspace& w) {
    auto& found = w.candidates;
    found.clear();
    const std::size_t n = std::min({grid.size(), bandPeak.size(), interpolated.size()});
    if (n < 5) return;
    prepareGrid(w, grid.first(n), config);
    const std::size_t bandBegin = w.bandBegin, bandEnd = w.bandEnd;
    const auto& A = interpolated;
    const auto& P = bandPeak;
    const auto& L = w.log2Grid;
    const auto [intercept, slope] = fitSpectralTilt(L, A.first(n), config.levelFloorDb, config.tiltDbPerOctave, w.values);
    auto tilt = [&, intercept = intercept, slope = slope](std::size_t j) { return intercept + slope * L[j]; };
    auto inBand = [&](std::size_t j) { return grid[j] >= config.detectMinHz && grid[j] <= config.detectMaxHz; };

    // Narrow peaks. P[i] - x >= the minimum prominence holds for every x up to some level, so the
    // neighbourhood's median passes exactly when at least count/2 + 1 of its values pass; counting
    // them first spares the median of every maximum that fails. NaNs make that count meaningless.
    const bool anyNaN = std::any_of(P.begin(), P.begin() + static_cast<std::ptrdiff_t>(n),
                                    [](float v) { return std::isnan(v); });
    const float minProminence = config.minPeakProminenceDb;
    for (std::size_t i = std::max<std::size_t>(bandBegin, 2); i + 3 <= n && i < bandEnd; ++i) {
        if (!inBand(i) || !(P[i] > P[i - 1]) || !(P[i] >= P[i + 1])) continue;
        const std::uint32_t size = w.neighbourhoodSize[i];
        if (size < 4) continue;
        const std::span<const Run> runs(w.neighbourhoodRuns.data() + w.neighbourhoodFirst[i],
                                        w.neighbourhoodFirst[i + 1] - w.neighbourhoodFirst[i]);
        if (!anyNaN) {
            std::uint32_t passing = 0;
            for (const auto& run : runs)
                for (std::uint32_t k = run.begin; k < run.end; ++k) passing += P[i] - P[k] >= minProminence ? 1u : 0u;
            if (passing < size / 2 + 1) continue;
        }
        auto& neighbourhood = w.values;
        neighbourhood.clear();
        for (const auto& run : runs) neighbourhood.insert(neighbourhood.end(), P.begin() + run.begin, P.begin() + run.end);
        const float prominence = P[i] - upperMedian(neighbourhood);
        if (!(prominence >= minProminence)) continue;

        float frequency = grid[i];
        const float c = P[i - 1] - 2.0f * P[i] + P[i + 1];
        if (c < 0.0f) {
            const float offset = std::clamp((P[i - 1] - P[i + 1]) * 0.5f / c, -0.5f, 0.5f);
            const float d = offset >= 0.0f ? L[i + 1] - L[i] : L[i] - L[i - 1];
            frequency = std::exp2(L[i] + offset * d);
        }
        double excessSum = 0.0;
        std::size_t excessCount = 0;
        for (std::uint32_t e = w.excessFirst[i]; e < w.excessFirst[i + 1]; ++e)
            for (std::uint32_t j = w.excessRuns[e].begin; j < w.excessRuns[e].end; ++j)
                if (A[j] > config.levelFloorDb) {
                    excessSum += A[j] - tilt(j);
                    ++excessCount;
                }
        const float excess = excessCount ? static_cast<float>(excessSum / static_cast<double>(excessCount)) : 0.0f;
        found.push_back({frequency, P[i], prominence, excess, 0.0f, 0});
    }

    // Broad regions. Only usable points' smoothed values are ever read.
    if (!(config.minRegionExcessDb > 0.0f)) return;
    w.wanted.assign(n, 0);
    std::uint8_t* const usable = w.wanted.data();
    std::size_t from = n, to = 0;
    for (std::size_t j = bandBegin; j < bandEnd; ++j) {
        usable[j] = inBand(j) && A[j] > config.levelFloorDb;
        if (!usable[j]) continue;
        from = std::min<std::size_t>(from, w.smoothing[j].begin);
        to = std::max<std::size_t>(to, w.smoothing[j].end);
    }
    w.residual.resize(n);
    for (std::size_t j = from; j < to; ++j) w.residual[j] = A[j] - tilt(j);
    smoothResidual(w, bandBegin, bandEnd, from, to);
    const float* const s = w.smoothed.data();
    auto& collected = w.values;
    collected.clear();
    for (std::size_t j = bandBegin; j < bandEnd; ++j)
        if (usable[j]) collected.push_back(s[j]);
    float threshold = config.minRegionExcessDb;
    if (collected.size() >= 8) {
        const float q = std::clamp(config.regionQuantile, 0.01f, 0.9f);
        const auto at = static_cast<std::size_t>(static_cast<float>(collected.size() - 1) * (1.0f - q));
        threshold = std::max(config.minRegionExcessDb, orderStatistic(collected, at));
    }
    const float half = config.maxRegionOctaves / 2.0f;
    for (std::size_t j = bandBegin; j < bandEnd;) {
        if (!(usable[j] && s[j] >= threshold)) {
            ++j;
            continue;
        }
        std::size_t a = j, b = j;
        while (b + 1 < n && usable[b + 1] && s[b + 1] >= threshold) ++b;
        j = b + 1;
        if (L[b] - L[a] < 1.0f / 6.0f) continue;
        double weighted = 0.0, weights = 0.0;
        for (std::size_t k = a; k <= b; ++k) {
            const double weight = std::max(s[k], 0.0f);
            weighted += static_cast<double>(L[k]) * weight;
            weights += weight;
        }
        const float centre = weights > 0.0 ? static_cast<float>(weighted / weights) : (L[a] + L[b]) / 2.0f;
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
        found.push_back({std::exp2(centre), level, 0.0f, excess, grid[b] - grid[a], 1});
    }
}

}  // namespace zemb

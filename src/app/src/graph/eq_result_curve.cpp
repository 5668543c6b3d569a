#include "graph/eq_result_curve.hpp"

#include "autoeq/curve_math.hpp"
#include "graph/curve_sampling.hpp"
#include "graph/graph_smoothing.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

namespace zemb {

namespace {

constexpr double kSampleRate = 48000.0;
constexpr std::size_t kResultCacheLimit = 32768;
constexpr std::size_t kIncrementalFilters = 8;

bool sameResultBand(const EQBand& a, const EQBand& b) {
    return a.type == b.type && a.freqHz == b.freqHz && a.gainDb == b.gainDb && a.q == b.q && a.enabled == b.enabled;
}

bool isActive(const EQBand& band, std::size_t i, std::int32_t excluded, std::int32_t toggled) {
    const auto index = static_cast<std::int32_t>(i);
    return isUsableBand(band) && index != excluded && band.enabled != (index == toggled);
}

bool sameFloats(std::span<const float> a, std::span<const float> b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

bool sameResultBands(std::span<const EQBand> a, std::span<const EQBand> b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!sameResultBand(a[i], b[i])) return false;
    return true;
}

void invalidate(EqResultCurveCache& c) {
    c.valid = false;
    c.appliedValid = false;
    c.resultFrequencies.clear();
    c.resultDb.clear();
    c.responseCache.clear();
}

// The resonance frequency of a quadratic z^2-form with cos(w) = c, when it is a real angle.
void addResonance(double c, std::span<const float> grid, std::vector<float>& keys) {
    if (!(std::fabs(c) < 1.0)) return;
    const auto f = static_cast<float>(std::acos(c) * kSampleRate / (2.0 * std::numbers::pi));
    if (f >= grid.front() && f <= grid.back()) keys.push_back(f);
}

}  // namespace

bool isUsableBand(const EQBand& band) {
    return std::isfinite(band.freqHz) && std::isfinite(band.gainDb) && std::isfinite(band.q) && band.freqHz > 0.0f &&
           band.freqHz < 24000.0f && band.q > 0.0f;
}

std::size_t EqResultCurveCache::FrequencyHash::operator()(float f) const {
    return std::hash<std::uint32_t>{}(std::bit_cast<std::uint32_t>(f == 0.0f ? 0.0f : f));
}

float EqResultCurveCache::gainAt(float frequencyHz) {
    if (activeBiquads.empty()) return 0.0f;
    const float key = frequencyHz == 0.0f ? 0.0f : frequencyHz;
    if (auto it = responseCache.find(key); it != responseCache.end()) {
        it->second.generation = generation;
        return static_cast<float>(it->second.gainDb);
    }
    const float g = cascadeGainDb(activeBiquads, frequencyHz, kSampleRate, {});
    if (responseCache.size() < kResultCacheLimit) responseCache.emplace(key, CachedGain{g, generation});
    return g;
}

bool computeEqResultCurve(EqResultCurveCache& c, std::span<const float> grid, std::span<const EQBand> bands,
                          const GraphPlotRect& plot, const GraphViewport& view, std::int32_t excludedBand,
                          std::int32_t previewToggledBand) {
    bool gridOk = grid.size() >= 2 && grid.size() <= 4096;
    for (std::size_t i = 0; gridOk && i < grid.size(); ++i)
        gridOk = std::isfinite(grid[i]) && grid[i] > 0.0f && (i == 0 || grid[i - 1] < grid[i]);
    const bool viewOk = std::isfinite(plot.width) && std::isfinite(plot.height) && std::isfinite(view.minHz) &&
                        std::isfinite(view.maxHz) && std::isfinite(view.minDb) && std::isfinite(view.maxDb) &&
                        plot.width > 0.0f && plot.height > 0.0f && view.minHz > 0.0f && view.minHz < view.maxHz &&
                        view.maxDb - view.minDb > 0.0f;
    const float pxPerDecade = viewOk ? plot.width / std::log10(view.maxHz / view.minHz) : 0.0f;
    const float pxPerDb = viewOk ? plot.height / (view.maxDb - view.minDb) : 0.0f;
    if (!gridOk || !viewOk || !std::isfinite(pxPerDecade) || !(pxPerDecade > 0.0f) || !std::isfinite(pxPerDb) ||
        !(pxPerDb > 0.0f)) {
        invalidate(c);
        return false;
    }
    const bool sameGrid = sameFloats(grid, c.grid);
    if (c.valid && pxPerDecade == c.pxPerDecade && pxPerDb == c.pxPerDb && view.minHz == c.minHz &&
        view.maxHz == c.maxHz && excludedBand == c.excludedBand && previewToggledBand == c.previewToggledBand &&
        sameGrid && sameResultBands(bands, c.bands)) {
        return false;
    }

    // Cached gains follow a small change by difference; anything larger starts them afresh.
    if (c.valid && sameGrid && bands.size() == c.bands.size()) {
        std::vector<BiquadCoefficients> removed, added;
        for (std::size_t i = 0; i < bands.size(); ++i) {
            const bool was = isActive(c.bands[i], i, c.excludedBand, c.previewToggledBand);
            const bool is = isActive(bands[i], i, excludedBand, previewToggledBand);
            if (was == is && sameResultBand(c.bands[i], bands[i])) continue;
            if (was) removed.push_back(designBandBiquad(c.bands[i], kSampleRate));
            if (is) added.push_back(designBandBiquad(bands[i], kSampleRate));
        }
        if (removed.size() + added.size() > kIncrementalFilters) {
            c.responseCache.clear();
        } else {
            for (auto it = c.responseCache.begin(); it != c.responseCache.end();) {
                if (it->second.generation != c.generation) {
                    it = c.responseCache.erase(it);
                    continue;
                }
                if (!removed.empty() || !added.empty()) {
                    it->second.gainDb += cascadeGainDb(added, it->first, kSampleRate, removed);
                }
                ++it;
            }
        }
    } else {
        c.responseCache.clear();
    }
    ++c.generation;

    c.grid.assign(grid.begin(), grid.end());
    c.bands.assign(bands.begin(), bands.end());
    c.pxPerDecade = pxPerDecade;
    c.pxPerDb = pxPerDb;
    c.minHz = view.minHz;
    c.maxHz = view.maxHz;
    c.excludedBand = excludedBand;
    c.previewToggledBand = previewToggledBand;
    c.activeBiquads.clear();
    c.keyFrequencies.assign(grid.begin(), grid.end());
    for (std::size_t i = 0; i < bands.size(); ++i) {
        if (!isActive(bands[i], i, excludedBand, previewToggledBand)) continue;
        const BiquadCoefficients q = designBandBiquad(bands[i], kSampleRate);
        c.activeBiquads.push_back(q);
        if (bands[i].freqHz >= grid.front() && bands[i].freqHz <= grid.back())
            c.keyFrequencies.push_back(bands[i].freqHz);
        if (q.a2 > 0.0) addResonance(-q.a1 / (2.0 * std::sqrt(q.a2)), grid, c.keyFrequencies);
        if (q.b0 * q.b2 > 0.0) addResonance(-q.b1 / (2.0 * std::sqrt(q.b0 * q.b2)), grid, c.keyFrequencies);
    }
    if (c.activeBiquads.empty()) c.responseCache.clear();
    std::sort(c.keyFrequencies.begin(), c.keyFrequencies.end());
    c.keyFrequencies.erase(std::unique(c.keyFrequencies.begin(), c.keyFrequencies.end()), c.keyFrequencies.end());
    if (c.keyFrequencies.size() > kEqResultPointBudget) {
        invalidate(c);
        return false;
    }

    c.resultFrequencies.clear();
    c.resultDb.clear();
    c.resultFrequencies.reserve(kEqResultPointBudget);
    c.resultDb.reserve(kEqResultPointBudget);
    const float logMin = std::log10(grid.front());
    const float sx = 3.0f * pxPerDecade;
    const float sy = 3.0f * pxPerDb;
    auto frequencyAt = [&](float x) {
        return static_cast<float>(std::pow(10.0, static_cast<double>(x / sx + logMin)));
    };
    const std::function<float(float)> evaluate = [&](float x) { return -c.gainAt(frequencyAt(x)) * sy; };
    const std::vector<float>& keys = c.keyFrequencies;
    c.resultFrequencies.push_back(keys[0]);
    c.resultDb.push_back(c.gainAt(keys[0]));
    for (std::size_t k = 1; k < keys.size(); ++k) {
        const float f0 = keys[k - 1];
        const float f1 = keys[k];
        const float x0 = (std::log10(f0) - logMin) * sx;
        const float x1 = (std::log10(f1) - logMin) * sx;
        const float y0 = -c.resultDb.back() * sy;
        const float g1 = c.gainAt(f1);
        const float y1 = -g1 * sy;
        c.refineX.clear();
        c.refineY.clear();
        if (f1 >= view.minHz && f0 <= view.maxHz && x1 > x0) {
            refineCurveSegment(x0, y0, x1, y1, evaluate, c.refineX, c.refineY, 0);
        }
        for (std::size_t r = 0; r + 1 < c.refineX.size(); ++r) {
            if (c.resultFrequencies.size() + keys.size() - k >= kEqResultPointBudget) break;
            const float f = frequencyAt(c.refineX[r]);
            if (f > c.resultFrequencies.back() && f < f1) {
                c.resultFrequencies.push_back(f);
                c.resultDb.push_back(c.gainAt(f));
            }
        }
        c.resultFrequencies.push_back(f1);
        c.resultDb.push_back(g1);
    }
    c.valid = true;
    c.appliedValid = false;
    return true;
}

const std::vector<float>& applyEqResultToCurve(EqResultCurveCache& c, std::span<const float> levels,
                                               std::int32_t smoothing) {
    const bool finite = std::all_of(levels.begin(), levels.end(), [](float v) { return std::isfinite(v); });
    if (!c.valid || (!levels.empty() && levels.size() != c.grid.size()) || !finite) {
        c.appliedResult.clear();
        c.appliedValid = false;
        return c.appliedResult;
    }
    if (c.appliedValid && smoothing == c.appliedSmoothing && sameFloats(levels, c.appliedLevels)) {
        return c.appliedResult;
    }
    c.appliedLevels.assign(levels.begin(), levels.end());
    c.appliedSmoothing = smoothing;
    c.appliedResult.resize(c.resultFrequencies.size());
    for (std::size_t i = 0; i < c.resultFrequencies.size(); ++i) {
        c.appliedResult[i] = curveValueAt(c.grid, levels, c.resultFrequencies[i]) + c.resultDb[i];
    }
    if (smoothing != 0) c.appliedResult = smoothCurveOctaves(c.resultFrequencies, c.appliedResult, smoothing);
    c.appliedValid = true;
    return c.appliedResult;
}

void appendPolylinePoint(float x, float y, std::vector<float>& pointsX, std::vector<float>& pointsY) {
    appendPlotPoint(pointsX, pointsY, x, y);
}

void refineCurveSegment(float x0, float y0, float x1, float y1, const std::function<float(float)>& evaluate,
                        std::vector<float>& pointsX, std::vector<float>& pointsY, int depth) {
    float w = x1 - x0;
    float xm = x0 + w / 2.0f;
    while (w > 1e-4f && depth < 14 && pointsX.size() + 2 < kEqResultPointBudget) {
        const float ym = evaluate(xm);
        const float yq1 = evaluate(x0 + w * 0.25f);
        const float yq3 = evaluate(x0 + w * 0.75f);
        if (w <= 32.0f && pointSegmentDistanceSq(x0 + w / 4.0f, yq1, x0, y0, x1, y1) <= 0.0625f &&
            pointSegmentDistanceSq(xm, ym, x0, y0, x1, y1) <= 0.0625f &&
            pointSegmentDistanceSq(x0 + 3.0f * w / 4.0f, yq3, x0, y0, x1, y1) <= 0.0625f) {
            break;
        }
        if (!std::isfinite(yq1) || !std::isfinite(ym) || !std::isfinite(yq3)) return;
        ++depth;
        refineCurveSegment(x0, y0, xm, ym, evaluate, pointsX, pointsY, depth);
        x0 = xm;
        y0 = ym;
        w = x1 - xm;
        xm = xm + w / 2.0f;
    }
    appendPolylinePoint(x1, y1, pointsX, pointsY);
}

}  // namespace zemb

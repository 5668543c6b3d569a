#pragma once
// The combined response of a graph's active bands, sampled adaptively: the base grid, the band and
// resonance frequencies, and points added wherever the curve bends at the current zoom, up to 8192
// points. Gains are cached per frequency between frames; a change of up to eight filters updates
// the cached gains by difference instead of recomputing them. UI thread, one cache per graph.

#include "dsp/biquad_design.hpp"
#include "dsp/eq_band.hpp"
#include "graph/graph_view.hpp"

#include <cstdint>
#include <functional>
#include <span>
#include <unordered_map>
#include <vector>

namespace zemb {

inline constexpr std::size_t kEqResultPointBudget = 8192;

bool isUsableBand(const EQBand& band);

struct CachedGain {
    double gainDb = 0.0;
    std::uint64_t generation = 0;
};

struct EqResultCurveCache {
    struct FrequencyHash {
        std::size_t operator()(float f) const;
    };
    std::unordered_map<float, CachedGain, FrequencyHash> responseCache;
    std::uint64_t generation = 0;
    std::vector<float> grid;
    std::vector<float> resultFrequencies;
    std::vector<float> resultDb;
    std::vector<float> appliedLevels;
    std::vector<float> appliedResult;
    std::vector<float> keyFrequencies;
    std::vector<float> refineX;
    std::vector<float> refineY;
    std::vector<EQBand> bands;
    std::vector<BiquadCoefficients> activeBiquads;
    float pxPerDecade = 0.0f;
    float pxPerDb = 0.0f;
    float minHz = 0.0f;
    float maxHz = 0.0f;
    std::int32_t excludedBand = -1;
    std::int32_t previewToggledBand = -1;
    std::int32_t appliedSmoothing = 0;
    bool valid = false;
    bool appliedValid = false;

    // The active filters' gain at one frequency, through the response cache.
    float gainAt(float frequencyHz);
};

// True when the result was recomputed; false when nothing changed or the input is unusable (then
// the cache's result is empty and not valid).
bool computeEqResultCurve(EqResultCurveCache& cache, std::span<const float> grid, std::span<const EQBand> bands,
                          const GraphPlotRect& plot, const GraphViewport& viewport, std::int32_t excludedBand,
                          std::int32_t previewToggledBand);

// The measurement levels (on the cache's grid; empty for none) plus the result, on the result's
// frequencies, smoothed when asked.
const std::vector<float>& applyEqResultToCurve(EqResultCurveCache& cache, std::span<const float> levels,
                                               std::int32_t smoothing);

// Appends the points of y = evaluate(x) between x0 and x1 that a faithful polyline needs, ending
// with (x1, y1): pieces wider than 32 units are split, narrower ones until a quarter unit.
void refineCurveSegment(float x0, float y0, float x1, float y1, const std::function<float(float)>& evaluate,
                        std::vector<float>& pointsX, std::vector<float>& pointsY, int depth);
void appendPolylinePoint(float x, float y, std::vector<float>& pointsX, std::vector<float>& pointsY);

}  // namespace zemb

#pragma once
// Where an equalizer result would clip: the frequency ranges in which a curve lies
// over the limit (threshold + the headroom margin), and the over-level runs of a
// displayed curve tested against a check curve sample by sample. The drawing of
// both comes with the graph widgets; this is the maths they draw from.

#include <span>
#include <vector>

namespace zemb {

// One over-level region, lowHz <= highHz.
struct FrequencyRange {
    float lowHz = 0.0f;
    float highHz = 0.0f;
};

// A point of an over-level run: frequency in Hz, displayed level in dB.
struct CurvePoint {
    float hz = 0.0f;
    float db = 0.0f;
};

// Regions where the levels exceed threshold + 0.05 dB, crossings placed on a log
// frequency axis; the output is cleared first and filled in increasing frequency.
void findOverLevelRegions(std::span<const float> frequencies, std::span<const float> levels,
                          std::vector<FrequencyRange>& out, float thresholdDb);

// Runs of the displayed curve where the check curve exceeds threshold + 0.05 dB,
// crossings placed linearly in Hz. Each run holds at least two points.
std::vector<std::vector<CurvePoint>> findOverLevelRuns(std::span<const float> frequencies,
                                                       std::span<const float> displayedDb,
                                                       std::span<const float> checkDb, float thresholdDb);

// The plot's horizontal placement: pixel column of a frequency is
// x + width * log10(f / minHz) / log10(maxHz / minHz).
struct PlotColumns {
    float x = 0.0f;
    float width = 0.0f;
    float minHz = 20.0f;
    float maxHz = 20000.0f;

    float columnOf(float hz) const;
};

// The pieces of an already projected curve (pixel points, x ascending) that lie
// within the ranges, cut at the viewport's edges and the curve's ends; a range
// narrower than a pixel widens to one pixel around its centre. Each piece is a
// polyline of (x, y) pixel points; `out` is cleared first and its capacity reused.
void buildRangePolylines(std::span<const float> xs, std::span<const float> ys, std::span<const FrequencyRange> ranges,
                         const PlotColumns& plot, std::vector<std::vector<CurvePoint>>& out);

}  // namespace zemb

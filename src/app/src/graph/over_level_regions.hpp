#pragma once
// Where an equalizer result would clip: the frequency ranges in which a curve lies
// over the limit (threshold + the headroom margin), and the over-level runs of a
// displayed curve tested against a check curve sample by sample. The drawing of
// both comes with the graph widgets; this is the maths they draw from.

#include <cstddef>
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

// Polylines kept flat so that a steady frame reuses their storage: the points of every piece in
// order, and where each piece ends.
class CurvePieces {
public:
    void clear() {
        points_.clear();
        ends_.clear();
    }
    void add(CurvePoint p) { points_.push_back(p); }
    // Ends the piece begun since the last end; a piece of fewer than `minimumPoints` is dropped.
    void endPiece(std::size_t minimumPoints) {
        const std::size_t begin = ends_.empty() ? 0 : ends_.back();
        if (points_.size() - begin >= minimumPoints)
            ends_.push_back(points_.size());
        else
            points_.resize(begin);
    }
    bool openPieceEmpty() const { return points_.size() == (ends_.empty() ? 0 : ends_.back()); }
    std::size_t count() const { return ends_.size(); }
    std::span<const CurvePoint> piece(std::size_t i) const {
        const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
        return std::span<const CurvePoint>(points_).subspan(begin, ends_[i] - begin);
    }

private:
    std::vector<CurvePoint> points_;
    std::vector<std::size_t> ends_;
};

// Runs of the displayed curve where the check curve exceeds threshold + 0.05 dB,
// crossings placed linearly in Hz. Each run holds at least two points; `out` is cleared first.
void findOverLevelRuns(std::span<const float> frequencies, std::span<const float> displayedDb,
                       std::span<const float> checkDb, float thresholdDb, CurvePieces& out);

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
// polyline of (x, y) pixel points; `out` is cleared first.
void buildRangePolylines(std::span<const float> xs, std::span<const float> ys, std::span<const FrequencyRange> ranges,
                         const PlotColumns& plot, CurvePieces& out);

}  // namespace zemb

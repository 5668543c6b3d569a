#pragma once
// Reading curves between their points for plots: monotone cubic interpolation in log frequency
// (no overshoot between points), and the pixel polyline of a curve within a plot, refined to a
// quarter pixel and reduced to a few points per pixel column when very long.

#include "graph/graph_view.hpp"
#include "graph/graph_viewport.hpp"

#include <span>
#include <vector>

namespace zemb {

// One cubic piece between two points, x in log10 Hz, slopes in dB per decade.
struct HermiteSegment {
    float x0 = 0.0f;
    float x1 = 0.0f;
    float y0 = 0.0f;
    float y1 = 0.0f;
    float slope0 = 0.0f;
    float slope1 = 0.0f;
};

// The plot rectangle and the viewport a projection maps through.
struct PlotMapping {
    GraphPlotRect plot;
    GraphViewport viewport;
};

bool isValidCurveSample(float frequencyHz, float level);
float pchipSlope(float h0, float d0, float h1, float d1);
// The piece between points k - 1 and k (k in 1..n-1).
HermiteSegment makeHermiteSegment(std::span<const float> frequencies, std::span<const float> levels, std::size_t k);
float evaluateHermite(const HermiteSegment& segment, float x);

// The level at f: end levels held outside the curve, 0 for an empty curve, an unusable f, or an
// interval next to an invalid sample.
float curveValueAt(std::span<const float> frequencies, std::span<const float> values, float frequencyHz);

// Appends (x, y) unless a coordinate is not finite or it repeats the last point.
void appendPlotPoint(std::vector<float>& xs, std::vector<float>& ys, float x, float y);
// Squared distance from (px, py) to the segment from (ax, ay) to (bx, by).
float pointSegmentDistanceSq(float px, float py, float ax, float ay, float bx, float by);

// The curve's polyline in pixels, in increasing x; gaps where samples are unusable. The scratch
// sequences are work space the caller keeps for the next frame.
void projectCurveToPlot(std::span<const float> frequencies, std::span<const float> levels, const PlotMapping& mapping,
                        std::vector<float>& xs, std::vector<float>& ys, std::vector<float>& scratchX,
                        std::vector<float>& scratchY);
// Keeps at most the first, lowest, highest and last point of each pixel column, in input order.
void decimateByPixelColumn(std::vector<float>& xs, std::vector<float>& ys, std::vector<float>& outX,
                           std::vector<float>& outY, float columnWidth);

}  // namespace zemb

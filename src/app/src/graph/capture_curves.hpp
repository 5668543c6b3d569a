#pragma once
// The curves a graph screenshot shows: the selected curves of the snapshot through the
// screenshot's display transforms, and the equalizer result on its parent curve. The display
// computations and the result are memoised between preparations, as the preview is composed again
// on every change of a control.

#include "graph/curve_display.hpp"
#include "graph/eq_result_curve.hpp"
#include "graph/graph_capture_validation.hpp"

#include <map>
#include <string>
#include <vector>

namespace zemb {

inline constexpr const char* kCaptureResultId = "$result";
inline constexpr const char* kCaptureResultParentKey = "$result-parent";

struct GraphCapturePrepared {
    std::vector<GraphCaptureCurve> curves;  // the selected curves in source order, then the EQ result
    std::vector<float> parentLevels;        // the EQ parent on the source's grid; empty without one
    std::map<std::string, DisplayCurveCache> curveCaches;
    EqResultCurveCache eqResult;
};

void prepareCaptureCurves(const GraphCaptureSource& source, const GraphCaptureSettings& settings,
                          const GraphPlotRect& plot, const GraphViewport& viewport, GraphCapturePrepared& prepared);

// Preference bounds moved by the same amount as their curve at every point: each bound gains
// level[i] - unnormalised[i]. Only the points that all four curves have are shifted, so a shorter
// bound never makes the shift write past its end.
void shiftBoundsWithCurve(std::vector<float>& lower, std::vector<float>& upper, std::span<const float> levels,
                          std::span<const float> unnormalised);

}  // namespace zemb

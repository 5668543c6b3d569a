#pragma once
// One frame of a tab's equalizer graph: the frame and grid, the measurement curves, targets with
// their preference ranges, the combined EQ curve, the band curves and handles, the tracer and the
// legend, drawn in that order through one EQGraph. The object keeps every per-graph cache (curve
// points, the EQ result, the band curves), so a frame in which nothing changed reprojects nothing
// and allocates nothing in them. UI thread only.

#include "dsp/eq_band.hpp"
#include "graph/band_curves.hpp"
#include "graph/band_handles.hpp"
#include "graph/eq_graph.hpp"
#include "graph/eq_result_curve.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace zemb {

struct GraphCurveInput {
    std::string_view name;  // the legend text; empty for none
    std::span<const float> frequencies;
    std::span<const float> levels;
    std::uint32_t color = 0;
    float width = 2.0f;
    bool dashed = false;  // in the theme's dash; honoured among the top curves
    // Only the legend entry is added here, in `color`: the curve itself is drawn later, on top.
    bool legendOnly = false;
};

struct GraphTargetInput {
    std::string_view name;
    std::span<const float> frequencies;
    std::span<const float> levels;
    std::span<const float> lowerBound;  // the preference range, drawn when both have the levels' length
    std::span<const float> upperBound;
    bool rangeOnly = false;  // with a preference range, the range alone stands for the target
    // The line's, the range's and the legend entry's colour; unset: the theme's target colour.
    std::optional<std::uint32_t> color = std::nullopt;
    // Only the legend entry is added here, in `legendColor`: the target itself is drawn later, on top.
    bool legendOnly = false;
    std::uint32_t legendColor = 0;
};

struct GraphTracer {
    bool shown = false;
    float frequencyHz = 0.0f;
    float levelDb = 0.0f;
};

// What a tab hands over for one frame; the spans must stay valid during the call.
struct EqGraphFrameInput {
    EQGraphLayout layout;
    GraphViewport viewport = kDefaultGraphViewport;
    // Drawn inside the plot's clip: marks under every curve, right after the grid; overlays that
    // lie over the input curves and under the targets and everything after them.
    std::function<void(Scene2D& scene)> drawUnderCurves;
    std::span<const GraphCurveInput> curves;
    std::function<void(Scene2D& scene)> drawOverlays;
    std::span<const GraphTargetInput> targets;
    std::span<const GraphCurveInput> overCurves;  // drawn above the targets (a chosen or highlighted curve)
    std::span<const GraphTargetInput> overTargets;  // above those (a highlighted target)
    std::span<const GraphCurveInput> dashedCurves;  // above those, in the theme's dash
    // Over the EQ curve, in order, each solid or dashed as it says; and the band curves under the
    // EQ curve instead of over it.
    std::span<const GraphCurveInput> topCurves;
    bool bandCurvesUnderResult = false;
    // The EQ curve: the bands' combined response sampled on `resultGrid` and refined at the zoom.
    std::span<const EQBand> bands;
    // The EQ curve's own bands while they differ from the handles' (a morph between band sets).
    std::span<const EQBand> resultBands;
    bool separateResultBands = false;
    // The band the handles show toggled for listening is one of theirs only: the EQ curve of
    // separate bands leaves its own bands as they are.
    bool resultIgnoresToggledBand = false;
    std::span<const float> resultGrid;
    std::string_view resultName = "EQ";
    bool showResult = true;
    bool resultDashed = false;  // the EQ curve stands for a sound not heard now: dashed in the target style
    std::int32_t excludedBand = -1;
    // The curve the EQ is applied to, on `resultGrid` (empty: the EQ alone about 0 dB), and the
    // smoothing of the shown result.
    std::span<const float> resultBase;
    std::int32_t resultSmoothing = 0;
    // Paints the solid EQ curve instead of the plain line (a heat gradient, over-level stretches):
    // called with the curve's frequencies, the levels shown and the EQ's own response there.
    std::function<void(Scene2D& scene, std::span<const float> frequencies, std::span<const float> levels,
                       std::span<const float> eqDb)>
        paintResult;
    BandOverlayStyle bandStyle;
    bool showHandles = true;
    // The handles and the add-band marker are cut at the plot's edges like the curves; otherwise
    // a handle near an edge stands out over the margin.
    bool handlesInsidePlot = false;
    std::int32_t selectedBand = -1;
    std::int32_t hoveredBand = -1;
    GraphTracer tracer;
    GraphLegendSettings legend;
    ImFont* legendFont = nullptr;
    // The owner draws the legend itself (drawLegend), over what it draws after the frame.
    bool ownerDrawsLegend = false;
};

class EqGraphFrame {
public:
    EQGraph graph;
    std::vector<EQGraphCurveCache> curveCaches;  // one per input curve, by position
    EqResultCurveCache result;
    EQGraphCurveCache resultPoints;
    BandCurveCache bandCurves;

    // Draws the whole graph; returns the legend's rectangle (empty when the owner draws it). The
    // curves, band curves, band dots or tracer the theme editor points at are drawn in the accent's
    // text colour.
    GraphPlotRect draw(Scene2D& scene, const Theme& theme, const EqGraphFrameInput& input);
    // The legend of the curves drawn by the last draw, in the input's corner and font.
    GraphPlotRect drawLegend(Scene2D& scene, const EqGraphFrameInput& input);
};

}  // namespace zemb

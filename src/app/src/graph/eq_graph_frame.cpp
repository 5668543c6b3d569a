/*
 * Paints one frame of the graph from back to front, so whatever is drawn later covers what came
 * before: background and grid, curves, overlays, targets, band curves, result, top curves, then
 * handles and legend. The legend entries gather in `graph` while the curves are drawn, so
 * beginFrame, which clears them, has to come first and the legend last. Projected points are kept
 * between frames in `curveCaches` and `resultPoints`, which lets unchanged curves skip
 * reprojection.
 */
#include "graph/eq_graph_frame.hpp"

#include "ui/scene2d.hpp"
#include "ui/theme.hpp"
#include "ui/theme_state.hpp"

#include <algorithm>
#include <cmath>

namespace zemb {
namespace {

// Draws the target line, its legend entry and its range band, in that order, so the band's light
// fill lies over the line.
void drawTarget(EQGraph& graph, Scene2D& scene, const Theme& theme, const EQGraphLayout& layout,
                const GraphViewport& viewport, const GraphTargetInput& t) {
    if (t.legendOnly) {
        graph.addLegendEntry(t.name, t.legendColor);
        return;
    }
    const std::uint32_t color = t.color.value_or(targetCurveColor(theme));
    // Both bounds need one value per level: 200 levels with empty bounds give no band.
    const bool hasRange = t.lowerBound.size() == t.levels.size() && t.upperBound.size() == t.levels.size();
    // A range-only target whose bounds don't match still gets its line, so it does not vanish from
    // the plot.
    if (!(hasRange && t.rangeOnly))
        graph.drawThemeDashedCurve(scene, layout, viewport, t.frequencies, t.levels, color, targetCurveWidth(theme),
                                   theme);
    // Dashed drawing adds no legend entry, unlike drawCurve, so it is added here under the same
    // two-sample minimum. A range-only target is listed too.
    if (std::min(t.frequencies.size(), t.levels.size()) >= 2) graph.addLegendEntry(t.name, color);
    if (hasRange)
        graph.drawRangeBand(scene, layout, viewport, t.frequencies, t.lowerBound, t.upperBound, color,
                            targetCurveWidth(theme));
}

}  // namespace

// Returns the area the legend took, or an all-zero rectangle when the owner draws it.
GraphPlotRect EqGraphFrame::draw(Scene2D& scene, const Theme& theme, const EqGraphFrameInput& in) {
    const EQGraphLayout& layout = in.layout;
    const GraphViewport& viewport = in.viewport;
    graph.beginFrame(scene, theme, layout, viewport);

    // Curves stay inside the plot; band handles too when the owner asks (else they may stand a
    // little outside it).
    scene.pushClip(layout.x, layout.y, layout.width, layout.height);
    if (in.drawUnderCurves) in.drawUnderCurves(scene);
    if (curveCaches.size() < in.curves.size()) curveCaches.resize(in.curves.size());
    // While this holds, solid curves and their legend entries take the accent colour; targets and
    // dashed curves keep their own.
    const bool measurementsHighlighted = themeHoverNames(kPreviewMeasurementCurves);
    for (std::size_t i = 0; i < in.curves.size(); ++i) {
        const GraphCurveInput& c = in.curves[i];
        const std::uint32_t color = measurementsHighlighted ? Theme::accentTextColor(theme) : c.color;
        if (c.legendOnly) {
            graph.addLegendEntry(c.name, color);
            continue;
        }
        graph.drawCurve(scene, layout, viewport, c.frequencies, c.levels, color, c.width, c.name, &curveCaches[i]);
    }
    if (in.drawOverlays) in.drawOverlays(scene);

    for (const GraphTargetInput& t : in.targets) drawTarget(graph, scene, theme, layout, viewport, t);
    // One cache vector serves three lists laid end to end. With 3 curves and 2 over curves, slots
    // 0 to 2 belong to the first list, 3 and 4 to the second, and top curves start at 5. A
    // legend-only curve still occupies its slot, which keeps index and slot in step.
    if (curveCaches.size() < in.curves.size() + in.overCurves.size())
        curveCaches.resize(in.curves.size() + in.overCurves.size());
    for (std::size_t i = 0; i < in.overCurves.size(); ++i) {
        const GraphCurveInput& c = in.overCurves[i];
        const std::uint32_t color = measurementsHighlighted ? Theme::accentTextColor(theme) : c.color;
        if (c.legendOnly) {
            graph.addLegendEntry(c.name, color);
            continue;
        }
        graph.drawCurve(scene, layout, viewport, c.frequencies, c.levels, color, c.width, c.name,
                        &curveCaches[in.curves.size() + i]);
    }
    for (const GraphTargetInput& t : in.overTargets) drawTarget(graph, scene, theme, layout, viewport, t);

    for (const GraphCurveInput& c : in.dashedCurves) {
        graph.drawThemeDashedCurve(scene, layout, viewport, c.frequencies, c.levels, c.color, c.width, theme);
        if (std::min(c.frequencies.size(), c.levels.size()) >= 2) graph.addLegendEntry(c.name, c.color);
    }

    const bool bandsHighlighted = themeHoverNames(kPreviewBandCurves);
    // The later test of the same flag is the opposite of this one, so band curves are painted
    // once, either below or above the result.
    if (in.bandStyle.showBandCurves && in.bandCurvesUnderResult)
        bandCurves.drawBandResponseCurves(scene, theme, layout.plot(), viewport, in.bands, in.bandStyle,
                                          bandsHighlighted);

    const std::span<const EQBand> resultBands = in.separateResultBands ? in.resultBands : in.bands;
    // With separate result bands an empty list still yields a result; without them, no bands means
    // no result curve.
    if (in.showResult && (!resultBands.empty() || in.separateResultBands)) {
        computeEqResultCurve(result, in.resultGrid, resultBands, layout.plot(), viewport, in.excludedBand,
                             in.resultIgnoresToggledBand ? -1 : in.bandStyle.previewToggledBand);
        if (result.valid) {
            const float opacity = std::clamp(theme.compensatedLineOpacity, 0.0f, 1.0f);
            // Clamping first keeps the product within 0 to 255 before the cast, which truncates:
            // an opacity of 0.5 gives alpha 127.
            const std::uint32_t color = withAlpha(theme.graphResult, static_cast<std::uint32_t>(opacity * 255.0f));
            // With no base curve and zero smoothing the computed levels are drawn as they are.
            const bool applied = !in.resultBase.empty() || in.resultSmoothing != 0;
            const std::vector<float>& levels =
                applied ? applyEqResultToCurve(result, in.resultBase, in.resultSmoothing) : result.resultDb;
            // The dashed form wins over the owner's painter and uses the target's colour and width
            // instead of `color`. The painter receives both the final and the raw levels, and no
            // legend entry is added for it here.
            if (in.resultDashed) {
                graph.drawTargetCurve(scene, layout, viewport, result.resultFrequencies, levels, theme);
                if (levels.size() >= 2) graph.addLegendEntry(in.resultName, targetCurveColor(theme));
            } else if (in.paintResult) {
                in.paintResult(scene, result.resultFrequencies, levels, result.resultDb);
            } else {
                graph.drawCurve(scene, layout, viewport, result.resultFrequencies, levels, color,
                                theme.compensatedLineWidth, in.resultName, &resultPoints);
            }
        }
    }

    // Top curves take the cache slots after both earlier lists, so a slot is not used by two
    // curves in one frame.
    const std::size_t topFirst = in.curves.size() + in.overCurves.size();
    if (curveCaches.size() < topFirst + in.topCurves.size()) curveCaches.resize(topFirst + in.topCurves.size());
    for (std::size_t i = 0; i < in.topCurves.size(); ++i) {
        const GraphCurveInput& c = in.topCurves[i];
        if (c.dashed) {
            graph.drawThemeDashedCurve(scene, layout, viewport, c.frequencies, c.levels, c.color, c.width, theme);
            if (std::min(c.frequencies.size(), c.levels.size()) >= 2) graph.addLegendEntry(c.name, c.color);
        } else {
            const std::uint32_t color = measurementsHighlighted ? Theme::accentTextColor(theme) : c.color;
            graph.drawCurve(scene, layout, viewport, c.frequencies, c.levels, color, c.width, c.name,
                            &curveCaches[topFirst + i]);
        }
    }

    if (in.bandStyle.showBandCurves && !in.bandCurvesUnderResult)
        bandCurves.drawBandResponseCurves(scene, theme, layout.plot(), viewport, in.bands, in.bandStyle,
                                          bandsHighlighted);
    // This pop and the one after the handles have opposite conditions, so the clip pushed above is
    // released exactly once on either path.
    if (!in.handlesInsidePlot) scene.popClip();
    if (in.showHandles)
        drawBandHandles(scene, theme, layout.plot(), viewport, in.bands, in.bandStyle, in.selectedBand, in.hoveredBand,
                        themeHoverNames(kPreviewBandDots));
    if (in.tracer.shown)
        drawPendingBandHandle(scene, theme, layout.plot(), viewport, in.bandStyle, in.tracer.frequencyHz,
                              in.tracer.levelDb, themeHoverNames(kPreviewTracer));
    if (in.handlesInsidePlot) scene.popClip();

    return in.ownerDrawsLegend ? GraphPlotRect{} : drawLegend(scene, in);
}

// Call it after draw in the same frame, since it shows the entries gathered there; they last until
// the next beginFrame.
GraphPlotRect EqGraphFrame::drawLegend(Scene2D& scene, const EqGraphFrameInput& in) {
    return graph.drawLegend(scene, in.layout, in.legend, in.legendFont);
}

}  // namespace zemb

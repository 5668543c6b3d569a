// What other parts of the page lay over the System EQ graph: the test signal's regions and
// spectrum, the resonances found, and the convolution and crossfeed responses while the pointer
// is on their tiles.
#include <algorithm>
#include <cmath>
#include <limits>

#include "tabs/system_eq/endpoint/output_endpoint.hpp"
#include "tabs/system_eq/curves/effect_overlays.hpp"
#include "tabs/system_eq/model/profile_library.hpp"
#include "tabs/system_eq/runtime/test_signal.hpp"
#include "tabs/system_eq/tiles/resonance_analysis.hpp"
#include "tabs/system_eq/views/graph_overlays.hpp"
#include "tabs/system_eq/views/page_views.hpp"
#include "widgets/curve_drawing.hpp"
#include "widgets/graph_chrome.hpp"
#include "graph/graph_display_settings.hpp"
#include "tabs/system_eq/curves/graph_curves.hpp"

namespace zemb::system_eq {

namespace {

// Adds the test signal's spectrum to the graph's curves and draws markers and effect responses
// over the plot. Frequencies become x positions on a logarithmic axis, and the resonances, regions
// and highlights all pass through one band routine that clips them to the plot. Nothing here
// changes the page's model; the functions read the tab's state anew on each call. Colours are
// written as red, green, blue and repacked with red in the lowest byte and alpha in the highest.
std::uint32_t rgba(std::uint32_t rgb, std::uint32_t alpha) {
    const std::uint32_t r = (rgb >> 16) & 0xFFu, g = (rgb >> 8) & 0xFFu, b = rgb & 0xFFu;
    return r | (g << 8) | (b << 16) | (alpha << 24);
}

// Equal ratios take equal widths. In a view from 20 to 20000 Hz, 200 Hz lies a third of the way
// across, 300 pixels into a width of 900. The frequency must be above zero, and one outside the
// view gives an x outside the plot.
float xAt(const EQGraphLayout& layout, const GraphViewport& viewport, float hz) {
    const float span = std::log(viewport.maxHz / viewport.minHz);
    return layout.x + layout.width * std::log(hz / viewport.minHz) / span;
}

// A frequency band over the plot's height with a line at each edge; narrow bands stay visible.
void drawBand(Scene2D& scene, const EQGraphLayout& layout, const GraphViewport& viewport, FrequencySpan span,
              std::uint32_t fill, std::uint32_t edge, float edgeWidth, bool widenNarrow, bool edges) {
    // Written as negations so that a NaN edge is turned away along with empty, reversed and
    // non-positive spans.
    if (!(span.lowHz > 0.0f) || !(span.highHz > span.lowHz)) return;
    float x0 = xAt(layout, viewport, std::max(span.lowHz, 20.0f));
    float x1 = xAt(layout, viewport, std::min(span.highHz, 20000.0f));
    // Widening comes before clipping and keeps the centre: edges at 100 and 101 become 99 and 102.
    // At the plot's border the result can still be cut narrower.
    if (widenNarrow && x1 - x0 < 3.0f) {
        const float centre = (x0 + x1) / 2.0f;
        x0 = centre - 1.5f;
        x1 = centre + 1.5f;
    }
    x0 = std::max(x0, layout.x);
    x1 = std::min(x1, layout.x + layout.width);
    // A band wholly outside the view ends up here with its edges crossed and is not drawn.
    if (x1 <= x0) return;
    scene.fillRect(x0, layout.y, x1 - x0, layout.height, fill);
    if (!edges) return;
    scene.line(x0, layout.y, x0, layout.y + layout.height, edge, edgeWidth);
    scene.line(x1, layout.y, x1, layout.y + layout.height, edge, edgeWidth);
}

}  // namespace

void addNoiseSpectrumCurve(SystemEQTab& tab, std::vector<float>& spectrum, std::vector<GraphCurveInput>& curves) {
    TestSignalPlayer* player = tab.testSignal().player();
    if (!player || !(tab.testSignal().playing() || tab.testSignal().probe().on)) return;
    // Keeps the spectrum moving at about 60 frames a second. It comes after the test above, so a
    // silent player asks for no frames.
    tab.requestFrameIn(1.0 / 60.0);
    player->readSpectrum(tab.curves().frequencyGrid(), spectrum);
    // Levels and frequencies are paired by index, so a spectrum of another length than the grid is
    // not added.
    if (spectrum.size() != tab.curves().frequencyGrid().size()) return;
    curves.push_back({"Noise", tab.curves().frequencyGrid(), spectrum, rgba(0xA0B0BE, 78), 1.5f});
}

// Later items lie over earlier ones: axis lines, frequency highlights, resonances, regions, then
// the region being dragged and the probe's band.
void drawGraphMarkers(const SystemEQTab& tab, const GraphPanelState& state, Scene2D& scene,
                      const EQGraphLayout& layout, const Theme& theme) {
    const GraphViewport& viewport = state.view.viewport;
    const GraphDisplaySettings& display = graphDisplaySettings();
    // An entry at the view's edge stays, though its frequency and the edge differ by rounding.
    const auto within = [](float hz, float edge) {
        // The tolerance grows with the frequency: about 0.02 Hz at 20000 Hz, enough for rounding
        // but too small to let in a neighbouring entry.
        return 8.0f * std::numeric_limits<float>::epsilon() * std::max(std::fabs(hz), std::fabs(edge));
    };
    for (const FrequencyAxisEntry& entry : display.frequencyAxis.labels) {
        if (!entry.enabled || !(entry.hz >= viewport.minHz - within(entry.hz, viewport.minHz)) ||
            !(entry.hz <= viewport.maxHz + within(entry.hz, viewport.maxHz)))
            continue;
        const float x = xAt(layout, viewport, entry.hz);
        scene.line(x, layout.y, x, layout.y + layout.height, theme.graphGrid,
                   static_cast<float>(std::max(1, entry.lineWidth)));
    }
    widgets::drawFrequencyHighlights(theme, layout, viewport, display.labels, {40.0f, true});
    for (const ResonanceResult& result : tab.resonance().results()) {
        if (!(result.frequencyHz > 0.0f)) continue;
        // The fill's opacity follows the result's confidence, and only kept results get edge
        // lines.
        drawBand(scene, layout, viewport, resonanceSpan(result), rgba(0x1C73D2, resonanceFillAlpha(result.confidence)),
                 rgba(0xEB463C, 190), 1.5f, true, result.kept != 0);
    }
    for (const TestSignalRange& region : tab.testSignal().regions())
        drawBand(scene, layout, viewport, {region.lowHz, region.highHz}, rgba(0x1C73D2, 42), rgba(0x379BF5, 190), 1.5f,
                 true, true);
    const auto highlight = [&](float lowHz, float highHz) {
        drawBand(scene, layout, viewport, {lowHz, highHz}, rgba(0x2391EB, 28), rgba(0x5ABEFF, 180), 1.0f, false, true);
    };
    const RegionDrag& drag = state.regionDrag;
    if (drag.active) {
        // A drag can run right to left, so its ends are sorted before they form a span.
        const float low = std::min(drag.startHz, drag.endHz), high = std::max(drag.startHz, drag.endHz);
        // A drag narrower than 10 pixels is not highlighted, so a plain click does not flash a
        // sliver on the plot.
        if (xAt(layout, viewport, high) - xAt(layout, viewport, low) >= 10.0f) highlight(low, high);
    }
    if (tab.testSignal().probe().on) {
        const TestSignalRange band =
            testSignalFocusBand(tab.testSignal().probe().frequencyHz, 1.0f / 3.0f, kTestSignalMinHz, kTestSignalMaxHz);
        highlight(band.lowHz, band.highHz);
    }
}

void drawEffectOverlays(const SystemEQTab& tab, Scene2D& scene, const EQGraphLayout& layout,
                        const GraphViewport& viewport, const Theme& theme) {
    // Both overlays share these buffers, which works because they are drawn one after the other.
    static ResponsePairBuffers buffers;  // UI thread only; grows once
    if (tab.library().activeProfile() && tab.pageViews().convolutionTileHovered) {
        static ConvolutionOverlayCurves curves;
        const ConvolutionSettings& c = tab.library().config().convolution;
        convolutionOverlayCurves(c, tab.pageViews().hoveredConvolutionType, tab.pageViews().hoveredConvolutionSlope,
                                 tab.curves().frequencyGrid(), curves);
        // A wet share that is not finite counts as 1, and others are held between 0 and 1, so 1.4
        // is drawn as 1.
        drawResponsePair(buffers, scene, layout, viewport, tab.curves().frequencyGrid(), curves.wetDb, curves.dryDb,
                         std::isfinite(c.wet) ? std::clamp(c.wet, 0.0f, 1.0f) : 1.0f, theme.graphConvolutionColor1,
                         theme.graphConvolutionColor2, true);
    }
    // Unlike the convolution overlay, this one needs no active profile. Its rate is derived from
    // the output endpoint's format.
    if (tab.pageViews().crossfeedSectionHovered)
        drawCrossfeedResponse(buffers, scene, layout, viewport, tab.curves().frequencyGrid(),
                              tab.library().config().crossfeed, tab.library().config().crossfeed.amount, theme,
                              crossfeedOverlayRate(tab.outputEndpoint().endpointFormat()));
}

}  // namespace zemb::system_eq

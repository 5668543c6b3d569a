#pragma once
// Each band's own response on the graph: a thin curve over the band's region, lifted to the base
// curve's level at the band's frequency. The points are computed in plot space and kept per band
// until the band's shape or the plot's scale changes; moving the plot or the base curve only
// shifts them.

#include "dsp/eq_band.hpp"
#include "graph/band_handles.hpp"
#include "graph/graph_view.hpp"

#include <span>
#include <utility>
#include <vector>

namespace zemb {

class Scene2D;
struct Theme;

struct BandCurve {
    EQBand band;
    float plotWidth = 0.0f;
    float plotHeight = 0.0f;
    float minHz = 0.0f;
    float maxHz = 0.0f;
    float levelSpanDb = 0.0f;
    bool valid = false;
    std::vector<float> pointsX;  // from the plot's left edge
    std::vector<float> pointsY;  // from the base level, downwards
};

// The frequency region of a band's curve: +-1.5 octaves at Q 1 and below, +-0.15 at Q 10 and above.
std::pair<float, float> bandFrequencySpan(const EQBand& band);

class BandCurveCache {
public:
    std::vector<BandCurve> curves;
    std::vector<float> pixelX;
    std::vector<float> pixelY;

    // The absolute points of band i into pixelX/pixelY; false when the band is not drawn (not
    // usable, outside the view, or on a base level that is not finite). Recomputes only when needed.
    bool bandCurvePoints(const GraphPlotRect& plot, const GraphViewport& view, std::span<const EQBand> bands,
                         std::size_t i, const BandOverlayStyle& style);
    // Draws every usable band's curve in its colour and opacity (the accent text colour while the
    // theme editor points at band curves).
    void drawBandResponseCurves(Scene2D& scene, const Theme& theme, const GraphPlotRect& plot,
                                const GraphViewport& view, std::span<const EQBand> bands, const BandOverlayStyle& style,
                                bool highlighted);
};

}  // namespace zemb

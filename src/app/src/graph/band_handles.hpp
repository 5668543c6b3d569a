#pragma once
// Where the band handles of a graph sit, which one the pointer hits, and where a dragged handle
// puts its band. A handle sits at the band's frequency and at its gain above the base curve.

#include "dsp/eq_band.hpp"
#include "graph/graph_view.hpp"

#include <cstdint>
#include <functional>
#include <span>

namespace zemb {

class Scene2D;
struct Theme;

// What every band overlay of a graph is drawn with: the curve the handles stand on (0 dB without
// one), the colour of a frequency, and the opacities of highlighted, focused and disabled bands.
struct BandOverlayStyle {
    std::function<float(float frequencyHz)> baseLevelAt;
    std::function<std::uint32_t(float frequencyHz)> bandColorAt;
    bool showBandCurves = true;
    std::int32_t highlightedBand = -1;
    float highlightOpacity = 1.0f;
    std::int32_t previewToggledBand = -1;  // counts with its enabled state inverted
    std::int32_t focusedBand = -1;
    float unfocusedOpacity = 1.0f;
    float disabledOpacity = 0.28f;
    std::span<const float> bandOpacities;

    float baseLevel(float frequencyHz) const;
    std::uint32_t bandColor(float frequencyHz) const;  // 0xFFB4B4B4 without a colour source
    float perBandOpacity(std::int32_t band) const;
    float bandOpacity(std::int32_t band) const;
    // The band's opacity, times the disabled opacity when it counts as disabled.
    float shownOpacity(std::int32_t band, const EQBand& b) const;
};

// A band has a handle when its frequency and gain are finite and the frequency is above 0.
bool hasBandHandle(const EQBand& band);
float bandHandleX(const GraphPlotRect& plot, const GraphViewport& view, const EQBand& band);
float bandHandleY(const GraphPlotRect& plot, const GraphViewport& view, const BandOverlayStyle& style,
                  const EQBand& band);
float bandHandleRadius(float size, bool selected, bool hovered);

// The band whose handle is nearest to the pointer within radius pixels (a tie goes to the later
// band, a handle exactly at the radius counts), or -1.
std::int32_t hitTestBandHandles(const GraphPlotRect& plot, const GraphViewport& view, std::span<const EQBand> bands,
                                const BandOverlayStyle& style, float px, float py, float radius);

// A copy of the band moved to the pointer, kept within the view and a gain of +-100 dB.
EQBand bandAtPlotPosition(const GraphPlotRect& plot, const GraphViewport& view, const BandOverlayStyle& style,
                          const EQBand& band, float px, float py);

// One marker: a halo in the graph background, a filled disc and a ring.
void drawBandHandle(Scene2D& scene, const Theme& theme, float x, float y, float radius, std::uint32_t fill,
                    std::uint32_t ring, float ringWidth, float opacity);
// One handle per band with a handle, up to 20 px outside the plot; highlighted draws them in the
// accent text colour (the theme editor points at band dots).
void drawBandHandles(Scene2D& scene, const Theme& theme, const GraphPlotRect& plot, const GraphViewport& view,
                     std::span<const EQBand> bands, const BandOverlayStyle& style, std::int32_t selectedBand,
                     std::int32_t hoveredBand, bool highlighted);
// The tracer: a marker at a frequency and level on a curve under the pointer.
void drawPendingBandHandle(Scene2D& scene, const Theme& theme, const GraphPlotRect& plot, const GraphViewport& view,
                           const BandOverlayStyle& style, float frequencyHz, float levelDb, bool highlighted);

// An alpha byte of opacity x factor, clamped to 0..255 before the conversion so that an opacity
// above 1 saturates instead of wrapping around to a faint colour.
std::uint32_t alphaByte(float opacity);
std::uint32_t withAlpha(std::uint32_t color, std::uint32_t alpha);

}  // namespace zemb

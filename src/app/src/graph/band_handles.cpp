#include "graph/band_handles.hpp"

#include "ui/scene2d.hpp"
#include "ui/theme.hpp"

#include <algorithm>
#include <cmath>

namespace zemb {

float BandOverlayStyle::baseLevel(float frequencyHz) const { return baseLevelAt ? baseLevelAt(frequencyHz) : 0.0f; }

std::uint32_t BandOverlayStyle::bandColor(float frequencyHz) const {
    return bandColorAt ? bandColorAt(frequencyHz) : 0xFFB4B4B4u;
}

float BandOverlayStyle::perBandOpacity(std::int32_t band) const {
    if (band < 0 || static_cast<std::size_t>(band) >= bandOpacities.size()) return 1.0f;
    return std::clamp(bandOpacities[static_cast<std::size_t>(band)], 0.0f, 1.0f);
}

float BandOverlayStyle::bandOpacity(std::int32_t band) const {
    const float highlight = band == highlightedBand ? highlightOpacity : 1.0f;
    const float focus = focusedBand < 0 || band == focusedBand ? 1.0f : unfocusedOpacity;
    return highlight * focus * perBandOpacity(band);
}

float BandOverlayStyle::shownOpacity(std::int32_t band, const EQBand& b) const {
    const bool disabled = b.enabled == (band == previewToggledBand);
    return bandOpacity(band) * (disabled ? disabledOpacity : 1.0f);
}

bool hasBandHandle(const EQBand& band) {
    return std::isfinite(band.freqHz) && std::isfinite(band.gainDb) && band.freqHz > 0.0f;
}

float bandHandleX(const GraphPlotRect& plot, const GraphViewport& view, const EQBand& band) {
    return plot.x + plot.width * std::log10(band.freqHz / view.minHz) / std::log10(view.maxHz / view.minHz);
}

float bandHandleY(const GraphPlotRect& plot, const GraphViewport& view, const BandOverlayStyle& style,
                  const EQBand& band) {
    const float level = style.baseLevel(band.freqHz) + band.gainDb;
    return plot.y + plot.height * (level - view.maxDb) / (view.minDb - view.maxDb);
}

float bandHandleRadius(float size, bool selected, bool hovered) {
    return std::round(std::clamp(size, 2.0f, 16.0f)) + (selected ? 1.0f : 0.0f) + (hovered ? 2.0f : 0.0f);
}

std::int32_t hitTestBandHandles(const GraphPlotRect& plot, const GraphViewport& view, std::span<const EQBand> bands,
                                const BandOverlayStyle& style, float px, float py, float radius) {
    float best = radius;
    std::int32_t result = -1;
    for (std::size_t i = 0; i < bands.size(); ++i) {
        if (!hasBandHandle(bands[i])) continue;
        const float dx = px - bandHandleX(plot, view, bands[i]);
        const float dy = py - bandHandleY(plot, view, style, bands[i]);
        const float d = std::sqrt(dx * dx + dy * dy);
        if (d <= best) {
            best = d;
            result = static_cast<std::int32_t>(i);
        }
    }
    return result;
}

EQBand bandAtPlotPosition(const GraphPlotRect& plot, const GraphViewport& view, const BandOverlayStyle& style,
                          const EQBand& band, float px, float py) {
    EQBand moved = band;
    const float f = view.minHz * std::pow(view.maxHz / view.minHz, (px - plot.x) / plot.width);
    moved.freqHz = std::clamp(f, view.minHz, view.maxHz);
    const float level =
        std::clamp(view.maxDb + (view.minDb - view.maxDb) * (py - plot.y) / plot.height, view.minDb, view.maxDb);
    moved.gainDb = std::clamp(level - style.baseLevel(moved.freqHz), -100.0f, 100.0f);
    return moved;
}

void drawBandHandle(Scene2D& scene, const Theme& theme, float x, float y, float radius, std::uint32_t fill,
                    std::uint32_t ring, float ringWidth, float opacity) {
    const float o = std::isnan(opacity) ? 0.0f : std::clamp(opacity, 0.0f, 1.0f);
    const std::uint32_t halo = withAlpha(theme.graphBg, static_cast<std::uint32_t>(std::lround(o * 255.0f)));
    scene.dot(x, y, radius, fill, ring, ringWidth, halo);
}

void drawBandHandles(Scene2D& scene, const Theme& theme, const GraphPlotRect& plot, const GraphViewport& view,
                     std::span<const EQBand> bands, const BandOverlayStyle& style, std::int32_t selectedBand,
                     std::int32_t hoveredBand, bool highlighted) {
    const float ringWidth = std::round(std::clamp(theme.bandDotOutlineThickness, 1.0f, 8.0f));
    for (std::size_t n = 0; n < bands.size(); ++n) {
        const EQBand& band = bands[n];
        const auto i = static_cast<std::int32_t>(n);
        if (!hasBandHandle(band)) continue;
        const float x = bandHandleX(plot, view, band);
        if (x < plot.x - 20.0f || x > plot.x + plot.width + 20.0f) continue;
        const float y = bandHandleY(plot, view, style, band);
        const float radius =
            bandHandleRadius(theme.bandDotSize, i == selectedBand, i == hoveredBand || i == style.focusedBand);
        const float opacity = style.shownOpacity(i, band);
        const std::uint32_t accent = Theme::accentTextColor(theme);
        const std::uint32_t fill = withAlpha(highlighted ? accent : style.bandColor(band.freqHz),
                                             alphaByte(opacity * std::clamp(theme.bandDotFillOpacity, 0.0f, 1.0f)));
        const float ringOpacity = i == selectedBand ? 1.0f : theme.bandDotOutlineOpacity;
        const std::uint32_t ring =
            highlighted ? accent : withAlpha(0x00FFFFFFu, alphaByte(opacity * std::clamp(ringOpacity, 0.0f, 1.0f)));
        drawBandHandle(scene, theme, x, y, radius, fill, ring, ringWidth, style.perBandOpacity(i));
    }
}

void drawPendingBandHandle(Scene2D& scene, const Theme& theme, const GraphPlotRect& plot, const GraphViewport& view,
                           const BandOverlayStyle& style, float frequencyHz, float levelDb, bool highlighted) {
    const float x = plot.x + plot.width * std::log10(frequencyHz / view.minHz) / std::log10(view.maxHz / view.minHz);
    const float y = plot.y + plot.height * (levelDb - view.maxDb) / (view.minDb - view.maxDb);
    const float radius = std::round(std::clamp(theme.tracerSize, 2.0f, 16.0f));
    const std::uint32_t accent = Theme::accentTextColor(theme);
    const std::uint32_t fill = withAlpha(highlighted ? accent : style.bandColor(frequencyHz),
                                         alphaByte(std::clamp(theme.tracerFillOpacity, 0.0f, 1.0f)));
    const std::uint32_t ring =
        highlighted ? accent : withAlpha(0x00FFFFFFu, alphaByte(std::clamp(theme.tracerOutlineOpacity, 0.0f, 1.0f)));
    drawBandHandle(scene, theme, x, y, radius, fill, ring,
                   std::round(std::clamp(theme.tracerOutlineThickness, 1.0f, 8.0f)), 1.0f);
}

std::uint32_t alphaByte(float opacity) {
    const float a = opacity * 255.0f;
    return std::isnan(a) ? 0u : static_cast<std::uint32_t>(std::clamp(a, 0.0f, 255.0f));
}

std::uint32_t withAlpha(std::uint32_t color, std::uint32_t alpha) {
    return (color & 0x00FFFFFFu) | (std::min(alpha, 255u) << 24);
}

}  // namespace zemb

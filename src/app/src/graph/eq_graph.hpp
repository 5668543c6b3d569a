#pragma once
// The drawing object of one frequency graph: plot background, dB grid, frequency lines and labels,
// curves (plain, dashed and the theme's target style), the legend of the curves drawn in a frame
// and shaded range bands. Owners build an EQGraphLayout every frame, call beginFrame, draw their
// curves and overlays, then the legend. UI thread only.

#include "graph/graph_display_settings.hpp"
#include "graph/graph_view.hpp"
#include "graph/graph_viewport.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct ImFont;

namespace zemb {

class Scene2D;
struct Theme;

// The text metrics of a graph's axes, as makeEQGraphLayout measures them.
struct GraphAxisMetrics {
    float labelFontSize = 0.0f;
    float widestLevelLabel = 0.0f;  // the width of "-100"
    float axisTitleFontSize = 0.0f;
    float widestFrequencyLabel = 0.0f;  // the width of "20k"
    float labelGap = 0.0f;
    float padding = 0.0f;  // the theme's graph padding, rounded and clamped to 0..80
    bool axisTitles = false;
};

// The room around the plot that the axes and the padding take.
struct GraphMargins {
    float left = 0.0f;
    float top = 0.0f;
    float right = 0.0f;
    float bottom = 0.0f;
};

// The plot rectangle of a graph (relative to the scene's origin), its switches and its fonts, then
// the axis metrics and margins the rectangle was laid out with.
struct EQGraphLayout {
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
    bool showGrid = true;
    bool showFrequencyLines = true;
    bool showZeroLine = true;
    bool showFrequencyLabels = false;
    ImFont* axisFont = nullptr;   // frequency labels; null: the UI's current font
    ImFont* labelFont = nullptr;  // labels drawn by the graph's overlays
    GraphAxisMetrics metrics;
    GraphMargins margins;
    ImFont* axisTitleFont = nullptr;
    ImFont* legendFont = nullptr;

    GraphPlotRect plot() const { return {x, y, width, height}; }
};

// A graph's axis metrics and margins for the current theme and fonts, with an empty plot rectangle
// that the owner places from the margins: left = padding + width("-100") + 6, top = padding,
// right = padding + width("20k") / 2, bottom = padding + labelGap + 6 + the label font's size, the
// axis titles adding their font's size + 6 to the left and the bottom. Widths and sizes are those
// of the graph-label font (the current font while it is not loaded). Inside a frame only.
EQGraphLayout makeEQGraphLayout(const Theme& theme, bool axisTitles, float labelGap);

struct LegendEntry {
    std::string name;
    std::uint32_t color = 0;
};

// Pixel points of one curve kept between frames; reprojected only when the samples, the plot
// rectangle or the viewport change (compared bit for bit).
struct EQGraphCurveCache {
    std::vector<float> frequencies;
    std::vector<float> levels;
    std::array<float, 8> key{};
    std::vector<float> pointsX;
    std::vector<float> pointsY;
    bool valid = false;
};

struct FrequencyLabelPlacement {
    float hz = 0.0f;
    float x = 0.0f;      // exact pixel x of the frequency (where the tick goes)
    float drawX = 0.0f;  // centre of the text, pulled inside the plot
    std::string text;
    std::int32_t priority = 0;
};

using TextMeasure = std::function<float(std::string_view text)>;

// The enabled labels within the viewport, placed and culled so that no two texts come closer than
// `gap`; on a collision the label with the lower priority goes (the right-hand one on a tie).
std::vector<FrequencyLabelPlacement> layoutFrequencyLabels(std::span<const FrequencyAxisEntry> entries,
                                                           const EQGraphLayout& layout, const GraphViewport& viewport,
                                                           const TextMeasure& measure, float gap);
// The same into `out`, reusing its capacity (the form the frame drawing uses).
void layoutFrequencyLabels(std::span<const FrequencyAxisEntry> entries, const EQGraphLayout& layout,
                           const GraphViewport& viewport, const TextMeasure& measure, float gap,
                           std::vector<FrequencyLabelPlacement>& out);

// Where the legend goes: entries fill columns top to bottom; drawn is false when no row fits.
struct LegendPlacement {
    bool drawn = false;
    float left = 0.0f;
    float top = 0.0f;
    float rowHeight = 0.0f;
    float columnWidth = 0.0f;
    std::int32_t rows = 0;
    std::int32_t columns = 0;
    float width = 0.0f;
    float height = 0.0f;
};
// `widestName` is the widest entry text in pixels.
LegendPlacement placeLegend(const EQGraphLayout& layout, const GraphLegendSettings& settings, float fontSize,
                            std::size_t count, float widestName);
// The text cut by whole UTF-8 characters and ended with "..." when it is wider than maxWidth.
std::string fitTextToWidth(std::string_view text, float maxWidth, const TextMeasure& measure);

// The colour of the fixed 0 dB line, independent of the theme.
inline constexpr std::uint32_t kZeroLineColor = 0xC8373737u;

class EQGraph {
public:
    std::vector<LegendEntry> legendEntries;
    std::vector<float> pointsX;
    std::vector<float> pointsY;
    std::vector<float> scratchA;
    std::vector<float> scratchB;

    // Clears the legend, paints the background, then the grid, 0 dB line and labels as switched on.
    void beginFrame(Scene2D& scene, const Theme& theme, const EQGraphLayout& layout, const GraphViewport& viewport);
    void drawGrid(Scene2D& scene, const Theme& theme, const EQGraphLayout& layout, const GraphViewport& viewport);
    void drawFrequencyLabels(Scene2D& scene, const Theme& theme, const EQGraphLayout& layout,
                             const GraphViewport& viewport);

    // Draws the curve and adds its legend entry (none for fewer than two samples). With a cache the
    // projection is reused while nothing changed.
    void drawCurve(Scene2D& scene, const EQGraphLayout& layout, const GraphViewport& viewport,
                   std::span<const float> frequencies, std::span<const float> levels, std::uint32_t color, float width,
                   std::string_view name, EQGraphCurveCache* cache);
    void drawCurveUncached(Scene2D& scene, const EQGraphLayout& layout, const GraphViewport& viewport,
                           std::span<const float> frequencies, std::span<const float> levels, std::uint32_t color,
                           float width, std::string_view name);
    void drawDashedCurve(Scene2D& scene, const EQGraphLayout& layout, const GraphViewport& viewport,
                         std::span<const float> frequencies, std::span<const float> levels, std::uint32_t color,
                         float width, float dash, float gap);
    void drawThemeDashedCurve(Scene2D& scene, const EQGraphLayout& layout, const GraphViewport& viewport,
                              std::span<const float> frequencies, std::span<const float> levels, std::uint32_t color,
                              float width, const Theme& theme);
    void drawTargetCurve(Scene2D& scene, const EQGraphLayout& layout, const GraphViewport& viewport,
                         std::span<const float> frequencies, std::span<const float> levels, const Theme& theme);
    void addLegendEntry(std::string_view name, std::uint32_t color);

    // The frame's entries in their colours in a corner of the plot; the area used, or all zero.
    GraphPlotRect drawLegend(Scene2D& scene, const EQGraphLayout& layout, const GraphLegendSettings& settings,
                             ImFont* font);
    // A light fill between two bound curves with dotted edges; nothing unless every sample is valid.
    void drawRangeBand(Scene2D& scene, const EQGraphLayout& layout, const GraphViewport& viewport,
                       std::span<const float> frequencies, std::span<const float> lower, std::span<const float> upper,
                       std::uint32_t color, float width);

private:
    std::vector<std::string> spareNames_;  // the last frame's legend texts, reused for their capacity
};

// The dash and gap of the theme's dashed curves, and the target curve's colour and width.
float themeDashLength(const Theme& theme);
float themeGapLength(const Theme& theme);
std::uint32_t targetCurveColor(const Theme& theme);
float targetCurveWidth(const Theme& theme);

}  // namespace zemb

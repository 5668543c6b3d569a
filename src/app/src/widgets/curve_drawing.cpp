#include "widgets/curve_drawing.hpp"

#include <algorithm>
#include <cmath>

#include <imgui.h>

namespace zemb {

namespace {

struct RangeScratch {
    std::vector<float> xs, ys, lineXs, lineYs;
    CurvePieces pieces;
};
RangeScratch& rangeScratch() {
    thread_local RangeScratch scratch;
    return scratch;
}

struct GradientScratch {
    std::vector<float> xs, ys, columns;
    std::vector<uint32_t> colors;
    GradientTable table;
};
GradientScratch& gradientScratch() {
    thread_local GradientScratch scratch;
    return scratch;
}

float rowOf(const EQGraphLayout& p, const GraphViewport& v, float db) {
    return p.y + p.height * (db - v.maxDb) / (v.minDb - v.maxDb);
}

PlotColumns columnsOf(const EQGraphLayout& p, const GraphViewport& v) {
    return PlotColumns{p.x, p.width, v.minHz, v.maxHz};
}

// One piece's points as the two coordinate lists the scene draws from.
void splitPiece(std::span<const CurvePoint> piece, std::vector<float>& xs, std::vector<float>& ys) {
    xs.clear();
    ys.clear();
    for (const CurvePoint& p : piece) {
        xs.push_back(p.hz);
        ys.push_back(p.db);
    }
}

}  // namespace

void projectCurve(std::span<const float> f, std::span<const float> levels, const EQGraphLayout& plot,
                  const GraphViewport& v, std::vector<float>& xs, std::vector<float>& ys) {
    xs.clear();
    ys.clear();
    const size_t n = std::min(f.size(), levels.size());
    const PlotColumns columns = columnsOf(plot, v);
    for (size_t i = 0; i < n; ++i) {
        if (!(f[i] > 0) || !std::isfinite(f[i]) || !std::isfinite(levels[i])) continue;
        xs.push_back(columns.columnOf(f[i]));
        ys.push_back(rowOf(plot, v, levels[i]));
    }
}

void drawCurveInRanges(Scene2D& scene, const EQGraphLayout& plot, const GraphViewport& v, std::span<const float> f,
                       std::span<const float> levels, std::span<const FrequencyRange> ranges, uint32_t color,
                       float width) {
    if (ranges.empty()) return;
    RangeScratch& s = rangeScratch();
    projectCurve(f, levels, plot, v, s.xs, s.ys);
    if (s.xs.size() < 2) return;
    buildRangePolylines(s.xs, s.ys, ranges, columnsOf(plot, v), s.pieces);
    for (std::size_t i = 0; i < s.pieces.count(); ++i) {
        splitPiece(s.pieces.piece(i), s.lineXs, s.lineYs);
        scene.polyline(s.lineXs, s.lineYs, color, width);
    }
}

void drawOverLevelSegments(Scene2D& scene, const EQGraphLayout& plot, const GraphViewport& v, std::span<const float> f,
                           std::span<const float> displayed, std::span<const float> check, uint32_t color, float width,
                           float thresholdDb) {
    RangeScratch& s = rangeScratch();
    // The runs are found in Hz and dB, then drawn through the plot's projection.
    findOverLevelRuns(f, displayed, check, thresholdDb, s.pieces);
    for (std::size_t i = 0; i < s.pieces.count(); ++i) {
        splitPiece(s.pieces.piece(i), s.lineXs, s.lineYs);
        projectCurve(s.lineXs, s.lineYs, plot, v, s.xs, s.ys);
        if (s.xs.size() >= 2) scene.polyline(s.xs, s.ys, color, width);
    }
}

void drawGradientCurve(Scene2D& scene, const EQGraphLayout& plot, const GraphViewport& v, std::span<const float> f,
                       std::span<const float> levels, std::span<const float> values, const GradientSettings& settings,
                       float width) {
    const size_t n = std::min({f.size(), levels.size(), values.size()});
    if (n < 2 || !(settings.lowValue < settings.highValue)) return;
    GradientScratch& s = gradientScratch();
    projectCurve(f.first(n), levels.first(n), plot, v, s.xs, s.ys);
    if (s.xs.size() < 2) return;
    s.table.prepare(settings);
    const PlotColumns columns = columnsOf(plot, v);
    s.columns.resize(n);
    for (size_t i = 0; i < n; ++i) s.columns[i] = f[i] > 0 ? columns.columnOf(f[i]) : -1e30f;
    gradientPointColors(s.xs, s.columns, values.first(n), settings, s.table, s.colors);
    scene.coloredPolyline(s.xs, s.ys, s.colors, width);
}

void drawResponsePair(ResponsePairBuffers& b, Scene2D& scene, const EQGraphLayout& plot, const GraphViewport& v,
                      std::span<const float> f, std::span<const float> primary, std::span<const float> secondary,
                      float amount, uint32_t primaryColor, uint32_t secondaryColor, bool alwaysShowPrimary) {
    const size_t n = f.size();
    if (n == 0 || primary.size() != n || (!secondary.empty() && secondary.size() != n)) return;
    const PlotColumns columns = columnsOf(plot, v);
    b.xs.resize(n);
    b.primaryYs.resize(n);
    b.secondaryYs.resize(secondary.empty() ? 0 : n);
    for (size_t i = 0; i < n; ++i) {
        b.xs[i] = columns.columnOf(f[i]);
        b.primaryYs[i] = rowOf(plot, v, primary[i]);
        if (!secondary.empty()) b.secondaryYs[i] = rowOf(plot, v, secondary[i]);
    }
    ImDrawList* dl = scene.drawList();
    if (!dl) return;
    const ImVec2 topLeft = scene.toScreen(plot.x, plot.y),
                 bottomRight = scene.toScreen(plot.x + plot.width, plot.y + plot.height);
    dl->PushClipRect(topLeft, bottomRight, true);
    const ResponsePairAlphas a = responsePairAlphas(amount);
    const float u = std::clamp(std::isnan(amount) ? 0.0f : amount, 0.0f, 1.0f);
    const bool showPrimary = u > 0 || secondary.empty() || alwaysShowPrimary;
    const float bottom = plot.y + plot.height;
    auto fill = [&](const std::vector<float>& ys, uint32_t color, uint8_t alpha) {
        if (alpha == 0) return;
        const uint32_t c = (color & 0x00ffffffu) | uint32_t(alpha) << 24;
        const ImDrawListFlags saved = dl->Flags;
        dl->Flags &= ~ImDrawListFlags_AntiAliasedFill;
        for (size_t i = 0; i + 1 < n; ++i)
            scene.fillQuad(ImVec2(b.xs[i], ys[i]), ImVec2(b.xs[i + 1], ys[i + 1]), ImVec2(b.xs[i + 1], bottom),
                           ImVec2(b.xs[i], bottom), c);
        dl->Flags = saved;
    };
    auto withByte = [](uint32_t color, uint8_t alpha) { return (color & 0x00ffffffu) | uint32_t(alpha) << 24; };
    if (!secondary.empty()) fill(b.secondaryYs, secondaryColor, a.secondaryFill);
    if (showPrimary) fill(b.primaryYs, primaryColor, a.primaryFill);
    if (!secondary.empty()) scene.polyline(b.xs, b.secondaryYs, withByte(secondaryColor, a.secondaryLine), 2.0f);
    if (showPrimary) scene.polyline(b.xs, b.primaryYs, withByte(primaryColor, a.primaryLine), 2.0f);
    dl->PopClipRect();
}

void drawCrossfeedResponse(ResponsePairBuffers& b, Scene2D& scene, const EQGraphLayout& plot, const GraphViewport& v,
                           std::span<const float> f, const CrossfeedSettings& crossfeed, float amount,
                           const Theme& theme, double sampleRate) {
    if (f.empty()) return;
    // The level vectors are moved through the response record so their capacity is kept.
    CrossfeedResponseLevels levels{std::move(b.crossPathLevels), std::move(b.directPathLevels)};
    crossfeedResponse(crossfeed, amount, sampleRate, f, levels);
    b.crossPathLevels = std::move(levels.crossDb);
    b.directPathLevels = std::move(levels.directDb);
    drawResponsePair(b, scene, plot, v, f, b.crossPathLevels, b.directPathLevels, amount, theme.graphConvolutionColor2,
                     theme.graphConvolutionColor1, false);
}

GradientSettings gainHeatGradient(const Theme& theme, float low, float mid, float high, float opacity) {
    GradientSettings heat;
    heat.lowValue = low;
    heat.midValue = mid;
    heat.highValue = high;
    heat.opacity = opacity;
    heat.lowHold = 0.08f;
    heat.highReach = 0.92f;
    heat.lowColor = Color::fromPacked(theme.graphHeatLow);
    heat.midColor = Color::fromPacked(theme.graphHeatMid);
    heat.highColor = Color::fromPacked(theme.graphHeatHigh);
    return heat;
}

GradientSettings responseHeatGradient(const Theme& theme, std::span<const float> response) {
    float low = 0.0f, high = 0.0f, sum = 0.0f;
    if (!response.empty()) {
        const auto [lowest, highest] = std::minmax_element(response.begin(), response.end());
        low = *lowest;
        high = *highest;
        for (float value : response) sum += value;
    }
    if (high - low < 0.01f) high = low + 1.0f;
    const float mean = response.empty() ? low : sum / static_cast<float>(response.size());
    return gainHeatGradient(theme, low, std::clamp(mean, low + 0.0001f, high - 0.0001f), high, 1.0f);
}

uint32_t headroomStatusColor(const Theme& theme, const HeadroomStatus& status) {
    if (status.status == 2) return theme.graphClip;
    if (status.status == 1) return theme.graphHeadroom;
    return theme.bgInput;
}

MorphMotion makeMorphMotion(const Theme& theme, double now) {
    MorphAnimationSettings a;
    a.enabled = theme.animationsEnabled;
    a.reducedAnimations = theme.reducedAnimations;
    a.autoEQCompensationEnabled = theme.autoEQCompensationEnabled;
    a.autoEQCompensationSeconds = theme.autoEQCompensationSeconds;
    a.autoEQCompensationEasing = theme.autoEQCompensationEasing;
    a.bandSplitMerge = theme.bandSplitMerge;
    return makeMorphMotion(a, now);
}

}  // namespace zemb

#include "widgets/curve_drawing.hpp"

#include <algorithm>
#include <cmath>

#include <imgui.h>

namespace zemb {

namespace {

struct RangeScratch {
    std::vector<float> xs, ys, lineXs, lineYs;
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

// y of the projected curve at pixel column x.
float yAt(std::span<const float> xs, std::span<const float> ys, float x) {
    const size_t count = xs.size();
    size_t i = size_t(std::upper_bound(xs.begin(), xs.end(), x) - xs.begin());
    i = std::clamp<size_t>(i, 1, count - 1);
    const float u = xs[i - 1] < xs[i] ? std::clamp((x - xs[i - 1]) / (xs[i] - xs[i - 1]), 0.0f, 1.0f) : 0.0f;
    return ys[i - 1] + (ys[i] - ys[i - 1]) * u;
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
    const PlotColumns columns = columnsOf(plot, v);
    for (const FrequencyRange& r : ranges) {
        if (r.highHz < v.minHz || r.lowHz > v.maxHz) continue;
        float xl = columns.columnOf(std::max(r.lowHz, v.minHz)), xh = columns.columnOf(std::min(r.highHz, v.maxHz));
        if (xh - xl < 1) {
            const float c = (xl + xh) / 2;
            xl = c - 0.5f;
            xh = c + 0.5f;
        }
        const float left = std::max(s.xs.front(), xl), right = std::min(s.xs.back(), xh);
        if (left >= right) continue;
        s.lineXs.clear();
        s.lineYs.clear();
        s.lineXs.push_back(left);
        s.lineYs.push_back(yAt(s.xs, s.ys, left));
        for (size_t i = 0; i < s.xs.size(); ++i) {
            if (s.xs[i] > left && s.xs[i] < right) {
                s.lineXs.push_back(s.xs[i]);
                s.lineYs.push_back(s.ys[i]);
            }
        }
        s.lineXs.push_back(right);
        s.lineYs.push_back(yAt(s.xs, s.ys, right));
        scene.polyline(s.lineXs, s.lineYs, color, width);
    }
}

void drawOverLevelSegments(Scene2D& scene, const EQGraphLayout& plot, const GraphViewport& v, std::span<const float> f,
                           std::span<const float> displayed, std::span<const float> check, uint32_t color, float width,
                           float thresholdDb) {
    const size_t n = std::min({f.size(), displayed.size(), check.size()});
    if (n < 2) return;
    RangeScratch& s = rangeScratch();
    s.lineXs.clear();
    s.lineYs.clear();
    s.lineXs.reserve(n);
    s.lineYs.reserve(n);
    // The run is collected in Hz and dB, then drawn through the plot's projection.
    auto flush = [&] {
        if (s.lineXs.size() >= 2) {
            projectCurve(s.lineXs, s.lineYs, plot, v, s.xs, s.ys);
            if (s.xs.size() >= 2) scene.polyline(s.xs, s.ys, color, width);
        }
        s.lineXs.clear();
        s.lineYs.clear();
    };
    const float X = thresholdDb + kHeadroomMarginDb;
    for (size_t i = 0; i + 1 < n; ++i) {
        const bool start = check[i] > X, end = check[i + 1] > X;
        if (start && s.lineXs.empty()) {
            s.lineXs.push_back(f[i]);
            s.lineYs.push_back(displayed[i]);
        }
        if (start != end) {
            const float dc = check[i + 1] - check[i];
            const float fc =
                std::fabs(dc) < 1e-6f ? f[i] : f[i] + (f[i + 1] - f[i]) * std::clamp((X - check[i]) / dc, 0.0f, 1.0f);
            const float df = f[i + 1] - f[i];
            const float u = std::fabs(df) < 1e-6f ? 0.0f : std::clamp((fc - f[i]) / df, 0.0f, 1.0f);
            s.lineXs.push_back(fc);
            s.lineYs.push_back(displayed[i] + (displayed[i + 1] - displayed[i]) * u);
            if (!end) {
                flush();
                continue;
            }
        }
        if (end) {
            s.lineXs.push_back(f[i + 1]);
            s.lineYs.push_back(displayed[i + 1]);
        }
    }
    flush();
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

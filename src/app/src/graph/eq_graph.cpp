#include "graph/eq_graph.hpp"

#include "graph/curve_sampling.hpp"
#include "ui/font_roles.hpp"
#include "ui/scene2d.hpp"
#include "ui/theme.hpp"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace zemb {

namespace {

constexpr float kFloatEpsilon = 1.0f / 8388608.0f;  // 2^-23

float frequencyX(const EQGraphLayout& l, const GraphViewport& v, float hz) {
    return l.x + l.width * std::log10(hz / v.minHz) / std::log10(v.maxHz / v.minHz);
}

float levelY(const EQGraphLayout& l, const GraphViewport& v, float db) {
    return l.y + l.height * (db - v.maxDb) / (v.minDb - v.maxDb);
}

float frequencyAtX(const EQGraphLayout& l, const GraphViewport& v, float px) {
    return v.minHz * std::pow(v.maxHz / v.minHz, (px - l.x) / l.width);
}

std::uint32_t replaceAlpha(std::uint32_t color, std::uint32_t alpha) {
    return (color & 0x00FFFFFFu) | (std::min(alpha, 255u) << 24);
}

ImFont* fontOrCurrent(ImFont* font) { return font ? font : ImGui::GetFont(); }

float textWidth(ImFont* font, float size, std::string_view text) {
    if (!font) return 0.0f;
    return font->CalcTextSizeA(size, FLT_MAX, 0.0f, text.data(), text.data() + text.size()).x;
}

bool sameBits(std::span<const float> a, std::span<const float> b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

void project(const EQGraphLayout& layout, const GraphViewport& viewport, std::span<const float> frequencies,
             std::span<const float> levels, std::vector<float>& xs, std::vector<float>& ys, std::vector<float>& a,
             std::vector<float>& b) {
    projectCurveToPlot(frequencies, levels, PlotMapping{layout.plot(), viewport}, xs, ys, a, b);
}

}  // namespace

std::vector<FrequencyLabelPlacement> layoutFrequencyLabels(std::span<const FrequencyAxisEntry> entries,
                                                           const EQGraphLayout& layout, const GraphViewport& viewport,
                                                           const TextMeasure& measure, float gap) {
    std::vector<FrequencyLabelPlacement> out;
    layoutFrequencyLabels(entries, layout, viewport, measure, gap, out);
    return out;
}

void layoutFrequencyLabels(std::span<const FrequencyAxisEntry> entries, const EQGraphLayout& layout,
                           const GraphViewport& viewport, const TextMeasure& measure, float gap,
                           std::vector<FrequencyLabelPlacement>& out) {
    struct Record {
        FrequencyLabelPlacement placement;
        float width = 0.0f;
        bool visible = true;
    };
    // Kept per thread so that steady frames reuse the capacity instead of allocating.
    thread_local std::vector<Record> records;
    records.clear();
    for (const FrequencyAxisEntry& entry : entries) {
        if (!entry.enabled) continue;
        const float f = entry.hz;
        const float tolMin = std::max(std::fabs(viewport.minHz), std::fabs(f)) * 8.0f * kFloatEpsilon;
        const float tolMax = std::max(std::fabs(viewport.maxHz), std::fabs(f)) * 8.0f * kFloatEpsilon;
        if (!(f >= viewport.minHz - tolMin && f <= viewport.maxHz + tolMax)) continue;
        Record r;
        r.placement.hz = f;
        r.placement.x = frequencyX(layout, viewport, f);
        r.placement.text = entry.labelText();
        r.placement.priority = entry.lineWidth;
        r.width = measure(r.placement.text);
        const float half = std::max(r.width / 2.0f, 0.0f);
        const float lo = layout.x + half + gap / 2.0f;
        const float hi = layout.x + layout.width - half - gap / 2.0f;
        r.placement.drawX = lo <= hi ? std::clamp(r.placement.x, lo, hi) : layout.x + layout.width / 2.0f;
        records.push_back(std::move(r));
    }
    // A stable insertion sort: a handful of labels, and std::stable_sort would allocate its buffer
    // every frame.
    for (std::size_t i = 1; i < records.size(); ++i)
        for (std::size_t j = i; j > 0 && records[j].placement.x < records[j - 1].placement.x; --j)
            std::swap(records[j], records[j - 1]);
    for (bool changed = true; changed;) {
        changed = false;
        for (std::size_t i = 0; i + 1 < records.size(); ++i) {
            if (!records[i].visible) continue;
            std::size_t j = i + 1;
            while (j < records.size() && !records[j].visible) ++j;
            if (j == records.size()) break;
            const float freeSpace = (records[j].placement.drawX - records[j].width / 2.0f) -
                                    (records[i].placement.drawX + records[i].width / 2.0f);
            if (gap > freeSpace) {
                if (records[j].placement.priority > records[i].placement.priority)
                    records[i].visible = false;
                else
                    records[j].visible = false;
                changed = true;
            }
        }
    }
    out.clear();
    for (Record& r : records)
        if (r.visible) out.push_back(std::move(r.placement));
}

LegendPlacement placeLegend(const EQGraphLayout& layout, const GraphLegendSettings& settings, float fontSize,
                            std::size_t count, float widestName) {
    LegendPlacement p;
    if (!settings.enabled || count == 0 || !(layout.width > 0.0f) || !(layout.height > 0.0f)) return p;
    const float inset = std::clamp(settings.inset, 0.0f, 0.1f * std::min(layout.width, layout.height));
    const float rowH = fontSize * 1.35f;
    const float availH = layout.height - 2.0f * inset;
    const float availW = layout.width - 2.0f * inset;
    if (rowH > availH || fontSize > availW) return p;
    const auto rows = static_cast<std::size_t>(std::max(1.0f, std::trunc(availH / rowH)));
    const std::size_t columns = (count + rows - 1) / rows;
    p.columnWidth = std::min(widestName + 18.0f, availW / static_cast<float>(columns));
    p.width = p.columnWidth * static_cast<float>(columns);
    p.height = static_cast<float>(std::min(count, rows)) * rowH;
    p.left = layout.x + ((settings.corner & 1) ? layout.width - inset - p.width : inset);
    p.top = layout.y + (settings.corner >= 2 ? layout.height - inset - p.height : inset);
    p.rowHeight = rowH;
    p.rows = static_cast<std::int32_t>(rows);
    p.columns = static_cast<std::int32_t>(columns);
    p.drawn = true;
    return p;
}

std::string fitTextToWidth(std::string_view text, float maxWidth, const TextMeasure& measure) {
    if (measure(text) <= maxWidth) return std::string(text);
    std::string name(text);
    while (!name.empty() && measure(name + "...") > maxWidth) {
        std::size_t cut = name.size() - 1;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0u) == 0x80u) --cut;
        name.resize(cut);
    }
    return name + "...";
}

float themeDashLength(const Theme& theme) { return std::round(std::clamp(theme.compensatedHoverDash, 1.0f, 32.0f)); }
float themeGapLength(const Theme& theme) { return std::round(std::clamp(theme.compensatedHoverGap, 1.0f, 32.0f)); }

std::uint32_t targetCurveColor(const Theme& theme) {
    const float opacity = std::clamp(theme.targetLineOpacity, 0.0f, 1.0f);
    return replaceAlpha(theme.graphTarget, static_cast<std::uint32_t>(std::trunc(opacity * 255.0f)));
}

float targetCurveWidth(const Theme& theme) { return std::round(std::clamp(theme.targetLineWidth, 1.0f, 12.0f)); }

void EQGraph::beginFrame(Scene2D& scene, const Theme& theme, const EQGraphLayout& layout,
                         const GraphViewport& viewport) {
    for (LegendEntry& e : legendEntries) spareNames_.push_back(std::move(e.name));
    legendEntries.clear();
    scene.fillRect(layout.x, layout.y, layout.width, layout.height, theme.graphBg, 0.0f);
    if (layout.showGrid) drawGrid(scene, theme, layout, viewport);
    if (layout.showZeroLine) {
        const float y0 = levelY(layout, viewport, 0.0f);
        if (y0 >= layout.y && y0 <= layout.y + layout.height)
            scene.line(layout.x, y0, layout.x + layout.width, y0, kZeroLineColor, 1.0f);
    }
    if (layout.showFrequencyLabels) drawFrequencyLabels(scene, theme, layout, viewport);
}

void EQGraph::drawGrid(Scene2D& scene, const Theme& theme, const EQGraphLayout& layout, const GraphViewport& viewport) {
    const float bottom = layout.y + layout.height;
    for (float v = std::ceil(viewport.minDb / 5.0f) * 5.0f; v <= viewport.maxDb; v += 5.0f) {
        const float y = levelY(layout, viewport, v);
        if (y < layout.y || y > bottom) continue;
        scene.line(layout.x, std::min(y, bottom - 0.5f), layout.x + layout.width, std::min(y, bottom - 0.5f),
                   theme.graphGrid, std::fabs(v) < 0.01f ? 1.8f : 1.0f);
    }

    const float spacing =
        std::fabs(levelY(layout, viewport, 0.0f) - levelY(layout, viewport, 1.0f)) / std::max(interfaceScale(), 0.01f);
    const float fade = std::clamp((spacing - 6.0f) / 6.0f, 0.0f, 1.0f);
    if (fade > 0.01f) {
        const auto alpha = static_cast<std::uint32_t>(std::round(float(theme.graphGridSub >> 24) * fade));
        if (alpha != 0) {
            const std::uint32_t color = replaceAlpha(theme.graphGridSub, alpha);
            for (float v = std::ceil(viewport.minDb); v <= viewport.maxDb; v += 1.0f) {
                if (std::fabs(v / 5.0f - std::round(v / 5.0f)) < 0.001f) continue;
                const float y = levelY(layout, viewport, v);
                if (y < layout.y || y > bottom) continue;
                const float yy = std::min(y, bottom - 0.5f);
                scene.line(layout.x, yy, layout.x + layout.width, yy, color, 1.0f);
            }
        }
    }

    if (!layout.showFrequencyLines) return;
    for (const FrequencyAxisEntry& entry : graphDisplaySettings().frequencyAxis.labels) {
        if (!entry.enabled || !(entry.hz >= viewport.minHz && entry.hz <= viewport.maxHz)) continue;
        const float x = std::min(frequencyX(layout, viewport, entry.hz), layout.x + layout.width - 0.5f);
        scene.line(x, layout.y, x, bottom, theme.graphGrid, static_cast<float>(std::max(1, entry.lineWidth)));
    }
}

namespace {
float frequencyTickLength() { return scalePx(5.0f); }
float frequencyLabelGap() { return scalePx(2.0f); }
}  // namespace

void EQGraph::drawFrequencyLabels(Scene2D& scene, const Theme& theme, const EQGraphLayout& layout,
                                  const GraphViewport& viewport) {
    ImFont* font = fontOrCurrent(layout.axisFont);
    const float size = font ? font->FontSize : theme.smallFontSizePt;
    const TextMeasure measure = [&](std::string_view text) { return textWidth(font, size, text); };
    thread_local std::vector<FrequencyLabelPlacement> placed;
    layoutFrequencyLabels(graphDisplaySettings().frequencyAxis.labels, layout, viewport, measure, 6.0f, placed);
    const float bottom = layout.y + layout.height;
    const float tick = frequencyTickLength(), pad = frequencyLabelGap();
    for (const FrequencyLabelPlacement& label : placed) {
        scene.line(label.x, bottom, label.x, bottom + tick, theme.graphGrid, 1.0f);
        scene.text(label.drawX - measure(label.text) / 2.0f, bottom + tick + pad, label.text, theme.textSecondary,
                   font);
    }
}

void EQGraph::drawCurve(Scene2D& scene, const EQGraphLayout& layout, const GraphViewport& viewport,
                        std::span<const float> frequencies, std::span<const float> levels, std::uint32_t color,
                        float width, std::string_view name, EQGraphCurveCache* cache) {
    if (!cache) {
        drawCurveUncached(scene, layout, viewport, frequencies, levels, color, width, name);
        return;
    }
    const std::size_t n = std::min(frequencies.size(), levels.size());
    if (n < 2) return;
    addLegendEntry(name, color);
    frequencies = frequencies.first(n);
    levels = levels.first(n);
    const std::array<float, 8> key{layout.x,       layout.y,       layout.width,   layout.height,
                                   viewport.minHz, viewport.maxHz, viewport.minDb, viewport.maxDb};
    const bool reuse = cache->valid && std::memcmp(key.data(), cache->key.data(), sizeof key) == 0 &&
                       sameBits(cache->frequencies, frequencies) && sameBits(cache->levels, levels);
    if (!reuse) {
        project(layout, viewport, frequencies, levels, cache->pointsX, cache->pointsY, scratchA, scratchB);
        cache->frequencies.assign(frequencies.begin(), frequencies.end());
        cache->levels.assign(levels.begin(), levels.end());
        cache->key = key;
        cache->valid = true;
    }
    if (std::min(cache->pointsX.size(), cache->pointsY.size()) >= 2)
        scene.polyline(cache->pointsX, cache->pointsY, color, width);
}

void EQGraph::drawCurveUncached(Scene2D& scene, const EQGraphLayout& layout, const GraphViewport& viewport,
                                std::span<const float> frequencies, std::span<const float> levels, std::uint32_t color,
                                float width, std::string_view name) {
    const std::size_t n = std::min(frequencies.size(), levels.size());
    if (n < 2) return;
    addLegendEntry(name, color);
    project(layout, viewport, frequencies.first(n), levels.first(n), pointsX, pointsY, scratchA, scratchB);
    if (std::min(pointsX.size(), pointsY.size()) >= 2) scene.polyline(pointsX, pointsY, color, width);
}

void EQGraph::drawDashedCurve(Scene2D& scene, const EQGraphLayout& layout, const GraphViewport& viewport,
                              std::span<const float> frequencies, std::span<const float> levels, std::uint32_t color,
                              float width, float dash, float gap) {
    const std::size_t n = std::min(frequencies.size(), levels.size());
    if (n < 2) return;
    project(layout, viewport, frequencies.first(n), levels.first(n), pointsX, pointsY, scratchA, scratchB);
    if (std::min(pointsX.size(), pointsY.size()) >= 2) scene.dashedPolyline(pointsX, pointsY, color, width, dash, gap);
}

void EQGraph::drawThemeDashedCurve(Scene2D& scene, const EQGraphLayout& layout, const GraphViewport& viewport,
                                   std::span<const float> frequencies, std::span<const float> levels,
                                   std::uint32_t color, float width, const Theme& theme) {
    drawDashedCurve(scene, layout, viewport, frequencies, levels, color, width, themeDashLength(theme),
                    themeGapLength(theme));
}

void EQGraph::drawTargetCurve(Scene2D& scene, const EQGraphLayout& layout, const GraphViewport& viewport,
                              std::span<const float> frequencies, std::span<const float> levels, const Theme& theme) {
    drawThemeDashedCurve(scene, layout, viewport, frequencies, levels, targetCurveColor(theme), targetCurveWidth(theme),
                         theme);
}

void EQGraph::addLegendEntry(std::string_view name, std::uint32_t color) {
    if (name.empty()) return;
    std::string text;
    if (!spareNames_.empty()) {
        text = std::move(spareNames_.back());
        spareNames_.pop_back();
    }
    text.assign(name);
    legendEntries.push_back(LegendEntry{std::move(text), color});
}

GraphPlotRect EQGraph::drawLegend(Scene2D& scene, const EQGraphLayout& layout, const GraphLegendSettings& settings,
                                  ImFont* font) {
    if (!settings.enabled || legendEntries.empty() || !(layout.width > 0.0f) || !(layout.height > 0.0f)) return {};
    font = fontOrCurrent(font);
    if (!font) return {};
    const float fs = font->FontSize;
    const TextMeasure measure = [&](std::string_view text) { return textWidth(font, fs, text); };
    float widest = 0.0f;
    for (const LegendEntry& e : legendEntries) widest = std::max(widest, measure(e.name));
    const LegendPlacement p = placeLegend(layout, settings, fs, legendEntries.size(), widest);
    if (!p.drawn) return {};
    scene.pushClip(layout.x, layout.y, layout.width, layout.height);
    const float textMax = std::max(p.columnWidth - 10.0f, 0.0f);
    const auto rows = static_cast<std::size_t>(p.rows);
    for (std::size_t i = 0; i < legendEntries.size(); ++i) {
        const LegendEntry& e = legendEntries[i];
        const float x = p.left + static_cast<float>(i / rows) * p.columnWidth;
        const float y = p.top + static_cast<float>(i % rows) * p.rowHeight;
        const std::uint32_t color = replaceAlpha(e.color, 255u);
        if (measure(e.name) <= textMax)
            scene.text(x, y, e.name, color, font);
        else
            scene.text(x, y, fitTextToWidth(e.name, textMax, measure), color, font);
    }
    scene.popClip();
    return GraphPlotRect{p.left, p.top, p.width, p.height};
}

void EQGraph::drawRangeBand(Scene2D& scene, const EQGraphLayout& layout, const GraphViewport& viewport,
                            std::span<const float> frequencies, std::span<const float> lower,
                            std::span<const float> upper, std::uint32_t color, float width) {
    const std::size_t n = frequencies.size();
    if (n < 2 || lower.size() != n || upper.size() != n || !(layout.width > 0.0f) || !(layout.height > 0.0f)) return;
    for (std::size_t i = 0; i < n; ++i) {
        const float f = frequencies[i];
        if (!std::isfinite(f) || !(f > 0.0f) || !std::isfinite(lower[i]) || !std::isfinite(upper[i]) ||
            !(lower[i] <= upper[i]) || (i > 0 && !(f > frequencies[i - 1])))
            return;
    }
    const float lo = std::max(viewport.minHz, frequencies.front());
    const float hi = std::min(viewport.maxHz, frequencies.back());
    if (!(lo < hi)) return;
    const float xLo = frequencyX(layout, viewport, lo), xHi = frequencyX(layout, viewport, hi);
    const std::uint32_t fill = replaceAlpha(color, static_cast<std::uint32_t>(float(color >> 24) * 0.16f));
    scene.pushClip(layout.x, layout.y, layout.width, layout.height);
    const int columns = std::max(1, static_cast<int>(std::ceil((xHi - xLo) / 2.0f)));
    for (int c = 0; c < columns; ++c) {
        const float xa = xLo + static_cast<float>(c) * (xHi - xLo) / static_cast<float>(columns);
        const float xb = xLo + static_cast<float>(c + 1) * (xHi - xLo) / static_cast<float>(columns);
        const float fa = frequencyAtX(layout, viewport, xa), fb = frequencyAtX(layout, viewport, xb);
        const float ua = levelY(layout, viewport, curveValueAt(frequencies, upper, fa));
        const float ub = levelY(layout, viewport, curveValueAt(frequencies, upper, fb));
        const float la = levelY(layout, viewport, curveValueAt(frequencies, lower, fa));
        const float lb = levelY(layout, viewport, curveValueAt(frequencies, lower, fb));
        scene.fillQuad(ImVec2(xa, ua), ImVec2(xb, ub), ImVec2(xb, lb), ImVec2(xa, la), fill);
    }
    const float outline = std::max(width, 2.0f);
    drawDashedCurve(scene, layout, viewport, frequencies, lower, color, outline, 1.0f, 4.0f);
    drawDashedCurve(scene, layout, viewport, frequencies, upper, color, outline, 1.0f, 4.0f);
    scene.popClip();
}

}  // namespace zemb

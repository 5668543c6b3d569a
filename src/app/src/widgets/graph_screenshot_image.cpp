/*
 * Draws a frequency graph into an offscreen image and writes such an image out as PNG.
 * renderGraphScreenshotImage checks the settings and the selection, rescales the theme, and runs
 * composeGraph inside the renderer's callback while ImageFontScope replaces the application's
 * fonts and interface scale. composeGraph fixes the plot rectangle, prepares the curves for it,
 * then draws from back to front: background, grid, regions, bands, curves, legend, axes, title.
 * Sizes are relative to an image 1280 pixels wide, so a wider one gets proportionally larger text
 * and lines. Saving is a separate step on the finished image.
 */
#include "widgets/graph_screenshot_image.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "graph/band_curves.hpp"
#include "graph/curve_sampling.hpp"
#include "storage/atomic_file_write.hpp"
#include "ui/font_roles.hpp"
#include "ui/fonts.hpp"
#include "ui/scene2d.hpp"
#include "widgets/graph_chrome.hpp"
#include "widgets/widget_style.hpp"

namespace zemb::widgets {

namespace {

constexpr const char* kTooSmall =
    "The image is too small for its title, axes and padding. Increase resolution/height or reduce those elements.";
constexpr float kFloatEpsilon = 1.0f / 8388608.0f;

float fontSize(ImFont* font) { return font ? font->FontSize : ImGui::GetFontSize(); }

// Replaces the alpha byte and drops the one already in the colour. The product is cut, not
// rounded: 0.5 gives 127.5 and so 127.
std::uint32_t withAlphaByte(std::uint32_t color, float opacity) {
    const auto alpha = static_cast<std::uint32_t>(std::trunc(std::clamp(opacity, 0.0f, 1.0f) * 255.0f));
    return (color & 0x00FFFFFFu) | (alpha << 24);
}

std::uint32_t packBytes(const std::array<std::uint8_t, 4>& c) {
    return std::uint32_t(c[0]) | std::uint32_t(c[1]) << 8 | std::uint32_t(c[2]) << 16 | std::uint32_t(c[3]) << 24;
}

// Places a frequency on a logarithmic axis. With 20 to 20000 Hz across 900 pixels, 200 Hz is one
// of three decades in and lands 300 pixels from the left. Nothing is clamped, and hz and both
// limits must be positive.
float frequencyX(const EQGraphLayout& l, const GraphViewport& v, float hz) {
    return l.x + l.width * std::log10(hz / v.minHz) / std::log10(v.maxHz / v.minHz);
}

// The comparisons are written so that NaN fails them too. x0 and x1 receive the part inside the
// plot; after a false result they may hold leftovers and must not be used. On an axis of 20 to
// 20000 Hz over 900 pixels, a 10 to 200 Hz highlight starts at the left edge instead of 90 pixels
// before it.
bool cutHighlight(const EQGraphLayout& l, const GraphViewport& v, const GraphCaptureHighlight& h, float& x0,
                  float& x1) {
    if (!h.visible || !(h.minHz > 0) || !(h.minHz < h.maxHz)) return false;
    x0 = std::max(l.x, frequencyX(l, v, h.minHz));
    x1 = std::min(l.x + l.width, frequencyX(l, v, h.maxHz));
    return x0 < x1;
}

// The role fonts, interface scale and highlighted font role of the application, swapped for those
// of the image while one offscreen frame is drawn and put back however the drawing ends.
class ImageFontScope {
public:
    // The current state is read in the initialisers before the body replaces it. A scale that is
    // not finite and positive becomes 1, here and on the way back.
    ImageFontScope(const UiImageFonts& fonts, float imageScale)
        : fonts_(roleFonts()), scale_(interfaceScale()), highlightedRole_(highlightedFontRole()) {
        std::array<ImFont*, kFontRoleCount> image{};
        for (int role = 0; role < kFontRoleCount; ++role) image[size_t(role)] = fonts.find(fonts_[size_t(role)]);
        setRoleFonts(image);
        highlightedFontRole() = -1;
        setInterfaceScale(std::isfinite(imageScale) && imageScale > 0 ? imageScale : 1.0f);
    }
    ~ImageFontScope() {
        setRoleFonts(fonts_);
        highlightedFontRole() = highlightedRole_;
        setInterfaceScale(std::isfinite(scale_) && scale_ > 0 ? scale_ : 1.0f);
    }
    ImageFontScope(const ImageFontScope&) = delete;
    ImageFontScope& operator=(const ImageFontScope&) = delete;

private:
    std::array<ImFont*, kFontRoleCount> fonts_;
    float scale_;
    std::int32_t highlightedRole_;
};

}  // namespace

void drawCaptureHighlights(Scene2D& scene, const EQGraphLayout& layout, const GraphViewport& viewport,
                           std::span<const GraphCaptureHighlight> highlights) {
    for (const GraphCaptureHighlight& h : highlights) {
        float x0 = 0, x1 = 0;
        if (!cutHighlight(layout, viewport, h, x0, x1)) continue;
        const std::uint32_t color = packBytes(h.color);
        scene.fillRect(x0, layout.y, x1 - x0, layout.height, withAlphaByte(color, h.opacity));
        // The edges keep an alpha of 180 whatever the opacity, so a faint highlight still shows
        // its bounds. Where a range runs past the plot, the edge sits on the plot's border.
        const std::uint32_t edge = (color & 0x00FFFFFFu) | (180u << 24);
        scene.line(x0, layout.y, x0, layout.y + layout.height, edge, 1.0f);
        scene.line(x1, layout.y, x1, layout.y + layout.height, edge, 1.0f);
    }
}

EQGraphLayout composeGraph(const Theme& theme, const GraphCaptureSource& source, const GraphCaptureSettings& settings,
                           GraphCapturePrepared& prepared) {
    Scene2D scene(ImGui::GetWindowDrawList(), 0.0f, 0.0f);
    EQGraph graph;
    BandCurveCache bandCurves;
    const float s = interfaceScale();
    const float W = float(settings.width), H = float(settings.height);

    scene.fillRect(0, 0, W, H, (theme.graphPaddingBg >> 24) != 0 ? theme.graphPaddingBg : theme.graphBg);
    const float p = s == 1.0f ? settings.padding : std::round(settings.padding * s);
    // The same axis room as the tabs' graphs, without axis titles.
    const EQGraphLayout metrics = makeEQGraphLayout(theme, false, 5.0f);
    const GraphMargins& margins = metrics.margins;
    const float titleHeight = settings.title ? ImGui::GetFontSize() * 1.8f : 0.0f;
    const float L = settings.axes ? margins.left : 0, R = settings.axes ? margins.right : 0,
                B = settings.axes ? margins.bottom : 0;

    EQGraphLayout layout;
    layout.x = L + p;
    layout.y = titleHeight + p;
    // Margins are zero without axes, so the plot takes their room. A width of 1280 with padding 20
    // and side margins of 50 and 10 leaves 1180.
    layout.width = W - 2 * p - L - R;
    layout.height = H - 2 * p - titleHeight - B;
    ImFont* labelFont = metrics.labelFont;
    const float t = fontSize(labelFont);
    // Throws before the curves are prepared when the plot is narrower than four label font sizes
    // or lower than two. The exception unwinds through ImageFontScope, which puts the
    // application's fonts back.
    if (4 * t > layout.width || 2 * t > layout.height) throw std::runtime_error(kTooSmall);
    layout.showGrid = settings.grid;
    // The graph's own frequency lines and labels stay off because the loop below and
    // drawGraphAxisValues draw them from one list of entries.
    layout.showFrequencyLines = false;
    layout.showZeroLine = settings.grid;
    layout.showFrequencyLabels = false;
    layout.axisFont = metrics.axisFont;
    layout.labelFont = labelFont;

    const GraphViewport& viewport = settings.viewport.viewport;
    const std::vector<FrequencyAxisEntry>& entries =
        source.frequencyAxis.labels.empty() ? graphDisplaySettings().frequencyAxis.labels : source.frequencyAxis.labels;
    prepareCaptureCurves(source, settings, layout.plot(), viewport, prepared);

    scene.pushClip(layout.x, layout.y, layout.width, layout.height);
    graph.beginFrame(scene, theme, layout, viewport);
    if (settings.grid) {
        for (const FrequencyAxisEntry& e : entries) {
            const float f = e.hz;
            // Lets a line sitting on the edge of the range survive rounding. At 20000 Hz the
            // tolerance is about 0.019 Hz, at 20 Hz about 0.00002.
            const float tolMin = 8 * kFloatEpsilon * std::max(std::fabs(viewport.minHz), std::fabs(f));
            const float tolMax = 8 * kFloatEpsilon * std::max(std::fabs(viewport.maxHz), std::fabs(f));
            if (!e.enabled || !(f >= viewport.minHz - tolMin && f <= viewport.maxHz + tolMax)) continue;
            const float x = frequencyX(layout, viewport, f);
            scene.line(x, layout.y, x, layout.y + layout.height, theme.graphGrid, scalePx(float(e.lineWidth)));
        }
    }
    if (settings.regions)
        drawFrequencyHighlights(theme, layout, viewport, source.labels, FrequencyHighlightOptions{40, false});
    drawCaptureHighlights(scene, layout, viewport, settings.highlights);
    // Names get a pass of their own after all fills, so no later highlight covers one. Each is
    // clipped to its own range and starts at 44 when the region strip is on: 40 for the strip and
    // 4 of gap.
    for (const GraphCaptureHighlight& h : settings.highlights) {
        float x0 = 0, x1 = 0;
        if (h.name.empty() || !cutHighlight(layout, viewport, h, x0, x1)) continue;
        scene.pushClip(x0, layout.y, x1 - x0, layout.height);
        scene.text(x0 + scalePx(4), layout.y + scalePx(settings.regions ? 44.0f : 4.0f), h.name, packBytes(h.color),
                   labelFont);
        scene.popClip();
    }
    if (settings.bands && settings.eq) {
        BandOverlayStyle style;
        style.baseLevelAt = [&](float hz) {
            return prepared.parentLevels.empty() ? 0.0f : curveValueAt(source.frequencies, prepared.parentLevels, hz);
        };
        style.bandColorAt = [&](float) { return theme.graphTarget; };
        bandCurves.drawBandResponseCurves(scene, theme, layout.plot(), viewport, source.bands, style, false);
    }
    for (const GraphCaptureCurve& c : prepared.curves) {
        if (c.id == kCaptureResultId) {
            graph.drawCurve(scene, layout, viewport, c.frequencies, c.levels,
                            withAlphaByte(theme.graphResult, theme.compensatedLineOpacity),
                            theme.compensatedLineWidth * settings.lineScale, c.name, nullptr);
        } else if (c.target) {
            const std::uint32_t color = withAlphaByte(c.color, theme.targetLineOpacity);
            const float width = theme.targetLineWidth * settings.lineScale;
            graph.drawThemeDashedCurve(scene, layout, viewport, c.frequencies, c.levels, color, width, theme);
            // The dashed call takes no name, so the legend entry is added by hand; drawCurve gets
            // the name as an argument.
            graph.addLegendEntry(c.name, color);
            if (c.lowerBound.size() == c.levels.size() && c.upperBound.size() == c.levels.size())
                graph.drawRangeBand(scene, layout, viewport, c.frequencies, c.lowerBound, c.upperBound, color, width);
        } else {
            graph.drawCurve(scene, layout, viewport, c.frequencies, c.levels, c.color,
                            theme.measurementLineWidth * settings.lineScale, c.name, nullptr);
        }
    }
    if (prepared.curves.empty())
        scene.text(layout.x + scalePx(12), layout.y + layout.height / 2, "Select measurements to preview",
                   theme.textSecondary);
    GraphLegendSettings legend = settings.legend;
    if (s != 1.0f) legend.inset = std::round(legend.inset * s);
    // Comes after the curves because legend entries are added while they are drawn, and inside the
    // clip so that it cannot run out of the plot.
    graph.drawLegend(scene, layout, legend, labelFont);
    scene.popClip();

    // Axis values, border and title lie on or outside the plot's edge, so they wait until the clip
    // is gone.
    if (settings.axes) {
        GraphAxisValuesDesc axis;
        axis.showLevels = true;
        axis.showFrequencies = true;
        axis.showMinorTicks = false;
        axis.levelStepDb = 5;
        axis.majorTickLength = scalePx(5);
        axis.minorTickLength = 4;
        axis.labelGap = scalePx(3);
        axis.frequencyEntries = entries;
        drawGraphAxisValues(theme, layout, viewport, axis);
    }
    drawGraphBorder(theme, layout);
    if (settings.title)
        scene.text(layout.x, p, settings.customTitle.empty() ? source.title : settings.customTitle, theme.textPrimary,
                   roleFont(FontRole::body));
    return layout;
}

Theme graphScreenshotTheme(const Theme& theme, const GraphCaptureSettings& settings) {
    const float current = interfaceScale();
    const float imageScale = float(settings.width) / 1280.0f;
    // The theme already carries the interface scale, which the division takes out. At 2560 pixels
    // and an interface scale of 1.25 the factor is 2 / 1.25 = 1.6.
    Theme t = Theme::scaled(theme, imageScale / (current > 0 ? current : 1.0f));
    // 0 keeps the theme's own colours, 1 picks the light set and any other value the dark one.
    if (settings.background == 0) return t;
    const bool light = settings.background == 1;
    t.graphBg = t.graphPaddingBg = light ? 0xFFFFFFFFu : 0xFF0C0C0Cu;
    t.textPrimary = light ? 0xFF181818u : 0xFFEEEEEEu;
    t.textSecondary = light ? 0xFF555555u : 0xFFBEBEBEu;
    t.graphGrid = light ? 0xFFCDCDCDu : 0xFF424242u;
    t.graphGridSub = light ? 0xFFEBEBEBu : 0xFF232323u;
    t.graphResult = light ? 0xFF181818u : 0xFFEEEEEEu;
    for (FontRole role : {FontRole::body, FontRole::graphAxis}) t.fontFor(int(role)).setPackedColor(0);
    return t;
}

bool renderGraphScreenshotImage(const Theme& theme, const GraphCaptureSource& source,
                                const GraphCaptureSettings& settings, GraphCapturePrepared& prepared, UiImage& image,
                                std::string& error, EQGraphLayout* layoutOut) {
    if (!validateGraphCaptureSettings(settings, error)) return false;
    if (!validateCaptureSelection(source, error)) return false;
    const float imageScale = float(settings.width) / 1280.0f;
    const float current = interfaceScale();
    // Kept apart from imageScale, which drives line widths and gaps, so the text can be enlarged
    // by itself. An image factor of 1.6 with a textScale of 1.5 gives 2.4.
    const float textScale = imageScale / (current > 0 ? current : 1.0f) * settings.textScale;
    const Theme imageTheme = graphScreenshotTheme(theme, settings);

    std::vector<const ImFont*> fonts;
    for (FontRole role : {FontRole::body, FontRole::graphAxis, FontRole::graphLabel, FontRole::graphAxisTitle})
        if (ImFont* f = roleFont(role)) fonts.push_back(f);
    if (ImGui::GetCurrentContext() && !ImGui::GetIO().Fonts->Fonts.empty())
        fonts.push_back(ImGui::GetIO().Fonts->Fonts[0]);

    EQGraphLayout layout;
    const bool ok = renderUiImage(
        settings.width, settings.height, textScale,
        [&](const UiImageFonts& imageFonts) {
            ImageFontScope scope(imageFonts, imageScale);
            // Must come before the first shape, since ImGui reads these flags when a shape is
            // added to the draw list.
            if (!settings.antiAliasing)
                ImGui::GetWindowDrawList()->Flags &=
                    ~(ImDrawListFlags_AntiAliasedLines | ImDrawListFlags_AntiAliasedLinesUseTex |
                      ImDrawListFlags_AntiAliasedFill);
            layout = composeGraph(imageTheme, source, settings, prepared);
        },
        image, error, fonts);
    // On failure the caller's layout keeps its old value.
    if (ok && layoutOut) *layoutOut = layout;
    return ok;
}

bool saveGraphScreenshotPng(const UiImage& image, const std::filesystem::path& path, std::string& error) {
    std::vector<uint8_t> png;
    // Encoding into memory first means a failed encode leaves the file at path untouched.
    if (!image.encodePng(png, error)) return false;
    return writeFileAtomically(path, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()), error,
                               true);
}

}  // namespace zemb::widgets

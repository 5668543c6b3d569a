/*
 * Draws what surrounds and overlays an EQ graph: axis ticks with their labels, axis titles, the
 * readout at the pointer, the frame and the coloured frequency regions. The layout is relative to
 * the current ImGui window, so the functions add the window position and must be called while that
 * window is being built. Levels are placed linearly with the highest at the top, frequencies
 * logarithmically. Shapes go to the window's draw list at once, so later calls cover earlier ones.
 * The list of placed frequency labels is kept between calls just to reuse its memory.
 */
#include "widgets/graph_chrome.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include <imgui.h>

#include "ui/font_roles.hpp"
#include "ui/fonts.hpp"
#include "ui/imgui_compat.hpp"
#include "widgets/draw_primitives.hpp"
#include "widgets/widget_style.hpp"

namespace zemb::widgets {

namespace {

// The roles as plain ints, the form in which the drawing primitives take them.
constexpr int kAxisRole = int(FontRole::graphAxis), kTitleRole = int(FontRole::graphAxisTitle),
              kLabelRole = int(FontRole::graphLabel), kSmallRole = int(FontRole::small);

// Window-relative y of a level, not limited to the plot. With a range of -20 to 20 over 400
// pixels, 10 dB lies 100 below the top. The two limits must differ, which the caller checks.
float levelY(const EQGraphLayout& p, const GraphViewport& v, float db) {
    return p.y + p.height * (db - v.maxDb) / (v.minDb - v.maxDb);
}

// One pixel thick at any interface scale. Callers pass pixel centres across the line, which keeps
// it sharp.
void hairline(ImDrawList* dl, ImVec2 a, ImVec2 b, uint32_t color) { dl->AddLine(a, b, color, 1.0f); }

}  // namespace

// Doubles the step until neighbouring labels are at least 1.35 label heights apart, with at most 8
// doublings. For 60 dB over 200 pixels and labels 14 high, a step of 5 is about 16.7 pixels, less
// than the 18.9 needed, so 10 is returned. Doubling keeps the labels on multiples of the wanted
// step.
float levelLabelStep(float step, float plotHeight, const GraphViewport& v, float labelHeight) {
    // A step of 0 or less could never grow by doubling, and the caller's loop would not advance.
    float s = std::max(step, 0.001f);
    const float perDb = plotHeight / std::fabs(v.maxDb - v.minDb);
    for (int i = 0; i < 8 && s * perDb < 1.35f * labelHeight; ++i) s *= 2;
    return s;
}

// Takes the first letter or digit of each run, in upper case: "Upper mid-range" gives "UMR".
std::string labelInitials(std::string_view label) {
    std::string out;
    bool inWord = false;
    for (char c : label) {
        const bool alnum = std::isalnum(static_cast<unsigned char>(c)) != 0;
        if (alnum && !inWord) out += char(std::toupper(static_cast<unsigned char>(c)));
        inWord = alnum;
    }
    // A label made of punctuation alone still gives its first character, so the result is empty
    // just for an empty label.
    if (out.empty() && !label.empty()) out = label.substr(0, 1);
    return out;
}

void drawGraphAxisValues(const Theme& theme, const EQGraphLayout& layout, const GraphViewport& v,
                         const GraphAxisValuesDesc& d) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 origin = ImGui::GetWindowPos();
    const uint32_t c = fontRoleColor(theme, kAxisRole, theme.textSecondary);
    const uint32_t tickColor = withAlpha(c, 255), minorColor = withAlpha(c, 180), labelColor = withAlpha(c, 230);
    const float axisX = snapToPixelCenter(origin.x + layout.x);
    const float bottomY = snapToPixelCenter(origin.y + layout.y + layout.height);
    const float plotTop = origin.y + layout.y, plotBottom = plotTop + layout.height;
    if (d.showLevels && v.maxDb != v.minDb) {
        // Half a pixel of tolerance keeps the ticks at the very top and bottom from being lost to
        // float rounding.
        auto visible = [&](float y) { return y >= layout.y - 0.5f && y <= layout.y + layout.height + 0.5f; };
        if (d.showMinorTicks) {
            for (float db = std::ceil(v.minDb); db <= v.maxDb; db += 1) {
                // Multiples of the level step get no minor tick: with a step of 5, 10 is skipped
                // and 11 is drawn. The tolerance absorbs the remainder's rounding error.
                if (std::fabs(std::fmod(std::fabs(db), d.levelStepDb)) < 0.001f) continue;
                const float y = levelY(layout, v, db);
                if (!visible(y)) continue;
                const float ty = snapToPixelCenter(origin.y + y);
                hairline(dl, ImVec2(axisX, ty), ImVec2(axisX + d.minorTickLength, ty), minorColor);
            }
        }
        // One sample text sets the height for both the spacing and the limits below, so they do
        // not vary from label to label.
        const float H = measureFontRoleText(kAxisRole, "-20").y;
        const float s = levelLabelStep(d.levelStepDb, layout.height, v, H);
        char text[16];
        // Starts at the first multiple of the step inside the range: from -18 with a step of 5
        // that is -15.
        for (float db = std::ceil(v.minDb / s) * s; db <= v.maxDb; db += s) {
            const float y = levelY(layout, v, db);
            if (!visible(y)) continue;
            const float ty = snapToPixelCenter(origin.y + y);
            hairline(dl, ImVec2(axisX, ty), ImVec2(axisX + d.majorTickLength, ty), tickColor);
            // Rounding up from a small negative limit can give negative zero, which would be
            // printed as "-0".
            std::snprintf(text, sizeof text, "%.0f", double(db) == 0 ? 0.0 : double(db));
            const ImVec2 ts = measureFontRoleText(kAxisRole, text);
            // The tick stays at its true level while its label is pushed inwards to remain within
            // the plot's height. In a plot shorter than one label the limits would cross, which
            // std::clamp does not allow, so the label goes in the middle.
            const float lo = plotTop + H / 2, hi = plotBottom - H / 2;
            const float centre = lo <= hi ? std::clamp(ty, lo, hi) : (plotTop + plotBottom) / 2;
            // Right-aligned: whatever its width, the text ends the same distance left of the axis.
            const ImVec2 at(axisX - d.majorTickLength - d.labelGap - ts.x, centre - ts.y / 2);
            drawLabelBackdrop(dl, kAxisRole, theme, ImVec2(at.x - px(3), at.y - px(2)),
                              ImVec2(at.x + ts.x + px(3), at.y + ts.y + px(2)));
            drawFontRoleText(dl, kAxisRole, at, labelColor, text);
        }
    }
    if (d.showFrequencies && v.maxHz > v.minHz) {
        const TextMeasure measure = [](std::string_view text) { return measureFontRoleText(kAxisRole, text).x; };
        thread_local std::vector<FrequencyLabelPlacement> placed;
        // Entries given by the caller take the place of the ones in the display settings; an empty
        // list means the settings.
        const std::span<const FrequencyAxisEntry> entries =
            d.frequencyEntries.empty()
                ? std::span<const FrequencyAxisEntry>(graphDisplaySettings().frequencyAxis.labels)
                : d.frequencyEntries;
        layoutFrequencyLabels(entries, layout, v, measure, 6.0f, placed);
        for (const FrequencyLabelPlacement& label : placed) {
            const std::string& text = label.text;
            const ImVec2 ts = measureFontRoleText(kAxisRole, text);
            // The tick stands at the label's x, but the text is centred on drawX, so a label can
            // be moved without moving its tick.
            const float x = snapToPixelCenter(origin.x + label.x);
            const float left = roundPx(origin.x + label.drawX - ts.x / 2);
            hairline(dl, ImVec2(x, bottomY - d.majorTickLength), ImVec2(x, bottomY), tickColor);
            const ImVec2 at(left, bottomY + d.majorTickLength + d.labelGap);
            drawLabelBackdrop(dl, kAxisRole, theme, ImVec2(at.x - px(3), at.y - px(2)),
                              ImVec2(at.x + ts.x + px(3), at.y + ts.y + px(2)));
            drawFontRoleText(dl, kAxisRole, at, labelColor, text);
        }
    }
}

// The title is turned to read upwards, so its measured height becomes the width it takes up and
// its length runs vertically.
void drawLevelAxisTitle(const Theme& theme, const EQGraphLayout& layout, ImVec2 backdropPad) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 origin = ImGui::GetWindowPos();
    const char* text = "Level (dB)";
    const ImVec2 ts = measureFontRoleText(kTitleRole, text);
    // Leaves room for the widest expected level label, measured as "-100", plus 6 pixels between
    // the title and the axis.
    const float x = origin.x + layout.x - measureFontRoleText(kLabelRole, "-100").x - 6 - ts.y;
    const float cy = origin.y + layout.y + layout.height / 2;
    drawLabelBackdrop(dl, kTitleRole, theme, ImVec2(x - backdropPad.x, cy - ts.x / 2 - backdropPad.y),
                      ImVec2(x + ts.y + backdropPad.x, cy + ts.x / 2 + backdropPad.y));
    // The text starts half its length below the centre: 60 long around 200, it runs from 230 up to
    // 170.
    drawRotatedText(dl, kTitleRole, ImVec2(x, cy + ts.x / 2),
                    withAlpha(fontRoleColor(theme, kTitleRole, theme.textSecondary), 230), text, -1.5707963f);
}

void drawFrequencyAxisTitle(const Theme& theme, const EQGraphLayout& layout, const GraphAxisMetrics& axisMetrics,
                            const GraphMargins& margins) {
    if (!axisMetrics.axisTitles) return;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 origin = ImGui::GetWindowPos();
    const char* text = "Frequency (Hz)";
    const ImVec2 ts = measureFontRoleText(kTitleRole, text);
    const float x = roundPx(origin.x + layout.x + (layout.width - ts.x) / 2);
    const float a = axisMetrics.labelGap + 6 + axisMetrics.labelFontSize;  // the frequency labels' room
    // Centres the title in what the labels leave of the bottom margin. With a margin of 60, a
    // label room of 22 and a title size of 14, 24 is left over and the offset is 12 + 22 = 34. If
    // nothing is left over, the title follows directly below the labels.
    const float offset = roundPx(std::max(0.0f, margins.bottom - a - axisMetrics.axisTitleFontSize) * 0.5f + a);
    const float y = roundPx(origin.y + layout.y + layout.height + offset);
    drawLabelBackdrop(dl, kTitleRole, theme, ImVec2(x - 4, y - 2), ImVec2(x + ts.x + 4, y + ts.y + 2));
    drawFontRoleText(dl, kTitleRole, ImVec2(x, y),
                     withAlpha(fontRoleColor(theme, kTitleRole, theme.textSecondary), 230), text);
}

// Shows the band's values when there is a band, otherwise the frequency under the pointer while
// the D key is held. Holding the key also draws a dotted vertical guide in either case.
void drawBandTooltip(const Theme& theme, const EQGraphLayout& layout, const GraphViewport& v,
                     const std::optional<BandReadout>& band) {
    // While a text field takes input, D is a typed letter and must not bring up the guide.
    if (layout.width <= 0 || layout.height <= 0 || ImGui::GetIO().WantTextInput) return;
    // The flag keeps the readout visible while an item is held down, such as during a drag, when
    // the window would otherwise not count as hovered.
    if (!ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem)) return;
    const ImVec2 origin = ImGui::GetWindowPos(), mouse = ImGui::GetIO().MousePos;
    const float left = origin.x + layout.x, top = origin.y + layout.y;
    const float right = left + layout.width, bottom = top + layout.height;
    if (mouse.x < left || mouse.x > right || mouse.y < top || mouse.y > bottom) return;
    const bool guide = imgui_compat::scancodeDown(SDL_SCANCODE_D);
    if (!guide && !band) return;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->PushClipRect(ImVec2(left, top), ImVec2(right, bottom), true);
    char text[128];
    if (guide) {
        // Whole-pixel column for the dots; the last one is cut at the lower edge of the plot.
        const float x = std::floor(mouse.x);
        const uint32_t dot = withAlpha(theme.textPrimary, 245);
        for (float y = top; y < bottom; y += px(5))
            dl->AddRectFilled(ImVec2(x, y), ImVec2(x + px(1), std::min(y + px(1), bottom)), dot);
    }
    if (band)
        std::snprintf(text, sizeof text, "%.1f Hz\n%+.2f dB\nQ %.2f", double(band->frequency), double(band->gain),
                      double(band->q));
    else
        std::snprintf(text, sizeof text, "%.1f Hz",
                      double(v.minHz * std::pow(v.maxHz / v.minHz, (mouse.x - origin.x - layout.x) / layout.width)));
    ImFont* font = roleFont(kSmallRole);
    ImFont* used = font ? font : ImGui::GetFont();
    const float size = font ? font->FontSize : ImGui::GetFontSize();
    const ImVec2 ts = used->CalcTextSizeA(size, FLT_MAX, 0, text);
    // The box follows the pointer but stays inside the plot. The inner max keeps the upper limit
    // from falling below the lower one when the text is larger than the plot, since std::clamp
    // needs them in order.
    const float x = std::clamp(mouse.x + px(12), left + px(4), std::max(left + px(4), right - ts.x - px(4)));
    const float y = std::clamp(mouse.y + px(12), top + px(4), std::max(top + px(4), bottom - ts.y - px(4)));
    dl->AddRectFilled(ImVec2(x - px(4), y - px(4)), ImVec2(x + ts.x + px(4), y + ts.y + px(4)),
                      withAlpha(theme.bgPanelAlt, 235), px(3));
    dl->AddText(used, size, ImVec2(x, y), withAlpha(theme.textPrimary, 245), text);
    dl->PopClipRect();
}

// The size is raised to at least 1 because drawFrameRect skips an empty rectangle.
void drawGraphBorder(const Theme& theme, const EQGraphLayout& layout) {
    const ImVec2 origin = ImGui::GetWindowPos();
    drawFrameRect(ImGui::GetWindowDrawList(),
                  borderRect(theme, origin.x + layout.x, origin.y + layout.y, std::max(layout.width, 1.0f),
                             std::max(layout.height, 1.0f)),
                  withAlpha(Theme::roleTextColor(theme, 3), 255));
}

// Paints the regions in list order, so a later one covers an earlier one where they overlap. The
// negated comparisons also turn away NaN limits, which would otherwise reach the logarithm.
void drawFrequencyHighlights(const Theme& theme, const EQGraphLayout& layout, const GraphViewport& v,
                             const GraphLabelSettings& section, const FrequencyHighlightOptions& options) {
    if (layout.width <= 0 || layout.height <= 0 || !(v.maxHz > v.minHz) || !(v.minHz > 0)) return;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 origin = ImGui::GetWindowPos();
    ImFont* large = options.scaleWithPlot ? largeGraphLabelFont() : nullptr;
    float fontSize = 0, strip = px(options.stripHeight);
    if (large) {
        const float u = roleFontSize(kLabelRole, ImGui::GetFontSize()) / interfaceScale();
        const float m = std::max(1.0f, roundPx(12 * interfaceScale()));
        // The label size follows the plot width and equals the unscaled role size u at 1900
        // pixels. With u 16 at scale 1, a plot 950 wide would give 8 and is raised to 12, while a
        // very wide one stops at 20. The strip grows and shrinks in the same proportion.
        fontSize = std::clamp(roundPx(std::max(0.0f, layout.width) * u / 1900), m, std::max(m, roundPx(u * 1.25f)));
        strip = u > 0 ? roundPx(fontSize * options.stripHeight / u) : roundPx(fontSize);
    }
    strip = std::min(strip, layout.height);
    // Reduced mode colours just the label strip along the top instead of the plot's full height.
    const float fillHeight = section.reducedMode ? strip : layout.height;
    // Full opacity stops at alpha 150, so the graph's own lines can still be told apart through a
    // region.
    const int alpha = int(std::clamp(section.opacity, 0.0f, 1.0f) * 150);
    const float logSpan = std::log10(v.maxHz / v.minHz);
    // Window-relative x on the logarithmic axis: from 20 to 20000 Hz, 200 Hz lies a third of the
    // way across. The frequency must be positive, hence the test at the start of the loop.
    auto column = [&](float hz) { return layout.x + layout.width * std::log10(hz / v.minHz) / logSpan; };
    auto measure = [&](std::string_view t) {
        return large ? large->CalcTextSizeA(fontSize, FLT_MAX, 0, t.data(), t.data() + t.size())
                     : measureFontRoleText(kLabelRole, t);
    };
    for (const FrequencyRegion& r : section.regions) {
        if (!r.visible || !(r.minHz > 0) || !(r.maxHz > 0)) continue;
        const float x0 = std::max(layout.x, column(r.minHz)), x1 = std::min(layout.x + layout.width, column(r.maxHz));
        // Once cut to the plot, a region that lies outside it or has its limits reversed has no
        // width left.
        if (!(x0 < x1)) continue;
        dl->AddRectFilled(ImVec2(origin.x + x0, origin.y + layout.y),
                          ImVec2(origin.x + x1, origin.y + layout.y + fillHeight), withAlpha(r.color, float(alpha)));
        if (r.label.empty()) continue;
        std::string text = r.label;
        ImVec2 ts = measure(text);
        // A label needs its own width plus px(8). If the full text does not fit, its initials are
        // tried, and if those do not fit either, the region stays unlabelled.
        if (x1 - x0 < ts.x + px(8)) {
            text = labelInitials(r.label);
            ts = measure(text);
            if (text.empty() || x1 - x0 < ts.x + px(8)) continue;
        }
        const uint32_t color = fontRoleColor(theme, kLabelRole, withAlpha(r.color, 230));
        const ImVec2 at(origin.x + x0 + (x1 - x0 - ts.x) / 2, origin.y + layout.y + roundPx((strip - ts.y) / 2));
        drawLabelBackdrop(dl, kLabelRole, theme, ImVec2(at.x - px(4), at.y - px(3)),
                          ImVec2(at.x + ts.x + px(4), at.y + ts.y + px(3)));
        // drawFontRoleText picks its font by role and cannot take this one, so the scaled label is
        // added directly, with the same rounding of its position.
        if (large)
            dl->AddText(large, fontSize, roundPoint(at), color, text.c_str());
        else
            drawFontRoleText(dl, kLabelRole, at, color, text);
    }
}

}  // namespace zemb::widgets

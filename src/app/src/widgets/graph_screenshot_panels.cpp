/*
 * Draws the option tabs of the screenshot window. The draw functions lay out shared row widgets
 * through small local helpers and write the results straight into state.settings. No tab reports a
 * change: the window turns the settings into text each frame and compares it with the previous
 * text. Width and height go through setCaptureWidth and setCaptureHeight so that a fixed aspect
 * holds, and both curve lists share one drawing function with two selection rules. A Dear ImGui
 * frame must be in progress while the panels are drawn.
 */
#include "widgets/graph_screenshot_panels.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#include <imgui.h>

#include "graph/graph_smoothing.hpp"
#include "ui/font_roles.hpp"
#include "widgets/widget_style.hpp"
#include "widgets/buttons.hpp"
#include "widgets/colour_editor.hpp"
#include "widgets/list_rows.hpp"
#include "widgets/value_controls.hpp"

namespace zemb::widgets {

namespace {

constexpr float kLabelColumn = 102, kRowHeight = 26;
// The position in these arrays is the number kept in the settings, so reordering the entries would
// change what an existing setting means. kAspects must also stay in step with the cases of
// aspectRatio.
const char* const kCorners[] = {"Top left", "Top right", "Bottom left", "Bottom right"};
const char* const kAspects[] = {"Custom", "16:9", "4:3", "1:1", "21:9"};
const char* const kBackgrounds[] = {"Current theme", "Light", "Dark"};

// Width divided by height for an index into kAspects. Index 0 and unknown values give nothing,
// which leaves the two sides independent.
std::optional<float> aspectRatio(std::int32_t aspect) {
    switch (aspect) {
        case 1: return 16.0f / 9.0f;
        case 2: return 4.0f / 3.0f;
        case 3: return 1.0f;
        case 4: return 21.0f / 9.0f;
        default: return std::nullopt;
    }
}

std::int32_t roundedSide(float v) { return static_cast<std::int32_t>(std::round(v)); }

bool dragRow(const Theme& theme, const char* id, const char* label, float* value, float speed, float lo, float hi,
             const char* format) {
    return dragFloatRow(theme, id, label, value, speed, lo, hi, format, ImGui::GetCursorPos(),
                        ImGui::GetContentRegionAvail().x, scalePx(kLabelColumn))
        .changed;
}

bool combo(const Theme& theme, const char* id, const char* label, std::int32_t* value, const char* const* items,
           int count) {
    int current = *value;
    const bool changed = comboRow(theme, id, label, &current, items, count, ImGui::GetCursorPos(),
                                  ImGui::GetContentRegionAvail().x, scalePx(kLabelColumn))
                             .changed;
    *value = current;
    return changed;
}

// ImGui edits a fixed buffer, so the text is copied in each frame and taken back only when
// InputText reports an edit. The copy stops at 511 bytes, which leaves the last byte of the zeroed
// array as terminator.
void panelTextField(const char* id, std::string& text) {
    std::array<char, 512> buffer{};
    std::memcpy(buffer.data(), text.data(), std::min(text.size(), buffer.size() - 1));
    ImGui::SetNextItemWidth(-1);
    if (ImGui::InputText(id, buffer.data(), buffer.size())) text = buffer.data();
}

void toggle(const Theme& theme, const char* id, const char* label, bool* value) {
    labelledButton(theme, id, label, value);
}

}  // namespace

// The width is rounded first and the height derived from the rounded value, so both describe the
// same picture. At 16:9 a width of 1920 gives 1080, and a width of 64 gives 36.
void setCaptureWidth(GraphCaptureSettings& settings, float width) {
    settings.width = roundedSide(width);
    if (const auto ratio = aspectRatio(settings.aspect)) settings.height = roundedSide(float(settings.width) / *ratio);
}

void setCaptureHeight(GraphCaptureSettings& settings, float height) {
    settings.height = roundedSide(height);
    if (const auto ratio = aspectRatio(settings.aspect)) settings.width = roundedSide(float(settings.height) * *ratio);
}

void toggleCaptureCurve(GraphCaptureSettings& settings, const std::string& id) {
    const auto at = std::find(settings.selected.begin(), settings.selected.end(), id);
    if (at != settings.selected.end())
        settings.selected.erase(at);
    else
        settings.selected.push_back(id);
}

// Counts list entries, not distinct ids: an id stored twice without a matching curve counts twice.
int unavailableCaptureCurves(const GraphCaptureSettings& settings, const GraphCaptureSource& source) {
    return int(std::count_if(settings.selected.begin(), settings.selected.end(), [&](const std::string& id) {
        return std::none_of(source.curves.begin(), source.curves.end(),
                            [&](const GraphCaptureCurve& c) { return c.id == id; });
    }));
}

// Serves both lists. The parent list picks one curve or the flat entry and leaves out target
// curves; the measurement list toggles any number of curves. The child ids differ so that ImGui
// keeps a separate scroll position for each.
void drawCaptureCurveLists(const Theme& theme, GraphScreenshotWindowState& state, bool parentList) {
    GraphCaptureSettings& s = state.settings;
    if (ImGui::BeginChild(parentList ? "##eq_parent_list" : "##visible_curve_list", ImVec2(0, scalePx(155)), true)) {
        const float width = ImGui::GetContentRegionAvail().x;
        if (parentList) {
            ListRowDesc flat;
            flat.title = "Flat (EQ only)";
            flat.height = scalePx(kRowHeight);
            flat.width = width;
            flat.selected = s.eqParent.empty();
            if (listRow(theme, flat, "##flat_parent")) s.eqParent.clear();
        }
        // The filter runs before the clipper because the clipper needs a final count and an index
        // without gaps. The pointers stay valid since the source's curves are not changed while
        // the list is drawn.
        std::vector<const GraphCaptureCurve*> offered;
        for (const GraphCaptureCurve& c : state.source.curves)
            if (!parentList || !c.target) offered.push_back(&c);
        ImGuiListClipper clipper;
        // The step must equal the row height plus the item spacing, because the clipper uses it to
        // work out which rows are in view and how much space the others take.
        clipper.Begin(int(offered.size()), scalePx(kRowHeight) + ImGui::GetStyle().ItemSpacing.y);
        while (clipper.Step())
            for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
                const GraphCaptureCurve& c = *offered[size_t(i)];
                ImGui::PushID(c.id.c_str());
                ListRowDesc row;
                row.title = c.name;
                row.height = scalePx(kRowHeight);
                row.width = width;
                // Forces the top byte to full alpha, so a translucent curve still gets a solid row
                // background: 0x40112233 becomes 0xFF112233.
                row.backgroundA = row.backgroundB = c.color | 0xFF000000u;
                if (parentList) {
                    row.selected = row.current = s.eqParent == c.id;
                    if (listRow(theme, row, "##curve")) s.eqParent = c.id;
                } else {
                    row.selected = std::find(s.selected.begin(), s.selected.end(), c.id) != s.selected.end();
                    if (listRow(theme, row, "##curve")) toggleCaptureCurve(s, c.id);
                }
                ImGui::PopID();
            }
    }
    ImGui::EndChild();
}

void drawCaptureContentPanel(const Theme& theme, GraphScreenshotWindowState& state) {
    GraphCaptureSettings& s = state.settings;
    headerText(theme, "MEASUREMENTS");
    drawCaptureCurveLists(theme, state, false);
    toggle(theme, "##capture_eq", "EQ result", &s.eq);
    headerText(theme, "EQ PARENT");
    drawCaptureCurveLists(theme, state, true);
    headerText(theme, "PRESENTATION");
    toggle(theme, "##capture_title", "IEM / graph title", &s.title);
    panelTextField("##capture_title_text", s.customTitle);
    toggle(theme, "##capture_legend", "Measurement labels", &s.legend.enabled);
    combo(theme, "##capture_corner", "Label corner", &s.legend.corner, kCorners, 4);
    toggle(theme, "##capture_targets", "Targets", &s.targets);
    ImGui::SameLine();
    toggle(theme, "##capture_grid", "Grid", &s.grid);
    toggle(theme, "##capture_axes", "Axes", &s.axes);
    ImGui::SameLine();
    toggle(theme, "##capture_regions", "Region labels", &s.regions);
    toggle(theme, "##capture_bands", "Band curves", &s.bands);
    ImGui::SameLine();
    toggle(theme, "##capture_antialiasing", "Anti-aliasing", &s.antiAliasing);
    if (state.source.hasCompensation()) toggle(theme, "##capture_flatten", "Graph compensation", &s.flatten);
    // Selections without a curve are only counted here, not removed, so they apply again when the
    // graph offers that curve.
    if (const int missing = unavailableCaptureCurves(s, state.source); missing > 0)
        mutedText("%d saved curves unavailable in this graph", missing);
}

void drawCaptureFramingPanel(const Theme& theme, GraphScreenshotWindowState& state) {
    GraphCaptureSettings& s = state.settings;
    headerText(theme, "OUTPUT");
    const bool aspectChanged = combo(theme, "##capture_aspect", "Aspect ratio", &s.aspect, kAspects, 5);
    float width = float(s.width), height = float(s.height);
    // dragRow has to come first in the condition: with aspectChanged in front, short-circuiting
    // would skip drawing the width row in the frame of an aspect change. The width is kept and the
    // height follows from it; under Custom the height stays.
    if (dragRow(theme, "##capture_width", "Width", &width, 8, 64, 16384, "%.0f px") || aspectChanged)
        setCaptureWidth(s, width);
    if (dragRow(theme, "##capture_height", "Height", &height, 8, 64, 16384, "%.0f px")) setCaptureHeight(s, height);
    dragRow(theme, "##capture_padding", "Padding", &s.padding, 1, 0, 200, "%.0f");
    dragRow(theme, "##capture_text_scale", "Text size", &s.textScale, 0.01f, 0.5f, 3, "%.2fx");
    dragRow(theme, "##capture_line_scale", "Line width", &s.lineScale, 0.01f, 0.25f, 4, "%.2fx");
    combo(theme, "##capture_background", "Background", &s.background, kBackgrounds, 3);
    headerText(theme, "VISIBLE RANGE");
    GraphViewport& v = s.viewport.viewport;
    dragRow(theme, "##capture_min_hz", "From", &v.minHz, 10, 1, 100000, "%.1f Hz");
    dragRow(theme, "##capture_max_hz", "To", &v.maxHz, 10, 1, 100000, "%.1f Hz");
    dragRow(theme, "##capture_min_db", "Minimum", &v.minDb, 0.1f, -200, 200, "%.1f dB");
    dragRow(theme, "##capture_max_db", "Maximum", &v.maxDb, 0.1f, -200, 200, "%.1f dB");
    if (styledButton(theme, "Reset framing")) s.viewport = state.source.view;
    headerText(theme, "DISPLAY TRANSFORMS");
    std::vector<const char*> smoothing;
    std::vector<std::string> labels;
    // The labels vector is filled completely before pointers are taken in the second loop; growth
    // could move the strings and leave earlier c_str pointers dangling.
    for (const GraphSmoothingOption& o : graphSmoothingOptions()) labels.emplace_back(o.label);
    for (const std::string& l : labels) smoothing.push_back(l.c_str());
    combo(theme, "##capture_smoothing", "Smoothing", &s.smoothing, smoothing.data(), int(smoothing.size()));
    toggle(theme, "##capture_normalize", "Normalize measurements", &s.normalize.enabled);
    dragRow(theme, "##capture_normalize_hz", "Normalize at", &s.normalize.hz, 10, 1, 100000, "%.0f Hz");
}

// Regions are edited in place through references into the vector, so it may grow before the loop
// and shrink after it, but not during it.
void drawCaptureHighlightsPanel(const Theme& theme, GraphScreenshotWindowState& state) {
    std::vector<GraphCaptureHighlight>& highlights = state.settings.highlights;
    headerText(theme, "FREQUENCY HIGHLIGHTS");
    if (styledButton(theme, "Add region")) highlights.push_back(GraphCaptureHighlight{});
    std::optional<size_t> removed;
    for (size_t i = 0; i < highlights.size(); ++i) {
        GraphCaptureHighlight& h = highlights[i];
        ImGui::PushID(int(i));
        ImGui::Separator();
        toggle(theme, "##visible", "Visible", &h.visible);
        ImGui::SameLine();
        if (styledButton(theme, "Remove")) removed = i;
        panelTextField("##name", h.name);
        dragRow(theme, "##from", "From", &h.minHz, 10, 1, 100000, "%.1f Hz");
        dragRow(theme, "##to", "To", &h.maxHz, 10, 1, 100000, "%.1f Hz");
        dragRow(theme, "##opacity", "Opacity", &h.opacity, 0.01f, 0, 1, "%.2f");
        // Packs the bytes with the first component lowest: {0x10, 0x20, 0x30, 0xFF} becomes
        // 0xFF302010.
        std::uint32_t color = std::uint32_t(h.color[0]) | std::uint32_t(h.color[1]) << 8 |
                              std::uint32_t(h.color[2]) << 16 | std::uint32_t(h.color[3]) << 24;
        // Only the three low bytes return to the region, so the swatch cannot change the fourth
        // one. With 0xFF302010, shifting by 8 and cutting to a byte gives 0x20 for component 1.
        if (colorSwatch(theme, "##highlight_color", color, ColorSwatchOptions{}))
            for (int c = 0; c < 3; ++c) h.color[size_t(c)] = std::uint8_t(color >> (8 * c));
        ImGui::SameLine(0, ImGui::GetStyle().ItemInnerSpacing.x);
        ImGui::TextUnformatted("Color");
        ImGui::PopID();
    }
    if (removed) highlights.erase(highlights.begin() + std::ptrdiff_t(*removed));
}

}  // namespace zemb::widgets

// Drawing the page: the library column (global search, sources and local list, indexed list)
// and the detail column (detail panel and preview), with the four dividers between them.
#include "tabs/measurements/measurements_tab.hpp"

#include <cmath>

#include <imgui.h>

#include "native_ui/drag_drop/os_drops.hpp"
#include "tabs/measurements/detail/detail_focus.hpp"
#include "tabs/measurements/frame/page_geometry.hpp"
#include "tabs/measurements/lists/measurement_selection.hpp"
#include "ui/font_roles.hpp"
#include "ui/theme_state.hpp"
#include "widgets/containers.hpp"
#include "widgets/draw_primitives.hpp"

namespace zemb {

namespace {

// Each pane gets an exact pixel size and its contents manage their own overflow, so neither a
// scrollbar nor the mouse wheel may shift the pane itself.
constexpr ImGuiWindowFlags kPaneFlags = ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;

// Moves a divider; true when it moved this frame. The lower bounds never exceed a pane's present
// size, so a pane already below its minimum does not jump when the drag starts.
bool divider(const Theme& theme, const char* id, bool horizontalBar, float* first, float second,
             const SplitSpec& split) {
    // A first pane now 80 pixels wide with a minimum of 120 gets 80 as its lower bound, while one
    // 300 wide keeps 120. The second pane is bounded the same way from its own size.
    return widgets::splitter(theme, id, horizontalBar, first, split.total, std::min(*first, split.minFirst),
                             std::min(second, split.minSecond));
}

}  // namespace

// Lays out the page from the stored ratios, draws the panes from left to right and turns divider
// drags back into ratios. Pane sizes are worked out before the divider beside them is handled, and
// a drag changes only the local size and the ratio handed to the geometry. The panes already drawn
// therefore keep this frame's sizes, and the new ratio counts from the next layout.
void MeasurementsTab::render(float width, float height, bool isActive) {
    // Comes before any drawing because the detail area's web view callback reads the stored flag.
    setActive(isActive);
    // Cleared before the lists are drawn, so a hover from an earlier frame does not linger once
    // the pointer has left the row.
    detailFocus().setHoveredMeasurement(nullptr);
    if (environment.takeOpenAnswers) pendingOpenings.settle(environment.takeOpenAnswers(), status);
    const Theme& theme = currentTheme().theme();

    measurements::PageGeometry& geometry = pageGeometry();
    const PageRatios& layout = geometry.layout();
    // Fractions are dropped so that all splits start from whole pixels: a width of 1280.7 is laid
    // out as 1280.
    const float W = std::floor(width);
    const float H = std::floor(height);
    const float gap = scalePx(4);
    const SplitSpec mainSplit = PageSplits::main(W, gap);
    const PanePair main = splitPanes(layout.libraryRatio, mainSplit);
    float libraryWidth = main.first;
    const SplitSpec columnsSplit = PageSplits::libraryColumns(libraryWidth, gap);
    const PanePair columns = splitPanes(layout.sourceColumnRatio, columnsSplit);
    float leftWidth = columns.first;
    const SplitSpec detailSplit = PageSplits::detailColumn(H, gap);
    // The split sizes its upper pane first, but the stored ratio is the lower pane's share, so it
    // is inverted: a preview ratio of 0.75 asks for 0.25 of the height for the detail panel.
    // Storing a drag must invert it again.
    const PanePair detail = splitPanes(1.0f - layout.previewRatio, detailSplit);
    float detailTopHeight = detail.first;

    // Panes and dividers must touch, because the pane sizes and the gap already add up to the
    // whole page. Any padding or item spacing would push the last pane out of its window. Both
    // values are popped together at the end.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));

    ImGui::BeginChild("##measurements_library", ImVec2(libraryWidth, H), false, kPaneFlags);
    const float searchHeight = drawGlobalSearch(libraryWidth);
    // Kept at 1 or more because ImGui reads a child size of zero or below as relative to the space
    // left, not as an empty pane.
    const float libraryHeight = std::max(H - searchHeight, 1.0f);
    const SplitSpec leftSplit = PageSplits::leftColumn(libraryHeight, gap);
    const PanePair left = splitPanes(layout.sourcesRatio, leftSplit);
    float sourcesHeight = left.first;

    ImGui::BeginChild("##measurements_library_left", ImVec2(leftWidth, libraryHeight), false, kPaneFlags);
    drawSourcesPanel(leftWidth, sourcesHeight);
    if (divider(theme, "##measurements_sources_divider", true, &sourcesHeight, left.second, leftSplit)) {
        // The dragged size becomes a share of this split, so the division survives a resize of the
        // window.
        geometry.moveDivider(&PageRatios::sourcesRatio, splitRatioOf(sourcesHeight, leftSplit));
    }
    drawMeasurementPanel(static_cast<int>(MeasurementListKind::Local), leftWidth, left.second);
    ImGui::EndChild();

    ImGui::SameLine(0, 0);
    if (divider(theme, "##measurements_library_divider", false, &leftWidth, columns.second, columnsSplit)) {
        geometry.moveDivider(&PageRatios::sourceColumnRatio, splitRatioOf(leftWidth, columnsSplit));
    }
    ImGui::SameLine(0, 0);
    ImGui::BeginChild("##measurements_library_right", ImVec2(columns.second, libraryHeight), false, kPaneFlags);
    drawMeasurementPanel(static_cast<int>(MeasurementListKind::Indexed), columns.second, libraryHeight);
    ImGui::EndChild();

    const DragDrop::OsDragHover hover = DragDrop::osDragHover();
    // The outline uses the same test as acceptsDropAt gives its callers, so it shows only where a
    // drop would be accepted. It is drawn before the library child ends, into that window's draw
    // list.
    if (hover.active && acceptsDropAt(hover.x, hover.y))
        widgets::drawSelectionRect(ImGui::GetWindowDrawList(),
                                   ImVec2(geometry.dropRect().minX, geometry.dropRect().minY),
                                   ImVec2(geometry.dropRect().maxX, geometry.dropRect().maxY), theme);
    ImGui::EndChild();

    ImGui::SameLine(0, 0);
    if (divider(theme, "##measurements_main_divider", false, &libraryWidth, main.second, mainSplit)) {
        geometry.moveDivider(&PageRatios::libraryRatio, splitRatioOf(libraryWidth, mainSplit));
    }
    ImGui::SameLine(0, 0);
    ImGui::BeginChild("##measurements_detail", ImVec2(main.second, H), false, kPaneFlags);
    ImGui::BeginChild("##measurement_detail_top", ImVec2(main.second, detailTopHeight), false, kPaneFlags);
    drawMeasurementDetail(main.second, detailTopHeight);
    ImGui::EndChild();
    if (divider(theme, "##measurements_detail_preview_divider", true, &detailTopHeight, detail.second, detailSplit)) {
        // The inverse of the conversion above: dragging the detail panel to 0.30 of the height
        // stores a preview ratio of 0.70.
        geometry.moveDivider(&PageRatios::previewRatio, 1.0f - splitRatioOf(detailTopHeight, detailSplit));
    }
    drawPreview(main.second, detail.second);
    ImGui::EndChild();

    ImGui::PopStyleVar(2);
    // Drawn after the style values are popped and outside the child windows, so the confirmation
    // does not inherit the zero padding and spacing.
    drawCalibrationImportConfirm();
}

}  // namespace zemb

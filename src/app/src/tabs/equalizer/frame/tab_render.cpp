// The tab's frame: the per-frame updates, the save timer, the layout of side bar, graph and tool
// strip, and the dialogs drawn over them, in a fixed order.
#include <algorithm>
#include <cmath>
#include <vector>

#include <imgui.h>

#include "tabs/equalizer/equalizer_tab.hpp"
#include "tabs/equalizer/frame/frame_state.hpp"
#include "tabs/equalizer/channels/channel_pairs.hpp"
#include "tabs/equalizer/curve_editor/curve_editor.hpp"
#include "tabs/equalizer/frame/colour_popup.hpp"
#include "tabs/equalizer/frame/tab_layout.hpp"
#include "tabs/equalizer/graph/eq_bookmark.hpp"
#include "tabs/equalizer/graph/graph_panel.hpp"
#include "tabs/equalizer/lists/equalizer_lists.hpp"
#include "tabs/equalizer/menus/row_menus.hpp"
#include "tabs/equalizer/tiles/side_tiles.hpp"
#include "ui/font_roles.hpp"
#include "widgets/containers.hpp"
#include "widgets/hidden_parts_on_scrollbar.hpp"
#include "tabs/equalizer/autoeq/autoeq_state.hpp"
#include "tabs/equalizer/frame/panel_sizes.hpp"
#include "tabs/equalizer/lists/row_marks.hpp"
#include "tabs/equalizer/tiles/band_marks.hpp"
#include "tabs/equalizer/reviewer/target_conversion.hpp"
#include "tabs/equalizer/autoeq/autoeq_in_tab.hpp"
#include "tabs/equalizer/export/tab_exports.hpp"
#include "tabs/equalizer/frame/flat_and_highlight.hpp"
#include "tabs/equalizer/lists/list_interactions.hpp"
#include "tabs/equalizer/send/send_to_system_eq.hpp"

namespace zemb {

namespace {

// Regions drawn with these flags are given their exact pixel size by the layout, so a scroll bar
// or a turn of the wheel could only shift them out of place.
constexpr ImGuiWindowFlags kRegionFlags = ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;

// Both fields must agree: row 3 and band 3 share an index and differ only in kind.
bool sameHighlight(const equalizer::HighlightRef& a, const equalizer::HighlightRef& b) {
    return a.kind == b.kind && a.index == b.index;
}

// The measurement list's rows as the bookmark over the graph lists them, clipped to the list.
void drawBookmark(EqualizerTab& tab) {
    // Entry i belongs to rectangle i. Going by the shorter of the two lists keeps the index valid
    // in both.
    std::vector<widgets::RailRow> rows;
    const std::size_t count = std::min(tab.rowMarks().bookmarkEntries().size(), tab.frameUi().bookmarkRects.size());
    rows.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto& r = tab.frameUi().bookmarkRects[i];
        rows.push_back({tab.rowMarks().bookmarkEntries()[i], r[0], r[1], r[2], r[3]});
    }
    const equalizer::ListScroll& scroll = tab.frameUi().bookmarkScroll;
    const widgets::RailClip clip{scroll.visible[0], scroll.visible[1], scroll.visible[2],
                                 scroll.visible[3], scroll.scrollY,    scroll.scrollMaxY};
    equalizer::drawEQBookmark(tab, rows, &clip);
}

}  // namespace

// Runs one frame: pending work and timed updates first, then the resets of the per-frame marks and
// requests, then the tiles that fill them, and last the dialogs and steps that read them. A reset
// moved below the drawing would wipe what the tiles have just recorded.
void EqualizerTab::render(float width, float height) {
    const Theme& theme = equalizer::autoEQTheme(*this);
    fileBatchQueue.pump();
    equalizer::pumpTargetPreparation(*this, false);
    equalizer::pumpExport(*this, false);
    equalizer::pumpChannelCorrection(*this, false);

    // These marks hold for one frame. applyGraphInput sets graphHoverRow and bandHoverThisFrame
    // again only while the pointer is on a curve or a handle, so without the reset a mark would
    // stay after the pointer has left.
    rowMarks().graphHoverRow() = -1;
    frameUi().sidebarHovered = false;
    bandMarks().bandHoverThisFrame() = -1;
    if (!(ImGui::GetIO().KeyCtrl && equalizer::isUiIdle(*this))) {
        bandMarks().ctrlPeekBand() = -1;
        rowMarks().ctrlPeekRow() = -1;
    }
    const float dt = ImGui::GetIO().DeltaTime;
    equalizer::updateAutoEQRun(*this, dt);
    equalizer::updateFlatBlend(*this, dt);
    equalizer::updateGraphHover(*this, dt);
    if (autoEQState().autoEQFlash() > 0.0f) {
        // The flash falls evenly and takes 0.35 s from 1 to 0: a frame of 0.035 s removes 0.1. The
        // next frame is requested at once, since the fade has to go on without any input.
        autoEQState().autoEQFlash() = std::max(0.0f, autoEQState().autoEQFlash() - dt / 0.35f);
        hooks.requestFrameAfter(0.0);
    }
    runSaveTimer();

    const float scrollbar = ImGui::GetStyle().ScrollbarSize;
    const equalizer::TabLayout layout =
        equalizer::computeTabLayout(width, height, panelSizes().sidebarWidth(), panelSizes().toolsHeight(), scrollbar);
    // Rows and rectangles are gathered anew while the lists are drawn, and a drop zone counts only
    // once it has been marked valid again in this frame.
    rowMarks().bookmarkEntries().clear();
    frameUi().bookmarkRects.clear();
    frameUi().measurementsDropValid = false;
    frameUi().targetsDropValid = false;
    // Both requests are read near the end of this frame. If both are set, the measurement row wins
    // and the target is passed over.
    frameUi().editorRequestRow = -1;
    frameUi().editorRequestTarget = -1;

    // With no padding or spacing the regions touch exactly at the layout's sizes. Both values are
    // popped before the bookmark and the dialogs, which use the normal style.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));

    ImGui::BeginChild("##eq_side", ImVec2(layout.sidebar, height), false, kRegionFlags);
    equalizer::drawMeasurementsTile(*this, layout.sidebar, height);
    ImGui::EndChild();
    if (frameUi().menuRequestRow >= 0) equalizer::openRowMenu(*this, frameUi().menuRequestRow);

    ImGui::SameLine();
    // The splitter moves a copy. The laid-out width can differ from the stored one, which is
    // capped for the layout, so it is stored only when the splitter reports a change; otherwise a
    // narrow window would overwrite the chosen width.
    float side = layout.sidebar;
    if (!layout.sidebarSplitter) ImGui::BeginDisabled();
    if (widgets::splitter(theme, "##vsplit", false, &side, width, scalePx(300.0f), scalePx(360.0f))) {
        panelSizes().sidebarWidth() = side;
        markDirty();
    }
    if (!layout.sidebarSplitter) ImGui::EndDisabled();

    ImGui::SameLine();
    ImGui::BeginChild("##eq_workspace", ImVec2(layout.workspace, height), false, kRegionFlags);
    {
        ImGui::BeginChild("##eq_graph", ImVec2(layout.workspace, layout.graph), false, kRegionFlags);
        equalizer::drawGraphPanel(*this, ImGui::GetCursorScreenPos(), ImVec2(layout.workspace, layout.graph));
        widgets::TileFrameDesc border;
        border.width = layout.workspace;
        border.height = layout.graph;
        border.hasHeader = false;
        widgets::drawTileBorder(theme, border);
        ImGui::EndChild();

        float graph = layout.graph;
        if (!layout.toolsSplitter) ImGui::BeginDisabled();
        if (widgets::splitter(theme, "##eq_graph_tools_split", true, &graph, height, scalePx(250.0f),
                              scalePx(150.0f))) {
            // The splitter gives the graph's height, while the tools' height is what is stored: of
            // 900 pixels, a graph of 600 and a gap of 4 leave 296. computeTabLayout does the
            // reverse on the next frame.
            panelSizes().toolsHeight() = height - graph - layout.gap;
            markDirty();
        }
        if (!layout.toolsSplitter) ImGui::EndDisabled();

        ImGui::BeginChild("##eq_tile_strip", ImVec2(layout.workspace, layout.tools), false,
                          ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
        const ImVec2 tile(layout.tileWidth, layout.tileHeight);
        // The AUTOEQ, EQ BANDS and REVIEWER TARGETS tiles draw into their own children.
        ImGui::BeginChild("##eq_autoeq_tile", tile, false, kRegionFlags);
        equalizer::drawAutoEqTile(*this, layout.tileWidth, layout.tileHeight);
        ImGui::EndChild();
        ImGui::SameLine();
        ImGui::BeginChild("##eq_bands_tile", tile, false, kRegionFlags);
        equalizer::drawBandsTile(*this, layout.tileWidth, layout.tileHeight);
        ImGui::EndChild();
        ImGui::SameLine();
        const bool stacked = layout.columns == 3;
        // The group makes the two target tiles one item in the third column. Without it the second
        // tile would start a new line at the strip's left edge, under the AUTOEQ tile.
        if (stacked) ImGui::BeginGroup();
        ImGui::BeginChild("##eq_targets_tile", ImVec2(layout.tileWidth, layout.targetsHeight), false, kRegionFlags);
        equalizer::drawTargetsTile(*this, layout.tileWidth, layout.targetsHeight);
        ImGui::EndChild();
        if (!stacked) ImGui::SameLine();
        // Its selector, search field and list need more than a short strip gives the lower half of
        // the column: there the tile scrolls, with its bar, and is drawn beside it.
        ImGui::BeginChild("##eq_reviewer_targets_tile", ImVec2(layout.tileWidth, layout.reviewerHeight), false);
        equalizer::drawReviewerTargetsTile(*this, ImGui::GetContentRegionAvail().x, layout.reviewerHeight);
        ImGui::EndChild();
        if (stacked) ImGui::EndGroup();
        // The scroll bar names the columns it hides.
        std::vector<widgets::ScrolledPart> parts;
        // With three columns the loop stops before the last title, whose tile stands in the
        // TARGETS column. At a tile width of 300, EQ BANDS covers 300 to 600.
        const char* titles[] = {"AUTOEQ", "EQ BANDS", "TARGETS", "REVIEWER TARGETS"};
        for (int i = 0; i < layout.columns; ++i)
            parts.push_back({titles[i], static_cast<float>(i) * layout.tileWidth,
                             static_cast<float>(i + 1) * layout.tileWidth});
        widgets::nameHiddenPartsOnScrollbar(parts, theme.textSecondary);
        // The strip rests on whole tiles: a scroll left between two (by its bar) moves to the nearer.
        if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
            // Snapping waits for the button to be released, as it would otherwise pull against a
            // drag of the bar. With tiles of 300, a scroll of 400 goes back to 300 and one of 460
            // goes on to 600, or to the scroll limit if that is less. Differences up to half a
            // pixel are left alone, so the position is not set again on each frame.
            const float x = ImGui::GetScrollX();
            const float snapped = std::min(std::round(x / layout.tileWidth) * layout.tileWidth, ImGui::GetScrollMaxX());
            if (std::fabs(snapped - x) > 0.5f) ImGui::SetScrollX(snapped);
        }
        ImGui::EndChild();
    }
    ImGui::EndChild();
    ImGui::PopStyleVar(2);

    // The entries hold row indices taken while the list was drawn, so the bookmark comes before
    // the pending reorder; afterwards an index could name another row.
    drawBookmark(*this);
    equalizer::applyPendingReorder(*this);
    equalizer::drawChannelCorrectionPopup(*this);
    equalizer::drawSendCorrectionPopup(*this);
    // The curve editor comes after the dialogs: opened in the same frame as one, it stays in front.
    if (frameUi().editorRequestRow >= 0)
        equalizer::openMeasurementCurveEditor(
            *this, frameUi().editorRequestRow,
            ImVec2(frameUi().editorRequestAnchor[0], frameUi().editorRequestAnchor[1]));
    else if (frameUi().editorRequestTarget >= 0)
        equalizer::openTargetCurveEditor(*this, frameUi().editorRequestTarget,
                                         ImVec2(frameUi().editorRequestAnchor[0], frameUi().editorRequestAnchor[1]));
    equalizer::drawCurveEditor(*this);
    equalizer::drawMeasurementColorPopup(*this);
    equalizer::drawRenamePopup(*this);
    equalizer::finishMeasurementInteractions(*this);
    equalizer::finishBandInteractions(*this);
    // Comes after the tiles, the dialogs and the reorder, so that the edits of this frame are
    // already in place, and is told whether an item is still held.
    trackEqUndo(false, ImGui::IsAnyItemActive());

    // The tiles may have marked another row or band than the one highlighted, which calls for a
    // wake-up; once both agree, none is sent.
    if (!sameHighlight(rowMarks().hoverThisFrame(), rowMarks().highlight())) hooks.wake();
}

}  // namespace zemb

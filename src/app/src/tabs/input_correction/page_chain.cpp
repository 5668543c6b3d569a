// The "PROCESSING CHAIN" column and reordering the stages by dragging a chain row or a tile's
// header: the drag starts past the drag threshold, the insertion bar follows the pointer over
// either group of handles, and releasing the button moves the stage.
#include <algorithm>
#include <cstdio>

#include <imgui.h>

#include "tabs/input_correction/input_correction_page.hpp"
#include "tabs/input_correction/input_correction_tab.hpp"
#include "ui/font_roles.hpp"
#include "ui/theme_state.hpp"
#include "widgets/buttons.hpp"
#include "widgets/containers.hpp"
#include "widgets/list_rows.hpp"
#include "widgets/widget_style.hpp"
#include "tabs/input_correction/edited_chain.hpp"

namespace zemb {

// Draws the chain as a column of rows between a preamp and a post-amp row, and turns a drag on a
// handle into a stage move. A drag lives in `stageDrag` across frames: `beginStageDrag` records
// which position was grabbed, `drawStageDropIndicator` stores the slot under the pointer, and
// `finishStageDrag` clears the state and moves the stage. A `dragged` of -1 means no drag.
// `beginStageDrag` reads ImGui's last item, so it has to be called right after the handle it
// belongs to has been drawn.
void InputCorrectionPage::beginStageDrag(int position) {
    if (stageDrag.dragged < 0 && ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left)) {
        stageDrag.dragged = position;
        stageDrag.dropValid = false;
    }
    // Hovering counts only while nothing is dragged, so handles the pointer passes during a drag
    // do not ask for the cursor; the dragged handle itself keeps asking for it wherever the
    // pointer is.
    if ((stageDrag.dragged < 0 && ImGui::IsItemHovered()) || stageDrag.dragged == position)
        ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeAll);
}

void InputCorrectionPage::drawStageDropIndicator(std::span<const StageRect> rects, ImVec2 regionMin, ImVec2 regionMax) {
    if (stageDrag.dragged < 0 || rects.empty()) return;
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    // A pointer outside this region leaves the stored slot alone, so a call for one group of
    // handles does not erase the slot found over another.
    if (mouse.x < regionMin.x || mouse.x > regionMax.x || mouse.y < regionMin.y || mouse.y > regionMax.y) return;
    stageDrag.drop = computeDropSlot(rects, mouse.x, mouse.y);
    stageDrag.dropValid = true;
    // The slot is stored before the bar is worked out: a slot that yields no bar still counts as a
    // drop.
    const std::optional<StageRect> bar = dropIndicatorRect(rects, stageDrag.drop, scalePx(3.0f));
    if (!bar) return;
    ImDrawList* draw = ImGui::GetForegroundDrawList();
    draw->PushClipRect(regionMin, regionMax, true);
    // The foreground list puts the bar above the windows' own content, the clip keeps it inside
    // the region, and the OR forces full opacity.
    draw->AddRectFilled(ImVec2(bar->x0, bar->y0), ImVec2(bar->x1, bar->y1), currentTheme().theme().accent | 0xFF000000u);
    draw->PopClipRect();
}

// Works on a copy, so the shared state is already reset when one of the returns below is taken.
// `dropValid` is set only during a drag, which keeps `dragged` from being negative past the first
// return.
void InputCorrectionPage::finishStageDrag() {
    const int dragged = stageDrag.dragged;
    const StageDragState drop = stageDrag;
    stageDrag.dragged = -1;
    stageDrag.dropValid = false;
    if (!drop.dropValid) return;
    const int moved = droppedPosition(dragged, drop.drop.slot, static_cast<int>(tab.editedChain().stageTiles().size()));
    if (moved < 0) return;
    // `moveStage` takes the insertion slot, while the selection takes the position the stage ends
    // up at. The selection follows only when the move is reported as done.
    if (tab.moveStage(static_cast<std::size_t>(dragged), static_cast<std::size_t>(drop.drop.slot))) selectedStage = moved;
}

void InputCorrectionPage::drawPipelinePanel(float width, float height) {
    const Theme& theme = currentTheme().theme();
    widgets::TileFrameDesc frame;
    frame.title = "PROCESSING CHAIN";
    frame.width = width;
    frame.height = height;
    const widgets::TileFrameResult box = widgets::drawTileFrame(theme, frame);
    // Without spacing the rows touch, so the joined number chips read as one unbroken chain.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    const float rowH = widgets::listRowHeight(false);
    widgets::ListRowDesc row;
    row.width = box.contentWidth;
    row.height = rowH;
    row.backgroundA = theme.bgPanelAlt | 0xFF000000u;
    row.backgroundB = theme.bgPanel | 0xFF000000u;
    // One buffer serves both gain rows, so the preamp row has to be drawn before the text is
    // overwritten for the post-amp row.
    char meta[32];

    ImGui::SetCursorPos(ImVec2(box.contentX, box.contentY));
    std::snprintf(meta, sizeof meta, "%.1f dB", static_cast<double>(tab.editedChain().preampDb()));
    row.title = "PREAMP";
    row.rightText = meta;
    widgets::listRow(theme, row, "##ic_preamp");

    int hoveredStage = -1;
    handleRects.clear();
    const std::size_t count = tab.editedChain().stageTiles().size();
    for (std::size_t i = 0; i < count; ++i) {
        const InputCorrectionTab::StageTile& tile = tab.editedChain().stageTiles()[i];
        ImGui::PushID(static_cast<int>(i));
        ImGui::SetCursorPosX(box.contentX);
        bool chipClicked = false;
        widgets::ListRowDesc stageRow = row;
        stageRow.title = tile.title;
        stageRow.rightText = tile.summary;
        stageRow.chipNumber = static_cast<std::int32_t>(i) + 1;
        stageRow.chipColor = theme.accent | 0xFF000000u;
        // With three stages, the first chip joins only below, the second on both sides and the
        // third only above.
        stageRow.chipJoinAbove = i > 0;
        stageRow.chipJoinBelow = i + 1 < count;
        stageRow.chipDimmed = !tile.active;
        stageRow.chipClickedOut = &chipClicked;
        stageRow.selected = static_cast<int>(i) == selectedStage;
        stageRow.titleColor = tile.stage == hoveredTileStage ? Theme::accentTextColor(theme) : 0u;
        const bool clicked = widgets::listRow(theme, stageRow, "##ic_stage");
        // Read straight after the row, while it is still ImGui's last item. One rectangle is added
        // per stage, so an index here is also a stage position.
        handleRects.push_back({ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y, ImGui::GetItemRectMax().x,
                               ImGui::GetItemRectMax().y});
        // A click on the chip switches the stage and leaves the selection as it is; during a drag
        // the chip does not switch anything.
        if (chipClicked && stageDrag.dragged < 0)
            tab.toggleStage(tile.stage);
        else if (clicked)
            selectedStage = static_cast<int>(i);
        // The row held during a drag is the active item, and without this flag the other rows
        // would not report the pointer over them.
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem)) hoveredStage = tile.stage;
        beginStageDrag(static_cast<int>(i));
        ImGui::PopID();
    }

    ImGui::SetCursorPos(ImVec2(box.contentX, box.contentY + box.contentHeight - rowH));
    std::snprintf(meta, sizeof meta, "%.1f dB", static_cast<double>(tab.editedChain().postAmpDb()));
    row.title = "POST-AMP";
    row.rightText = meta;
    widgets::listRow(theme, row, "##ic_postamp");
    ImGui::PopStyleVar();

    // Keeps a copy of the rows' rectangles, because `handleRects` is cleared and refilled.
    chainRowRects = handleRects;
    // The box is relative to the window, while the row rectangles and the mouse are in screen
    // coordinates, so the window's position is added.
    const ImVec2 window = ImGui::GetWindowPos();
    drawStageDropIndicator(handleRects, ImVec2(window.x + box.contentX, window.y + box.contentY),
                           ImVec2(window.x + box.contentX + box.contentWidth, window.y + box.contentY + box.contentHeight));
    // Asks for a frame only on a change, so a pointer resting on a row does not keep the page
    // redrawing.
    if (hoveredStage != hoveredChainStage) {
        hoveredChainStage = hoveredStage;
        tab.askFrameAfter(0.0);
    }
    if (stageDrag.dragged >= 0 && stageDrag.dragged < static_cast<int>(count))
        widgets::tooltip(theme, tab.editedChain().stageTiles()[static_cast<std::size_t>(stageDrag.dragged)].title);
    widgets::drawTileBorder(theme, frame);
}

}  // namespace zemb

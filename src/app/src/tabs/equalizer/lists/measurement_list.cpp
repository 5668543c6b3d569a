// The MEASUREMENTS tile: its frame, the list body with its drop zone and rows, and the RENAME
// MEASUREMENT dialog.
#include <algorithm>
#include <cstring>

#include <imgui.h>
#include <imgui_internal.h>

#include "sources/source_registry_store.hpp"
#include "tabs/equalizer/drag/list_drops.hpp"
#include "tabs/equalizer/equalizer_tab.hpp"
#include "tabs/equalizer/frame/frame_state.hpp"
#include "tabs/equalizer/lists/equalizer_lists.hpp"
#include "tabs/equalizer/lists/reorder.hpp"
#include "tabs/equalizer/rows/row_curves.hpp"
#include "ui/font_roles.hpp"
#include "widgets/containers.hpp"
#include "tabs/equalizer/graph/graph_view_state.hpp"
#include "tabs/equalizer/lists/row_marks.hpp"
#include "tabs/equalizer/rows/row_list.hpp"
#include "tabs/equalizer/rows/row_operations.hpp"
#include "tabs/equalizer/autoeq/autoeq_in_tab.hpp"
#include "widgets/list_rows.hpp"

namespace zemb::equalizer {

namespace {

// Draws the tile as two nested child windows, the outer one for frame and border and the inner one
// for the scrolling rows. Values such as the measured content height and a requested scroll
// position pass from one frame to the next through FrameUiState. The list body resets the menu
// request, lets each row set it, and reads it once the rows are done. Renaming is split in two:
// opening the dialog stores the row and fills the buffer, and the popup, drawn separately, applies
// the text.
constexpr ImGuiWindowFlags kListFlags = ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;

}  // namespace

void drawMeasurementsTile(EqualizerTab& tab, float width, float height) {
    const Theme& theme = equalizer::autoEQTheme(tab);
    FrameUiState& ui = tab.frameUi();
    // ImGui reads a child height of zero or less as a share of the remaining space, so the height
    // is kept at one pixel or more.
    ImGui::BeginChild("##meas_sec", ImVec2(width, std::max(1.0f, height)), false, kListFlags);
    widgets::TileFrameDesc frame;
    frame.title = "MEASUREMENTS";
    frame.width = width;
    frame.height = std::max(1.0f, height);
    const widgets::TileFrameResult content = widgets::drawTileFrame(theme, frame);
    // This must be asked while the outer child is the current window; the flag makes the nested
    // list body count as hovered too. The select-all key depends on the result.
    ui.sidebarHovered = ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows);
    ImGui::SetCursorPos(ImVec2(content.contentX, content.contentY));
    // The height is the one measured in the previous frame, since the rows have not been laid out
    // yet; a width of zero leaves that axis automatic.
    ImGui::SetNextWindowContentSize(ImVec2(0.0f, ui.measurementsContentHeight));
    // A negative value means no request. The scroll applies to the next window begun, so it is set
    // before BeginChild and then cleared to act once; the -1 for x leaves the horizontal scroll
    // alone.
    if (ui.pendingListScrollY >= 0.0f) {
        ImGui::SetNextWindowScroll(ImVec2(-1.0f, ui.pendingListScrollY));
        ui.pendingListScrollY = -1.0f;
    }
    ImGui::BeginChild("##eq_measurements_body", ImVec2(content.contentWidth, content.contentHeight), false,
                      ImGuiWindowFlags_NoScrollbar);
    const float before = ImGui::GetCursorPosY();
    drawMeasurementList(tab, ImGui::GetContentRegionAvail().x);
    ui.measurementsContentHeight = std::max(1.0f, ImGui::GetCursorPosY() - before);
    ImGui::EndChild();
    ImGui::SetCursorPos(ImVec2(0.0f, 0.0f));
    widgets::drawTileBorder(theme, frame);
    ImGui::EndChild();
}

void drawMeasurementList(EqualizerTab& tab, float width) {
    // The shared pointer is held until the function returns, so the registry reference given to
    // the rows stays valid; with no current registry they get the empty one.
    const std::shared_ptr<const SourceRegistryState> registry = SourceRegistryStore::instance().current();
    const SourceRegistryState empty;
    equalizer::ensureAttachedMeasurement(tab);
    equalizer::assignPaletteColors(tab);
    drawSectionDropZone(tab, "##meas_dropbg", width, DropZone::Measurements,
                        tab.rowList().measurements().empty() ? "Drop .txt measurements here" : nullptr);
    if (tab.rowList().measurements().empty()) return;
    const float rowWidth = std::max(20.0f, std::min(width, ImGui::GetContentRegionAvail().x));
    FrameUiState& ui = tab.frameUi();
    // Rows set these on a right click, so they are reset before the loop and read after it.
    ui.menuRequestRow = -1;
    ui.menuRequestMulti = false;
    for (const std::int32_t row : equalizer::displayOrder(tab)) {
        if (static_cast<std::size_t>(row) >= tab.rowList().measurements().size()) break;  // a drop changed the list
        const EqualizerTab::MeasurementRow& r = tab.rowList().measurements()[row];
        // A channel row is indented only while its folder row can be found; otherwise it lines up
        // with ordinary rows.
        const bool channel = r.folderRole == MeasurementOrigin::Left || r.folderRole == MeasurementOrigin::Right;
        const float indent = channel && equalizer::findFolderRow(tab, r.folderId) >= 0 ? scalePx(16.0f) : 0.0f;
        drawMeasurementRow(tab, row, indent, rowWidth, registry ? *registry : empty);
    }
    // An index equal to the row count stands for a drop after the last row.
    drawReorderGap(tab, false, static_cast<std::int32_t>(tab.rowList().measurements().size()), rowWidth);
    const ImGuiWindow* window = ImGui::GetCurrentWindow();
    // The rectangle and scroll values belong to the current window, so they are taken here, before
    // the caller ends the list body.
    ui.bookmarkScroll = {
        {window->InnerRect.Min.x, window->InnerRect.Min.y, window->InnerRect.Max.x, window->InnerRect.Max.y},
        ImGui::GetScrollY(),
        ImGui::GetScrollMaxY()};
    // Entries and rectangles are filled in parallel by the rows and must be cleared together.
    if (ui.menuRequestRow >= 0) {
        tab.rowMarks().bookmarkEntries().clear();
        ui.bookmarkRects.clear();
    }
}

void openRenameMeasurementDialog(EqualizerTab& tab, std::int32_t row) {
    if (row < 0 || static_cast<std::size_t>(row) >= tab.rowList().measurements().size() ||
        !tab.rowList().measurements()[row].measurement)
        return;
    tab.rowMarks().renamePopupRow() = row;
    tab.rowMarks().renamePopupOpen() = true;
    widgets::fillRenameBuffer(tab.frameUi().renameBuffer, tab.rowList().measurements()[row].measurement->name);
}

void drawRenamePopup(EqualizerTab& tab) {
    const Theme& theme = equalizer::autoEQTheme(tab);
    FrameUiState& ui = tab.frameUi();
    widgets::DialogDesc desc;
    desc.title = "RENAME MEASUREMENT";
    // The open flag is copied into the description before it is reset below, so one request opens
    // the dialog once.
    desc.openNow = tab.rowMarks().renamePopupOpen();
    if (tab.rowMarks().renamePopupOpen()) ui.renameFocusFrames = 2;
    tab.rowMarks().renamePopupOpen() = false;
    const int shown = widgets::beginDialog(theme, "##eq_rename_measurement", desc);
    // Result 2 forgets the row, and only result 1 goes on to draw the fields and reach endDialog.
    if (shown == 2) tab.rowMarks().renamePopupRow() = -1;
    if (shown != 1) return;
    // The counter starts at 2 on opening, so keyboard focus is requested in the first shown frame
    // and not again while the user types.
    if (ui.renameFocusFrames == 2) ImGui::SetKeyboardFocusHere();
    ui.renameFocusFrames = std::max(ui.renameFocusFrames - 1, 0);
    ImGui::SetNextItemWidth(-1.0f);
    const bool enter = ImGui::InputText("##eq_rename_name", ui.renameBuffer.data(), ui.renameBuffer.size(),
                                        ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll);
    const std::string_view labels[] = {"Rename", "Cancel"};
    const int button = widgets::dialogButtons(theme, labels, 0, false);
    if (enter || button == 0) {
        const std::int32_t row = tab.rowMarks().renamePopupRow();
        const std::string name(ui.renameBuffer.data());
        // The row is checked again because the list may have changed while the dialog was open. An
        // empty name changes nothing, yet the dialog still closes.
        if (row >= 0 && static_cast<std::size_t>(row) < tab.rowList().measurements().size() &&
            tab.rowList().measurements()[row].measurement && !name.empty()) {
            // The shared record is never changed in place: the row takes a renamed copy.
            auto renamed = makeMeasurement(*tab.rowList().measurements()[row].measurement);
            renamed->name = name;
            // A generated row gets a new id made from its new name; other rows keep the id of the
            // record they were copied from.
            if (tab.rowList().measurements()[row].generated) renamed->id = makeGeneratedId("renamed", name);
            tab.rowList().replaceMeasurement(static_cast<std::size_t>(row), std::move(renamed));
            tab.graphView().curvesDirty() = true;
            tab.saveState();
        }
        tab.rowMarks().renamePopupRow() = -1;
        widgets::closeDialog();
    } else if (button == 1) {
        tab.rowMarks().renamePopupRow() = -1;
        widgets::closeDialog();
    }
    widgets::endDialog();
}

}  // namespace zemb::equalizer

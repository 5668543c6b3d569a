/*
 * Passes the shown rows to the rail widget and makes the row it returns the selected one. The open
 * flag in the row marks is copied into the drag state before the widget runs and read back from it
 * afterwards, so both agree between frames. While the bookmark is open, frames are requested
 * without pause.
 */
#include "tabs/equalizer/graph/eq_bookmark.hpp"

#include <imgui.h>

#include "tabs/equalizer/equalizer_tab.hpp"
#include "tabs/equalizer/graph/graph_ui_state.hpp"
#include "ui/theme_state.hpp"
#include "tabs/equalizer/lists/list_interactions.hpp"
#include "tabs/equalizer/lists/row_marks.hpp"
#include "tabs/equalizer/rows/row_list.hpp"
#include "tabs/equalizer/rows/row_operations.hpp"

namespace zemb::equalizer {

void drawEQBookmark(EqualizerTab& tab, std::span<const widgets::RailRow> entries, const widgets::RailClip* clip) {
    GraphPanelState& s = tab.graphUi().panel;
    if (entries.empty()) {
        tab.rowMarks().bookmarkOpen() = false;
        s.bookmarkDrag.dragging = false;
        return;
    }
    const bool wasOpen = tab.rowMarks().bookmarkOpen();
    const bool fitting = tab.isAutoEQRunning();
    if (fitting) {
        tab.rowMarks().bookmarkOpen() = false;
        // During a fit the rail is still drawn but takes no input, and a drag in progress is
        // dropped.
        ImGui::BeginDisabled();
    }
    s.bookmarkDrag.dragging = tab.rowMarks().bookmarkOpen();
    // A grey bookmark hints that the row receiving the EQ is hidden, and the EQ with it.
    const std::int32_t attached = tab.rowList().attachedMeasIdx();
    const std::int32_t chosen =
        widgets::listRail(currentTheme().theme(), "##eq_measurement_bookmark", entries, attached, s.bookmarkDrag, true,
                          clip, !equalizer::isRowDisplayed(tab, attached));
    if (fitting) {
        ImGui::EndDisabled();
        s.bookmarkDrag.dragging = false;
    }
    tab.rowMarks().bookmarkOpen() = s.bookmarkDrag.dragging;
    if (!fitting && chosen != tab.rowList().attachedMeasIdx() && chosen >= 0 &&
        static_cast<std::size_t>(chosen) < tab.rowList().measurements().size()) {
        equalizer::selectMeasurement(tab, chosen);
        tab.markDirty();
    }
    if (tab.rowMarks().bookmarkOpen()) tab.frameHooks().requestFrameAfter(0.0);
    // wasOpen was read before a fit could close the bookmark, so a drag cut short by one is saved
    // too.
    if (wasOpen && !tab.rowMarks().bookmarkOpen()) tab.saveState();
}

}  // namespace zemb::equalizer

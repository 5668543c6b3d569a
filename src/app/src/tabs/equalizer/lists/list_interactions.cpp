// The lists' per-frame interactions that belong to no one row: the pending reorder, the keys
// over the measurement rows, band hover and deletion, and the idle and displayed tests.
#include <algorithm>

#include <imgui.h>

#include "tabs/equalizer/equalizer_tab.hpp"
#include "tabs/equalizer/frame/frame_state.hpp"
#include "tabs/equalizer/lists/reorder.hpp"
#include "ui/imgui_compat.hpp"
#include "widgets/undo_shortcut.hpp"
#include "tabs/equalizer/graph/graph_view_state.hpp"
#include "tabs/equalizer/lists/row_marks.hpp"
#include "tabs/equalizer/reviewer/target_list.hpp"
#include "tabs/equalizer/rows/row_list.hpp"
#include "tabs/equalizer/tiles/band_marks.hpp"
#include "tabs/equalizer/rows/row_operations.hpp"
#include "tabs/equalizer/lists/list_interactions.hpp"

namespace zemb {

namespace {

// Carries out the list actions that belong to the list or the preset as a whole and not to one
// drawn row. The drawing code leaves requests and hover marks in the tab's frame state and marks;
// the functions here read them, change the lists or bands, and ask for another frame. Rows and
// bands are known by index, so a reorder or a deletion must also correct the indices stored
// elsewhere. A running fit blocks reordering, peeking and band changes.
bool ctrlHeld() { return ImGui::GetCurrentContext() != nullptr && ImGui::GetIO().KeyCtrl; }

}  // namespace

// Without an ImGui context the interface counts as idle unless a fit is running, so callers that
// go on to read keys must test for the context themselves.
bool equalizer::isUiIdle(const EqualizerTab& tab) {
    if (tab.isAutoEQRunning()) return false;
    if (ImGui::GetCurrentContext() == nullptr) return true;
    return !ImGui::GetIO().WantTextInput && !ImGui::IsAnyItemActive() &&
           !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
}

// Holding Ctrl over a row inverts its visibility for display without changing the stored flag: a
// hidden row that is being peeked at returns true, a visible one false. An index outside the list
// returns false.
bool equalizer::isRowDisplayed(const EqualizerTab& tab, std::int32_t row) {
    if (row < 0 || static_cast<std::size_t>(row) >= tab.rowList().measurements().size()) return false;
    const bool visible = tab.rowList().measurements()[row].visible;
    return row == tab.rowMarks().ctrlPeekRow() && ctrlHeld() && equalizer::isUiIdle(tab) ? !visible : visible;
}

void equalizer::applyPendingReorder(EqualizerTab& tab) {
    if (tab.frameUi().pendingReorderFrom < 0) return;
    const std::int32_t from = tab.frameUi().pendingReorderFrom;
    std::int32_t to = tab.frameUi().pendingReorderTo;
    // The request is cleared before the remaining checks, so a drop that arrives during a fit, or
    // whose source index is past the end, is discarded and not retried on a later frame.
    tab.frameUi().pendingReorderFrom = -1;
    if (tab.isAutoEQRunning()) return;
    const bool onTargets = tab.frameUi().pendingReorderTargets;
    const auto count =
        static_cast<std::int32_t>(onTargets ? tab.targetList().targets().size() : tab.rowList().measurements().size());
    if (from >= count) return;
    std::vector<std::int32_t> moved{from};
    if (!onTargets) {
        // A folder travels whole, and a drop inside a folder lands before it.
        const std::string& folder = tab.rowList().measurements()[from].folderId;
        // Rows with the same folderId move together and keep their list order, whichever of them
        // was dragged.
        if (!folder.empty()) {
            moved.clear();
            for (std::int32_t i = 0; i < count; ++i)
                if (tab.rowList().measurements()[i].folderId == folder) moved.push_back(i);
        }
        // A target equal to count lies past the last row, so the range test guards the lookup and
        // such a value goes on to computeReorder unchanged.
        if (to >= 0 && to < count && !tab.rowList().measurements()[to].folderId.empty())
            if (const std::int32_t head = equalizer::findFolderRow(tab, tab.rowList().measurements()[to].folderId);
                head >= 0)
                to = head;
    }
    const std::vector<std::int32_t> order = equalizer::computeReorder(count, moved, to);
    // order gives the old index for each new position, and oldToNew is its inverse: order {2, 0,
    // 1} yields oldToNew {1, 2, 0}.
    std::vector<std::int32_t> oldToNew(static_cast<std::size_t>(count), -1);
    for (std::size_t n = 0; n < order.size(); ++n) oldToNew[order[n]] = static_cast<std::int32_t>(n);
    if (onTargets) {
        std::vector<TargetEntry> reordered;
        reordered.reserve(tab.targetList().targets().size());
        // Entries are moved out of the old vector, so order must name each old index once; a
        // repeated one would take an already emptied entry.
        for (std::int32_t old : order) reordered.push_back(std::move(tab.targetList().targets()[old]));
        tab.targetList().targets() = std::move(reordered);
        if (tab.rowMarks().curveEditorTarget() >= 0)
            tab.rowMarks().curveEditorTarget() =
                tab.rowMarks().curveEditorTarget() < count ? oldToNew[tab.rowMarks().curveEditorTarget()] : -1;
    } else {
        std::vector<MeasurementRow> reordered;
        reordered.reserve(tab.rowList().measurements().size());
        for (std::int32_t old : order) reordered.push_back(std::move(tab.rowList().measurements()[old]));
        tab.rowList().measurements() = std::move(reordered);
        equalizer::reindexAfterRowChange(tab, oldToNew);
    }
    tab.markDirty();
    tab.frameHooks().requestFrameAfter(0.0);
}

void equalizer::finishMeasurementInteractions(EqualizerTab& tab) {
    const bool idle = equalizer::isUiIdle(tab);
    const std::int32_t peek = idle && ctrlHeld() ? tab.rowMarks().graphHoverRow() : -1;
    if (peek != tab.rowMarks().ctrlPeekRow()) {
        tab.rowMarks().ctrlPeekRow() = peek;
        tab.frameHooks().requestFrameAfter(0.0);
    }
    // isUiIdle returns true without a context, hence the second test before any key is read.
    if (!idle || ImGui::GetCurrentContext() == nullptr) return;
    // Undo ends the step, so no other key acts on the rows in the same frame.
    if (readUndoShortcut() != UndoShortcut::None) {
        tab.handleUndoShortcut();
        return;
    }
    // Selecting all needs the pointer over the side bar, and it deselects rows that hold no
    // measurement.
    if (ctrlHeld() && imgui_compat::namedKeyPressed(ImGuiKey_A) && tab.frameUi().sidebarHovered) {
        for (MeasurementRow& row : tab.rowList().measurements()) row.selected = row.measurement != nullptr;
        tab.markDirty();
        tab.frameHooks().requestFrameAfter(0.0);
    }
    const std::int32_t hovered = tab.rowMarks().graphHoverRow();
    if (hovered < 0 || static_cast<std::size_t>(hovered) >= tab.rowList().measurements().size()) return;
    if (imgui_compat::namedKeyPressed(ImGuiKey_Space)) {
        tab.rowList().measurements()[hovered].visible = !tab.rowList().measurements()[hovered].visible;
        // The attached row's cached levels were built for its former visibility, so they are
        // dropped along with the curves.
        if (hovered == tab.rowList().attachedMeasIdx()) {
            tab.graphView().attachedLevelsValid() = false;
            tab.graphView().curvesDirty() = true;
        }
        tab.markDirty();
        tab.frameHooks().requestFrameAfter(0.0);
    }
    if (imgui_compat::namedKeyPressed(ImGuiKey_Delete) || imgui_compat::namedKeyPressed(ImGuiKey_Backspace)) {
        // Deletion takes the whole selection only when the hovered row is part of it: with rows 1
        // and 3 selected, hovering 3 deletes both, while hovering 2 deletes row 2 alone.
        std::vector<std::int32_t> rows = equalizer::selectedRows(tab);
        if (std::find(rows.begin(), rows.end(), hovered) == rows.end()) rows = {hovered};
        equalizer::deleteMeasurements(tab, rows, true);
    }
}

void equalizer::finishBandInteractions(EqualizerTab& tab) {
    std::int32_t band = tab.bandMarks().bandHoverThisFrame();
    const Preset* preset = tab.profile.activePreset();
    if (!preset || band < 0 || static_cast<std::size_t>(band) >= preset->bands.size() || tab.isAutoEQRunning())
        band = -1;
    // The peek is derived from the checked band, so it is either that band or -1; a new frame is
    // requested only when one of the two marks changes.
    const std::int32_t peek = band >= 0 && ctrlHeld() && equalizer::isUiIdle(tab) ? band : -1;
    if ((band != tab.bandMarks().highlightedBand() || peek != tab.bandMarks().ctrlPeekBand()))
        tab.frameHooks().requestFrameAfter(0.0);
    tab.bandMarks().ctrlPeekBand() = peek;
    tab.bandMarks().highlightedBand() = band;
}

bool equalizer::deleteBand(EqualizerTab& tab, std::int32_t band) {
    Preset* preset = tab.profile.activePreset();
    if (!preset || tab.isAutoEQRunning() || band < 0 || static_cast<std::size_t>(band) >= preset->bands.size())
        return false;
    preset->bands.erase(preset->bands.begin() + band);
    // Each stored band index must follow the erased entry: after deleting band 2, a mark on 2
    // becomes -1, a mark on 5 becomes 4 and a mark on 1 stays.
    for (std::int32_t* index :
         {&tab.bandMarks().selectedBand(), &tab.bandMarks().activeBandRow(), &tab.bandMarks().hoveredBand(),
          &tab.bandMarks().highlightedBand(), &tab.bandMarks().bandHoverThisFrame(),
          &tab.bandMarks().ctrlPeekBand(), &tab.bandMarks().typeRingBand()}) {
        if (*index == band)
            *index = -1;
        else if (*index > band)
            --*index;
    }
    // A drag in progress ends here, because the band it was moving may be gone or have a new
    // index.
    tab.bandMarks().bandDragActive() = false;
    tab.graphView().curvesDirty() = true;
    tab.markDirty();
    tab.frameHooks().requestFrameAfter(0.0);
    return true;
}

}  // namespace zemb

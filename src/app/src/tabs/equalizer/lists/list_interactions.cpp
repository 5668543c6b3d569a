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

namespace zemb {

namespace {

bool ctrlHeld() { return ImGui::GetCurrentContext() != nullptr && ImGui::GetIO().KeyCtrl; }

}  // namespace

bool EqualizerTab::isUiIdle() const {
    if (isAutoEQRunning()) return false;
    if (ImGui::GetCurrentContext() == nullptr) return true;
    return !ImGui::GetIO().WantTextInput && !ImGui::IsAnyItemActive() &&
           !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
}

bool EqualizerTab::isRowDisplayed(std::int32_t row) const {
    if (row < 0 || static_cast<std::size_t>(row) >= rowList().measurements().size()) return false;
    const bool visible = rowList().measurements()[row].visible;
    return row == rowMarks().ctrlPeekRow() && ctrlHeld() && isUiIdle() ? !visible : visible;
}

void EqualizerTab::applyPendingReorder() {
    if (frameUi().pendingReorderFrom < 0) return;
    const std::int32_t from = frameUi().pendingReorderFrom;
    std::int32_t to = frameUi().pendingReorderTo;
    frameUi().pendingReorderFrom = -1;
    if (isAutoEQRunning()) return;
    const bool onTargets = frameUi().pendingReorderTargets;
    const auto count =
        static_cast<std::int32_t>(onTargets ? targetList().targets().size() : rowList().measurements().size());
    if (from >= count) return;
    std::vector<std::int32_t> moved{from};
    if (!onTargets) {
        // A folder travels whole, and a drop inside a folder lands before it.
        const std::string& folder = rowList().measurements()[from].folderId;
        if (!folder.empty()) {
            moved.clear();
            for (std::int32_t i = 0; i < count; ++i)
                if (rowList().measurements()[i].folderId == folder) moved.push_back(i);
        }
        if (to >= 0 && to < count && !rowList().measurements()[to].folderId.empty())
            if (const std::int32_t head = equalizer::findFolderRow(*this, rowList().measurements()[to].folderId);
                head >= 0)
                to = head;
    }
    const std::vector<std::int32_t> order = equalizer::computeReorder(count, moved, to);
    std::vector<std::int32_t> oldToNew(static_cast<std::size_t>(count), -1);
    for (std::size_t n = 0; n < order.size(); ++n) oldToNew[order[n]] = static_cast<std::int32_t>(n);
    if (onTargets) {
        std::vector<TargetEntry> reordered;
        reordered.reserve(targetList().targets().size());
        for (std::int32_t old : order) reordered.push_back(std::move(targetList().targets()[old]));
        targetList().targets() = std::move(reordered);
        if (rowMarks().curveEditorTarget() >= 0)
            rowMarks().curveEditorTarget() =
                rowMarks().curveEditorTarget() < count ? oldToNew[rowMarks().curveEditorTarget()] : -1;
    } else {
        std::vector<MeasurementRow> reordered;
        reordered.reserve(rowList().measurements().size());
        for (std::int32_t old : order) reordered.push_back(std::move(rowList().measurements()[old]));
        rowList().measurements() = std::move(reordered);
        equalizer::reindexAfterRowChange(*this, oldToNew);
    }
    markDirty();
    hooks.requestFrameAfter(0.0);
}

void EqualizerTab::finishMeasurementInteractions() {
    const bool idle = isUiIdle();
    const std::int32_t peek = idle && ctrlHeld() ? rowMarks().graphHoverRow() : -1;
    if (peek != rowMarks().ctrlPeekRow()) {
        rowMarks().ctrlPeekRow() = peek;
        hooks.requestFrameAfter(0.0);
    }
    if (!idle || ImGui::GetCurrentContext() == nullptr) return;
    if (readUndoShortcut() != UndoShortcut::None) {
        handleUndoShortcut();
        return;
    }
    if (ctrlHeld() && imgui_compat::namedKeyPressed(ImGuiKey_A) && frameUi().sidebarHovered) {
        for (MeasurementRow& row : rowList().measurements()) row.selected = row.measurement != nullptr;
        markDirty();
        hooks.requestFrameAfter(0.0);
    }
    const std::int32_t hovered = rowMarks().graphHoverRow();
    if (hovered < 0 || static_cast<std::size_t>(hovered) >= rowList().measurements().size()) return;
    if (imgui_compat::namedKeyPressed(ImGuiKey_Space)) {
        rowList().measurements()[hovered].visible = !rowList().measurements()[hovered].visible;
        if (hovered == rowList().attachedMeasIdx()) {
            graphView().attachedLevelsValid() = false;
            graphView().curvesDirty() = true;
        }
        markDirty();
        hooks.requestFrameAfter(0.0);
    }
    if (imgui_compat::namedKeyPressed(ImGuiKey_Delete) || imgui_compat::namedKeyPressed(ImGuiKey_Backspace)) {
        std::vector<std::int32_t> rows = equalizer::selectedRows(*this);
        if (std::find(rows.begin(), rows.end(), hovered) == rows.end()) rows = {hovered};
        equalizer::deleteMeasurements(*this, rows, true);
    }
}

void EqualizerTab::finishBandInteractions() {
    std::int32_t band = bandMarks().bandHoverThisFrame();
    const Preset* preset = profile.activePreset();
    if (!preset || band < 0 || static_cast<std::size_t>(band) >= preset->bands.size() || isAutoEQRunning()) band = -1;
    const std::int32_t peek = band >= 0 && ctrlHeld() && isUiIdle() ? band : -1;
    if ((band != bandMarks().highlightedBand() || peek != bandMarks().ctrlPeekBand())) hooks.requestFrameAfter(0.0);
    bandMarks().ctrlPeekBand() = peek;
    bandMarks().highlightedBand() = band;
}

bool EqualizerTab::deleteBand(std::int32_t band) {
    Preset* preset = profile.activePreset();
    if (!preset || isAutoEQRunning() || band < 0 || static_cast<std::size_t>(band) >= preset->bands.size())
        return false;
    preset->bands.erase(preset->bands.begin() + band);
    for (std::int32_t* index : {&bandMarks().selectedBand(), &bandMarks().activeBandRow(), &bandMarks().hoveredBand(),
                                &bandMarks().highlightedBand(), &bandMarks().bandHoverThisFrame(),
                                &bandMarks().ctrlPeekBand(), &bandMarks().typeRingBand()}) {
        if (*index == band)
            *index = -1;
        else if (*index > band)
            --*index;
    }
    bandMarks().bandDragActive() = false;
    graphView().curvesDirty() = true;
    markDirty();
    hooks.requestFrameAfter(0.0);
    return true;
}

}  // namespace zemb

// The lists' per-frame interactions that belong to no one row: the pending reorder, the keys
// over the measurement rows, band hover and deletion, and the idle and displayed tests.
#include <algorithm>

#include <imgui.h>

#include "tabs/equalizer/equalizer_tab.hpp"
#include "tabs/equalizer/frame/frame_state.hpp"
#include "tabs/equalizer/lists/reorder.hpp"
#include "ui/imgui_compat.hpp"
#include "widgets/undo_shortcut.hpp"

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
    if (row < 0 || static_cast<std::size_t>(row) >= measurements.size()) return false;
    const bool visible = measurements[row].visible;
    return row == ctrlPeekRow && ctrlHeld() && isUiIdle() ? !visible : visible;
}

void EqualizerTab::applyPendingReorder() {
    if (frameUi().pendingReorderFrom < 0) return;
    const std::int32_t from = frameUi().pendingReorderFrom;
    std::int32_t to = frameUi().pendingReorderTo;
    frameUi().pendingReorderFrom = -1;
    if (isAutoEQRunning()) return;
    const bool onTargets = frameUi().pendingReorderTargets;
    const auto count = static_cast<std::int32_t>(onTargets ? targets.size() : measurements.size());
    if (from >= count) return;
    std::vector<std::int32_t> moved{from};
    if (!onTargets) {
        // A folder travels whole, and a drop inside a folder lands before it.
        const std::string& folder = measurements[from].folderId;
        if (!folder.empty()) {
            moved.clear();
            for (std::int32_t i = 0; i < count; ++i)
                if (measurements[i].folderId == folder) moved.push_back(i);
        }
        if (to >= 0 && to < count && !measurements[to].folderId.empty())
            if (const std::int32_t head = findFolderRow(measurements[to].folderId); head >= 0) to = head;
    }
    const std::vector<std::int32_t> order = equalizer::computeReorder(count, moved, to);
    std::vector<std::int32_t> oldToNew(static_cast<std::size_t>(count), -1);
    for (std::size_t n = 0; n < order.size(); ++n) oldToNew[order[n]] = static_cast<std::int32_t>(n);
    if (onTargets) {
        std::vector<TargetEntry> reordered;
        reordered.reserve(targets.size());
        for (std::int32_t old : order) reordered.push_back(std::move(targets[old]));
        targets = std::move(reordered);
        if (curveEditorTarget >= 0) curveEditorTarget = curveEditorTarget < count ? oldToNew[curveEditorTarget] : -1;
    } else {
        std::vector<MeasurementRow> reordered;
        reordered.reserve(measurements.size());
        for (std::int32_t old : order) reordered.push_back(std::move(measurements[old]));
        measurements = std::move(reordered);
        reindexAfterRowChange(oldToNew);
    }
    markDirty();
    if (requestFrameAfter) requestFrameAfter(0.0);
}

void EqualizerTab::finishMeasurementInteractions() {
    const bool idle = isUiIdle();
    const std::int32_t peek = idle && ctrlHeld() ? graphHoverRow : -1;
    if (peek != ctrlPeekRow) {
        ctrlPeekRow = peek;
        if (requestFrameAfter) requestFrameAfter(0.0);
    }
    if (!idle || ImGui::GetCurrentContext() == nullptr) return;
    if (readUndoShortcut() != UndoShortcut::None) {
        handleUndoShortcut();
        return;
    }
    if (ctrlHeld() && imgui_compat::namedKeyPressed(ImGuiKey_A) && frameUi().sidebarHovered) {
        for (MeasurementRow& row : measurements) row.selected = row.measurement != nullptr;
        markDirty();
        if (requestFrameAfter) requestFrameAfter(0.0);
    }
    const std::int32_t hovered = graphHoverRow;
    if (hovered < 0 || static_cast<std::size_t>(hovered) >= measurements.size()) return;
    if (imgui_compat::namedKeyPressed(ImGuiKey_Space)) {
        measurements[hovered].visible = !measurements[hovered].visible;
        if (hovered == attachedMeasIdx) {
            attachedLevelsValid = false;
            curvesDirty = true;
        }
        markDirty();
        if (requestFrameAfter) requestFrameAfter(0.0);
    }
    if (imgui_compat::namedKeyPressed(ImGuiKey_Delete) || imgui_compat::namedKeyPressed(ImGuiKey_Backspace)) {
        std::vector<std::int32_t> rows = selectedRows();
        if (std::find(rows.begin(), rows.end(), hovered) == rows.end()) rows = {hovered};
        deleteMeasurements(rows, true);
    }
}

void EqualizerTab::finishBandInteractions() {
    std::int32_t band = bandHoverThisFrame;
    const Preset* preset = profile.activePreset();
    if (!preset || band < 0 || static_cast<std::size_t>(band) >= preset->bands.size() || isAutoEQRunning()) band = -1;
    const std::int32_t peek = band >= 0 && ctrlHeld() && isUiIdle() ? band : -1;
    if ((band != highlightedBand || peek != ctrlPeekBand) && requestFrameAfter) requestFrameAfter(0.0);
    ctrlPeekBand = peek;
    highlightedBand = band;
}

bool EqualizerTab::deleteBand(std::int32_t band) {
    Preset* preset = profile.activePreset();
    if (!preset || isAutoEQRunning() || band < 0 || static_cast<std::size_t>(band) >= preset->bands.size())
        return false;
    preset->bands.erase(preset->bands.begin() + band);
    for (std::int32_t* index : {&selectedBand, &activeBandRow, &hoveredBand, &highlightedBand, &bandHoverThisFrame,
                                &ctrlPeekBand, &typeRingBand}) {
        if (*index == band)
            *index = -1;
        else if (*index > band)
            --*index;
    }
    bandDragActive = false;
    curvesDirty = true;
    markDirty();
    if (requestFrameAfter) requestFrameAfter(0.0);
    return true;
}

}  // namespace zemb

/*
 * Moves the tab's equalizer state in and out of undo snapshots. Tracking captures the active
 * preset with the id of the attached measurement and hands both to the undo steps. Restoring
 * overwrites the active preset, drops what pointed into the old bands, then makes the result the
 * tracker's new baseline.
 */
#include <algorithm>

#include "tabs/equalizer/equalizer_tab.hpp"
#include "tabs/equalizer/undo/undo_steps.hpp"
#include "tabs/equalizer/autoeq/autoeq_state.hpp"
#include "tabs/equalizer/graph/graph_view_state.hpp"
#include "tabs/equalizer/rows/row_list.hpp"
#include "tabs/equalizer/tiles/band_marks.hpp"
#include "tabs/equalizer/rows/row_operations.hpp"

namespace zemb {

EqualizerTab::EqUndoState EqualizerTab::captureEqUndoState() const {
    EqUndoState state;
    if (const Preset* preset = profile.activePreset()) {
        state.preset = *preset;
        state.hasPreset = true;
    }
    // A negative or outdated index, or a row without a measurement, leaves the id empty, and a
    // restore then keeps the current attachment.
    if (rowList().attachedMeasIdx() >= 0 &&
        static_cast<std::size_t>(rowList().attachedMeasIdx()) < rowList().measurements().size() &&
        rowList().measurements()[rowList().attachedMeasIdx()].measurement)
        state.selectedMeasurementId = rowList().measurements()[rowList().attachedMeasIdx()].measurement->id;
    return state;
}

void EqualizerTab::applyEqUndoState(const EqUndoState& state) {
    Preset* active = profile.activePreset();
    if (!active || !state.hasPreset) return;
    *active = state.preset;
    if (!state.selectedMeasurementId.empty()) {
        // Looked up by id because rows may have moved since the capture; an id no longer in the
        // list changes nothing.
        const auto row = std::find_if(
            rowList().measurements().begin(), rowList().measurements().end(),
            [&](const MeasurementRow& r) { return r.measurement && r.measurement->id == state.selectedMeasurementId; });
        const auto index = static_cast<std::int32_t>(row - rowList().measurements().begin());
        if (row != rowList().measurements().end() && index != rowList().attachedMeasIdx())
            equalizer::selectMeasurement(*this, index);
    }
    // These hold indices into the replaced band list, which may now be shorter.
    for (std::int32_t* band : {&bandMarks().selectedBand(), &bandMarks().activeBandRow(), &bandMarks().hoveredBand(),
                               &bandMarks().highlightedBand(), &bandMarks().bandHoverThisFrame(),
                               &bandMarks().ctrlPeekBand(), &bandMarks().typeRingBand()})
        *band = -1;
    bandMarks().bandDragActive() = false;
    graphView().attachedLevelsValid() = false;
    graphView().curvesDirty() = true;
    autoEQState().autoEQFlash() = 1.0f;
    // Captured afresh, after the row selection above, because the attached row can differ from the
    // one in the snapshot.
    undo->rebase(captureEqUndoState());
    markDirty();
    hooks.requestFrameAfter(0.0);
}

void EqualizerTab::trackEqUndo(bool force, bool uiActiveItem) {
    const EqUndoState current = captureEqUndoState();
    if (!current.hasPreset) return;
    const bool interacting = isAutoEQRunning() || bandMarks().bandDragActive() || uiActiveItem;
    undo->track(current, force, interacting);
}

void EqualizerTab::applyUndoShortcut(bool redo) {
    // Closes a still unsettled edit into its own step first, so undo takes back that edit and not
    // the one before it.
    trackEqUndo(true);
    if (redo)
        undo->redo();
    else
        undo->undo();
    hooks.requestFrameAfter(0.0);
}

}  // namespace zemb

#include <algorithm>

#include "tabs/equalizer/equalizer_tab.hpp"
#include "tabs/equalizer/undo/undo_steps.hpp"

namespace zemb {

EqualizerTab::EqUndoState EqualizerTab::captureEqUndoState() const {
    EqUndoState state;
    if (const Preset* preset = profile.activePreset()) {
        state.preset = *preset;
        state.hasPreset = true;
    }
    if (attachedMeasIdx >= 0 && static_cast<std::size_t>(attachedMeasIdx) < measurements.size() &&
        measurements[attachedMeasIdx].measurement)
        state.selectedMeasurementId = measurements[attachedMeasIdx].measurement->id;
    return state;
}

void EqualizerTab::applyEqUndoState(const EqUndoState& state) {
    Preset* active = profile.activePreset();
    if (!active || !state.hasPreset) return;
    *active = state.preset;
    if (!state.selectedMeasurementId.empty()) {
        const auto row = std::find_if(measurements.begin(), measurements.end(), [&](const MeasurementRow& r) {
            return r.measurement && r.measurement->id == state.selectedMeasurementId;
        });
        const auto index = static_cast<std::int32_t>(row - measurements.begin());
        if (row != measurements.end() && index != attachedMeasIdx) selectMeasurement(index);
    }
    for (std::int32_t* band : {&selectedBand, &activeBandRow, &hoveredBand, &highlightedBand, &bandHoverThisFrame,
                               &ctrlPeekBand, &typeRingBand})
        *band = -1;
    bandDragActive = false;
    attachedLevelsValid = false;
    curvesDirty = true;
    autoEQFlash = 1.0f;
    undo->rebase(captureEqUndoState());
    markDirty();
    if (requestFrameAfter) requestFrameAfter(0.0);
}

void EqualizerTab::trackEqUndo(bool force, bool uiActiveItem) {
    const EqUndoState current = captureEqUndoState();
    if (!current.hasPreset) return;
    const bool interacting = isAutoEQRunning() || bandDragActive || uiActiveItem;
    undo->track(current, force, interacting);
}

void EqualizerTab::applyUndoShortcut(bool redo) {
    trackEqUndo(true);
    if (redo)
        undo->redo();
    else
        undo->undo();
    if (requestFrameAfter) requestFrameAfter(0.0);
}

}  // namespace zemb

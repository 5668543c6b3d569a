#include <algorithm>

#include "tabs/equalizer/equalizer_tab.hpp"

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

bool EqualizerTab::sameEqUndoState(const EqUndoState& a, const EqUndoState& b) {
    if (a.hasPreset != b.hasPreset || a.preset.name != b.preset.name || a.preset.preamp != b.preset.preamp)
        return false;
    return std::equal(a.preset.bands.begin(), a.preset.bands.end(), b.preset.bands.begin(), b.preset.bands.end(),
                      [](const EQBand& x, const EQBand& y) {
                          return x.type == y.type && x.freqHz == y.freqHz && x.gainDb == y.gainDb && x.q == y.q &&
                                 x.enabled == y.enabled;
                      });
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
    undoTracker.rebase(captureEqUndoState());
    markDirty();
    if (requestFrameAfter) requestFrameAfter(0.0);
}

void EqualizerTab::trackEqUndo(bool force, bool uiActiveItem) {
    const EqUndoState current = captureEqUndoState();
    if (!current.hasPreset) return;
    const bool interacting = isAutoEQRunning() || bandDragActive || uiActiveItem;
    if (auto step = undoTracker.update(current, now(), interacting, force)) {
        auto shared = std::make_shared<std::pair<EqUndoState, EqUndoState>>(std::move(*step));
        undoHistory.push({"EQ change", [this, shared] { applyEqUndoState(shared->first); },
                          [this, shared] { applyEqUndoState(shared->second); }});
    } else if (undoTracker.hasUnrecordedChange() && requestFrameAfter) {
        // Wake after the settle time so a change is recorded even when no input follows.
        requestFrameAfter(undoTracker.settleSeconds);
    }
}

void EqualizerTab::applyUndoShortcut(bool redo) {
    trackEqUndo(true);
    if (redo)
        undoHistory.redo();
    else
        undoHistory.undo();
    if (requestFrameAfter) requestFrameAfter(0.0);
}

}  // namespace zemb

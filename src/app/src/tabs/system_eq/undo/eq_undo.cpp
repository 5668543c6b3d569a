/*
 * Takes snapshots of the tab's EQ and effect settings and puts them back for undo and redo.
 * Restoring writes the library first, then marks curves and edits so that the rest of the page
 * follows, and last rebases the undo tracker on the state that resulted. Without that final step
 * the restore itself would be recorded as a new change.
 */
#include "system_eq_presets/settings_equality.hpp"
#include "tabs/system_eq/model/profile_library.hpp"
#include "tabs/system_eq/runtime/runtime_publisher.hpp"
#include "tabs/system_eq/system_eq_tab.hpp"
#include "tabs/system_eq/undo/undo_states.hpp"
#include "tabs/system_eq/undo/undo_steps.hpp"
#include "tabs/system_eq/curves/graph_curves.hpp"
#include "tabs/system_eq/state/edit_marks.hpp"
#include "tabs/system_eq/views/page_views.hpp"

namespace zemb {

namespace system_eq {

bool sameEqUndoContent(const EqUndoState& a, const EqUndoState& b) {
    return settingsEqual(a.preset, b.preset) && settingsEqual(std::span<const ChannelCorrection>(a.corrections),
                                                              std::span<const ChannelCorrection>(b.corrections));
}

bool sameEqUndoContext(const EqUndoState& a, const EqUndoState& b) {
    return a.profileId == b.profileId && a.presetId == b.presetId;
}

bool sameProcessingUndoContent(const ProcessingUndoState& a, const ProcessingUndoState& b) {
    return settingsEqual(a.convolution, b.convolution) && settingsEqual(a.additionalProcessing, b.additionalProcessing) &&
           settingsEqual(a.crossfeed, b.crossfeed) && a.swapChannels == b.swapChannels;
}

}  // namespace system_eq

// Without an active profile the snapshot stays empty; without an active preset only its preset
// part does, and applyEqUndoState then restores just the corrections.
SystemEQTab::EqUndoState SystemEQTab::currentEqUndoState() const {
    EqUndoState state;
    const Profile* profile = library().activeProfile();
    if (!profile) return state;
    state.profileId = profile->id;
    state.corrections = profile->channelCorrections;
    if (const Preset* preset = library().activePreset()) {
        state.presetId = preset->id;
        state.preset = *preset;
    }
    return state;
}

SystemEQTab::ProcessingUndoState SystemEQTab::currentProcessingUndoState() const {
    return {library().config().convolution, library().config().additionalProcessing, library().config().crossfeed,
            library().config().swapChannels};
}

void SystemEQTab::applyEqUndoState(const EqUndoState& state) {
    std::int32_t found = -1;
    // Searched by id because positions in the list can differ from those at the time of the
    // snapshot.
    for (std::size_t p = 0; p < library().profiles().size(); ++p)
        if (library().profiles()[p].id == state.profileId) found = static_cast<std::int32_t>(p);
    // The profile no longer exists, so nothing is touched, not even the tracker's base.
    if (found < 0) return;
    // Switching back is not a save: the profile left keeps its preset edits unsaved.
    if (found != library().selectedProfile()) selectProfile(found, false);
    Profile& profile = library().profiles()[static_cast<std::size_t>(found)];
    if (!state.presetId.empty()) {
        std::int32_t preset = -1;
        for (std::size_t i = 0; i < profile.presets.size(); ++i)
            if (profile.presets[i].id == state.presetId) preset = static_cast<std::int32_t>(i);
        // A preset that is gone is skipped, while the corrections below are still restored.
        if (preset >= 0) {
            // Selected again even when already active: the bands tile goes back to the preset.
            selectPreset(preset);
            // Overwritten after the selection, so the snapshot's content is what remains in the
            // list, and marked as edited from there.
            profile.presets[static_cast<std::size_t>(preset)] = state.preset;
            editMarksRole->markPresetEdited(profile.presets[static_cast<std::size_t>(preset)]);
        }
    }
    // Compared first, so that a step which changed only bands does not write the profile file.
    const bool correctionsDiffer = !settingsEqual(std::span<const ChannelCorrection>(profile.channelCorrections),
                                                  std::span<const ChannelCorrection>(state.corrections));
    if (correctionsDiffer) {
        profile.channelCorrections = state.corrections;
        // The restored list may be shorter: with two corrections left, an active index of 2 points
        // past the end and becomes -1, meaning none.
        if (profile.activeCorrectionIndex >= static_cast<std::int32_t>(profile.channelCorrections.size())) {
            profile.activeCorrectionIndex = -1;
            library().correctionSide() = -1;
        }
        library().selectedCorrection() = profile.activeCorrectionIndex;
        // Corrections live in the profile file, so a restored change of them is written at once.
        editMarksRole->markProfileEdited(true);
    }
    // Band selection, hover and drag refer to the bands before the restore, so they are cleared
    // rather than left on a band that may have changed or gone.
    library().selectedBand() = -1;
    pageViewsRole->hoveredBand = -1;
    pageViewsRole->graphDragging = false;
    curvesRole->setCurvesDirty(true);
    publisherRole->setPublishPending(true);
    // The applied state is the new starting point, not a change of its own.
    undoStepsRole->rebaseEq(currentEqUndoState());
    requestFrameAfterSeconds(0.0);
}

void SystemEQTab::applyProcessingUndoState(const ProcessingUndoState& state) {
    // The rendered response and the latencies describe what the object runs now, not the snapshot.
    const ConvolutionSettings current = library().config().convolution;
    // The whole record is replaced and the four runtime fields are then put back from the copy
    // taken above, which therefore has to be made before this assignment.
    library().config().convolution = state.convolution;
    library().config().convolution.renderedPath = current.renderedPath;
    library().config().convolution.latencyMs = current.latencyMs;
    library().config().convolution.irLatencyMs = current.irLatencyMs;
    library().config().convolution.engineLatencyMs = current.engineLatencyMs;
    library().config().additionalProcessing = state.additionalProcessing;
    library().config().crossfeed = state.crossfeed;
    library().config().swapChannels = state.swapChannels;
    curvesRole->setCurvesDirty(true);
    editMarksRole->markSettingsEdited();
    // Rebased on the state read back, not on the snapshot, because the two may differ in the
    // fields kept above.
    undoStepsRole->rebaseProcessing(currentProcessingUndoState());
    requestFrameAfterSeconds(0.0);
}

}  // namespace zemb

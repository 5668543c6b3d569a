#include "system_eq_presets/settings_equality.hpp"
#include "tabs/system_eq/model/profile_library.hpp"
#include "tabs/system_eq/runtime/runtime_publisher.hpp"
#include "tabs/system_eq/system_eq_tab.hpp"
#include "tabs/system_eq/undo/undo_states.hpp"
#include "tabs/system_eq/undo/undo_steps.hpp"
#include "tabs/system_eq/curves/graph_curves.hpp"
#include "tabs/system_eq/state/edit_marks.hpp"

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
    for (std::size_t p = 0; p < library().profiles().size(); ++p) {
        if (library().profiles()[p].id != state.profileId) continue;
        // Switching back is not a save: the profile left keeps its preset edits unsaved.
        if (static_cast<std::int32_t>(p) != library().selectedProfile())
            selectProfile(static_cast<std::int32_t>(p), false);
        Profile& profile = library().profiles()[p];
        const bool correctionsDiffer =
            !settingsEqual(std::span<const ChannelCorrection>(profile.channelCorrections),
                           std::span<const ChannelCorrection>(state.corrections));
        if (correctionsDiffer) profile.channelCorrections = state.corrections;
        if (profile.activeCorrectionIndex >= static_cast<std::int32_t>(profile.channelCorrections.size()))
            profile.activeCorrectionIndex = -1;
        library().selectedCorrection() = profile.activeCorrectionIndex;
        for (std::size_t i = 0; i < profile.presets.size(); ++i) {
            if (profile.presets[i].id != state.presetId) continue;
            profile.presets[i] = state.preset;
            selectPreset(static_cast<std::int32_t>(i));
            editMarksRole->markPresetEdited(profile.presets[i]);
        }
        library().selectedBand() = -1;
        curvesRole->setCurvesDirty(true);
        publisherRole->setPublishPending(true);
        // Corrections live in the profile file, so a restored change of them is written at once.
        if (correctionsDiffer) editMarksRole->markProfileEdited(true);
        // The applied state is the new starting point, not a change of its own.
        undoStepsRole->rebaseEq(currentEqUndoState());
        return;
    }
}

void SystemEQTab::applyProcessingUndoState(const ProcessingUndoState& state) {
    // The rendered response and the latencies describe what the object runs now, not the snapshot.
    const ConvolutionSettings current = library().config().convolution;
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
    undoStepsRole->rebaseProcessing(currentProcessingUndoState());
    requestFrameAfterSeconds(0.0);
}

}  // namespace zemb

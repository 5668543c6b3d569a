#include "tabs/system_eq/runtime/publish_snapshot.hpp"

#include <algorithm>
#include <cmath>

#include "audio_backend/audio_backend.hpp"
#include "audio_backend/runtime_publication.hpp"
#include "audio_services/com_apartment.hpp"
#include "autoeq/curve_math.hpp"

namespace zemb {

namespace {

// An index outside the list is ignored: with three bands, index 3 or -1 changes nothing.
void invertBand(std::vector<EQBand>& bands, std::int32_t index) {
    if (index >= 0 && index < static_cast<std::int32_t>(bands.size()))
        bands[static_cast<std::size_t>(index)].enabled = !bands[static_cast<std::size_t>(index)].enabled;
}

}  // namespace

RuntimePublishSnapshot makePublishSnapshot(const std::string& endpointId, const Profile* profile,
                                           const PublishChoices& choices, const SystemEqEffects& effects) {
    RuntimePublishSnapshot snapshot;
    snapshot.endpointId = endpointId;
    if (profile) snapshot.profile = *profile;
    const Preset* active = profile ? profile->activePreset() : nullptr;
    if (choices.eqEnabled && active) {
        snapshot.preset = *active;
        const auto& presets = profile->presets;
        if (choices.previewPreset >= 0 && choices.previewPreset < static_cast<std::int32_t>(presets.size())) {
            if (choices.previewWithoutEq) {
                snapshot.preset->name += " (No EQ preview)";
                snapshot.preset->bands.clear();
            } else {
                snapshot.preset = presets[static_cast<std::size_t>(choices.previewPreset)];
            }
            // active points into the source profile, so its preamp is still the original one after
            // snapshot.preset was replaced. In the preview without EQ both preamps passed are the
            // active preset's.
            snapshot.preset->preamp =
                previewPreampDb(active->preamp, snapshot.preset->preamp, choices.allowClippingOnPreview);
        }
    }
    if (choices.auditionBand >= 0) {
        // Looked up in the copied profile, so the flip stays within this snapshot. Side 1 with
        // band 2 flips the third right band; without a side or an active correction the preset's
        // band is flipped.
        ChannelCorrection* correction = snapshot.profile ? snapshot.profile->activeChannelCorrection() : nullptr;
        if (correction && (choices.correctionSide == 0 || choices.correctionSide == 1))
            invertBand(choices.correctionSide == 0 ? correction->leftBands : correction->rightBands,
                       choices.auditionBand);
        else if (snapshot.preset)
            invertBand(snapshot.preset->bands, choices.auditionBand);
    }
    snapshot.correctionEnabled = choices.correctionEnabled;
    snapshot.effects = effects;
    return snapshot;
}

namespace {

bool publishSnapshot(AudioBackend& backend, const RuntimePublishSnapshot& snapshot) {
    const Preset* preset = snapshot.preset ? &*snapshot.preset : nullptr;
    if (snapshot.profile)
        return backend.publishOutputRuntime(snapshot.endpointId, *snapshot.profile, preset,
                                            snapshot.correctionEnabled, snapshot.effects);
    // Effects can be active without a profile, and the publishing call needs one, so an otherwise
    // default profile carries them.
    if (systemEqHasActiveEffects(preset != nullptr, snapshot.correctionEnabled, snapshot.effects)) {
        Profile neutral;
        neutral.id = "system-eq-neutral";
        neutral.name = "System EQ Effects";
        return backend.publishOutputRuntime(snapshot.endpointId, neutral, preset, snapshot.correctionEnabled,
                                            snapshot.effects);
    }
    return backend.publishOutputBypass(snapshot.endpointId);
}

}  // namespace

RuntimePublishOutcome runRuntimePublishTask(AudioBackend& backend, const RuntimePublishSnapshot& snapshot) {
    // COM is set up per thread, so the task needs its own apartment. Declared first, it outlives
    // the backend call.
    audioio::ComApartment apartment;
    RuntimePublishOutcome outcome;
    try {
        outcome.published = publishSnapshot(backend, snapshot);
    } catch (...) {
        outcome.published = false;
    }
    return outcome;
}

}  // namespace zemb

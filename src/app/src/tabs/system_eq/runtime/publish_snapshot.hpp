#pragma once
// What one publication of the System EQ runtime carries, copied on the UI thread, and the task
// that hands it to the backend on a thread of its own.
#include <optional>
#include <string>

#include "audio_backend/system_eq_effects.hpp"
#include "system_eq_presets/profile.hpp"

namespace zemb {

class AudioBackend;

struct RuntimePublishSnapshot {
    std::string endpointId;
    std::optional<Profile> profile;
    std::optional<Preset> preset;  // absent: the equalizer is off
    bool correctionEnabled = false;
    SystemEqEffects effects;
};

// What the tab's switches and previews select for one publication.
struct PublishChoices {
    bool eqEnabled = true;
    bool correctionEnabled = true;
    std::int32_t previewPreset = -1;  // -1: none
    bool previewWithoutEq = false;
    std::int32_t auditionBand = -1;   // band heard with its switch inverted; -1: none
    std::int32_t correctionSide = -1; // 0 or 1 while a side of the active correction is edited
    bool allowClippingOnPreview = false;
};

// The snapshot of the active profile (may be null) for the endpoint.
RuntimePublishSnapshot makePublishSnapshot(const std::string& endpointId, const Profile* profile,
                                           const PublishChoices& choices, const SystemEqEffects& effects);

// What a publication task hands back to the frame.
struct RuntimePublishOutcome {
    bool published = false;
};

// Publishes the snapshot: the profile (a neutral one when only effects are active), else a
// bypass.
RuntimePublishOutcome runRuntimePublishTask(AudioBackend& backend, const RuntimePublishSnapshot& snapshot);

}  // namespace zemb

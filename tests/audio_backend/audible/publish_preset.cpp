/*
 * Sends one preset to a backend as an output publication, with an otherwise default profile and
 * default effects, and returns the backend's answer.
 */
#include "publish_preset.hpp"

#include "audio_backend/system_eq_effects.hpp"
#include "system_eq_presets/profile.hpp"

namespace zemb::test {

bool publishPresetThroughBackend(AudioBackend& backend, const std::string& endpointId, const Preset& preset) {
    Profile profile;
    profile.name = "Library preset";
    SystemEqEffects effects;
    return backend.publishOutputRuntime(endpointId, profile, &preset, false, effects);
}

}  // namespace zemb::test

#pragma once
// The System EQ tab's publication of one preset with an otherwise empty profile, kept in a file
// of its own: the profile's effect settings and the runtime records' bass-effect record share a
// name and are never seen together.
#include "audio_backend/audio_backend.hpp"
#include "system_eq_presets/preset.hpp"

#include <string>

namespace zemb::test {

bool publishPresetThroughBackend(AudioBackend& backend, const std::string& endpointId, const Preset& preset);

}  // namespace zemb::test

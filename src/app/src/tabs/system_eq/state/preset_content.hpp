#pragma once
// Whether two presets hold the same content for the unsaved-changes marks and the undo steps,
// and the key that names a preset of a profile ("<profile id>:<preset id>").
#include <string>
#include <string_view>

#include "system_eq_presets/preset.hpp"

namespace zemb {

// Tolerance of preamp, frequency, gain and Q when presets are compared.
inline constexpr float kPresetValueTolerance = 0.0005f;

// Same id, name and colours, preamp within the tolerance, and band by band the same type and
// switch with frequency, gain and Q within it (a NaN never matches). Convolution does not count.
bool samePresetContent(const Preset& a, const Preset& b);

std::string presetKey(std::string_view profileId, std::string_view presetId);

}  // namespace zemb

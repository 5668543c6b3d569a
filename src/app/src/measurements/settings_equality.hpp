#pragma once
// Whether an edited settings record really changed: floats are compared within
// 0.0005 (drag edits come back with rounding noise), identities, switches and
// integer choices exactly. Used for undo steps and unsaved marks.
// The comparisons of presets, effect settings and input-correction chains join
// these as those records come into the program.

#include "dsp/eq_band.hpp"
#include "measurements/channel_correction.hpp"

#include <span>

namespace zemb {

inline constexpr float kSettingsTolerance = 5e-4f;

// |a - b| <= tolerance; a NaN is never nearly equal to anything.
bool nearlyEqual(float a, float b, float tolerance);

// Type and enabled exactly; frequency, gain and Q within the tolerance.
bool settingsEqual(const EQBand& a, const EQBand& b);
// Same length and equal bands in order.
bool settingsEqual(std::span<const EQBand> a, std::span<const EQBand> b);
// Name and both band lists exactly as above; preamp within the tolerance.
bool settingsEqual(const ChannelCorrection& a, const ChannelCorrection& b);

}  // namespace zemb

#pragma once
// Whether an edited settings record really changed: floats are compared within 0.0005 (drag
// edits come back with rounding noise), identities, switches and integer choices exactly, and
// what the program derives rather than the user edits (rendered paths, latencies) not at all.
// The one place these rules live: the undo trackers, the unsaved marks and the undo restores of
// the System EQ and Input Correction tabs all compare through here.

#include <span>

#include "dsp/eq_band.hpp"
#include "measurements/channel_correction.hpp"
#include "system_eq_presets/convolution_settings.hpp"
#include "system_eq_presets/effect_settings.hpp"
#include "system_eq_presets/preset.hpp"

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
// Same length and equal corrections in order.
bool settingsEqual(std::span<const ChannelCorrection> a, std::span<const ChannelCorrection> b);
// Id, name, both indicator colours and the bands; preamp within the tolerance. The convolution
// settings, the favourite mark and the input-correction members are not compared.
bool settingsEqual(const Preset& a, const Preset& b);
// What the user edits; the rendered path and the three latencies are derived and not compared.
bool settingsEqual(const ConvolutionSettings& a, const ConvolutionSettings& b);
// Switches, modes and the whole semitones exactly; every other value within the tolerance.
bool settingsEqual(const AdditionalProcessingSettings& a, const AdditionalProcessingSettings& b);
// Amount, low and high frequency within the tolerance.
bool settingsEqual(const CrossfeedSettings& a, const CrossfeedSettings& b);
// The input-correction chain's blocks: enabled exactly, every value within the tolerance.
bool settingsEqual(const CompressorSettings& a, const CompressorSettings& b);
bool settingsEqual(const GateSettings& a, const GateSettings& b);
bool settingsEqual(const HumRemovalSettings& a, const HumRemovalSettings& b);

}  // namespace zemb

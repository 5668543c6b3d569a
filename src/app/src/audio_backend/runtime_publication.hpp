#pragma once
// What one native publication carries, gathered from the tab's profile, preset and effects, and
// how it becomes the runtime control block's parameters. Kept apart from the effect settings'
// own header so that the block's code and the settings' code stay in their own files.
#include "measurements/channel_correction.hpp"
#include "system_eq_presets/convolution_settings.hpp"
#include "system_eq_presets/preset.hpp"

#include <array>
#include <cstdint>
#include <optional>

namespace zemb {

struct Profile;
struct SystemEqEffects;

struct RuntimePublication {
    bool enabled = false;            // equalizer, correction and dynamics run
    bool correctionEnabled = false;
    bool hasProfile = false;
    std::optional<ChannelCorrection> correction;  // the profile's active one
    double pitchSemitones = 0.0;
    double pitchCents = 0.0;
    std::uint32_t pitchQualityMode = 0;
    ConvolutionSettings convolution;
    std::optional<Preset> preset;
    bool hasEffects = false;
    bool crossfeedValid = true;
    float crossfeedAmount = 0.0f;
    float crossfeedLowHz = 20.0f;
    float crossfeedHighHz = 500.0f;
    std::array<std::uint8_t, 32> bassEffectSettings{};  // the bass effect's settings record bytes
    bool swapChannels = false;
};

// The publication of an output endpoint: profile, preset (null: equalizer off), effects.
RuntimePublication outputPublication(const Profile& profile, const Preset* preset, bool enabled,
                                     bool correctionEnabled, const SystemEqEffects& effects);
// The publication of an input endpoint's chain settings (null: none).
RuntimePublication inputPublication(const Preset* settings);
// A bypass: processing off, nothing else.
RuntimePublication bypassPublication();

// Whether any effect of an output publication is active (the preset and correction flags
// included).
bool systemEqHasActiveEffects(bool presetPresent, bool correctionEnabled, const SystemEqEffects& effects);

}  // namespace zemb

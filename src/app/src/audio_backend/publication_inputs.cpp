/*
 * Collects the user's settings into a RuntimePublication, the plain value that buildControlBlock
 * later turns into the control block. One builder serves an output with its correction, preset and
 * effects, one an input, and one the bypass. A separate predicate tells whether any of an output's
 * settings would change the sound. Values are copied as they are; limiting them to their ranges is
 * left to the block's builder.
 */
#include "audio_backend/runtime_publication.hpp"
#include "audio_backend/system_eq_effects.hpp"

#include "system_eq_presets/profile.hpp"

#include <cmath>
#include <cstring>

namespace zemb {

static_assert(sizeof(VibrolanSettings) == 32, "the bass effect's settings record is 32 bytes");

RuntimePublication outputPublication(const Profile& profile, const Preset* preset, bool enabled,
                                     bool correctionEnabled, const SystemEqEffects& effects) {
    RuntimePublication publication;
    publication.enabled = enabled;
    publication.correctionEnabled = correctionEnabled;
    publication.hasProfile = true;
    if (const ChannelCorrection* correction = profile.activeChannelCorrection()) {
        publication.correction = *correction;
    }
    publication.pitchSemitones = effects.additionalProcessing.pitchSemitones;
    publication.pitchCents = effects.additionalProcessing.pitchCents;
    publication.pitchQualityMode = effects.additionalProcessing.pitchQualityMode;
    publication.convolution = effects.convolution;
    if (preset) publication.preset = *preset;
    publication.hasEffects = true;
    publication.crossfeedValid = effects.crossfeed.isValid();
    publication.crossfeedAmount = effects.crossfeed.amount;
    publication.crossfeedLowHz = effects.crossfeed.lowHz;
    publication.crossfeedHighHz = effects.crossfeed.highHz;
    // The record travels as raw bytes and buildControlBlock copies it back into the same struct,
    // so both ends depend on the size asserted above.
    std::memcpy(publication.bassEffectSettings.data(), &effects.vibrolan, sizeof(effects.vibrolan));
    publication.swapChannels = effects.swapChannels;
    return publication;
}

// Null settings are accepted and give a disabled publication without a preset.
RuntimePublication inputPublication(const Preset* settings) {
    RuntimePublication publication;
    publication.enabled = settings != nullptr;
    if (settings) publication.preset = *settings;
    return publication;
}

RuntimePublication bypassPublication() { return {}; }

bool systemEqHasActiveEffects(bool presetPresent, bool correctionEnabled, const SystemEqEffects& effects) {
    if (presetPresent || correctionEnabled) return true;
    const auto& extra = effects.additionalProcessing;
    // Cents within 0.001 of zero count as no shift, and a NaN or infinite value does not make the
    // pitch active.
    if (extra.pitchSemitones != 0 || (std::isfinite(extra.pitchCents) && std::fabs(extra.pitchCents) > 0.001f)) {
        return true;
    }
    if (effects.convolution.enabled && !effects.convolution.sourcePath.empty()) return true;
    if (effects.crossfeed.isValid() && effects.crossfeed.amount > 0.0f) return true;
    if (effects.vibrolan.isValid() && effects.vibrolan.enabled != 0) return true;
    return effects.swapChannels;
}

}  // namespace zemb

/*
 * Turns a copied control payload into the settings of a processing state by two paths. Both copy
 * the payload into the state, sanitize that copy and derive everything from it, so nothing is
 * computed from the caller's raw values. The live path gives the equalizer, crossfeed and swap a
 * fade length and leaves the pitch shifter in place; the fresh path sets them at once and may
 * build a shifter. Both share the probe tone step, which compares with the last record it took.
 */
#include "tallomir/windows/apo-runtime/runtime_application.hpp"

#include "tallomir/windows/runtime_control_object.hpp"
#include "tallomir/windows/runtime_pitch_command.hpp"

#include "tallomir/windows/apo-runtime/stages/convolution_assembly.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tallomir::apo {

bool samePitchSettings(const windows::PitchCommand& a, const windows::PitchCommand& b) {
    return a.enabled == b.enabled && a.qualityMode == b.qualityMode && a.latencyFrames == b.latencyFrames &&
           a.cents == b.cents && a.diagnostic == b.diagnostic && a.generation == b.generation;
}

// The comparison uses the record as published, not the rederived one, so an unchanged record is
// recognised by its raw bytes. A record that cannot be rederived is remembered too: its tones are
// switched off once and the work is not repeated every call.
void applyProbeToneSettings(ProcessingState& state) {
    const zemb::VibrolanRuntimeRecord& published = state.payload.bassEffect;
    const bool allowed = state.payload.enabled != 0;
    if (state.probeSourceSet && allowed == state.probeAllowed &&
        std::memcmp(&published, &state.probeSource, sizeof published) == 0)
        return;
    std::memcpy(static_cast<void*>(&state.probeSource), &published, sizeof published);
    state.probeAllowed = allowed;
    state.probeSourceSet = true;
    zemb::VibrolanRuntimeRecord record;
    const bool usable = zemb::rederiveVibrolanRecord(published, state.sampleRate, record);
    state.probeTones.applySettings(record, allowed && usable);
}

void applyRuntimeToState(ProcessingState& state, const windows::RuntimeControlBlock& payload) {
    std::memcpy(static_cast<void*>(&state.payload), &payload, sizeof payload);
    windows::sanitizeRuntimePayload(state.payload);
    state.prepared = true;
    const BiquadCascadeRecord cascade = compileBiquadCascadeRecord(state.payload, state.sampleRate);
    const std::uint32_t length = windows::crossfadeFrames(state.payload.transitionMs, state.sampleRate);
    windows::applyCrossfeedFromPayload(state.crossfeed, state.payload, state.sampleRate, state.channels, length);
    state.swap.setTarget(windows::swapTargetFromPayload(state.payload, state.channels), length);
    applyProbeToneSettings(state);
    state.installCascade(cascade, length);
    // The 64-bit product cannot wrap before the division: 20 ms at 48000 gives 960000 / 1000 = 960
    // frames. A zero time becomes 1 frame.
    const std::uint64_t mixFrames = std::uint64_t{state.payload.transitionMs} * state.sampleRate / 1000;
    state.convolution.applyConvolutionMix(state.payload,
                                          static_cast<std::uint32_t>(std::clamp<std::uint64_t>(mixFrames, 1, 0xFFFFFFFFu)));
    if (state.pitch) {
        const auto& pitch = state.payload.pitch;
        float target = 0.0f;
        if (pitch.enabled != 0) {
            if (!windows::isPitchCommandValid(state.payload, state.sampleRate, state.channels)) return;
            target = pitch.cents;
        }
        // The command counts as installed only if the running shifter already has its shift, with
        // 0 cents standing for a disabled command. Otherwise installedPitch keeps the previous
        // one.
        if (state.pitch->hasCents(target)) state.installedPitch = pitch;
    }
}

void configureFromPayload(ProcessingState& state, const windows::RuntimeControlBlock& payload, ConfigureMode mode) {
    std::memcpy(static_cast<void*>(&state.payload), &payload, sizeof payload);
    windows::sanitizeRuntimePayload(state.payload);
    state.prepared = true;
    state.current = compileBiquadCascadeRecord(state.payload, state.sampleRate);
    state.crossfadeLength = state.crossfadeRemaining = 0;
    state.hasWaiting = false;
    windows::applyCrossfeedFromPayload(state.crossfeed, state.payload, state.sampleRate, state.channels, 0);
    state.swap.jumpTo(windows::swapTargetFromPayload(state.payload, state.channels));
    applyProbeToneSettings(state);
    if (mode != ConfigureMode::Runtime)
        (void)windows::assembleInlineConvolution(state.convolution, state.sampleRate, state.channels, state.payload);
    if (mode == ConfigureMode::Background) return;
    // Cleared first, so a command refused by either check below leaves the default here instead of
    // appearing installed.
    state.installedPitch = windows::PitchCommand{};
    const auto& pitch = state.payload.pitch;
    // A command without a shift is installed as it stands: the state has no shifter, and the
    // hand-off swaps that in for a running one.
    if (pitch.enabled == 0) {
        state.installedPitch = pitch;
        return;
    }
    if (!windows::isPitchCommandValid(state.payload, state.sampleRate, state.channels)) return;
    auto shifter = std::make_unique<zemb::PitchShifter>();
    if (!shifter->configure(state.sampleRate, state.channels, pitch.cents)) return;
    state.pitch = std::move(shifter);
    state.installedPitch = pitch;
}

}  // namespace tallomir::apo

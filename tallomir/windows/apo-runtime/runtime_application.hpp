#pragma once
// How a copied runtime payload becomes the settings of a processing state: applied to a playing
// state on the real-time thread (crossfading the equalizer), or configured into a fresh state by
// a worker (which may build a pitch shifter).

#include "tallomir/windows/apo-runtime/processing_state.hpp"

#include <cstdint>

namespace tallomir::apo {

// Full does both: the prepared convolution tables and the pitch shifter (the configurator's
// offline runs of the engine).
enum class ConfigureMode : std::uint32_t { Full = 0, Background = 1, Runtime = 2 };

// Real-time. Copies `payload` into the state and crossfades to its equalizer over its transition
// time; the pitch shifter is never replaced here (a new shift comes as a new state).
void applyRuntimeToState(ProcessingState& state, const windows::RuntimeControlBlock& payload);

// Worker. Configures a state no other thread sees yet, without crossfades; runtime mode builds
// the pitch shifter the payload asks for (allocates).
void configureFromPayload(ProcessingState& state, const windows::RuntimeControlBlock& payload, ConfigureMode mode);

// Real-time. The probe tones of the payload's bass-effect record, prepared again for the state's
// rate from its settings alone (the published blocks come from a file every user can write);
// unchanged records are left alone. Enabled only while the payload's `enabled` is set.
void applyProbeToneSettings(ProcessingState& state);

// The six fields of the pitch block equal (words bit for bit, the cents as numbers).
bool samePitchSettings(const windows::PitchCommand& a, const windows::PitchCommand& b);

}  // namespace tallomir::apo

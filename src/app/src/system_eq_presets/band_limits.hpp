#pragma once
// What a band read from a file may hold: the text import and the JSON import refuse the same
// values. Pure.
#include <limits>

namespace zemb {

// Band frequencies a preset may hold: below 1 Hz or above 24 kHz nothing is heard of a band.
inline constexpr float kMinBandFrequency = 1.0f;
inline constexpr float kMaxBandFrequency = 24000.0f;
// No real equalizer band boosts or cuts by more; larger values are typing or export faults.
inline constexpr float kMaxBandGain = 60.0f;

inline bool bandFrequencyAccepted(float hz) { return hz >= kMinBandFrequency && hz <= kMaxBandFrequency; }
inline bool bandGainAccepted(float db) { return db >= -kMaxBandGain && db <= kMaxBandGain; }
inline bool bandQAccepted(float q) { return q > 0.0f && q <= std::numeric_limits<float>::max(); }

}  // namespace zemb

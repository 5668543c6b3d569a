#pragma once
// Cleaning decoded samples for the decoders that feed the soundboard (their folding to stereo is
// the audio services' stereo downmix).

#include <cstdint>

namespace audio_decode {

// Every infinity or NaN becomes 0, so a damaged file never reaches the mixer as one.
void zeroNonFinite(float* samples, std::uint64_t count);

}  // namespace audio_decode

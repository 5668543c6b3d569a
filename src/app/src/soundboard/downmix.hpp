#pragma once
// Folding interleaved frames of any channel count into stereo pairs (left, right), for the
// decoders that feed the soundboard. Pure functions; the output never overlaps the input.

#include <cstdint>

namespace audio_decode {

// Input in WAVE channel order (front left, front right, centre, low frequency, back left, back
// right, …). 0 channels: silence; 1: both sides; 2: copied; 3 and more: centre and back folded in
// at -3 dB, the low-frequency channel and channels after the sixth dropped.
void downmixToStereo(const float* in, std::uint32_t channels, std::uint32_t frames, float* out);

// Input in Ogg Vorbis channel order, reordered into WAVE order before folding.
void downmixVorbisToStereo(const float* in, std::uint32_t channels, std::uint32_t frames, float* out);

// Every infinity or NaN becomes 0, so a damaged file never reaches the mixer as one.
void zeroNonFinite(float* samples, std::uint64_t count);

}  // namespace audio_decode

#pragma once
// Folding decoded multi-channel frames to stereo pairs, in the channel orders the sound-file
// decoders deliver. Pure functions: one pass, no allocation.
#include <cstddef>

namespace zemb {

// Channels in the order front-left, front-right, centre, low-frequency, surround-left,
// surround-right (the WAVE and media-framework decoders). `output` holds 2·frames floats.
void downmixToStereo(const float* input, std::size_t channels, std::size_t frames, float* output);
// Channels in the Ogg Vorbis order.
void downmixVorbisOrderToStereo(const float* input, std::size_t channels, std::size_t frames, float* output);

}  // namespace zemb

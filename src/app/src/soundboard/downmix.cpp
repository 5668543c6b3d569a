/*
 * Zeroes infinities and NaNs in place by bit pattern: all eight exponent bits set marks either
 * one.
 */
#include "soundboard/downmix.hpp"

#include <cstring>

namespace audio_decode {

void zeroNonFinite(float* samples, std::uint64_t count) {
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, samples + i, 4);
        if ((bits & 0x7F800000u) == 0x7F800000u) samples[i] = 0.0f;
    }
}

}  // namespace audio_decode

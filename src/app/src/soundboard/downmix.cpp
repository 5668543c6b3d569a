#include "soundboard/downmix.hpp"

#include <cstring>

namespace audio_decode {

namespace {

constexpr float kMinus3dB = 0.70710677f;

void foldSix(const float* f, float& left, float& right) {
    const float g = 1.0f / (1.0f + 2.0f * kMinus3dB);
    left = (f[0] + kMinus3dB * f[2] + kMinus3dB * f[4]) * g;
    right = (f[1] + kMinus3dB * f[2] + kMinus3dB * f[5]) * g;
}

}  // namespace

void downmixToStereo(const float* in, std::uint32_t channels, std::uint32_t frames, float* out) {
    if (channels == 0) {
        std::memset(out, 0, sizeof(float) * 2 * frames);
        return;
    }
    if (channels == 2) {
        std::memcpy(out, in, sizeof(float) * 2 * frames);
        return;
    }
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float* f = in + static_cast<std::uint64_t>(i) * channels;
        float* o = out + 2 * static_cast<std::uint64_t>(i);
        if (channels == 1) {
            o[0] = o[1] = f[0];
        } else if (channels < 6) {
            const float g = 1.0f / (1.0f + kMinus3dB);
            o[0] = (f[0] + kMinus3dB * f[2]) * g;
            o[1] = (f[1] + kMinus3dB * f[2]) * g;
        } else {
            foldSix(f, o[0], o[1]);
        }
    }
}

void downmixVorbisToStereo(const float* in, std::uint32_t channels, std::uint32_t frames, float* out) {
    if (channels <= 2) {
        downmixToStereo(in, channels, frames, out);
        return;
    }
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float* f = in + static_cast<std::uint64_t>(i) * channels;
        float* o = out + 2 * static_cast<std::uint64_t>(i);
        if (channels == 3) {
            const float wave[3] = {f[0], f[2], f[1]};
            downmixToStereo(wave, 3, 1, o);
        } else if (channels == 4) {
            o[0] = (f[0] + kMinus3dB * f[2]) * 0.5857864f;
            o[1] = (f[1] + kMinus3dB * f[3]) * 0.5857864f;
        } else {
            float backLeft = 0.0f, backRight = 0.0f;
            if (channels <= 6) {
                backLeft = f[3];
                backRight = f[4];
            } else if (channels == 7) {
                backLeft = (f[3] + f[5]) / 2.0f;
                backRight = (f[4] + f[5]) / 2.0f;
            } else {
                backLeft = (f[3] + f[5]) / 2.0f;
                backRight = (f[4] + f[6]) / 2.0f;
            }
            const float wave[6] = {f[0], f[2], f[1], 0.0f, backLeft, backRight};
            foldSix(wave, o[0], o[1]);
        }
    }
}

void zeroNonFinite(float* samples, std::uint64_t count) {
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, samples + i, 4);
        if ((bits & 0x7F800000u) == 0x7F800000u) samples[i] = 0.0f;
    }
}

}  // namespace audio_decode

#include "audio_services/stereo_downmix.hpp"

#include <algorithm>

namespace zemb {

namespace {

constexpr float kCentre = 0.70710677f;  // 1/sqrt(2)
constexpr float kThreeChannelGain = 1.0f / (1.0f + kCentre);
constexpr float kSixChannelGain = 1.0f / (1.0f + 2.0f * kCentre);

// The 5.1 rule on one frame already in the order FL, FR, C, LFE, SL, SR (LFE unused).
void fold51(float fl, float fr, float c, float sl, float sr, float* out) {
    out[0] = (fl + kCentre * c + kCentre * sl) * kSixChannelGain;
    out[1] = (fr + kCentre * c + kCentre * sr) * kSixChannelGain;
}

}  // namespace

void downmixToStereo(const float* input, std::size_t channels, std::size_t frames, float* output) {
    if (channels == 0) {
        std::fill(output, output + 2 * frames, 0.0f);
        return;
    }
    for (std::size_t f = 0; f < frames; ++f) {
        const float* x = input + f * channels;
        float* out = output + 2 * f;
        if (channels == 1) {
            out[0] = out[1] = x[0];
        } else if (channels == 2) {
            out[0] = x[0];
            out[1] = x[1];
        } else if (channels < 6) {
            out[0] = (x[0] + kCentre * x[2]) * kThreeChannelGain;
            out[1] = (x[1] + kCentre * x[2]) * kThreeChannelGain;
        } else {
            fold51(x[0], x[1], x[2], x[4], x[5], out);
        }
    }
}

void downmixVorbisOrderToStereo(const float* input, std::size_t channels, std::size_t frames, float* output) {
    if (channels <= 2) {
        downmixToStereo(input, channels, frames, output);
        return;
    }
    for (std::size_t f = 0; f < frames; ++f) {
        const float* x = input + f * channels;
        float* out = output + 2 * f;
        switch (channels) {
            case 3:  // L, C, R
                out[0] = (x[0] + kCentre * x[1]) * kThreeChannelGain;
                out[1] = (x[2] + kCentre * x[1]) * kThreeChannelGain;
                break;
            case 4:  // FL, FR, RL, RR
                out[0] = (x[0] + kCentre * x[2]) * kThreeChannelGain;
                out[1] = (x[1] + kCentre * x[3]) * kThreeChannelGain;
                break;
            case 5:
            case 6:  // FL, C, FR, RL, RR (, LFE)
                fold51(x[0], x[2], x[1], x[3], x[4], out);
                break;
            case 7:  // FL, C, FR, SL, SR, RC, LFE: the rear centre feeds both sides at half weight
                fold51(x[0], x[2], x[1], (x[3] + x[5]) * 0.5f, (x[4] + x[5]) * 0.5f, out);
                break;
            default:  // FL, C, FR, SL, SR, RL, RR, LFE, …
                fold51(x[0], x[2], x[1], (x[3] + x[5]) * 0.5f, (x[4] + x[6]) * 0.5f, out);
                break;
        }
    }
}

}  // namespace zemb

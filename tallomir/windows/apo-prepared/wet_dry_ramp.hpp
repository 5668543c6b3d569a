#pragma once
// The fade between the dry signal and a prepared graph's output: the mix gain walks toward its
// target by one step per frame, so switching the graph in or out never clicks. Real-time safe.

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace tallomir::windows {

struct WetDryRamp {
    float gain = 0.0f;    // the mix gain now: 0 dry, 1 the graph's output
    float target = 0.0f;  // where the gain is heading
};

// Mixes `processed` (interleaved, in place) with `dry` frame by frame; a ramp of `rampFrames`
// crosses from 0 to 1.
inline void rampWetDryMix(WetDryRamp& ramp, float* processed, const float* dry, std::uint32_t frames,
                          std::uint32_t channels, std::uint32_t rampFrames) {
    const float step = 1.0f / static_cast<float>(std::max<std::uint32_t>(rampFrames, 1));
    for (std::uint32_t k = 0; k < frames; ++k) {
        if (ramp.gain < ramp.target)
            ramp.gain = std::min(ramp.target, ramp.gain + step);
        else if (ramp.gain > ramp.target)
            ramp.gain = std::max(ramp.target, ramp.gain - step);
        for (std::uint32_t c = 0; c < channels; ++c) {
            const std::size_t i = std::size_t{k} * channels + c;
            processed[i] = dry[i] + (processed[i] - dry[i]) * ramp.gain;
        }
    }
}

}  // namespace tallomir::windows

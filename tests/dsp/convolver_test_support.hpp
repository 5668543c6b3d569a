#pragma once
// Reference convolution and signal helpers for the convolver tests.

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "dsp/partitioned_convolver.hpp"

namespace zemb::testing {

inline std::vector<float> noiseSignal(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (auto& x : v) x = dist(rng);
    return v;
}

// Room-like response: noise under an exponential decay.
inline std::vector<float> decayingResponse(std::size_t n, unsigned seed) {
    auto v = noiseSignal(n, seed);
    for (std::size_t i = 0; i < n; ++i) v[i] *= static_cast<float>(std::exp(-3.0 * double(i) / double(n)));
    return v;
}

// Output `frame` of one side, straight from the definition, with latency `delay`.
inline double directOutput(const ConvolverChannels& channels, const std::vector<std::vector<float>>& inputs, bool sideA,
                           std::int64_t frame, std::int64_t delay) {
    double sum = 0.0;
    for (std::size_t c = 0; c < channels.size(); ++c) {
        for (const auto& s : channels[c]) {
            const auto& taps = sideA ? s.tapsA : s.tapsB;
            for (std::size_t i = 0; i < taps.size(); ++i) {
                const std::int64_t t = frame - delay - std::int64_t(s.offset) - std::int64_t(i);
                if (t < 0) break;
                if (t < std::int64_t(inputs[c].size())) sum += double(taps[i]) * inputs[c][t];
            }
        }
    }
    return sum;
}

// Runs `frames` frames through the convolver in chunks of `chunk` frames.
inline void runConvolver(PartitionedConvolver& conv, const std::vector<std::vector<float>>& inputs, std::size_t frames,
                         std::size_t chunk, std::vector<float>& outA, std::vector<float>& outB) {
    outA.assign(frames, 0.0f);
    outB.assign(frames, 0.0f);
    std::vector<std::vector<float>> padded = inputs;
    for (auto& in : padded) in.resize(frames, 0.0f);
    std::vector<const float*> pointers(padded.size());
    for (std::size_t done = 0; done < frames;) {
        const std::size_t n = std::min(chunk, frames - done);
        for (std::size_t c = 0; c < padded.size(); ++c) pointers[c] = padded[c].data() + done;
        conv.process(pointers.data(), static_cast<std::uint32_t>(pointers.size()), outA.data() + done,
                     outB.data() + done, static_cast<std::uint32_t>(n));
        done += n;
    }
}

}  // namespace zemb::testing

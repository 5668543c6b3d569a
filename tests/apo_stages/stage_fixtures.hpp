#pragma once
// Small fixtures of the stage tests: test signals, the level of one frequency in a signal, and
// runtime payloads.
#include "tallomir/windows/runtime_control_block.hpp"

#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace zemb::test {

// A sine of `frames` samples.
inline std::vector<float> sine(std::size_t frames, double hz, double rate, double amplitude, double phase = 0.0) {
    std::vector<float> out(frames);
    for (std::size_t i = 0; i < frames; ++i)
        out[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * i / rate + phase));
    return out;
}

// Seeded white noise of the given RMS.
inline std::vector<float> noise(std::size_t frames, double rms, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::normal_distribution<double> normal(0.0, rms);
    std::vector<float> out(frames);
    for (auto& v : out) v = static_cast<float>(normal(random));
    return out;
}

// The amplitude of frequency `hz` in samples [from, from + count) of a signal read with `stride`
// (one channel of an interleaved block): a single DFT bin; exact for whole periods.
inline double amplitudeAt(const std::vector<float>& signal, std::size_t from, std::size_t count, double hz,
                          double rate, std::size_t stride = 1, std::size_t channel = 0) {
    std::complex<double> sum = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        const double angle = -2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate;
        sum += static_cast<double>(signal[(from + i) * stride + channel]) * std::polar(1.0, angle);
    }
    return 2.0 * std::abs(sum) / static_cast<double>(count);
}

inline double decibels(double ratio) { return 20.0 * std::log10(ratio); }

// Interleaves channels of equal length.
inline std::vector<float> interleave(const std::vector<std::vector<float>>& channels) {
    const std::size_t frames = channels.front().size();
    std::vector<float> out(frames * channels.size());
    for (std::size_t i = 0; i < frames; ++i)
        for (std::size_t c = 0; c < channels.size(); ++c) out[i * channels.size() + c] = channels[c][i];
    return out;
}

// A payload with processing on at `rate`.
inline tallomir::windows::RuntimeControlBlock enabledPayload(std::uint32_t rate) {
    auto payload = tallomir::windows::initRuntimeControlBlock();
    payload.enabled = 1;
    payload.sampleRate = rate;
    return payload;
}

}  // namespace zemb::test

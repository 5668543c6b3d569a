#pragma once
// Helpers of the spectral pitch shifter tests: a configured shifter on the heap, block-wise
// processing of whole signals, and simple level measurements.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "dsp/fft_pitch/fft_pitch_shifter.hpp"

namespace zemb::spectraltest {

inline std::unique_ptr<SpectralPitchShifter> makeShifter(std::uint32_t rate, std::uint32_t channels, float cents,
                                                         std::uint32_t quality = 0) {
    auto shifter = std::make_unique<SpectralPitchShifter>();
    SpectralPitchShifterConfig config;
    config.sampleRate = rate;
    config.channels = channels;
    config.cents = cents;
    config.quality = quality;
    if (!shifter->configure(config)) return nullptr;
    return shifter;
}

// Runs interleaved frames through the shifter in blocks of `block` frames (the last one shorter).
inline std::vector<float> processInBlocks(SpectralPitchShifter& shifter, std::vector<float> frames,
                                          std::uint32_t channels, std::uint32_t block = 480) {
    const std::size_t total = frames.size() / channels;
    for (std::size_t done = 0; done < total;) {
        const auto n = std::uint32_t(std::min<std::size_t>(block, total - done));
        shifter.process(frames.data() + done * channels, n, channels);
        done += n;
    }
    return frames;
}

// Largest absolute sample of channel c over frames [from, to).
inline double peakOf(const std::vector<float>& frames, std::uint32_t channels, std::uint32_t c, std::size_t from,
                     std::size_t to) {
    double peak = 0.0;
    for (std::size_t i = from; i < to; ++i) peak = std::max(peak, std::fabs(double(frames[i * channels + c])));
    return peak;
}

inline double rmsOf(const std::vector<double>& x) {
    double sum = 0.0;
    for (double v : x) sum += v * v;
    return x.empty() ? 0.0 : std::sqrt(sum / double(x.size()));
}

}  // namespace zemb::spectraltest

#pragma once
// The mix of the convolution stage: how the convolved signal (through optional high-pass and
// low-pass band limits) meets the dry one. Mode 0 scales the whole dry signal by `dry`; mode 1
// scales only the dry signal's share inside the band limits.
//
// Threads: deriveConvolutionMix is pure; ConvolutionMix belongs to the real-time thread once its
// processing state is live.

#include "tallomir/windows/runtime_control_block.hpp"

#include <array>
#include <cstdint>

namespace tallomir::windows {

inline constexpr std::uint32_t kConvolutionChannels = 32;
inline constexpr std::uint32_t kMaxBandLimitSections = 4;

// Settings of a mix, derived from a payload's convolution section.
struct ConvolutionMixSettings {
    std::uint8_t enabled = 0;
    std::uint8_t mode = 0;
    float wet = 1.0f;
    float dry = 0.0f;
    float gain = 1.0f;
    std::uint32_t highPassCount = 0;
    std::uint32_t lowPassCount = 0;
    std::array<RuntimeSection, kMaxBandLimitSections> highPass{};
    std::array<RuntimeSection, kMaxBandLimitSections> lowPass{};
};

// Equal as the stage compares settings: flags and counts exactly, wet, dry and gain as numbers
// (0 equals -0, NaN equals nothing), the sections byte for byte.
bool sameConvolutionMixSettings(const ConvolutionMixSettings& a, const ConvolutionMixSettings& b);

// The mix a payload asks for at `sampleRate`: enabled when convolution, response frames and
// channels are all non-zero; wet and dry clamped to 0..1; a non-finite gain reads 1; at most four
// sections each. A response file of another rate gets its band limits retuned to `sampleRate`.
ConvolutionMixSettings deriveConvolutionMix(const RuntimeControlBlock& payload, std::uint32_t sampleRate);

// One section designed at rate `from` moved to rate `to` through its characteristic frequency
// (pinned to 1 Hz..0.495 x `to`); unchanged when either rate is 0, they are equal, or it cannot be
// moved. Pure, real-time safe.
RuntimeSection retuneBiquadSection(const RuntimeSection& section, std::uint32_t from, std::uint32_t to);

// Settings and the filter states of the four band-limited paths, per channel.
class ConvolutionMix {
public:
    // Real-time: channel c's output from its dry sample x and convolved sample w.
    float process(std::uint32_t channel, float x, float w);
    // New settings; the filter states are cleared unless `keepHistory`.
    void setSettings(const ConvolutionMixSettings& settings, bool keepHistory);
    void clearHistory();

    const ConvolutionMixSettings& settings() const { return settings_; }

private:
    using Bank = std::array<std::array<std::array<float, 2>, kConvolutionChannels>, kMaxBandLimitSections>;
    ConvolutionMixSettings settings_{};
    Bank wetHighPass_{};
    Bank wetLowPass_{};
    Bank dryHighPass_{};
    Bank dryLowPass_{};
};

}  // namespace tallomir::windows

// The spectral shifter's output, bit for bit, on every vector path: its estimators and kernels
// may be arranged for speed in any way, but every sample must stay what the arithmetic gave when
// these fingerprints were taken.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "fft_pitch/fft_pitch_support.hpp"
#include "output_fingerprint.hpp"

namespace zemb {
namespace {

enum class Tones { None, TwoAndClick, HundredHigh };

struct BitsCase {
    const char* name;
    std::uint32_t rate, channels, quality;
    float cents;
    float noise;  // white noise level, under the tones
    Tones tones;
    std::uint64_t expected;
};

// One second: noise from a fixed generator, and on it either two tones per channel (0.2 each)
// and a click at 0.6 s (0.8), or a hundred tones of 0.01 from 6 kHz up; so that the peak table
// fills and evicts, tracks are born and matched, and a transient passes through.
std::vector<float> testSignal(const BitsCase& c) {
    std::vector<float> v(std::size_t(c.rate) * c.channels);
    std::uint32_t state = 12345u;
    for (std::size_t i = 0; i < v.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        float x = c.noise * (float(state >> 8) / float(1u << 24) * 2.0f - 1.0f);
        const std::size_t frame = i / c.channels, channel = i % c.channels;
        const double t = double(frame) / c.rate;
        if (c.tones == Tones::TwoAndClick) {
            x += 0.2f * float(std::sin(6.283185307179586 * (330.0 + 40.0 * channel) * t)) +
                 0.2f * float(std::sin(6.283185307179586 * 1250.5 * t + channel));
            if (frame >= std::size_t(0.6 * c.rate) && frame < std::size_t(0.6 * c.rate) + 64) x += 0.8f;
        } else if (c.tones == Tones::HundredHigh) {
            for (int k = 0; k < 100; ++k)
                x += 0.01f * float(std::sin(6.283185307179586 * (6000.0 + 157.3 * k) * t + 0.1 * k + channel));
        }
        v[i] = x;
    }
    return v;
}

using testing_support::fingerprint;

class SpectralPitchOutputBits : public testing::TestWithParam<BitsCase> {};

TEST_P(SpectralPitchOutputBits, OutputMatchesTheReferenceArithmeticBitForBit) {
    const BitsCase& c = GetParam();
    auto shifter = spectraltest::makeShifter(c.rate, c.channels, c.cents, c.quality);
    ASSERT_NE(shifter, nullptr);
    const auto out = spectraltest::processInBlocks(*shifter, testSignal(c), c.channels);
    const std::uint64_t got = fingerprint(out);
    EXPECT_EQ(got, c.expected) << c.name << ": 0x" << std::hex << got;
}

// Loud noise (peaks in every other bin, more than the table holds), tones with a click over
// quieter noise on a pair and a single channel, noise so faint that some peaks' fitted levels
// fall below the table's floor, and such noise under more loud high tones than the table
// holds, which push the faint low peaks out again.
INSTANTIATE_TEST_SUITE_P(
    Signals, SpectralPitchOutputBits,
    testing::Values(
        BitsCase{"noise, stereo, short frames", 48000, 2, 0, -300.0f, 0.5f, Tones::None, 0x882d6ff85fcaaf45ull},
        BitsCase{"noise, stereo, long frames", 48000, 2, 1, -300.0f, 0.5f, Tones::None, 0x2f481fde4868cc48ull},
        BitsCase{"tones and click, three channels", 44100, 3, 1, -150.0f, 0.01f, Tones::TwoAndClick,
                 0x2009c56fd8a03986ull},
        BitsCase{"faint noise, stereo", 48000, 2, 0, -600.0f, 3e-6f, Tones::None, 0x0bb861441cff00eeull},
        BitsCase{"faint noise under high tones, stereo", 48000, 2, 0, -300.0f, 2e-6f, Tones::HundredHigh, 0x275e689363dd4b04ull}),
    [](const testing::TestParamInfo<BitsCase>& info) { return "case" + std::to_string(info.index); });

}  // namespace
}  // namespace zemb

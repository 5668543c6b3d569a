// Pitch accuracy of the spectral pitch shifter: steady tones from 60 Hz to 8 kHz come out at
// the shifted frequency within one cent once the glide is over, mono and stereo, at both rates.

#include <gtest/gtest.h>

#include <cmath>

#include "pitch_signal_support.hpp"
#include "fft_pitch_support.hpp"

namespace zemb {
namespace {

struct PitchCase {
    std::uint32_t rate;
    std::uint32_t channels;
    float cents;
};

class SpectralPitchAccuracy : public ::testing::TestWithParam<PitchCase> {};

TEST_P(SpectralPitchAccuracy, TonesLandWithinOneCentOfTheTarget) {
    const PitchCase pc = GetParam();
    const double tones[] = {60.0, 220.0, 1000.0, 3000.0, 8000.0};
    for (const double tone : tones) {
        auto shifter = spectraltest::makeShifter(pc.rate, pc.channels, 0.0f);
        ASSERT_NE(shifter, nullptr);
        // The request arrives at the first block: glide from 0 to the target over 5 ms.
        ASSERT_TRUE(shifter->requestCents(pc.cents));
        const std::size_t frames = pc.rate + pc.rate / 2;
        const auto in = pitchtest::sineFrames(tone, pc.rate, frames, pc.channels);
        const auto out = spectraltest::processInBlocks(*shifter, in, pc.channels);
        const double expected = tone * std::exp2(pc.cents / 1200.0);
        for (std::uint32_t c = 0; c < pc.channels; ++c) {
            const auto x = pitchtest::channelOf(out, pc.channels, c, frames / 2, frames);
            const double measured = pitchtest::estimateFrequency(x, pc.rate, expected);
            EXPECT_LT(std::fabs(pitchtest::centsBetween(measured, expected)), 1.0)
                << tone << " Hz, channel " << c << ": measured " << measured << " Hz, expected " << expected;
            EXPECT_GT(spectraltest::rmsOf(x), 0.1 * 0.5 / std::sqrt(2.0) / (c + 1)) << tone << " Hz lost its level";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, SpectralPitchAccuracy,
                         ::testing::Values(PitchCase{48000, 1, -300.0f}, PitchCase{48000, 2, -300.0f},
                                           PitchCase{44100, 1, -300.0f}, PitchCase{44100, 2, -300.0f},
                                           PitchCase{48000, 1, -600.0f}, PitchCase{48000, 2, -600.0f},
                                           PitchCase{44100, 1, -600.0f}, PitchCase{44100, 2, -600.0f},
                                           PitchCase{48000, 2, -100.0f}, PitchCase{44100, 1, -100.0f}));

}  // namespace
}  // namespace zemb

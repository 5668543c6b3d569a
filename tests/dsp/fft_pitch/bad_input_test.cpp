// Bad input: non-finite samples, block sizes from 0 to 8192, and the same signal cut into
// different blocks.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "pitch_signal_support.hpp"
#include "fft_pitch_support.hpp"

namespace zemb {
namespace {

// Non-finite samples enter as silence: the output stays finite and the shifter recovers its
// pitch afterwards (no phase, track or loudness state stays poisoned).
TEST(SpectralPitchBadInput, NonFiniteSamplesAreClearedWithoutStuckState) {
    const std::uint32_t rate = 48000;
    for (const std::uint32_t channels : {1u, 2u}) {
        auto shifter = spectraltest::makeShifter(rate, channels, -300.0f);
        ASSERT_NE(shifter, nullptr);
        const std::size_t frames = 2 * rate;
        auto in = pitchtest::sineFrames(500.0, rate, frames, channels);
        const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity()};
        for (std::size_t i = 0; i < 300; ++i) in[(rate / 2 + 7 * i) * channels] = bad[i % 3];
        const auto out = spectraltest::processInBlocks(*shifter, in, channels);
        for (std::size_t i = 0; i < out.size(); ++i) ASSERT_TRUE(std::isfinite(out[i])) << "sample " << i;
        const double expected = 500.0 * std::exp2(-300.0 / 1200.0);
        for (std::uint32_t c = 0; c < channels; ++c) {
            const auto x = pitchtest::channelOf(out, channels, c, frames - rate / 2, frames);
            EXPECT_LT(std::fabs(pitchtest::centsBetween(pitchtest::estimateFrequency(x, rate, expected), expected)),
                      1.0);
            EXPECT_GT(spectraltest::rmsOf(x), 0.2 / (c + 1));
        }
    }
}

// Processing is per sample: the same signal gives the same output whatever the block sizes
// (1, 8192 and a mix with empty blocks).
TEST(SpectralPitchBadInput, BlockSizesDoNotChangeTheOutput) {
    const std::uint32_t rate = 44100, channels = 3;
    const std::size_t frames = 20000;
    auto in = pitchtest::sineFrames(330.0, rate, frames, channels);
    for (std::size_t i = 9000; i < frames; i += 3001) in[i * channels + 1] += 0.7f;  // clicks
    std::vector<std::vector<float>> outputs;
    for (const std::uint32_t block : {1u, 8192u, 480u}) {
        auto shifter = spectraltest::makeShifter(rate, channels, -200.0f);
        ASSERT_NE(shifter, nullptr);
        auto out = in;
        std::size_t done = 0;
        while (done < frames) {
            const auto n = std::uint32_t(std::min<std::size_t>(block, frames - done));
            shifter->process(out.data() + done * channels, 0, channels);
            shifter->process(out.data() + done * channels, n, channels);
            done += n;
        }
        EXPECT_EQ(frames, shifter->status().framesProcessed);
        outputs.push_back(std::move(out));
    }
    EXPECT_EQ(outputs[0], outputs[1]);
    EXPECT_EQ(outputs[0], outputs[2]);
}

// Shifts outside 0..-600 cents are refused (not clamped): the shifter keeps what it had.
TEST(SpectralPitchBadInput, ShiftsOutsideTheRangeAreRefused) {
    auto shifter = spectraltest::makeShifter(48000, 2, -300.0f);
    ASSERT_NE(shifter, nullptr);
    for (const float cents : {300.0f, 700.0f, -700.0f, -1200.0f, 0.5f, -600.01f}) {
        EXPECT_FALSE(shifter->requestCents(cents)) << cents;
        EXPECT_FALSE(shifter->setCents(cents)) << cents;
    }
    std::vector<float> block(2 * 480, 0.0f);
    shifter->process(block.data(), 480, 2);
    EXPECT_EQ(-300.0f, shifter->cents());
    EXPECT_EQ(0u, shifter->glideSamplesLeft());
    EXPECT_EQ(-300.0f, shifter->configuration().cents);
}

}  // namespace
}  // namespace zemb

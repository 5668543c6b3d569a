// The channel swap: its ramp, the streams it leaves alone and the target a payload asks for.
#include "tallomir/windows/apo-runtime/stages/channel_swap.hpp"

#include "stage_fixtures.hpp"

#include <gtest/gtest.h>

namespace {

using namespace tallomir::windows;

// Interleaved stereo with the left at 1 and the right at 0, so after a swap each right sample
// reads directly as the swapped share and each left sample as what remains.
std::vector<float> leftOnly(std::uint32_t frames) {
    std::vector<float> block(2 * frames, 0.0f);
    for (std::uint32_t i = 0; i < frames; ++i) block[2 * i] = 1.0f;
    return block;
}

TEST(ChannelSwap, AFiveMillisecondTransitionSwapsOverTwoHundredFortyFrames) {
    ChannelSwap swap;
    // The second argument counts frames, not milliseconds: 48000 * 0.005 = 240.
    swap.setTarget(1.0f, 240);  // 5 ms at 48 kHz
    auto block = leftOnly(480);
    swap.process(block.data(), 480, 2);
    // The ramp moves before it mixes, so frame 0 already carries 1/240 and frame 239 reaches
    // 240/240. That last step is checked with a tolerance because of float rounding; from frame
    // 240 on the values must be exact.
    EXPECT_NEAR(block[1], 1.0f / 240.0f, 1e-7f);  // the right channel after one frame
    EXPECT_NEAR(block[0], 1.0f - 1.0f / 240.0f, 1e-6f);
    for (std::uint32_t i = 1; i < 240; ++i) EXPECT_LT(block[2 * i], block[2 * i - 2]) << i;
    EXPECT_NEAR(block[2 * 239], 0.0f, 1e-5f);
    EXPECT_EQ(block[2 * 240], 0.0f);
    EXPECT_EQ(block[2 * 240 + 1], 1.0f);
    EXPECT_EQ(swap.amount(), 1.0f);
}

TEST(ChannelSwap, ATransitionOfZeroSwapsAtOnceAndBack) {
    ChannelSwap swap;
    swap.setTarget(1.0f, 0);
    auto block = leftOnly(4);
    swap.process(block.data(), 4, 2);
    for (std::uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(block[2 * i], 0.0f);
        EXPECT_EQ(block[2 * i + 1], 1.0f);
    }
    // The same object goes back from a full swap, and the samples must then come out bit for bit
    // as they went in.
    swap.setTarget(0.0f, 0);
    block = leftOnly(4);
    const auto straight = block;
    swap.process(block.data(), 4, 2);
    EXPECT_EQ(block, straight);
}

TEST(ChannelSwap, MonoAndSixChannelStreamsAreNotTouched) {
    for (std::uint32_t channels : {1u, 6u}) {
        ChannelSwap swap;
        // The swap is fully on before the block runs, so only the channel count can keep the
        // samples unchanged.
        swap.jumpTo(1.0f);
        auto block = zemb::test::noise(channels * 64, 0.3, channels);
        const auto before = block;
        swap.process(block.data(), 64, channels);
        EXPECT_EQ(block, before) << channels;
    }
}

TEST(ChannelSwap, TheTargetOfAPayload) {
    struct Case {
        std::uint32_t enabled, flagsVersion, swap, channels;
        float target;
    };
    // The first row is the one that swaps; every other row changes a single field of it. The third
    // and fourth show that the flag must be exactly 1, as 0 and 2 both give no swap.
    const Case cases[] = {
        {1, 1, 1, 2, 1.0f}, {0, 1, 1, 2, 0.0f}, {1, 0, 1, 2, 0.0f},
        {1, 2, 1, 2, 0.0f}, {1, 1, 0, 2, 0.0f}, {1, 1, 1, 6, 0.0f},
    };
    for (const Case& c : cases) {
        auto payload = zemb::test::enabledPayload(48000);
        payload.enabled = c.enabled;
        payload.channelSwapPresent = c.flagsVersion;
        payload.swapChannels = c.swap;
        EXPECT_EQ(swapTargetFromPayload(payload, c.channels), c.target)
            << c.enabled << c.flagsVersion << c.swap << c.channels;
    }
}

}  // namespace

// The chain front object: factors, routing, settings and misuse.

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "dsp/pitch/sound_touch.hpp"

namespace zemb::soundtouch {
namespace {

std::string errorOf(SoundTouch& chain) {
    const float frame[2] = {};
    try {
        chain.appendFrames(frame, 1);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return {};
}

TEST(SoundTouchChain, AppendingBeforeRateAndChannelsNamesWhatIsMissing) {
    SoundTouch chain;
    EXPECT_EQ(errorOf(chain), "SoundTouch : Sample rate not defined");
    chain.setSampleRateHz(48000);
    EXPECT_EQ(errorOf(chain), "SoundTouch : Number of channels not defined");
    EXPECT_THROW(chain.setChannelCount(33), std::runtime_error);
    chain.setChannelCount(2);
    EXPECT_EQ(errorOf(chain), "");
}

TEST(SoundTouchChain, PitchBecomesRateAndInverseTempoAndRoutesTheChain) {
    SoundTouch chain;
    chain.setSampleRateHz(44100);
    chain.setChannelCount(2);
    chain.setPitchSemitones(-6.0);
    EXPECT_NEAR(chain.rate(), 0.70710678, 1e-8);
    EXPECT_NEAR(chain.tempo(), 1.41421356, 1e-8);
    EXPECT_NEAR(chain.inputOutputRatio(), 1.0, 1e-12);
    EXPECT_FALSE(chain.transposerIsLast());
    chain.setPitchSemitones(12.0);
    EXPECT_NEAR(chain.rate(), 2.0, 1e-9);
    EXPECT_NEAR(chain.tempo(), 0.5, 1e-9);
    EXPECT_TRUE(chain.transposerIsLast());
    chain.setTempoChangePercent(100.0);
    EXPECT_NEAR(chain.inputOutputRatio(), 0.5, 1e-9);
    chain.setPitchSemitones(0.0);
    chain.setTempoFactor(1.0);
    chain.setRateChangePercent(-50.0);
    EXPECT_NEAR(chain.rate(), 0.5, 1e-12);
    EXPECT_FALSE(chain.transposerIsLast());
}

TEST(SoundTouchChain, SettingsReadAndWrite) {
    SoundTouch chain;
    chain.setSampleRateHz(48000);
    chain.setChannelCount(2);
    EXPECT_EQ(chain.querySetting(SequenceMs), 0);
    EXPECT_TRUE(chain.applySetting(SequenceMs, 50));
    EXPECT_EQ(chain.querySetting(SequenceMs), 50);
    EXPECT_EQ(chain.stretcher().sequenceLength(), 2400);
    EXPECT_EQ(chain.querySetting(SeekWindowMs), 0);  // still automatic
    EXPECT_TRUE(chain.applySetting(OverlapMs, 10));
    EXPECT_EQ(chain.querySetting(OverlapMs), 10);
    EXPECT_EQ(chain.querySetting(SequenceMs), 50);
    EXPECT_FALSE(chain.applySetting(9, 1));
    EXPECT_FALSE(chain.applySetting(InputBatchFrames, 1));
    EXPECT_EQ(chain.querySetting(42), 0);
    EXPECT_EQ(chain.querySetting(AntiAliasEnabled), 1);
    EXPECT_EQ(chain.querySetting(AntiAliasTaps), 64);
    EXPECT_TRUE(chain.applySetting(AntiAliasTaps, 32));
    EXPECT_EQ(chain.querySetting(AntiAliasTaps), 32);
    EXPECT_TRUE(chain.applySetting(AntiAliasEnabled, 0));
    EXPECT_EQ(chain.querySetting(AntiAliasEnabled), 0);
    EXPECT_TRUE(chain.applySetting(QuickSeekEnabled, 1));
    EXPECT_EQ(chain.querySetting(QuickSeekEnabled), 1);

    // Batch and latency figures are seen from the chain's input at a lowered rate.
    chain.setPitchSemitones(-6.0);
    const double rate = chain.rate();
    const auto& stage = chain.stretcher();
    EXPECT_EQ(chain.querySetting(InputBatchFrames), std::int32_t(stage.inputBatchFrames() * rate + 0.5));
    EXPECT_EQ(chain.querySetting(OutputBatchFrames), stage.outputBatchFrames());
    EXPECT_EQ(chain.querySetting(StartLatencyFrames), std::int32_t((stage.latencyFrames() + 63) * rate + 0.5));
}

TEST(SoundTouchChain, FlushEndsTheOutputWhereTheInputWouldHaveEnded) {
    SoundTouch idle;
    idle.setSampleRateHz(48000);
    idle.setChannelCount(1);
    idle.flushPending();
    EXPECT_EQ(idle.availableFrames(), 0u);

    SoundTouch chain;
    chain.setSampleRateHz(48000);
    chain.setChannelCount(1);
    chain.applySetting(AntiAliasEnabled, 0);
    chain.setPitchSemitones(-3.0);
    std::vector<float> in(10000);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = std::sin(0.05f * float(i));
    chain.appendFrames(in.data(), 10000);
    std::vector<float> out(20000);
    const std::uint32_t taken = chain.takeFrames(out.data(), 1000);
    chain.flushPending();
    EXPECT_EQ(taken + chain.availableFrames(), 10000u);
    EXPECT_EQ(chain.pendingInputFrames(), 0u);
}

}  // namespace
}  // namespace zemb::soundtouch

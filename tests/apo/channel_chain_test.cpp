// The channel chain and the block's edges, on a processing state alone: the stage order, the
// equalizer crossfade's share per frame, the correction banks of the first two channels only,
// the output sanitiser, and the integer sample conversions.
#include "tallomir/windows/apo-runtime/processing_state.hpp"
#include "tallomir/windows/apo-runtime/runtime_application.hpp"
#include "tallomir/windows/apo-runtime/sample_conversion.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace {

using tallomir::apo::ChannelStageKind;
using tallomir::apo::ProcessingState;
using tallomir::windows::RuntimeControlBlock;

std::unique_ptr<ProcessingState> makeState(std::uint32_t channels) {
    auto state = std::make_unique<ProcessingState>();
    state->configureFormat(48000, channels);
    return state;
}

RuntimeControlBlock gainBlock(float preamp, std::uint32_t transitionMs) {
    auto block = tallomir::windows::initRuntimeControlBlock();
    block.enabled = 1;
    block.sampleRate = 48000;
    block.preampLinear = preamp;
    block.transitionMs = transitionMs;
    return block;
}

struct OrderCase {
    std::vector<std::uint32_t> listed;
    bool gate, compressor;
    std::vector<ChannelStageKind> expected;
};

TEST(ChannelChain, TheStageOrderPutsTheEqualizerFirstUnlessListedAndSkipsDisabledStages) {
    using K = ChannelStageKind;
    const OrderCase cases[] = {
        {{}, false, false, {K::Equalizer}},
        {{3, 0}, true, false, {K::Gate, K::Equalizer}},
        {{2}, false, true, {K::Equalizer, K::Compressor}},
        {{2, 2, 9, 1}, false, true, {K::Equalizer, K::Compressor}},  // repeated, unknown, disabled
        {{}, true, true, {K::Equalizer, K::Compressor, K::Gate}},
        {{3}, false, false, {K::Equalizer}},  // listed but off: not appended later either
    };
    for (const auto& row : cases) {
        auto state = makeState(2);
        auto block = gainBlock(1.0f, 0);
        block.stageCount = static_cast<std::uint32_t>(row.listed.size());
        for (std::size_t i = 0; i < row.listed.size(); ++i) block.stageOrder[i] = row.listed[i];
        block.gateEnabled = row.gate;
        block.compressorEnabled = row.compressor;
        tallomir::apo::applyRuntimeToState(*state, block);
        const auto order = state->buildChannelStageOrder();
        EXPECT_EQ(std::vector<K>(order.stages.begin(), order.stages.begin() + order.count), row.expected);
    }
}

TEST(ChannelChain, ACrossfadeGivesTheNewCascadeKOverLOfFrameK) {
    auto state = makeState(1);
    tallomir::apo::applyRuntimeToState(*state, gainBlock(1.0f, 0));
    tallomir::apo::applyRuntimeToState(*state, gainBlock(0.0f, 1));  // 48 frames towards silence
    std::vector<float> ones(48, 1.0f);
    tallomir::apo::runProcessingPipeline(*state, ones.data(), 48);
    for (std::uint32_t k = 1; k <= 48; ++k) EXPECT_FLOAT_EQ(ones[k - 1], 1.0f - float(k) / 48.0f) << k;
    // A block with processing off and no crossfade running: the chain does nothing.
    tallomir::apo::applyRuntimeToState(*state, [] {
        auto off = gainBlock(0.0f, 0);
        off.enabled = 0;
        return off;
    }());
    std::vector<float> more(48, 0.75f);
    tallomir::apo::runProcessingPipeline(*state, more.data(), 48);
    EXPECT_EQ(more, std::vector<float>(48, 0.75f));
}

TEST(ChannelChain, OnlyTheFirstTwoChannelsGetTheCorrectionBanks) {
    auto state = makeState(4);
    auto block = gainBlock(1.0f, 0);
    block.correctionPreampLinear = 0.5f;
    block.leftBandCount = block.rightBandCount = 1;
    block.leftSections[0] = block.rightSections[0] = {0.5f, 0.0f, 0.0f, 0.0f, 0.0f};
    block.bandCount = 1;
    block.mainSections[0] = {2.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    tallomir::apo::applyRuntimeToState(*state, block);
    std::vector<float> frame{1.0f, 1.0f, 1.0f, 1.0f};
    tallomir::apo::runProcessingPipeline(*state, frame.data(), 1);
    EXPECT_EQ(frame, (std::vector<float>{0.5f, 0.5f, 2.0f, 2.0f}));
}

TEST(ChannelChain, TheSanitiserZeroesNonFiniteSamplesAndClampsToSixteen) {
    auto state = makeState(2);
    std::vector<float> block{std::numeric_limits<float>::quiet_NaN(), 40.0f, -40.0f, 0.25f};
    tallomir::apo::runProcessingPipeline(*state, block.data(), 2);  // no runtime adopted yet
    EXPECT_EQ(block, (std::vector<float>{0.0f, 16.0f, -16.0f, 0.25f}));
    EXPECT_EQ(state->meters.outputPeak, 16.0f);
}

TEST(SampleConversion, IntegerFormatsRoundTripAndClampAtFullScale) {
    using tallomir::apo::SampleFormat;
    const std::int16_t pcm16[2] = {32767, -32768};
    float f[2];
    tallomir::apo::convertToFloat(SampleFormat::Pcm16, reinterpret_cast<const std::uint8_t*>(pcm16), 1, 2, 4, 2, f);
    std::int16_t back[2];
    tallomir::apo::convertFromFloat(SampleFormat::Pcm16, f, 1, 2, 4, 2, reinterpret_cast<std::uint8_t*>(back));
    EXPECT_EQ(back[0], 32767);
    EXPECT_EQ(back[1], -32768);
    const float loud[2] = {1.5f, -1.5f};
    tallomir::apo::convertFromFloat(SampleFormat::Pcm16, loud, 1, 2, 4, 2, reinterpret_cast<std::uint8_t*>(back));
    EXPECT_EQ(back[0], 32767);
    EXPECT_EQ(back[1], -32768);

    const std::uint8_t pcm24[6] = {0xFF, 0xFF, 0x7F, 0x01, 0x00, 0x80};  // max, min + 1
    std::uint8_t out24[6];
    tallomir::apo::convertToFloat(SampleFormat::Pcm24, pcm24, 1, 2, 6, 3, f);
    tallomir::apo::convertFromFloat(SampleFormat::Pcm24, f, 1, 2, 6, 3, out24);
    EXPECT_EQ(std::memcmp(out24, pcm24, 6), 0);

    const std::int32_t pcm32[2] = {0x12345678, -0x12345678};
    std::int32_t out32[2];
    tallomir::apo::convertToFloat(SampleFormat::Pcm32, reinterpret_cast<const std::uint8_t*>(pcm32), 1, 2, 8, 4, f);
    tallomir::apo::convertFromFloat(SampleFormat::Pcm32, f, 1, 2, 8, 4, reinterpret_cast<std::uint8_t*>(out32));
    EXPECT_EQ(out32[0] & ~0xFF, 0x12345600);  // 24 bits survive the float
    EXPECT_NE(out32[0], pcm32[0]);
}

}  // namespace

// The channel chain and the block's edges, on a processing state alone: the stage order, the
// equalizer crossfade's share per frame, the correction banks of the first two channels only,
// the output sanitiser, and the integer sample conversions.
#include "tallomir/windows/apo-runtime/block_levels.hpp"
#include "tallomir/windows/apo-runtime/processing_state.hpp"
#include "tallomir/windows/apo-runtime/runtime_application.hpp"
#include "tallomir/windows/apo-runtime/sample_conversion.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>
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

// Channels run in pairs, each pair's sections side by side on every vector path: odd and even
// channel counts (stereo alone takes its own path before the change), cascades within one register,
// across several and longer than one pass, correction banks of unequal length and a crossfade
// between two cascades give, to the bit, what one double cascade per channel gives.
TEST(ChannelChain, ChannelsRunInPairsAsOneCascadePerChannelWould) {
    struct Row {
        std::uint32_t channels, bands, left, right;
    };
    for (const Row row : {Row{5, 3, 2, 1}, Row{2, 10, 4, 0}, Row{8, 20, 3, 7}, Row{3, 37, 33, 1}}) {
        SCOPED_TRACE(std::to_string(row.channels) + " channels, " + std::to_string(row.bands) + " bands");
        const std::uint32_t C = row.channels, kFrames = 600;
        auto cascade = [&row](float gain, std::uint32_t seed, std::uint32_t transitionMs) {
            auto block = gainBlock(gain, transitionMs);
            block.bandCount = row.bands;
            block.leftBandCount = row.left;
            block.rightBandCount = row.right;
            block.correctionPreampLinear = 0.8f;
            for (std::uint32_t i = 0; i < std::max({row.bands, row.left, row.right}); ++i) {
                const float r = 0.3f + 0.1f * float((seed + i) % 5);
                block.mainSections[i] = {0.5f, 0.2f * r, 0.1f, -0.4f * r, 0.05f};
                block.leftSections[i] = {0.9f, -0.3f * r, 0.0f, 0.2f, 0.0f};
                block.rightSections[i] = {1.1f, 0.1f, 0.0f, -0.1f * r, 0.0f};
            }
            return block;
        };
        const RuntimeControlBlock first = cascade(0.9f, 1, 0), second = cascade(1.2f, 3, 5);  // 240 frames of crossfade
        auto state = makeState(C);
        tallomir::apo::applyRuntimeToState(*state, first);
        std::vector<float> samples(kFrames * C);
        for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = float(std::sin(0.37 * double(i))) * 0.5f;
        std::vector<float> processed = samples;
        tallomir::apo::runProcessingPipeline(*state, processed.data(), 200);
        tallomir::apo::applyRuntimeToState(*state, second);
        tallomir::apo::runProcessingPipeline(*state, processed.data() + 200 * C, kFrames - 200);

        // The reference: per channel, the correction bank (channels 0 and 1) then the main bank, with
        // the new cascade starting from the old one's histories at the change.
        const std::size_t most = 2 * std::max({row.bands, row.left, row.right});
        struct History {
            std::vector<double> main, correction;
        };
        auto run = [](const tallomir::windows::RuntimeSection* k, std::uint32_t n, std::vector<double>& h, double x) {
            for (std::uint32_t i = 0; i < n; ++i) {
                const double y = k[i].b0 * x + h[2 * i];
                h[2 * i] = k[i].b1 * x - k[i].a1 * y + h[2 * i + 1];
                h[2 * i + 1] = k[i].b2 * x - k[i].a2 * y;
                x = y;
            }
            return x;
        };
        auto through = [&](const RuntimeControlBlock& b, History& h, std::uint32_t c, float x) {
            double v = x;
            if (c < 2) {
                v *= b.correctionPreampLinear;
                v = c == 0 ? run(b.leftSections.data(), b.leftBandCount, h.correction, v)
                           : run(b.rightSections.data(), b.rightBandCount, h.correction, v);
            }
            return static_cast<float>(run(b.mainSections.data(), b.bandCount, h.main, v));
        };
        for (std::uint32_t c = 0; c < C; ++c) {
            History now{std::vector<double>(most, 0.0), std::vector<double>(most, 0.0)}, old;
            for (std::uint32_t f = 0; f < kFrames; ++f) {
                const float x = samples[f * C + c];
                float expected;
                if (f < 200) {
                    expected = through(first, now, c, x * first.preampLinear);
                } else {
                    if (f == 200) old = now;
                    const float p = f < 440 ? float(f - 200 + 1) / 240.0f : 1.0f;
                    const float pre = first.preampLinear + (second.preampLinear - first.preampLinear) * p;
                    const float y = through(second, now, c, x * pre);
                    expected = f < 440 ? through(first, old, c, x * pre) : y;
                    if (f < 440) expected = expected + (y - expected) * p;
                }
                ASSERT_EQ(processed[f * C + c], expected) << "channel " << c << " frame " << f;
            }
        }
    }
}

// One running sum sample after sample, as the meters' levels are defined.
struct Reference {
    float peak = 0.0f;
    double sum = 0.0;
    void take(float x) {
        peak = std::max(peak, std::fabs(x));
        sum += double{x} * x;
    }
};

// The meters' block levels against one running sum sample after sample: the same peaks, a sum
// that differs only in its last bits, and the same published level in decibels; non-finite
// samples count as 0 or, without zeroing, as std::max and the sum take them; the output
// sanitiser's pass writes each sample finite and within ±16 and measures it as written.
TEST(BlockLevels, MatchSampleBySampleMetering) {
    enum class Mode { AsIs, Zeroed, Sanitised };
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    std::uint32_t seed = 7;
    for (const std::size_t n : {0u, 1u, 7u, 8u, 9u, 960u, 3843u})
        for (const Mode mode : {Mode::Zeroed, Mode::AsIs, Mode::Sanitised})
            for (const bool hostile : {false, true}) {
                std::vector<float> v(n);
                for (std::size_t i = 0; i < n; ++i) {
                    seed = seed * 1664525u + 1013904223u;
                    v[i] = 0.7f * std::sin(0.013f * float(i)) + float(seed >> 8) / float(1u << 26) - 0.125f;
                }
                if (hostile && n > 5) {
                    v[2] = inf;
                    v[n / 2] = -inf;
                    v[n - 1] = nan;
                    v[1] = 40.0f;
                    v[n / 3] = -17.5f;
                }
                float lanePeaks[8] = {};
                Reference whole;
                std::vector<float> written = v;
                for (std::size_t i = 0; i < n; ++i) {
                    float x = mode != Mode::AsIs && !std::isfinite(v[i]) ? 0.0f : v[i];
                    if (mode == Mode::Sanitised) written[i] = x = std::clamp(x, -16.0f, 16.0f);
                    whole.take(x);
                    lanePeaks[i % 8] = std::max(lanePeaks[i % 8], std::fabs(x));
                }
                const auto levels = mode == Mode::Sanitised
                                        ? tallomir::apo::sanitizeAndMeasure(v.data(), n)
                                        : tallomir::apo::measureBlock(v.data(), n, mode == Mode::Zeroed);
                const std::string where =
                    std::to_string(n) + " mode " + std::to_string(int(mode)) + (hostile ? " hostile" : "");
                if (mode == Mode::Sanitised) {
                    for (std::size_t i = 0; i < n; ++i)
                        ASSERT_EQ(std::memcmp(&v[i], &written[i], sizeof(float)), 0) << where << " sample " << i;
                }
                for (std::size_t lane = 0; lane < 8; ++lane) EXPECT_EQ(levels.lanePeaks[lane], lanePeaks[lane]);
                EXPECT_EQ(levels.peak, whole.peak) << where;
                if (!std::isfinite(whole.sum)) {
                    EXPECT_EQ(std::isnan(levels.sumOfSquares), std::isnan(whole.sum)) << where;
                    continue;
                }
                EXPECT_NEAR(levels.sumOfSquares, whole.sum, 1e-13 * whole.sum) << where;
                auto db = [&](double s) {
                    return n == 0 ? 0.0f : static_cast<float>(20.0 * std::log10(std::sqrt(s / double(n))));
                };
                EXPECT_EQ(db(levels.sumOfSquares), db(whole.sum)) << where;
            }
}

// The meters the equalizer and the block's edges take inside the passes that already carry the
// samples (on the way into and out of the cascade, in the output sanitiser) against one running
// sum over the samples each stage saw: odd and even channel counts, with and without a crossfade,
// with non-finite input samples.
TEST(ChannelChain, TheMetersTakenInsideTheStagesMatchSampleBySampleMetering) {
    for (const std::uint32_t C : {1u, 3u, 8u})
        for (const std::uint32_t transitionMs : {0u, 5u}) {
            SCOPED_TRACE(std::to_string(C) + " channels, transition " + std::to_string(transitionMs));
            constexpr std::uint32_t kFrames = 300;
            auto block = gainBlock(0.7f, transitionMs);
            block.bandCount = 4;
            for (std::uint32_t i = 0; i < 4; ++i) block.mainSections[i] = {0.6f, 0.1f * float(i), 0.1f, -0.3f, 0.05f};
            auto state = makeState(C);
            tallomir::apo::applyRuntimeToState(*state, gainBlock(1.0f, 0));
            tallomir::apo::applyRuntimeToState(*state, block);  // crossfades from the plain gain where asked
            std::vector<float> samples(std::size_t{kFrames} * C);
            for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = float(std::sin(0.37 * double(i))) * 0.9f;
            samples[5] = std::numeric_limits<float>::quiet_NaN();
            samples[samples.size() / 2] = -std::numeric_limits<float>::infinity();
            std::vector<float> processed = samples;
            tallomir::apo::runProcessingPipeline(*state, processed.data(), kFrames);

            Reference in, eqIn, out;
            float channelPeaks[2] = {};
            const float oldPre = 1.0f, pre = block.preampLinear;
            const std::uint32_t fade = transitionMs * 48;
            for (std::size_t i = 0; i < samples.size(); ++i) {
                const float x = std::isfinite(samples[i]) ? samples[i] : 0.0f;
                const std::size_t f = i / C;
                in.take(x);
                eqIn.take(x * (f < fade ? oldPre + (pre - oldPre) * (float(f + 1) / float(fade)) : pre));
                out.take(processed[i]);
                if (i % C < 2) channelPeaks[i % C] = std::max(channelPeaks[i % C], std::fabs(processed[i]));
            }
            const auto& m = state->meters;
            EXPECT_EQ(m.inputPeak, in.peak);
            EXPECT_NEAR(m.inputSumOfSquares, in.sum, 1e-13 * in.sum);
            EXPECT_EQ(m.equalizer.inputPeak, eqIn.peak);
            EXPECT_NEAR(m.equalizer.inputSumOfSquares, eqIn.sum, 1e-13 * eqIn.sum);
            EXPECT_EQ(m.equalizer.sampleCount, samples.size());
            // The post-gain is 1: the equalizer's output is the block's.
            for (const auto& [peak, sum] : {std::pair{m.equalizer.outputPeak, m.equalizer.outputSumOfSquares},
                                            std::pair{m.outputPeak, m.outputSumOfSquares}}) {
                EXPECT_EQ(peak, out.peak);
                EXPECT_NEAR(sum, out.sum, 1e-13 * out.sum);
            }
            EXPECT_EQ(m.outputChannelPeaks[0], channelPeaks[0]);
            EXPECT_EQ(m.outputChannelPeaks[1], channelPeaks[1]);
        }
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

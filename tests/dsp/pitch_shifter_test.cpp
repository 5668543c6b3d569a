// The real-time pitch stage: shifted frequency, latency, refusals and hand-overs between holders.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "dsp/pitch/pitch_shifter.hpp"
#include "pitch_signal_support.hpp"

namespace zemb {
namespace {

using pitchtest::centsBetween;
using pitchtest::channelOf;
using pitchtest::estimateFrequency;
using pitchtest::largestStep;
using pitchtest::sineFrames;

// Feeds the whole buffer through the holder in blocks of varying size, as an audio engine might.
void processInBlocks(PitchShifter& holder, std::vector<float>& frames, std::uint32_t channels) {
    const std::size_t total = frames.size() / channels;
    const std::uint32_t sizes[] = {480, 1, 255, 1024, 64, 333};
    std::size_t done = 0;
    for (int k = 0; done < total; ++k) {
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(sizes[k % 6], total - done));
        holder.process(frames.data() + done * channels, n, channels);
        done += n;
    }
}

struct ShiftCase {
    std::uint32_t rate;
    float cents;
    std::uint32_t latency;
};

class PitchShift : public testing::TestWithParam<ShiftCase> {};

TEST_P(PitchShift, SteadySineComesOutAtTheShiftedFrequencyAfterTheReportedLatency) {
    const auto [rate, cents, latency] = GetParam();
    const std::uint32_t C = 2;
    const double input = 1000.0;
    const double expected = input * std::exp2(cents / 1200.0);
    const std::size_t silenceFrames = rate / 2, total = silenceFrames + 4 * std::size_t(rate);

    PitchShifter holder;
    ASSERT_TRUE(holder.configure(rate, C, cents));
    EXPECT_EQ(holder.latencyFrames(), latency);
    EXPECT_EQ(holder.tailFrames(), rate / 5 + latency);
    auto frames = sineFrames(input, rate, total, C, 0.5, silenceFrames);
    processInBlocks(holder, frames, C);

    // The sound starts after the lookahead and, however slowly the stretch fades it in, within
    // the tail the object keeps sounding after its input turns silent.
    std::size_t onset = 0;
    while (onset < total && std::fabs(frames[onset * C]) < 0.05f) ++onset;
    EXPECT_GE(onset, silenceFrames + pitchLookaheadFrames(rate));
    EXPECT_LE(onset, silenceFrames + holder.tailFrames());
    RecordProperty("onsetFrames", static_cast<int>(onset - silenceFrames));

    // From the tail on, the sound is steady (no gaps or dips) and at the new pitch.
    const std::size_t from = silenceFrames + holder.tailFrames();
    for (std::uint32_t c = 0; c < C; ++c) {
        const auto x = channelOf(frames, C, c, from, total);
        const double amplitude = 0.5 / (c + 1);
        for (std::size_t w = 0; w + rate / 100 <= x.size(); w += rate / 100) {
            double energy = 0.0;
            for (std::size_t i = w; i < w + rate / 100; ++i) energy += x[i] * x[i];
            const double rms = std::sqrt(energy / (rate / 100));
            ASSERT_NEAR(rms, amplitude / std::sqrt(2.0), 0.1 * amplitude) << "window at " << w;
        }
    }
    const auto left = channelOf(frames, C, 0, from, total);
    EXPECT_NEAR(centsBetween(estimateFrequency(left, rate, expected), expected), 0.0, 1.0);
    EXPECT_EQ(holder.currentInstance()->underrunFrames, 0u);
    EXPECT_EQ(holder.overflowEvents(), 0u);
}

INSTANTIATE_TEST_SUITE_P(RatesAndShifts, PitchShift,
                         testing::Values(ShiftCase{44100, 0.0f, 2020}, ShiftCase{44100, -100.0f, 2020},
                                         ShiftCase{44100, -300.0f, 2020}, ShiftCase{44100, -600.0f, 2020},
                                         ShiftCase{48000, 0.0f, 2176}, ShiftCase{48000, -100.0f, 2176},
                                         ShiftCase{48000, -300.0f, 2176}, ShiftCase{48000, -600.0f, 2176}),
                         [](const testing::TestParamInfo<ShiftCase>& info) {
                             return "Rate" + std::to_string(info.param.rate) + "_Down" +
                                    std::to_string(int(-info.param.cents)) + "Cents";
                         });

// The reported latency is what a click measures: its loudest output sample comes that long after
// it, give or take one block (where the click falls among the chain's 256-frame blocks and the
// stretch's sequences shifts it), for every shift; an unshifted chain passes the click through at
// the lookahead alone (the object never runs one). It always comes out within the tail.
TEST_P(PitchShift, AClickComesOutAfterTheReportedLatency) {
    const auto [rate, cents, latency] = GetParam();
    const std::uint32_t C = 2;
    PitchShifter holder;
    ASSERT_TRUE(holder.configure(rate, C, cents));
    const std::size_t lead = rate, total = lead + rate / 2;
    std::vector<float> frames(total * C, 0.0f);
    frames[lead * C] = frames[lead * C + 1] = 1.0f;
    processInBlocks(holder, frames, C);
    std::size_t loudest = lead;
    for (std::size_t i = lead; i < total; ++i)
        if (std::fabs(frames[i * C]) > std::fabs(frames[loudest * C])) loudest = i;
    const std::size_t measured = loudest - lead;
    RecordProperty("measuredDelayFrames", static_cast<int>(measured));
    EXPECT_GT(std::fabs(frames[loudest * C]), 0.1f);
    const std::uint32_t expected = cents == 0.0f ? pitchLookaheadFrames(rate) : latency;
    EXPECT_GE(measured, pitchLookaheadFrames(rate));
    EXPECT_NEAR(static_cast<double>(measured), static_cast<double>(expected), PitchShifterInstance::kBlockFrames);
    EXPECT_LT(measured, holder.tailFrames());
}

TEST(PitchShifterConfigure, RefusesMisuseAndLeavesTheHolderEmpty) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const struct {
        std::uint32_t rate, channels;
        float cents;
    } refused[] = {{96000, 2, -100.0f}, {22050, 2, 0.0f}, {48000, 9, 0.0f}, {48000, 0, 0.0f},
                   {48000, 2, -600.5f}, {48000, 2, 0.1f}, {48000, 2, nan},  {48000, 2, -inf}};
    for (const auto& r : refused) {
        PitchShifter holder;
        ASSERT_TRUE(holder.configure(48000, 2, -200.0f));
        EXPECT_FALSE(holder.configure(r.rate, r.channels, r.cents)) << r.rate << " " << r.channels << " " << r.cents;
        EXPECT_EQ(holder.currentInstance(), nullptr);
        EXPECT_EQ(holder.latencyFrames(), 0u);
        EXPECT_FALSE(holder.hasCents(-200.0f));
        std::vector<float> block = {0.25f, -0.5f, 0.75f, 1.0f};
        holder.process(block.data(), 2, 2);
        EXPECT_EQ(block, (std::vector<float>{0.25f, -0.5f, 0.75f, 1.0f}));
    }
    PitchShifter holder;
    EXPECT_TRUE(holder.configure(44100, 8, -600.0f));
    EXPECT_TRUE(holder.hasCents(-600.0f));
    EXPECT_FALSE(holder.hasCents(-599.0f));
    EXPECT_FALSE(holder.hasCents(nan));
    EXPECT_EQ(holder.currentInstance()->shifter.querySetting(soundtouch::QuickSeekEnabled), 1);
    EXPECT_EQ(holder.currentInstance()->shifter.querySetting(soundtouch::AntiAliasEnabled), 0);
}

TEST(PitchShifterProcess, BlockWithAnotherChannelCountPassesUnchanged) {
    PitchShifter holder;
    ASSERT_TRUE(holder.configure(48000, 2, -300.0f));
    auto block = sineFrames(440.0, 48000, 600, 3);
    const auto original = block;
    holder.process(block.data(), 600, 3);
    EXPECT_EQ(block, original);
    EXPECT_EQ(holder.currentInstance()->framesProcessed, 0u);
}

TEST(PitchShifterProcess, WithoutAdoptionStartsWithLookaheadOfSilenceAndResetStartsAgain) {
    PitchShifter holder;
    ASSERT_TRUE(holder.configure(44100, 1, 0.0f));
    auto frames = sineFrames(440.0, 44100, 6000, 1);
    holder.process(frames.data(), 6000, 1);
    for (std::size_t i = 0; i < 1764; ++i) ASSERT_EQ(frames[i], 0.0f) << i;
    EXPECT_GT(std::fabs(frames[1800]) + std::fabs(frames[1810]), 0.01f);

    holder.reset();
    EXPECT_EQ(holder.currentInstance()->framesProcessed, 0u);
    frames = sineFrames(440.0, 44100, 2000, 1);
    holder.process(frames.data(), 2000, 1);
    for (std::size_t i = 0; i < 1764; ++i) ASSERT_EQ(frames[i], 0.0f) << i;
}

TEST(PitchShifterHandOver, AdoptedFromNothingPlaysDryThenRampsToTheShiftedSound) {
    const std::uint32_t L = 1920, S = 240;
    PitchShifter holder;
    ASSERT_TRUE(holder.configure(48000, 2, -600.0f));
    holder.adoptPrevious(nullptr);
    EXPECT_TRUE(holder.isCrossfading());
    const auto dry = sineFrames(440.0, 48000, 8000, 2);
    auto frames = dry;
    processInBlocks(holder, frames, 2);
    for (std::size_t i = 0; i < 2 * L; ++i) ASSERT_EQ(frames[i], dry[i]) << i;
    EXPECT_FALSE(holder.isCrossfading());
    // Halfway through the ramp the output is the average of the dry and the shifted sound.
    PitchShifter alone;
    ASSERT_TRUE(alone.configure(48000, 2, -600.0f));
    auto shifted = dry;
    processInBlocks(alone, shifted, 2);
    const std::size_t mid = 2 * (L + S / 2);
    EXPECT_NEAR(frames[mid], 0.5f * dry[mid] + 0.5f * shifted[mid], 1e-6f);
    for (std::size_t i = 2 * (L + S); i < frames.size(); ++i) ASSERT_EQ(frames[i], shifted[i]) << i;
}

TEST(PitchShifterInstanceRing, FullRingDiscardsTheChainOutputAndEmptyRingYieldsSilenceWithoutMoving) {
    PitchShifterInstance instance;
    instance.sampleRate = 48000;
    instance.channelCount = 1;
    instance.shifter.setSampleRateHz(48000);
    instance.shifter.setChannelCount(1);
    instance.outputRing.assign(PitchShifterInstance::kRingFrames, 0.0f);
    instance.shifter.clearFrames();
    const auto in = sineFrames(440.0, 48000, 5000, 1);
    float out = 1.0f;

    // Past the lookahead with nothing written: silence, counted, and the read position stays.
    instance.framesProcessed = 1920;
    instance.pushFrame(in.data(), &out);
    EXPECT_EQ(out, 0.0f);
    EXPECT_EQ(instance.underrunFrames, 1u);
    EXPECT_EQ(instance.ringReadCount, 0u);

    // A hand-over that finds the ring full drops everything the chain holds.
    std::size_t i = 1;
    for (; instance.stagedFrames < PitchShifterInstance::kBlockFrames - 1; ++i) instance.pushFrame(in.data() + i, &out);
    instance.ringWriteCount = instance.ringReadCount + PitchShifterInstance::kRingFrames;
    instance.pushFrame(in.data() + i, &out);
    EXPECT_EQ(instance.overflowEvents, 1u);
    EXPECT_EQ(instance.shifter.availableFrames(), 0u);
    // The frame that was due is still read out.
    EXPECT_EQ(instance.ringWriteCount - instance.ringReadCount, PitchShifterInstance::kRingFrames - 1);
}

// An instance in the state configure leaves it, for the instance-level cases.
std::unique_ptr<PitchShifterInstance> freshInstance(std::uint32_t rate, std::uint32_t channels, float cents) {
    auto instance = std::make_unique<PitchShifterInstance>();
    instance->sampleRate = rate;
    instance->channelCount = channels;
    instance->shifter.setSampleRateHz(rate);
    instance->shifter.setChannelCount(channels);
    instance->shifter.setPitchSemitones(double(cents) / 100.0);
    instance->shifter.applySetting(soundtouch::AntiAliasEnabled, 0);
    instance->outputRing.assign(std::size_t(channels) * PitchShifterInstance::kRingFrames, 0.0f);
    instance->shifter.reserveFrames(PitchShifterInstance::kRingFrames);
    instance->shifter.clearFrames();
    return instance;
}

// A block moved through in runs (up to each hand-over) gives what frame-by-frame pushing gives:
// the same samples and counters, through the lookahead's end, underruns, a hand-over that finds
// the ring full and the steady state, whatever the block sizes.
TEST(PitchShifterInstanceRuns, BlocksInRunsGiveWhatFrameByFrameGives) {
    const std::vector<std::vector<std::uint32_t>> patterns = {{1}, {7, 300, 1}, {255, 256, 257}, {480}, {1000, 13}};
    for (const std::uint32_t channels : {1u, 2u, 3u}) {
        const auto signal = sineFrames(523.25, 48000, 24000, channels);
        for (const auto& sizes : patterns) {
            auto single = freshInstance(48000, channels, -300.0f);
            auto runs = freshInstance(48000, channels, -300.0f);
            // The lookahead ends after 20 frames, before the chain has given anything.
            single->framesProcessed = runs->framesProcessed = 1900;
            std::vector<float> expected = signal, actual = signal;
            std::size_t done = 0;
            bool filled = false;
            for (std::size_t k = 0; done < 24000; ++k) {
                const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(sizes[k % sizes.size()], 24000 - done));
                // Halfway on, the ring is made to look full, so that the hand-overs from there on
                // overflow while the reads go on.
                if (!filled && done >= 12000) {
                    filled = true;
                    single->ringWriteCount = single->ringReadCount + PitchShifterInstance::kRingFrames;
                    runs->ringWriteCount = runs->ringReadCount + PitchShifterInstance::kRingFrames;
                }
                for (std::size_t i = done; i < done + n; ++i)
                    single->pushFrame(expected.data() + i * channels, expected.data() + i * channels);
                runs->pushFrames(actual.data() + done * channels, n);
                done += n;
            }
            const std::string where = std::to_string(channels) + " channels, first run " + std::to_string(sizes[0]);
            ASSERT_GT(single->underrunFrames, 0u) << where;
            ASSERT_GT(single->overflowEvents, 0u) << where;
            EXPECT_EQ(runs->underrunFrames, single->underrunFrames) << where;
            EXPECT_EQ(runs->overflowEvents, single->overflowEvents) << where;
            EXPECT_EQ(runs->ringReadCount, single->ringReadCount) << where;
            EXPECT_EQ(runs->ringWriteCount, single->ringWriteCount) << where;
            EXPECT_EQ(runs->framesProcessed, single->framesProcessed) << where;
            EXPECT_EQ(runs->stagedFrames, single->stagedFrames) << where;
            ASSERT_EQ(0, std::memcmp(actual.data(), expected.data(), actual.size() * sizeof(float))) << where;
        }
    }
}

// Runs `frames` frames of a continuing sine through the holder; returns the output.
struct SineRun {
    std::uint32_t rate, channels;
    std::size_t position = 0;
    std::vector<float> out;

    void run(PitchShifter& holder, std::size_t frames, double frequency = 440.0) {
        auto all = sineFrames(frequency, rate, position + frames, channels);
        std::vector<float> block(all.begin() + std::ptrdiff_t(position * channels), all.end());
        processInBlocks(holder, block, channels);
        out.insert(out.end(), block.begin(), block.end());
        position += frames;
    }
};

TEST(PitchShifterHandOver, ConfigurationChangesCrossfadeWithoutClicks) {
    for (const std::uint32_t rate : {44100u, 48000u}) {
        SineRun sine{rate, 2, 0, {}};
        auto a = std::make_unique<PitchShifter>();
        ASSERT_TRUE(a->configure(rate, 2, -100.0f));
        a->adoptPrevious(nullptr);
        sine.run(*a, rate);

        // A sounding holder hands over its instance to the next one.
        auto b = std::make_unique<PitchShifter>();
        ASSERT_TRUE(b->configure(rate, 2, -300.0f));
        b->adoptPrevious(a.get());
        EXPECT_EQ(a->currentInstance(), nullptr);
        a.reset();
        sine.run(*b, 1000);

        // A change within the next holder's lookahead keeps fading from what is heard.
        auto c = std::make_unique<PitchShifter>();
        ASSERT_TRUE(c->configure(rate, 2, -600.0f));
        c->adoptPrevious(b.get());
        EXPECT_NE(b->currentInstance(), nullptr);
        b.reset();
        // Stopped halfway through its ramp, so that the next change blends three instances.
        sine.run(*c, pitchLookaheadFrames(rate) + rate / 400);
        EXPECT_TRUE(c->isCrossfading());

        // A change during a running crossfade blends three instances.
        auto d = std::make_unique<PitchShifter>();
        ASSERT_TRUE(d->configure(rate, 2, 0.0f));
        c->adoptPrevious(nullptr);  // ignored: c already fades from an earlier instance
        d->adoptPrevious(c.get());
        c.reset();
        sine.run(*d, 2 * std::size_t(rate));

        // The sine moves no faster than two sines of the same amplitude plus one 5 ms ramp step
        // allow; a click or a gap would jump by about the amplitude.
        const double natural = 2.0 * std::numbers::pi * 440.0 / rate * 0.5;
        const std::size_t total = sine.out.size() / 2;
        EXPECT_LT(largestStep(sine.out, 2, 0, 0, total), 2.0 * natural + 1.0 / (rate / 200)) << rate;
        // Once settled the last configuration sounds at the input pitch.
        const auto tail = channelOf(sine.out, 2, 0, total - rate, total);
        EXPECT_NEAR(centsBetween(estimateFrequency(tail, rate, 440.0), 440.0), 0.0, 1.0);
        double energy = 0.0;
        const std::size_t handOver = rate + 1000;
        for (std::size_t i = handOver; i < handOver + pitchLookaheadFrames(rate); ++i)
            energy += sine.out[2 * i] * sine.out[2 * i];
        EXPECT_GT(energy / pitchLookaheadFrames(rate), 0.1) << "the sound before the third holder must continue";
    }
}

}  // namespace
}  // namespace zemb

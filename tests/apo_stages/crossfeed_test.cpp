// The crossfeed: its design, its response against the crossover computed offline, its crossfades
// and the records it refuses.
#include "tallomir/windows/apo-runtime/stages/crossfeed.hpp"

#include "dsp/biquad_design.hpp"
#include "stage_fixtures.hpp"

#include <gtest/gtest.h>

#include <complex>
#include <memory>

namespace {

using namespace tallomir::windows;
using zemb::test::amplitudeAt;
using zemb::test::decibels;

// Builds crossfeed records with crossfeedConfigure and checks them in two ways: field by field,
// and by sound. For the latter a record goes to a CrossfeedProcessor through applySettings, whose
// second argument is the crossfade length in frames (0 switches at once), then processBlock
// changes an interleaved float block in place. The measured amplitude is compared with a gain
// computed from the same record's sections, so filter design and filter running are judged apart.
// The remaining tests cover settings that arrive during a crossfade, records that must not replace
// the current one, and the path from a whole payload to the processor.
std::complex<double> responseOf(const RuntimeDoubleSection& s, double hz, double rate) {
    const auto r = zemb::biquadComplexResponse({s.b0, s.b1, s.b2, s.a1, s.a2}, hz, rate);
    return {r.real, r.imag};
}

// The side signal's gain at `hz`, computed from the record's sections: the middle band scaled by
// (1 - amount) plus the high band (the low edge is bypassed here).
double offlineSideGain(const CrossfeedRuntime& r, double hz, double rate) {
    const auto lp = responseOf(r.sections[kCrossfeedHighLowpass], hz, rate);
    const auto hp = responseOf(r.sections[kCrossfeedHighHighpass], hz, rate);
    // Squaring a response stands for running that section twice in series. The bands are added as
    // complex numbers before the magnitude is taken, because their phases decide how they sum.
    // With amount 1 the first term vanishes and only the high band, hp * hp, is left.
    return std::abs((1.0 - r.amount) * lp * lp + hp * hp);
}

// Runs a stereo signal (left = a, right = sign * a) through a processor and gives back one channel.
std::vector<float> runStereo(CrossfeedProcessor& processor, const std::vector<float>& a, float sign) {
    // The whole interleaved block of 2 * a.size() samples comes back, so a caller picks its
    // channel when it measures: frame i has its left sample at 2 * i and its right at 2 * i + 1.
    std::vector<float> block(2 * a.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        block[2 * i] = a[i];
        // A sign of -1 gives a pure side signal, since left + right is 0 in every frame. A sign of
        // 1 gives a pure mid signal, since left - right is 0.
        block[2 * i + 1] = sign * a[i];
    }
    processor.processBlock(block.data(), static_cast<std::uint32_t>(a.size()), 2);
    return block;
}

TEST(CrossfeedDesign, EdgeCasesOfTheRecord) {
    struct Case {
        float amount, lowHz, highHz;
        std::uint32_t rate;
        std::uint32_t active, ready, lowBypass, highBypass;
    };
    // An edge is bypassed at the end of its range: 20 Hz for the low one, 20000 Hz for the high
    // one, although 0.495 * 48000 = 23760 lies above that. At 40000 Hz the limit is 19800, so
    // 19900 is bypassed too. At 8000 Hz it is 3960, which a low edge of 4000 exceeds: such a
    // record is active but not ready.
    const Case cases[] = {
        {1.0f, 20.0f, 500.0f, 48000, 1, 1, 1, 0},      // the bass made mono
        {1.0f, 100.0f, 20000.0f, 48000, 1, 1, 0, 1},   // narrowing up to half the rate
        {1.0f, 100.0f, 19900.0f, 40000, 1, 1, 0, 1},   // at or above 0.495 of the rate
        {0.0f, 100.0f, 500.0f, 48000, 1, 1, 1, 1},     // amount 0
        {1.0f, 19.9f, 500.0f, 48000, 0, 0, 0, 0},      // invalid: defaults
        {1.1f, 20.0f, 500.0f, 48000, 0, 0, 0, 0},
        {1.0f, 20.0f, 500.0f, 7999, 0, 0, 0, 0},
        {1.0f, 600.0f, 500.0f, 48000, 0, 0, 0, 0},
        {1.0f, 4000.0f, 5000.0f, 8000, 1, 0, 0, 1},    // 4000 is not below 3960
    };
    for (const Case& c : cases) {
        const CrossfeedRuntime r = crossfeedConfigure(c.amount, c.lowHz, c.highHz, c.rate);
        const std::string name = std::to_string(c.amount) + " " + std::to_string(c.lowHz) + ".." +
                                 std::to_string(c.highHz) + " @" + std::to_string(c.rate);
        EXPECT_EQ(r.active, c.active) << name;
        EXPECT_EQ(r.ready, c.ready) << name;
        EXPECT_EQ(r.lowBypass, c.lowBypass) << name;
        EXPECT_EQ(r.highBypass, c.highBypass) << name;
        // With amount 0 both edges are bypassed, so no filter is left to ring on after the input
        // ends.
        if (c.amount == 0.0f && c.active) {
            EXPECT_EQ(r.tailSamples, 0u);
        }
    }
    const CrossfeedRuntime bass = crossfeedConfigure(1.0f, 20.0f, 500.0f, 48000);
    // A bypassed section keeps the pass-through value 1.0 in b0, which is how a designed section
    // is told from an untouched one here.
    EXPECT_EQ(bass.sections[kCrossfeedLowLowpass].b0, 1.0);  // only the high pair is designed
    EXPECT_NE(bass.sections[kCrossfeedHighLowpass].b0, 1.0);
    EXPECT_GT(bass.tailSamples, 0u);
    EXPECT_TRUE(isUsableCrossfeedRuntime(bass));
    EXPECT_FALSE(isUsableCrossfeedRuntime(crossfeedConfigure(1.0f, 19.9f, 500.0f, 48000)));
}

TEST(CrossfeedResponse, SideFollowsTheOfflineCrossoverAndMidPassesAtFullLevel) {
    for (float amount : {1.0f, 0.5f}) {
        const CrossfeedRuntime record = crossfeedConfigure(amount, 20.0f, 500.0f, 48000);
        for (double hz : {100.0, 500.0, 2000.0, 8000.0}) {
            // One second of sine at amplitude 0.5. Dividing the measured amplitude by 0.5 further
            // down turns it into a gain.
            const auto input = zemb::test::sine(48000, hz, 48000, 0.5);
            // Side and mid each get a fresh processor for every frequency, so no filter memory
            // from an earlier signal reaches the measurement.
            auto side = std::make_unique<CrossfeedProcessor>();
            side->applySettings(record, 0);
            const auto sideOut = runStereo(*side, input, -1.0f);
            auto mid = std::make_unique<CrossfeedProcessor>();
            mid->applySettings(record, 0);
            const auto midOut = runStereo(*mid, input, 1.0f);
            // The second half of the second: the filters have settled.
            const double sideGain = amplitudeAt(sideOut, 24000, 24000, hz, 48000, 2, 0) / 0.5;
            // The mid signal is read from the right channel and the side signal from the left, so
            // both output channels are looked at.
            const double midGain = amplitudeAt(midOut, 24000, 24000, hz, 48000, 2, 1) / 0.5;
            const double expected = offlineSideGain(record, hz, 48000);
            // The floor of 1e-6 keeps the logarithm finite should a gain come out as exactly 0.
            EXPECT_NEAR(decibels(std::max(sideGain, 1e-6)), decibels(std::max(expected, 1e-6)), 0.05)
                << amount << " at " << hz << " Hz";
            EXPECT_NEAR(decibels(midGain), 0.0, 0.01) << amount << " at " << hz << " Hz";
        }
    }
    // Amount 1: the side below the edge is gone, above it passes.
    const CrossfeedRuntime bass = crossfeedConfigure(1.0f, 20.0f, 500.0f, 48000);
    // Two second-order high-passes in series fall with about the fourth power of the frequency:
    // (100 / 500)^4 = 1 / 625, roughly -56 dB, so the -50 dB limit leaves some room.
    EXPECT_LT(decibels(offlineSideGain(bass, 100.0, 48000)), -50.0);
    EXPECT_NEAR(decibels(offlineSideGain(bass, 8000.0, 48000)), 0.0, 0.01);
}

TEST(CrossfeedResponse, AmountZeroAndOtherChannelCountsPassBitForBit) {
    auto processor = std::make_unique<CrossfeedProcessor>();
    processor->applySettings(crossfeedConfigure(0.0f, 100.0f, 500.0f, 48000), 0);
    auto block = zemb::test::noise(2 * 480, 0.3, 3);
    auto before = block;
    processor->processBlock(block.data(), 480, 2);
    EXPECT_EQ(block, before);

    // This setting would alter a stereo side signal, so unchanged blocks below are owed to the
    // channel count and not to a neutral record.
    processor->applySettings(crossfeedConfigure(1.0f, 20.0f, 500.0f, 48000), 0);
    for (std::uint32_t channels : {1u, 6u}) {
        block = zemb::test::noise(channels * 96, 0.3, channels);
        before = block;
        processor->processBlock(block.data(), 96, channels);
        EXPECT_EQ(block, before) << channels;
    }
}

TEST(CrossfeedProcessor, ChangesCrossfadeWaitAndDropDuplicates) {
    auto processor = std::make_unique<CrossfeedProcessor>();
    const auto half = crossfeedConfigure(0.5f, 20.0f, 500.0f, 48000);
    const auto full = crossfeedConfigure(1.0f, 20.0f, 500.0f, 48000);
    const auto wider = crossfeedConfigure(1.0f, 20.0f, 800.0f, 48000);
    processor->applySettings(half, 0);
    EXPECT_FALSE(processor->crossfading());
    auto block = zemb::test::noise(2 * 100, 0.3, 4);
    processor->processBlock(block.data(), 100, 2);

    // current() names the new setting as soon as its crossfade begins, not when it ends.
    processor->applySettings(full, 100);
    EXPECT_TRUE(processor->crossfading());
    EXPECT_EQ(processor->current().amount, 1.0f);
    processor->applySettings(wider, 50);  // arrives during the crossfade: waits
    EXPECT_TRUE(processor->waiting());
    processor->applySettings(full, 10);  // the current one again: the waiting one is dropped
    EXPECT_FALSE(processor->waiting());
    processor->applySettings(wider, 50);
    // The 100 frames use up the first crossfade exactly. The waiting setting then starts with the
    // 50 frames it was queued with, which the later block of 50 completes.
    processor->processBlock(block.data(), 100, 2);  // the first crossfade ends, the waiting one starts
    EXPECT_FALSE(processor->waiting());
    EXPECT_TRUE(processor->crossfading());
    EXPECT_EQ(processor->current().highHz, 800.0f);
    // During a crossfade the reported tail must be longer than the new setting's own. Once the
    // crossfade is over the two must be equal.
    EXPECT_GT(processor->tailFrames(), wider.tailSamples);
    processor->processBlock(block.data(), 50, 2);
    EXPECT_FALSE(processor->crossfading());
    EXPECT_EQ(processor->tailFrames(), wider.tailSamples);
}

TEST(CrossfeedProcessor, ACrossfadeMovesSmoothlyFromTheOldSettingToTheNew) {
    // A side signal at 100 Hz: amount 0.5 keeps half of it, amount 1 none.
    auto processor = std::make_unique<CrossfeedProcessor>();
    processor->applySettings(crossfeedConfigure(0.5f, 20.0f, 500.0f, 48000), 0);
    const auto input = zemb::test::sine(96000, 100.0, 48000, 0.5);
    // One continuous sine is cut in two, so its phase runs on across the cut and a jump at the
    // join could only come from the processor.
    const std::vector<float> first(input.begin(), input.begin() + 48000);
    const std::vector<float> second(input.begin() + 48000, input.end());
    const auto settled = runStereo(*processor, first, -1.0f);
    // The crossfade lasts 4800 frames, a tenth of a second, and is long over when the measurement
    // starts at frame 24000.
    processor->applySettings(crossfeedConfigure(1.0f, 20.0f, 500.0f, 48000), 4800);
    const auto faded = runStereo(*processor, second, -1.0f);
    const double before = amplitudeAt(settled, 24000, 24000, 100.0, 48000, 2, 0);
    const double after = amplitudeAt(faded, 24000, 24000, 100.0, 48000, 2, 0);
    EXPECT_NEAR(before / 0.5, 0.5, 0.01);
    EXPECT_LT(after / 0.5, 0.01);
    // No step at the start of the crossfade.
    EXPECT_LT(std::fabs(faded[0] - settled[2 * 47999]), 0.01f);
}

TEST(CrossfeedProcessor, UnusableRecordsAreIgnored) {
    auto processor = std::make_unique<CrossfeedProcessor>();
    const auto good = crossfeedConfigure(1.0f, 20.0f, 500.0f, 48000);
    processor->applySettings(good, 0);
    auto unstable = crossfeedConfigure(0.5f, 20.0f, 500.0f, 48000);
    // The product of a section's two poles equals a2, so 1.5 puts at least one pole outside the
    // unit circle and the output would grow without end.
    unstable.sections[kCrossfeedHighLowpass].a2 = 1.5;
    auto badBypass = crossfeedConfigure(0.5f, 20.0f, 500.0f, 48000);
    badBypass.lowBypass = 2;
    auto nanCoefficient = crossfeedConfigure(0.5f, 20.0f, 500.0f, 48000);
    nanCoefficient.sections[kCrossfeedHighHighpass].b1 = std::numeric_limits<double>::quiet_NaN();
    // The three altered records carry amount 0.5 while the good one carries 1.0, so taking over
    // any of these three would show in current().
    for (const auto& r : {unstable, badBypass, nanCoefficient, crossfeedConfigure(1.0f, 19.9f, 500.0f, 48000)}) {
        processor->applySettings(r, 0);
        EXPECT_EQ(processor->current().amount, 1.0f);
    }
}

TEST(CrossfeedFromPayload, RebuiltForTheStateRateAndSilencedWhenOffOrNotStereo) {
    auto payload = zemb::test::enabledPayload(44100);
    payload.crossfeed = crossfeedConfigure(0.8f, 20.0f, 700.0f, 44100);
    const CrossfeedRuntime used = crossfeedRuntimeForState(payload, 48000, 2);
    EXPECT_EQ(used.sampleRate, 48000u);
    EXPECT_EQ(used.amount, 0.8f);
    EXPECT_EQ(std::memcmp(&used, &payload.crossfeed, sizeof(used)) == 0, false);
    // The rebuilt record must match, byte for byte, one configured directly for 48000 Hz: no
    // coefficient or other field may be left over from 44100 Hz.
    EXPECT_EQ(0, std::memcmp(&used, &static_cast<const CrossfeedRuntime&>(crossfeedConfigure(0.8f, 20.0f, 700.0f, 48000)), sizeof(used)));

    payload.enabled = 0;
    EXPECT_EQ(crossfeedRuntimeForState(payload, 48000, 2).amount, 0.0f);
    // The payload is switched on again so that the six channels alone account for the amount of 0
    // that follows.
    payload.enabled = 1;
    EXPECT_EQ(crossfeedRuntimeForState(payload, 48000, 6).amount, 0.0f);

    payload.crossfeed = CrossfeedRuntime{};  // inactive: a neutral record for the state's rate
    const CrossfeedRuntime neutral = crossfeedRuntimeForState(payload, 48000, 2);
    EXPECT_EQ(neutral.active, 1u);
    EXPECT_EQ(neutral.ready, 1u);
    EXPECT_EQ(neutral.amount, 0.0f);
    // For flags of 0 or 1, a sum of 2 means that both edges are bypassed.
    EXPECT_EQ(neutral.lowBypass + neutral.highBypass, 2u);

    auto processor = std::make_unique<CrossfeedProcessor>();
    payload.crossfeed = crossfeedConfigure(0.8f, 20.0f, 700.0f, 48000);
    applyCrossfeedFromPayload(*processor, payload, 48000, 2, 0);
    EXPECT_EQ(processor->current().amount, 0.8f);
}

}  // namespace

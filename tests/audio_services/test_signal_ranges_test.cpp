#include "audio_services/test_signal_ranges.hpp"
#include "audio_services/test_signal_renderer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zemb {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(TestSignalRanges, NormalisingOneRange) {
    struct Case { TestSignalRange in; float lower, upper; TestSignalRange out; };
    const Case cases[] = {
        {{100, 200}, 20, 20000, {100, 200}},       {{200, 100}, 20, 20000, {100, 200}},
        {{5, 50000}, 20, 20000, {20, 20000}},      {{kNaN, -3}, 20, 20000, {20, 20000}},
        {{500, 500.5f}, 20, 20000, {500, 501}},    {{20000, 20000}, 20, 20000, {20000, 20000}},
        {{100, 200}, kNaN, -1, {100, 200}},        {{100, 200}, 20000, 20, {100, 200}},
    };
    for (const auto& c : cases) {
        const auto out = normalizeTestSignalRange(c.in, c.lower, c.upper);
        EXPECT_FLOAT_EQ(out.lowHz, c.out.lowHz) << c.in.lowHz << " " << c.in.highHz;
        EXPECT_FLOAT_EQ(out.highHz, c.out.highHz) << c.in.lowHz << " " << c.in.highHz;
    }
}

TEST(TestSignalRanges, ListsMergeSortAndDrop) {
    const auto merged = normalizeTestSignalRanges({{300, 400}, {100, 200}, {200.005f, 250}, {20000, 20000}, {150, 180}},
                                                  20, 20000);
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_EQ(merged[0], (TestSignalRange{100, 250}));
    EXPECT_EQ(merged[1], (TestSignalRange{300, 400}));
    EXPECT_EQ(addTestSignalRange(merged, {240, 310}, 20, 20000), (std::vector<TestSignalRange>{{100, 400}}));
    EXPECT_EQ(singleTestSignalRange({50, 60}, 20, 20000), (std::vector<TestSignalRange>{{50, 60}}));
    EXPECT_TRUE(mergeFocusIntoRanges({}, {50, 60}, true, 20, 20000).empty());
    EXPECT_EQ(mergeFocusIntoRanges(merged, {1000, 2000}, false, 20, 20000), (std::vector<TestSignalRange>{{1000, 2000}}));
    EXPECT_EQ(mergeFocusIntoRanges(merged, {1000, 2000}, true, 20, 20000).size(), 3u);
    EXPECT_EQ(removeTestSignalRangesContaining(merged, 100), (std::vector<TestSignalRange>{{300, 400}}));
    EXPECT_FALSE(testSignalRangeContains({100, 200}, kNaN));
    EXPECT_TRUE(testSignalRangeContains({100, 200}, 200));
}

TEST(TestSignalRanges, FocusBandAndSlopes) {
    const auto third = testSignalFocusBand(1000, 1.0f / 3.0f, 20, 20000);
    EXPECT_NEAR(third.lowHz, 890.9f, 0.1f);
    EXPECT_NEAR(third.highHz, 1122.5f, 0.1f);
    EXPECT_EQ(testSignalFocusBand(1000, kNaN, 20, 20000), third);
    const auto wide = testSignalFocusBand(1000, 5.0f, 20, 20000);
    EXPECT_NEAR(wide.lowHz, 500.0f, 0.01f);
    EXPECT_NEAR(wide.highHz, 2000.0f, 0.01f);
    for (int slope : {12, 24, 48, 96}) EXPECT_EQ(canonicalNoiseSlope(slope), slope);
    for (int slope : {0, 30, -12, 1000}) EXPECT_EQ(canonicalNoiseSlope(slope), 48);
}

TEST(TestSignalBandPass, ButterworthSectionsAndEdges) {
    struct Case { int slope; int sections; };
    for (const Case& c : {Case{12, 1}, Case{24, 2}, Case{48, 4}, Case{96, 8}, Case{30, 4}}) {
        TestSignalBandPass filter;
        designTestSignalBandPass(filter, {1000, 4000}, c.slope);
        EXPECT_EQ(filter.sections, c.sections) << c.slope;
        EXPECT_TRUE(filter.highPassOn && filter.lowPassOn);
        // Butterworth: -3 dB at both edges, flat in the middle.
        EXPECT_NEAR(20 * std::log10(testSignalBandPassMagnitude(filter, 1000)), -3.0, 0.15) << c.slope;
        EXPECT_NEAR(20 * std::log10(testSignalBandPassMagnitude(filter, 4000)), -3.0, 0.15) << c.slope;
        const double order = canonicalNoiseSlope(c.slope) / 6.0;
        const double butterworth = 1.0 / (1.0 + std::pow(0.5, 2.0 * order));  // each edge one octave away
        EXPECT_NEAR(testSignalBandPassMagnitude(filter, 2000), butterworth, 0.01) << c.slope;
        const double octaveBelow = 20 * std::log10(testSignalBandPassMagnitude(filter, 250));
        EXPECT_LT(octaveBelow, -2.0 * canonicalNoiseSlope(c.slope) + 1.0) << c.slope;
    }
    TestSignalBandPass full;
    designTestSignalBandPass(full, {20, 20000}, 48);
    EXPECT_TRUE(full.highPassOn);
    EXPECT_TRUE(full.lowPassOn);
}

// The renderer alone: silence and its acknowledgement, ranges beyond sixteen, pulses.
TEST(TestSignalRenderer, GainZeroIsSilentAndAcknowledgedAtOnce) {
    TestSignalWords words;
    TestSignalRenderer renderer(words);
    words.rangesEnabled.store(1);
    words.gain.store(0.0f);
    words.generation.store(5);
    std::vector<float> out(1024, 1.0f);
    renderer.render(out.data(), 512);
    for (float v : out) EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(renderer.acknowledgedGeneration(), 5u);
}

TEST(TestSignalRenderer, SilenceIsAcknowledgedOnlyAfterTheFade) {
    TestSignalWords words;
    TestSignalRenderer renderer(words);
    words.rangesEnabled.store(1);
    words.mode.store(2);
    words.gain.store(0.5f);
    words.generation.store(1);
    std::vector<float> out(2 * 4800);
    renderer.render(out.data(), 4800);
    EXPECT_NE(renderer.acknowledgedGeneration(), 1u);
    words.rangesEnabled.store(0);
    words.generation.store(2);
    renderer.render(out.data(), 400);  // fading (12 ms = 576 frames)
    EXPECT_NE(renderer.acknowledgedGeneration(), 2u);
    float tail = 0.0f;
    for (int f = 300; f < 400; ++f) tail = std::max(tail, std::fabs(out[2 * f]));
    EXPECT_GT(tail, 0.0f);
    renderer.render(out.data(), 400);  // faded out: the slots end
    renderer.render(out.data(), 16);
    EXPECT_EQ(renderer.acknowledgedGeneration(), 2u);
    for (int f = 0; f < 16; ++f) EXPECT_EQ(out[2 * f], 0.0f);
}

TEST(TestSignalRenderer, PulsesGateTheOutput) {
    TestSignalWords words;
    TestSignalRenderer renderer(words);
    words.rangesEnabled.store(1);
    words.mode.store(2);
    words.gain.store(1.0f);
    words.pulseOnMs.store(10.0f);
    words.pulseOffMs.store(10.0f);
    words.generation.store(1);
    std::vector<float> out(2 * 1920);
    renderer.render(out.data(), 1920);
    // Frames 480..959 and 1440..1919 are the off parts.
    for (int f = 480; f < 960; ++f) ASSERT_EQ(out[2 * f], 0.0f) << f;
    float on = 0.0f;
    for (int f = 1000; f < 1300; ++f) on = std::max(on, std::fabs(out[2 * f]));
    EXPECT_GT(on, 0.1f);
}

}  // namespace
}  // namespace zemb

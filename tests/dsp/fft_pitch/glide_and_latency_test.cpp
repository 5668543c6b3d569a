// The 5 ms pitch glide, the dry ramp around 0 cents, and the reported latency against the
// delay measured on the output.

#include <gtest/gtest.h>

#include <cmath>

#include "pitch_signal_support.hpp"
#include "fft_pitch_support.hpp"

namespace zemb {
namespace {

// Per-sample trace of the glide and the dry ramp after one request.
struct RampTrace {
    std::uint32_t glideSamples = 0;  // samples until the cents reach the target
    float dryStart = 0.0f, dryEnd = 0.0f;
    std::uint32_t dryFirstChange = 0;  // sample index of the ramp's first step (0 = first sample)
    std::uint32_t dryLastChange = 0;   // sample index at which the dry share reached its end value
    float centsAtEnd = 0.0f;
};

RampTrace traceRequest(SpectralPitchShifter& shifter, float cents, std::uint32_t channels) {
    RampTrace t;
    t.dryStart = shifter.dryShare();
    EXPECT_TRUE(shifter.requestCents(cents));
    std::vector<float> frame(channels, 0.1f);
    bool changed = false;
    float previous = t.dryStart;
    for (std::uint32_t i = 0; i < 2000; ++i) {
        shifter.process(frame.data(), 1, channels);
        if (t.glideSamples == 0 && shifter.cents() == cents) t.glideSamples = i + 1;
        if (shifter.dryShare() != previous) {
            if (!changed) t.dryFirstChange = i;
            changed = true;
            t.dryLastChange = i;
            previous = shifter.dryShare();
        }
    }
    t.dryEnd = shifter.dryShare();
    t.centsAtEnd = shifter.cents();
    return t;
}

TEST(SpectralPitchGlide, GlideAndDryRampFollowTheirFigures) {
    struct Row {
        const char* name;
        std::uint32_t rate;
        float from, to;
        std::uint32_t glide;  // samples
        float dryStart, dryEnd;
        std::uint32_t dryFirst, dryLast;  // sample indices of the ramp's first and last step
    };
    const Row rows[] = {
        // Returning to 0 cents: the ramp to dry starts on the glide's last sample.
        {"48k -300 to 0", 48000, -300.0f, 0.0f, 240, 0.0f, 1.0f, 239, 478},
        {"44.1k -300 to 0", 44100, -300.0f, 0.0f, 221, 0.0f, 1.0f, 220, 440},
        {"48k -600 to -100", 48000, -600.0f, -100.0f, 240, 0.0f, 0.0f, 0, 0},
    };
    for (const Row& r : rows) {
        auto shifter = spectraltest::makeShifter(r.rate, 2, r.from);
        ASSERT_NE(shifter, nullptr);
        const RampTrace t = traceRequest(*shifter, r.to, 2);
        EXPECT_EQ(r.glide, t.glideSamples) << r.name;
        EXPECT_EQ(r.to, t.centsAtEnd) << r.name;
        EXPECT_FLOAT_EQ(std::exp2(r.to / 1200.0f), shifter->ratio()) << r.name;
        EXPECT_EQ(r.dryStart, t.dryStart) << r.name;
        EXPECT_EQ(r.dryEnd, t.dryEnd) << r.name;
        EXPECT_EQ(r.dryFirst, t.dryFirstChange) << r.name;
        EXPECT_EQ(r.dryLast, t.dryLastChange) << r.name;
    }
}

// Leaving 0 cents: the dry ramp to the shifted output runs together with the glide.
TEST(SpectralPitchGlide, ReturningFromZeroRampsDryOutDuringTheGlide) {
    auto shifter = spectraltest::makeShifter(48000, 1, -300.0f);
    ASSERT_NE(shifter, nullptr);
    traceRequest(*shifter, 0.0f, 1);
    ASSERT_EQ(1.0f, shifter->dryShare());
    const RampTrace t = traceRequest(*shifter, -300.0f, 1);
    EXPECT_EQ(240u, t.glideSamples);
    EXPECT_EQ(1.0f, t.dryStart);
    EXPECT_EQ(0.0f, t.dryEnd);
    EXPECT_EQ(0u, t.dryFirstChange);
    EXPECT_EQ(239u, t.dryLastChange);
    // The latency stays as published while the shifter is engaged.
    EXPECT_EQ(1152u, shifter->latencySamples());
}

TEST(SpectralPitchGlide, ARequestDuringAGlideRestartsItFromTheCurrentCents) {
    auto shifter = spectraltest::makeShifter(48000, 1, -600.0f);
    ASSERT_NE(shifter, nullptr);
    std::vector<float> frames(120, 0.0f);
    ASSERT_TRUE(shifter->requestCents(0.0f));
    shifter->process(frames.data(), 120, 1);
    EXPECT_NEAR(-300.0f, shifter->cents(), 0.01f);
    ASSERT_TRUE(shifter->requestCents(-100.0f));
    shifter->process(frames.data(), 0, 1);
    EXPECT_EQ(240u, shifter->glideSamplesLeft());
    for (int i = 0; i < 3; ++i) shifter->process(frames.data(), 120, 1);
    EXPECT_EQ(-100.0f, shifter->cents());
    EXPECT_EQ(0.0f, shifter->dryShare());
}

// With the request back at 0 the output is the dry input delayed by exactly the reported
// latency; an impulse shows it sample-exact.
TEST(SpectralPitchLatency, ReportedLatencyEqualsTheMeasuredDelay) {
    for (const std::uint32_t rate : {44100u, 48000u}) {
        for (const std::uint32_t quality : {0u, 1u}) {
            auto shifter = spectraltest::makeShifter(rate, 2, -300.0f, quality);
            ASSERT_NE(shifter, nullptr);
            ASSERT_TRUE(shifter->requestCents(0.0f));
            const std::uint32_t latency = shifter->latencySamples();
            EXPECT_EQ(latency, shifter->reportedLatency());
            EXPECT_EQ(latency, shifter->processingDelay());
            const std::size_t frames = 3 * rate / 2, impulse = rate;
            std::vector<float> in(frames * 2, 0.0f);
            in[impulse * 2] = 0.5f;
            in[impulse * 2 + 1] = -0.25f;
            const auto out = spectraltest::processInBlocks(*shifter, in, 2);
            std::size_t peak = 0;
            for (std::size_t i = 0; i < frames; ++i)
                if (std::fabs(out[i * 2]) > std::fabs(out[peak * 2])) peak = i;
            EXPECT_EQ(impulse + latency, peak) << rate << " Hz quality " << quality;
            EXPECT_EQ(0.5f, out[peak * 2]);
            EXPECT_EQ(-0.25f, out[peak * 2 + 1]);
        }
    }
}

// The shifted path has the same delay: a tone that starts at a known sample starts in the
// output one latency later (its envelope crosses half its level within one hop of it).
TEST(SpectralPitchLatency, ShiftedToneStartsOneLatencyLater) {
    const std::uint32_t rate = 48000;
    auto shifter = spectraltest::makeShifter(rate, 1, -300.0f);
    ASSERT_NE(shifter, nullptr);
    const std::size_t frames = rate, start = rate / 2;
    const auto in = pitchtest::sineFrames(440.0, rate, frames, 1, 0.5, start);
    const auto out = spectraltest::processInBlocks(*shifter, in, 1);
    const double before = spectraltest::peakOf(out, 1, 0, 0, start + shifter->latencySamples() - shifter->hop());
    EXPECT_LT(before, 0.05) << "energy well before the delayed onset";
    const double after = spectraltest::peakOf(out, 1, 0, start + shifter->latencySamples() + shifter->hop(),
                                              start + shifter->latencySamples() + 4 * shifter->hop());
    EXPECT_GT(after, 0.1);
}

}  // namespace
}  // namespace zemb

// Sideband tones (mode 0 of the bass-modulation effect): the bank's rules, the generator's ramps
// and oscillators, and what the processor plays and crossfades.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "dsp/vibrolan/sideband_tones.hpp"
#include "dsp/vibrolan/vibrolan_processor.hpp"
#include "vibrolan_support.hpp"

namespace zemb {
namespace {

using namespace vibrolantest;

TEST(SidebandTonePreparation, RefusesEachFaultWithItsStatus) {
    struct Case {
        const char* name;
        void (*change)(SidebandToneRequest&);
        SidebandPreparationStatus status;
    };
    const Case cases[] = {
        {"defaults", [](SidebandToneRequest&) {}, 0},
        {"carrier 20000 Hz at 44100 Hz",
         [](SidebandToneRequest& r) {
             r.sampleRate = 44100.0;
             r.carrierHz = 20000.0;
         },
         0},
        {"carrier 22030 Hz at 44100 Hz",
         [](SidebandToneRequest& r) {
             r.sampleRate = 44100.0;
             r.carrierHz = 22030.0;
         },
         3},
        {"rate 0", [](SidebandToneRequest& r) { r.sampleRate = 0.0; }, 1},
        {"carrier 19999.9 Hz", [](SidebandToneRequest& r) { r.carrierHz = 19999.9; }, 2},
        {"low range 100 Hz",
         [](SidebandToneRequest& r) {
             r.lowCarrierRange = true;
             r.carrierHz = 100.0;
         },
         0},
        {"low range 49 Hz",
         [](SidebandToneRequest& r) {
             r.lowCarrierRange = true;
             r.carrierHz = 49.0;
         },
         2},
        {"carrier too large for 1 Hz steps",
         [](SidebandToneRequest& r) {
             r.carrierHz = 1e17;
             r.sampleRate = 1e18;
         },
         2},
        {"forced active without reference",
         [](SidebandToneRequest& r) {
             r.forceActive = true;
             r.referenceAmplitude = 0.0;
         },
         4},
        {"negative sideband", [](SidebandToneRequest& r) { r.sidebands[3].amplitude = -0.01; }, 4},
        {"budget above 1", [](SidebandToneRequest& r) { r.peakBudget = 1.5; }, 4},
        {"NaN phase", [](SidebandToneRequest& r) { r.sidebands[0].phase = std::nan(""); }, 5},
        {"negative ramp", [](SidebandToneRequest& r) { r.rampSeconds = -1.0; }, 6},
        {"two tones over a budget of 0.015",
         [](SidebandToneRequest& r) {
             r.sidebands[7].amplitude = 0.01;
             r.peakBudget = 0.015;
         },
         7},
    };
    for (const auto& c : cases) {
        SidebandToneRequest request;
        c.change(request);
        SidebandToneBank bank;
        bank.carrierHz = -1.0;
        EXPECT_EQ(prepareSidebandTones(request, bank), c.status) << c.name;
        EXPECT_EQ(bank.carrierHz == -1.0, c.status != 0) << c.name;
    }
    EXPECT_EQ(sidebandPreparationStatusText(7),
              "Sum of reference and sideband amplitudes exceeds the requested peak budget");
    EXPECT_EQ(sidebandPreparationStatusText(8), "Unknown preparation error");
    EXPECT_EQ(sidebandPreparationStatusText(1000), "Unknown preparation error");
}

TEST(SidebandToneGenerator, InactiveBankWritesZerosAndZeroRampJumpsToFullGain) {
    SidebandToneRequest request;
    request.startEnabled = true;
    SidebandToneBank silentBank;
    ASSERT_EQ(prepareSidebandTones(request, silentBank), 0u);
    EXPECT_FALSE(silentBank.active);
    EXPECT_EQ(silentBank.amplitudeSum, 0.0);
    SidebandToneGenerator silent;
    ASSERT_TRUE(silent.load(silentBank));
    std::vector<float> out(64, 1.0f);
    silent.render(out.data(), 64);
    for (float v : out) EXPECT_EQ(v, 0.0f);
    EXPECT_FALSE(silent.isActive());

    request.rampSeconds = 0.0;
    request.forceActive = true;
    SidebandToneBank bank;
    ASSERT_EQ(prepareSidebandTones(request, bank), 0u);
    EXPECT_EQ(bank.rampFrames, 0u);
    SidebandToneGenerator at;
    ASSERT_TRUE(at.load(bank));
    EXPECT_EQ(at.gain(), 1.0);
    at.render(out.data(), 1);
    EXPECT_FLOAT_EQ(out[0], 0.01f);
    EXPECT_FALSE(SidebandToneGenerator{}.load(SidebandToneBank{}));
}

TEST(SidebandToneGenerator, KeepsItsLevelOverMinutes) {
    SidebandToneRequest request;
    request.startEnabled = true;
    request.forceActive = true;
    request.referenceAmplitude = 0.05;
    SidebandToneBank bank;
    ASSERT_EQ(prepareSidebandTones(request, bank), 0u);
    SidebandToneGenerator gen;
    ASSERT_TRUE(gen.load(bank));
    std::vector<float> block(48000);
    for (int second = 0; second < 180; ++second) gen.render(block.data(), 48000);
    // 21 kHz at 48 kHz repeats every 16 samples: the last cycles still reach the full amplitude.
    float peak = 0.0f;
    for (std::size_t i = block.size() - 160; i < block.size(); ++i) peak = std::max(peak, std::fabs(block[i]));
    EXPECT_NEAR(peak, 0.05f, 1e-6);
}

// Expected mode-0 output on silence: the carrier and the sideband, equal amplitude, fading in.
double twoTones(double n, double differenceHz, double gain) {
    return gain * 0.01 *
           (std::cos(kTwoPi * 21000.0 * n / kRate) + std::cos(kTwoPi * (21000.0 + differenceHz) * n / kRate));
}

TEST(VibrolanTones, SilenceBecomesTwoBeatingTonesThatFadeInOver240Frames) {
    auto vib = std::make_unique<VibrolanProcessor>();
    const auto record = prepared(toneSettings(8, false));
    vib->applySettings(record, true);
    EXPECT_EQ(vib->settingsHash(), vibrolanSettingsHash(record, true));
    std::vector<float> frames(2 * 4800, 0.0f);
    vib->render(frames.data(), 4800, 2);
    for (std::size_t n = 0; n < 4800; ++n) {
        const double expected = twoTones(double(n), 8.0, std::min(1.0, double(n) / 240.0));
        ASSERT_NEAR(frames[2 * n], expected, 2e-7) << n;
        ASSERT_EQ(frames[2 * n + 1], frames[2 * n]) << n;  // one tone for every channel
    }
    EXPECT_GT(vib->effectOutputPeak(), 0.019f);  // the two tones in phase
    EXPECT_LE(vib->effectOutputPeak(), 0.02f);
    EXPECT_TRUE(vib->isActive());
}

TEST(VibrolanTones, ANewDifferenceCrossfadesOver240FramesAndTheSameRecordChangesNothing) {
    auto vib = std::make_unique<VibrolanProcessor>();
    auto twin = std::make_unique<VibrolanProcessor>();
    const auto first = prepared(toneSettings(8, false));
    vib->applySettings(first, true);
    twin->applySettings(first, true);
    std::vector<float> a(1000, 0.0f), b(1000, 0.0f);
    vib->render(a.data(), 1000, 1);
    twin->render(b.data(), 1000, 1);
    twin->applySettings(first, true);  // again: nothing changes
    std::vector<float> a2(2000, 0.0f), b2(2000, 0.0f);
    vib->render(a2.data(), 2000, 1);
    twin->render(b2.data(), 2000, 1);
    EXPECT_EQ(a2, b2);

    vib->applySettings(prepared(toneSettings(12, false)), true);
    std::vector<float> out(2000, 0.0f);
    vib->render(out.data(), 2000, 1);
    // After 240 frames only the new pair sounds, started from phase 0 when it was applied.
    for (std::size_t m = 240; m < 2000; ++m) ASSERT_NEAR(out[m], twoTones(double(m), 12.0, 1.0), 2e-7) << m;
    // During the crossfade the old pair is still heard.
    EXPECT_GT(std::fabs(out[100] - twoTones(100.0, 12.0, 1.0)), 1e-4);
}

TEST(VibrolanTones, FollowingTonesStaySilentOnSilenceAndSwellWithTheBass) {
    auto vib = std::make_unique<VibrolanProcessor>();
    vib->applySettings(prepared(toneSettings(8, true)), true);
    std::vector<float> silence(2 * 9600, 0.0f);
    vib->render(silence.data(), 9600, 2);
    for (float v : silence) ASSERT_EQ(v, 0.0f);
    EXPECT_FALSE(vib->isActive());

    auto bass = partials({{8.0, 0.5}}, 48000, 2);
    const auto dry = bass;
    vib->render(bass.data(), 48000, 2);
    double peak = 0.0;
    for (std::size_t i = 2 * 24000; i < bass.size(); ++i) peak = std::max(peak, std::fabs(double(bass[i]) - dry[i]));
    // The carrier (0.01) times a modulation that swings between 0 and 2 with the 8 Hz band.
    EXPECT_GT(peak, 0.012);
    EXPECT_LE(peak, 0.0201);
    EXPECT_GT(vib->bassInputPeak(), 0.3f);
}

TEST(VibrolanProcessor, ResetRestartsTheTonesAndJumpsTheDryGain) {
    auto vib = std::make_unique<VibrolanProcessor>();
    auto settings = toneSettings(8, false);
    settings.isolate = 1;
    vib->applySettings(prepared(settings), true);
    std::vector<float> out(600, 0.5f);
    vib->render(out.data(), 100, 1);
    EXPECT_GT(vib->dryGain(), 0.5);  // still ramping down
    vib->reset();
    EXPECT_EQ(vib->dryGain(), 0.0);
    EXPECT_EQ(vib->reportedDryGain(), 0.0f);
    std::fill(out.begin(), out.end(), 0.5f);
    vib->render(out.data(), 600, 1);
    // The dry signal is gone at once; the tones start again from phase 0 with their fade-in.
    for (std::size_t n = 0; n < 600; ++n)
        ASSERT_NEAR(out[n], twoTones(double(n), 8.0, std::min(1.0, double(n) / 240.0)), 2e-7) << n;
}

TEST(VibrolanProcessor, IdleAndBadBlocksAreLeftUntouched) {
    auto vib = std::make_unique<VibrolanProcessor>();
    vib->applySettings(idleVibrolanRecord(), false);
    auto frames = partials({{40.0, 0.5}, {1000.0, 0.2}}, 4800, 2);
    const auto dry = frames;
    vib->render(frames.data(), 4800, 2);
    EXPECT_EQ(frames, dry);
    EXPECT_FALSE(vib->isActive());
    EXPECT_EQ(vib->settingsHash(), 0u);

    vib->applySettings(prepared(toneSettings()), true);
    vib->render(frames.data(), 4800, 0);
    vib->render(frames.data(), 4800, 33);
    vib->render(nullptr, 4800, 2);
    EXPECT_EQ(frames, dry);
    vib->render(frames.data(), 0, 2);
    EXPECT_EQ(vib->effectOutputPeak(), 0.0f);
    EXPECT_EQ(vib->reportedDryGain(), 1.0f);

    // Not allowed: the tones never start.
    auto off = std::make_unique<VibrolanProcessor>();
    off->applySettings(prepared(toneSettings()), false);
    off->render(frames.data(), 4800, 2);
    EXPECT_EQ(frames, dry);
}

TEST(VibrolanProcessor, ANewRateRestartsAndAnUnusableRecordFadesOut) {
    auto vib = std::make_unique<VibrolanProcessor>();
    vib->applySettings(prepared(toneSettings()), true);
    std::vector<float> out(1000, 0.0f);
    vib->render(out.data(), 1000, 1);
    vib->applySettings(prepared(toneSettings(), 44100.0), true);
    EXPECT_EQ(vib->sampleRate(), 44100.0);
    std::vector<float> fresh(300, 0.0f);
    vib->render(fresh.data(), 300, 1);
    EXPECT_EQ(fresh[0], 0.0f);  // started again from silence
    EXPECT_LT(std::fabs(fresh[10]), 0.02 * 11.0 / 221.0);

    vib->applySettings(idleVibrolanRecord(), true);
    std::vector<float> tail(1000, 0.0f);
    vib->render(tail.data(), 1000, 1);
    EXPECT_NE(tail[10], 0.0f);  // fading out, not cut
    for (std::size_t i = 300; i < 1000; ++i) EXPECT_EQ(tail[i], 0.0f);
    EXPECT_FALSE(vib->isActive());
}

}  // namespace
}  // namespace zemb

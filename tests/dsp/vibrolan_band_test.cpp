// The bass follower and band modulation (mode 2 of the bass-modulation effect).

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "dsp/vibrolan/band_modulator.hpp"
#include "dsp/vibrolan/bass_follower.hpp"
#include "dsp/vibrolan/vibrolan_processor.hpp"
#include "vibrolan_support.hpp"

namespace zemb {
namespace {

using namespace vibrolantest;

TEST(BassFollowerDesign, AcceptsOnlyABandTheRateCanCarry) {
    const auto ok = designBassFollower(48000.0, 20.0, 1.0);
    EXPECT_TRUE(ok.valid);
    EXPECT_EQ(ok.holdFrames, 26400u);
    EXPECT_EQ(ok.smoothingFrames, 240u);
    EXPECT_GT(ok.settleFrames, 10u * 48000u);  // the 1 Hz high-pass decays slowly
    for (const auto& s : ok.sections) EXPECT_LT(sectionPoleRadius(s), 1.0);

    struct Case {
        double rate, low, high;
    };
    for (const Case c :
         {Case{48000.0, 20.0, 30.0}, Case{30.0, 20.0, 1.0}, Case{48000.0, 20.0, 0.0}, Case{std::nan(""), 20.0, 1.0}}) {
        const auto bad = designBassFollower(c.rate, c.low, c.high);
        EXPECT_FALSE(bad.valid) << c.rate << " " << c.low << " " << c.high;
        EXPECT_EQ(bad.sections[0].b0, 1.0);  // identity sections
        EXPECT_EQ(bad.holdFrames, 0u);
    }
}

TEST(BassFollower, FollowsAFullScale40HzSine) {
    BassFollower follower;
    follower.load(designBassFollower(48000.0, 100.0, 20.0));
    int gateOpening = -1, gateOpen = -1, presenceRising = -1, presenceFull = -1;
    double lowest = 0.0, highest = 0.0;
    for (int n = 0; n < 48000; ++n) {
        const auto out = follower.process(0, float(std::sin(kTwoPi * 40.0 * n / kRate)));
        if (gateOpening < 0 && follower.gateLevel(0) > 0.0) gateOpening = n;
        if (gateOpen < 0 && follower.gateLevel(0) == 1.0) gateOpen = n;
        if (presenceRising < 0 && out.presence > 0.0) presenceRising = n;
        if (presenceFull < 0 && out.presence == 1.0) presenceFull = n;
        ASSERT_LE(std::fabs(out.normalisedBand), 1.0);
        ASSERT_GE(out.modulation, 0.0);
        ASSERT_LE(out.modulation, 2.0);
        if (n > 24000) {
            lowest = std::min(lowest, out.normalisedBand);
            highest = std::max(highest, out.normalisedBand);
        }
        follower.tick();
    }
    ASSERT_GE(gateOpening, 0);
    EXPECT_LT(gateOpening, 240);             // the band filters answer within 5 ms...
    EXPECT_LE(gateOpen - gateOpening, 240);  // ...and the gate opens over 5 ms
    ASSERT_GE(presenceRising, 0);
    EXPECT_LE(presenceFull - presenceRising, 2400);  // presence is full within 50 ms
    EXPECT_LT(lowest, -0.99);
    EXPECT_GT(highest, 0.99);
    EXPECT_GT(follower.peak(), 0.9f);
    EXPECT_EQ(follower.process(32, 0.5f).envelope, 0.0);  // channel 32 does not exist
}

TEST(BassFollower, SilenceClosesTheGateAndTheEnvelopeDecaysAfterTheHold) {
    BassFollower follower;
    follower.load(designBassFollower(48000.0, 100.0, 20.0));
    // A swelling burst: its last peak is its largest and starts the envelope's hold.
    for (int n = 0; n < 24000; ++n) {
        follower.process(0, float(0.5 * n / 24000.0 * std::sin(kTwoPi * 40.0 * n / kRate)));
        follower.tick();
    }
    BassFollowerOutput out{};
    std::vector<double> envelope;
    for (int n = 0; n < 96000; ++n) {
        out = follower.process(0, 0.0f);
        envelope.push_back(out.envelope);
        follower.tick();
    }
    EXPECT_GT(envelope[0], 0.4);
    EXPECT_EQ(envelope[20000], envelope[0]);        // still held after 0.42 s
    EXPECT_LT(envelope[47999], 0.5 * envelope[0]);  // decaying after the 0.55 s hold
    EXPECT_EQ(out.modulation, 0.0);
    EXPECT_EQ(out.presence, 0.0);
    EXPECT_FALSE(follower.anyActive(true));
    EXPECT_FALSE(follower.anyActive(false));
}

TEST(BandModulatorPreparation, NeedsEightKilohertzAndABandWithin200Hz) {
    BandModulatorBlock block;
    EXPECT_FALSE(prepareBandModulator(7999.0, 20.0, 100.0, block));
    EXPECT_FALSE(prepareBandModulator(48000.0, 0.5, 100.0, block));
    EXPECT_FALSE(prepareBandModulator(48000.0, 20.0, 201.0, block));
    EXPECT_FALSE(prepareBandModulator(48000.0, 100.0, 100.0, block));
    ASSERT_TRUE(prepareBandModulator(48000.0, 1.0, 200.0, block));
    EXPECT_EQ(block.crossoverHz, 200.0);
    ASSERT_TRUE(prepareBandModulator(48000.0, 20.0, 50.0, block));
    EXPECT_EQ(block.crossoverHz, 80.0);
    EXPECT_EQ(block.rampFrames, 2400u);
    EXPECT_TRUE(block.valid);
}

TEST(BandModulator, ANewBandCrossfadesOver2400FramesAndTheSameBandDoesNothing) {
    auto mod = std::make_unique<BandModulator>();
    mod->initialize();
    BandModulatorBlock first, second;
    ASSERT_TRUE(prepareBandModulator(48000.0, 20.0, 100.0, first));
    ASSERT_TRUE(prepareBandModulator(48000.0, 30.0, 120.0, second));
    mod->load(first);
    mod->setEnabled(true, 0.5);
    for (int n = 0; n < 4800; ++n) {
        mod->process(0, float(0.5 * std::sin(kTwoPi * 40.0 * n / kRate)));
        mod->tick();
    }
    EXPECT_EQ(mod->level(), 1.0);
    mod->load(first);
    EXPECT_EQ(mod->crossfadeFramesLeft(), 0u);
    mod->load(second);
    EXPECT_EQ(mod->crossfadeFramesLeft(), 2400u);
    for (int n = 0; n < 2400; ++n) mod->tick();
    EXPECT_EQ(mod->crossfadeFramesLeft(), 0u);
    EXPECT_EQ(mod->process(32, 0.5f), std::make_pair(0.0, 0.0));
}

// RMS of one channel of interleaved frames from a frame on.
double rms(const std::vector<float>& v, std::uint32_t channels, std::size_t from) {
    double sum = 0.0;
    std::size_t count = 0;
    for (std::size_t i = from * channels; i < v.size(); i += channels, ++count) sum += double(v[i]) * v[i];
    return std::sqrt(sum / double(count));
}

// Output of an isolated mode-2 processor on a 40 Hz bass and a 1 kHz tone, after 1 s.
std::vector<float> isolatedBand(std::uint8_t depthPercent) {
    auto vib = std::make_unique<VibrolanProcessor>();
    vib->applySettings(prepared(bandSettings(2000, 10000, depthPercent, true)), true);
    auto frames = partials({{40.0, 0.3}, {1000.0, 0.3}}, 2 * 48000, 2);
    vib->render(frames.data(), 48000 * 2, 2);
    EXPECT_EQ(vib->reportedDryGain(), 0.0f);
    return frames;
}

TEST(VibrolanBand, IsolateHoldsTheHighPassedProgrammeAndTheBassTakesAShareOfIt) {
    // The dry gain falls linearly to 0 over the dry ramp (5 ms).
    auto vib = std::make_unique<VibrolanProcessor>();
    vib->applySettings(prepared(bandSettings(2000, 10000, 30, true)), true);
    std::vector<float> ones(241, 1e-3f);
    vib->render(ones.data(), 120, 1);
    EXPECT_NEAR(vib->reportedDryGain(), 0.5f, 1e-6);
    vib->render(ones.data() + 120, 121, 1);
    EXPECT_EQ(vib->reportedDryGain(), 0.0f);

    const auto plain = isolatedBand(0);
    // Only the high band remains: the 1 kHz tone (RMS 0.212) without the 40 Hz bass.
    EXPECT_NEAR(rms(plain, 2, 48000), 0.3 / std::sqrt(2.0), 0.01);
    double bassCos = 0.0, bassSin = 0.0;
    for (std::size_t n = 48000; n < 96000; ++n) {
        bassCos += plain[2 * n] * std::cos(kTwoPi * 40.0 * n / kRate);
        bassSin += plain[2 * n] * std::sin(kTwoPi * 40.0 * n / kRate);
    }
    EXPECT_LT(2.0 * std::hypot(bassCos, bassSin) / 48000.0, 0.002);

    // Full depth removes the high band at the bass's positive peaks and keeps it at the negative ones.
    const auto modulated = isolatedBand(100);
    const double ratio = rms(modulated, 2, 48000) / rms(plain, 2, 48000);
    EXPECT_GT(ratio, 0.5);
    EXPECT_LT(ratio, 0.8);
}

}  // namespace
}  // namespace zemb

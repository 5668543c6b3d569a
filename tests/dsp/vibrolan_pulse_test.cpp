// The pulse tracker (mode 1 of the bass-modulation effect): its preparation, the least-squares
// test that confirms a harmonic, and what the effect resynthesises from synthetic bass pulses.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "dsp/vibrolan/pulse_fit_sums.hpp"
#include "dsp/vibrolan/pulse_tracker.hpp"
#include "dsp/vibrolan/vibrolan_processor.hpp"
#include "vibrolan_support.hpp"

namespace zemb {
namespace {

using namespace vibrolantest;

constexpr double kDecimatedRate = 48000.0 / 46.0;

TEST(PulseTrackerPreparation, DecimatesToAboutOneKilohertz) {
    PulseTrackerBlock block;
    BassFollowerConfig filter;
    EXPECT_FALSE(preparePulseTracker(1023.0, block, filter));
    ASSERT_TRUE(preparePulseTracker(1024.0, block, filter));
    EXPECT_EQ(block.decimation, 1u);
    ASSERT_TRUE(preparePulseTracker(44100.0, block, filter));
    EXPECT_EQ(block.decimation, 43u);
    EXPECT_EQ(block.rampFrames, 2205u);
    ASSERT_TRUE(preparePulseTracker(48000.0, block, filter));
    EXPECT_EQ(block.decimation, 46u);
    EXPECT_EQ(block.rampFrames, 2400u);
    EXPECT_TRUE(filter.valid);
    EXPECT_EQ(filter.smoothingFrames, 240u);
    // Far below the 200 Hz corner the input filter barely acts: its reciprocal is close to 1.
    EXPECT_NEAR(block.fundamentals[0].reciprocal[0][0], 1.0f, 1e-3);
    EXPECT_NEAR(std::hypot(block.fundamentals[19].reciprocal[3][0], block.fundamentals[19].reciprocal[3][1]), 1.0,
                0.05);
}

// A ring holding the decimated samples of a signal.
PulseRing ringOf(std::initializer_list<Partial> list, std::uint32_t count = PulseRing::kSize) {
    PulseRing ring;
    for (std::uint32_t j = 0; j < count; ++j) {
        double x = 0.0;
        for (const auto& p : list) x += p.amplitude * std::cos(kTwoPi * p.hz * j / kDecimatedRate);
        ring.samples[ring.writeIndex] = x;
        ring.writeIndex = (ring.writeIndex + 1) % PulseRing::kSize;
        ++ring.count;
    }
    return ring;
}

TEST(HarmonicPulseFit, ConfirmsHarmonicsOfAPulseTrainAndRefusesEverythingElse) {
    const auto train = ringOf({{2.0, 0.3}, {4.0, 0.2}, {8.0, 0.15}, {16.0, 0.1}});
    EXPECT_TRUE(fitsHarmonicPulse(train, kDecimatedRate, 2.0, 4.0, 17.0, 2.0));
    EXPECT_TRUE(fitsHarmonicPulse(train, kDecimatedRate, 2.0, 8.0, 17.0, 4.0));
    EXPECT_TRUE(fitsHarmonicPulse(train, kDecimatedRate, 2.0, 16.0, 17.0, 8.0));
    // Slightly off frequencies are refined by the fit.
    EXPECT_TRUE(fitsHarmonicPulse(ringOf({{2.0, 0.3}, {4.0, 0.2}}), kDecimatedRate, 2.05, 4.05, 17.0, 2.0));

    // A pure sinusoid is not a pulse train.
    EXPECT_FALSE(fitsHarmonicPulse(ringOf({{2.0, 0.5}}), kDecimatedRate, 2.0, 4.0, 17.0, 2.0));
    // No component at the tested harmonic.
    EXPECT_FALSE(fitsHarmonicPulse(ringOf({{2.0, 0.3}, {8.0, 0.2}}), kDecimatedRate, 2.0, 4.0, 17.0, 2.0));
    // Above the threshold.
    const auto fast = ringOf({{8.0, 0.3}, {16.0, 0.2}, {32.0, 0.15}});
    EXPECT_TRUE(fitsHarmonicPulse(fast, kDecimatedRate, 8.0, 16.0, 17.0, 2.0));
    EXPECT_FALSE(fitsHarmonicPulse(fast, kDecimatedRate, 8.0, 16.0, 5.0, 2.0));
    // Out of range at once, and too few samples for the window.
    EXPECT_FALSE(fitsHarmonicPulse(train, kDecimatedRate, 0.5, 1.0, 17.0, 2.0));
    EXPECT_FALSE(fitsHarmonicPulse(train, kDecimatedRate, 2.0, 170.0, 17.0, 2.0));
    EXPECT_FALSE(fitsHarmonicPulse(ringOf({{2.0, 0.3}, {4.0, 0.2}}, 500), kDecimatedRate, 2.0, 4.0, 17.0, 2.0));
    EXPECT_FALSE(fitsHarmonicPulse(PulseRing{}, kDecimatedRate, 2.0, 4.0, 17.0, 2.0));
}

// The fit's normal equations come in closed form; they must equal the products of its columns
// summed over the window sample by sample (in long double here) within rounding: 1e-12 of the
// geometric mean of the two columns' energies.
TEST(HarmonicPulseFit, ClosedFormNormalEquationsEqualTheSumsOverTheWindow) {
    struct Case {
        const char* what;
        std::uint32_t n;
        double rateD;
        double freqs[4];
        int M;
    };
    const Case cases[] = {
        {"a 2 Hz train at 48 kHz", 522, kDecimatedRate, {2.0, 4.0, 8.0, 16.0}, 1},
        {"refined, off-grid frequencies", 510, kDecimatedRate, {2.05, 4.1, 8.13, 16.4}, 2},
        {"the longest window, 1 Hz at 2047 Hz", 2047, 2047.0, {1.0, 2.0, 4.0, 8.0}, 3},
        {"the shortest window, 20 Hz", 261, kDecimatedRate, {20.0, 40.0, 80.0, 161.0}, 3},
        {"a component refined onto its neighbour", 1055, kDecimatedRate, {0.99, 1.98, 3.96 + 1e-7, 3.96}, 2},
        {"two components a little apart", 1055, kDecimatedRate, {0.99, 1.98, 1.98 + 0.3, 7.92}, 2},
        {"a difference near the series' reach", 1000, kDecimatedRate, {1.5, 3.0, 3.0 + 0.66, 12.0}, 1},
        {"a sum near the decimated rate", 261, 1024.0, {12.0, 160.0, 480.0, 500.0}, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        double omega[4];
        for (int i = 0; i < 4; ++i) omega[i] = kTwoPi * k.freqs[i] / k.rateD;
        PulseWindowSums sums(k.n);
        double gram[12][12];
        pulseFitGram(sums, omega, k.M, gram);

        long double reference[12][12] = {};
        for (std::uint32_t j = 0; j < k.n; ++j) {
            const long double tau = (long double)j / (long double)(k.n - 1) - 0.5L;
            long double col[12];
            for (int i = 0; i < 4; ++i) {
                col[2 * i] = std::cos((long double)omega[i] * j);
                col[2 * i + 1] = std::sin((long double)omega[i] * j);
            }
            col[8] = tau * col[0];
            col[9] = tau * col[1];
            col[10] = tau * col[2 * k.M];
            col[11] = tau * col[2 * k.M + 1];
            for (int r = 0; r < 12; ++r)
                for (int c = 0; c < 12; ++c) reference[r][c] += col[r] * col[c];
        }
        for (int r = 0; r < 12; ++r)
            for (int c = 0; c < 12; ++c)
                EXPECT_NEAR(gram[r][c], double(reference[r][c]),
                            1e-12 * std::sqrt(double(reference[r][r] * reference[c][c])))
                    << "row " << r << ", column " << c;
    }
}

struct PulseRun {
    float effectPeak = 0.0f;  // over the last second
    float bassPeak = 0.0f;
    bool active = false;
};

// A mono signal through a mode-1 processor (the analysis settles within about two seconds). through a mode-1 processor.
PulseRun runPulse(const VibrolanSettings& settings, std::vector<float> signal) {
    auto vib = std::make_unique<VibrolanProcessor>();
    vib->applySettings(prepared(settings), true);
    PulseRun run;
    const auto dry = signal;
    for (std::size_t done = 0; done < signal.size(); done += 480) {
        vib->render(signal.data() + done, 480, 1);
        if (done >= signal.size() / 2) {
            run.effectPeak = std::max(run.effectPeak, vib->effectOutputPeak());
            run.bassPeak = std::max(run.bassPeak, vib->bassInputPeak());
        }
    }
    for (std::size_t i = 0; i < signal.size(); ++i) EXPECT_TRUE(std::isfinite(signal[i])) << i;
    run.active = vib->isActive();
    return run;
}

TEST(VibrolanPulse, APulseTrainIsResynthesised) {
    const auto run = runPulse(pulseSettings(), pulseTrain(2.0, 4 * 48000, 1));
    EXPECT_GT(run.effectPeak, 0.01f);
    EXPECT_LT(run.effectPeak, 1.0f);
    EXPECT_GT(run.bassPeak, 0.25f);  // at least the fundamental's amplitude
    EXPECT_LT(run.bassPeak, 1.0f);
    EXPECT_TRUE(run.active);
}

TEST(VibrolanPulse, NothingIsResynthesisedWithoutAConfirmedHarmonic) {
    struct Case {
        const char* name;
        VibrolanSettings settings;
        std::vector<float> signal;
    };
    const Case cases[] = {
        {"silence", pulseSettings(), std::vector<float>(96000, 0.0f)},
        {"a pure 2 Hz sine", pulseSettings(), partials({{2.0, 0.5}}, 96000, 1)},
        {"harmonic mask 0", pulseSettings(0), pulseTrain(2.0, 96000, 1)},
        {"an 8 Hz train above a 5 Hz threshold", pulseSettings(7, 500), pulseTrain(8.0, 96000, 1)},
    };
    for (const auto& c : cases) {
        const auto run = runPulse(c.settings, c.signal);
        EXPECT_EQ(run.effectPeak, 0.0f) << c.name;
        EXPECT_FALSE(run.active) << c.name;
    }
}

}  // namespace
}  // namespace zemb

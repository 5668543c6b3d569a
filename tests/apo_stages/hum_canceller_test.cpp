// The hum canceller: which harmonics it fits, that it removes mains hum and its harmonics, and
// that it leaves everything else alone.
#include "tallomir/windows/apo-runtime/stages/hum_canceller.hpp"

#include "stage_fixtures.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>

namespace {

using namespace tallomir::windows;
using zemb::test::amplitudeAt;
using zemb::test::decibels;

// Feeds synthetic hum of known amplitudes through the canceller and measures what is left of each
// frequency once the fit has had time to settle. A HumCanceller handles one channel sample by
// sample and must be configured first; a HumCancellerBank holds such units for interleaved blocks
// and configures them from the settings passed to each run. Other tests add a tune between the
// harmonics, which must survive, or use settings that must leave the audio as it was.
HumSettings humAt(float hz, std::uint32_t harmonics = 20) { return {1, hz, harmonics, 180.0f, 15.0f}; }

// Runs a mono signal through the stage in 480-frame blocks.
std::vector<float> runMono(HumCancellerBank& bank, const HumSettings& settings, std::vector<float> signal,
                           std::uint32_t rate = 48000) {
    // The signal was taken by value, so the caller keeps its input for comparison. The last block
    // is shorter when the length is no multiple of 480.
    for (std::size_t at = 0; at < signal.size(); at += 480)
        bank.run(settings, rate, signal.data() + at, static_cast<std::uint32_t>(std::min<std::size_t>(480, signal.size() - at)), 1);
    return signal;
}

// Mains hum with falling harmonics and a little noise.
std::vector<float> humSignal(double f0, std::size_t frames, double scale = 1.0) {
    std::vector<float> out = zemb::test::noise(frames, 1e-3, 7);
    const double amplitudes[] = {0.2, 0.1, 0.05, 0.0, 0.03};
    for (int k = 0; k < 5; ++k) {
        // Part k sits at (k + 1) * f0, so 50 Hz gives 50, 100, 150 and 250 Hz, with the fourth,
        // 200 Hz, silent. The scale applies to the hum only and not to the noise.
        const auto part = zemb::test::sine(frames, f0 * (k + 1), 48000, amplitudes[k] * scale, 0.7 * k);
        for (std::size_t i = 0; i < frames; ++i) out[i] += part[i];
    }
    return out;
}

TEST(HumCanceller, HarmonicsInUseFollowTheRateAndTheFundamental) {
    struct Case {
        float hz;
        std::uint32_t rate;
        std::uint32_t requested;
        bool configures;
        std::uint32_t harmonics;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The count in use is the smallest of the request, 24 and the number of harmonics strictly
    // below half the rate. For 60 Hz at 8000 Hz, 4000 / 60 allows 66, so 24 decides; for 50 Hz at
    // 1000 Hz the tenth harmonic is exactly 500 Hz and drops out.
    const Case cases[] = {
        {50.0f, 48000, 20, true, 20},  // the highest, 1000 Hz, far below Nyquist
        {60.0f, 8000, 24, true, 24},   // 66 would fit
        {60.0f, 2000, 24, true, 16},   // floor(1000 / 60)
        {50.0f, 1000, 20, true, 9},    // the tenth would sit at Nyquist
        {50.0f, 48000, 0, true, 1},    // 0 counts as 1
        {50.0f, 48000, 99, true, 24},  // at most 24
        {35.0f, 48000, 20, false, 0},  {75.0f, 48000, 20, false, 0}, {nan, 48000, 20, false, 0},
        {50.0f, 0, 20, false, 0},      {50.0f, 90, 20, false, 0},  // at or above Nyquist
    };
    for (const Case& c : cases) {
        // A fresh unit for every row, so active() cannot be left over from an earlier row that was
        // accepted.
        HumCanceller unit;
        EXPECT_EQ(unit.configure(c.rate, humAt(c.hz, c.requested)), c.configures) << c.hz << " Hz at " << c.rate;
        EXPECT_EQ(unit.active(), c.configures);
        if (c.configures) {
            EXPECT_EQ(unit.harmonics(), c.harmonics) << c.hz << " Hz at " << c.rate;
        }
    }
}

class HumRemoval : public ::testing::TestWithParam<float> {};

TEST_P(HumRemoval, RemovesTheFundamentalAndItsHarmonics) {
    const double f0 = GetParam();
    const auto input = humSignal(f0, 4 * 48000);
    auto bank = std::make_unique<HumCancellerBank>();
    const auto output = runMono(*bank, humAt(static_cast<float>(f0)), input);
    // The last second holds whole periods of every harmonic.
    const std::size_t from = 3 * 48000, count = 48000;
    // The fourth harmonic is left out because its amplitude is 0: there is no hum to compare
    // against, only noise.
    for (int k : {1, 2, 3, 5}) {
        const double before = amplitudeAt(input, from, count, f0 * k, 48000);
        const double after = amplitudeAt(output, from, count, f0 * k, 48000);
        EXPECT_LT(decibels(after / before), -30.0) << "harmonic " << k << " of " << f0 << " Hz";
    }
    // Broadband, what is left is more than 30 dB below what came in.
    double residual = 0.0, incoming = 0.0;
    for (std::size_t i = from; i < from + count; ++i) {
        residual += output[i] * output[i];
        incoming += input[i] * input[i];
    }
    // The hum's mean power is about 0.02 + 0.005 + 0.00125 + 0.00045 = 0.0267, so -30 dB allows
    // about 2.7e-5. The noise of 1e-3 adds only around 1e-6, and anything the canceller itself put
    // in at other frequencies would count here too.
    EXPECT_LT(10.0 * std::log10(residual / incoming), -30.0);
}

INSTANTIATE_TEST_SUITE_P(MainsFrequencies, HumRemoval, ::testing::Values(50.0f, 60.0f));

TEST(HumCanceller, KeepsATuneBetweenTheHarmonics) {
    // 437 Hz lies 13 Hz below the ninth harmonic of 50 Hz, so the fit has to be narrow enough to
    // leave it alone.
    auto input = zemb::test::sine(3 * 48000, 437.0, 48000, 0.3);
    // At this scale the fundamental is 0.2 * 0.05 = 0.01, thirty times weaker than the tune.
    const auto hum = humSignal(50.0, input.size(), 0.05);
    for (std::size_t i = 0; i < input.size(); ++i) input[i] += hum[i];
    auto bank = std::make_unique<HumCancellerBank>();
    const auto output = runMono(*bank, humAt(50.0f), input);
    const std::size_t from = 2 * 48000, count = 48000;
    const double kept = amplitudeAt(output, from, count, 437.0, 48000) / amplitudeAt(input, from, count, 437.0, 48000);
    EXPECT_NEAR(decibels(kept), 0.0, 0.5);
    EXPECT_LT(decibels(amplitudeAt(output, from, count, 50.0, 48000) / amplitudeAt(input, from, count, 50.0, 48000)),
              -20.0);
}

TEST(HumCanceller, LoudMusicAfterQuietHumIsNotChasedAndTheHumStaysRemoved) {
    // Three seconds of hum alone set the noise floor; then a loud tune joins it.
    const std::size_t quiet = 3 * 48000, loud = 2 * 48000;
    auto input = humSignal(50.0, quiet + loud, 0.25);
    const auto tune = zemb::test::sine(loud, 437.0, 48000, 0.8);
    for (std::size_t i = 0; i < loud; ++i) input[quiet + i] += tune[i];
    auto bank = std::make_unique<HumCancellerBank>();
    const auto output = runMono(*bank, humAt(50.0f), input);
    // The measurement starts one second after the tune came in. The tune at 0.8 is then sixteen
    // times as loud as the fundamental at 0.05, and a fit that followed it would lose the hum or
    // eat into the tune.
    const std::size_t from = quiet + 48000, count = 48000;
    EXPECT_NEAR(decibels(amplitudeAt(output, from, count, 437.0, 48000) / 0.8), 0.0, 0.1);
    EXPECT_LT(decibels(amplitudeAt(output, from, count, 50.0, 48000) / amplitudeAt(input, from, count, 50.0, 48000)),
              -25.0);
}

TEST(HumCanceller, PassesUnchangedWhenOffInvalidOrBeyondTheThirtySecondChannel) {
    // 34 channels give two, with indices 32 and 33, that lie beyond the first 32.
    const std::uint32_t channels = 34;
    const auto mono = humSignal(50.0, 4800);
    std::vector<float> block(mono.size() * channels);
    for (std::size_t i = 0; i < mono.size(); ++i)
        for (std::uint32_t c = 0; c < channels; ++c) block[i * channels + c] = mono[i];

    struct Case {
        HumSettings settings;
        bool changesChannel0;
    };
    HumSettings off = humAt(50.0f);
    off.enabled = 0;
    // The last case must change channel 0. Without it the three unchanged ones would also pass if
    // the bank never did anything.
    for (const Case& c : {Case{off, false}, Case{humAt(35.0f), false}, Case{humAt(75.0f), false}, Case{humAt(50.0f), true}}) {
        auto bank = std::make_unique<HumCancellerBank>();
        auto out = block;
        bank->run(c.settings, 48000, out.data(), static_cast<std::uint32_t>(mono.size()), channels);
        // The comparisons are gathered into two flags, so a failure is reported once per case and
        // not once per sample.
        bool channel0Same = true, beyondSame = true;
        for (std::size_t i = 0; i < mono.size(); ++i) {
            channel0Same = channel0Same && out[i * channels] == block[i * channels];
            beyondSame = beyondSame && out[i * channels + 32] == block[i * channels + 32] &&
                         out[i * channels + 33] == block[i * channels + 33];
        }
        EXPECT_EQ(!channel0Same, c.changesChannel0) << c.settings.frequencyHz;
        EXPECT_TRUE(beyondSame);
    }
}

TEST(HumCanceller, ASettingChangeStartsAfreshAndBadSettingsRetryWithoutTouchingAudio) {
    auto bank = std::make_unique<HumCancellerBank>();
    auto block = humSignal(50.0, 480);
    bank->run(humAt(50.0f), 48000, block.data(), 480, 1);
    EXPECT_TRUE(bank->configured());
    EXPECT_TRUE(bank->unit(0).active());
    // 80 Hz is out of range. The bank must then drop the earlier 50 Hz fit and not carry on with
    // it.
    bank->run(humAt(80.0f), 48000, block.data(), 480, 1);
    EXPECT_FALSE(bank->configured());
    EXPECT_FALSE(bank->unit(0).active());
    // A valid setting configures the bank again without a reset in between.
    bank->run(humAt(60.0f), 48000, block.data(), 480, 1);
    EXPECT_TRUE(bank->configured());
    bank->reset();
    EXPECT_FALSE(bank->configured());
    EXPECT_FALSE(bank->unit(0).active());
}

TEST(HumCanceller, ANonFiniteSamplePassesAsItCameAndTheFitCarriesOn) {
    HumCanceller unit;
    ASSERT_TRUE(unit.configure(48000, humAt(50.0f)));
    const auto hum = humSignal(50.0, 2 * 48000);
    std::vector<float> out(hum.size());
    for (std::size_t i = 0; i < hum.size(); ++i) {
        if (i == 1000) {
            // The two bad samples are extra ones between hum[999] and hum[1000], and their outputs
            // are not stored, so out and hum stay aligned for the comparison at the end.
            EXPECT_TRUE(std::isinf(unit.process(std::numeric_limits<float>::infinity())));
            EXPECT_TRUE(std::isnan(unit.process(std::numeric_limits<float>::quiet_NaN())));
        }
        out[i] = unit.process(hum[i]);
    }
    // A single infinity or NaN that reached the weights would stay in every later update, so a
    // finite energy shows that the fit was kept clear of both.
    EXPECT_TRUE(std::isfinite(unit.weightEnergy()));
    EXPECT_LT(decibels(amplitudeAt(out, 48000, 48000, 50.0, 48000) / amplitudeAt(hum, 48000, 48000, 50.0, 48000)), -30.0);
}

}  // namespace

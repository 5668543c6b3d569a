// Transients: clicks on tonal material and over silence keep their onset in the shifted output,
// clicks over silence leave no smeared tail, and a steady tone builds no splice and carries no
// artefact.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "pitch_signal_support.hpp"
#include "fft_pitch_support.hpp"

namespace zemb {
namespace {

// A 220 Hz bed with a little noise and decaying clicks every `period` frames from `first` on.
std::vector<float> clicksOnATone(std::uint32_t rate, std::size_t frames, std::uint32_t channels, std::size_t first,
                                 std::size_t period) {
    auto in = pitchtest::sineFrames(220.0, rate, frames, channels, 0.1);
    std::mt19937 rng(5);
    std::normal_distribution<float> noise(0.0f, 0.001f);
    for (auto& v : in) v += noise(rng);
    for (std::size_t i = first; i + 8 < frames; i += period)
        for (std::uint32_t c = 0; c < channels; ++c)
            for (int k = 0; k < 8; ++k) in[(i + k) * channels + c] += 0.8f * std::exp(-0.5f * float(k));
    return in;
}

// Error of the output onset against the input onset delayed by the latency: the first sample,
// from one frame before, that reaches half the largest magnitude around it.
std::int64_t onsetError(const std::vector<float>& out, std::uint32_t channels, std::size_t delayedOnset,
                        std::size_t frame) {
    const double peak = spectraltest::peakOf(out, channels, 0, delayedOnset - frame, delayedOnset + frame);
    for (std::size_t i = delayedOnset - frame; i < delayedOnset + frame; ++i)
        if (std::fabs(out[i * channels]) >= 0.5 * peak) return std::int64_t(i) - std::int64_t(delayedOnset);
    return std::int64_t(frame);
}

TEST(SpectralPitchTransients, ClicksOnTonalMaterialKeepTheirOnsets) {
    struct Row {
        std::uint32_t rate, channels, quality;
    };
    for (const Row r : {Row{48000, 1, 0}, Row{48000, 2, 0}, Row{44100, 2, 1}}) {
        const std::size_t frames = 2 * r.rate, period = 3 * r.rate / 10, first = r.rate / 4;
        auto shifter = spectraltest::makeShifter(r.rate, r.channels, -300.0f, r.quality);
        ASSERT_NE(shifter, nullptr);
        const auto out = spectraltest::processInBlocks(*shifter, clicksOnATone(r.rate, frames, r.channels, first, period),
                                                       r.channels);
        const std::size_t L = shifter->latencySamples(), N = shifter->frameSize();
        std::size_t clicks = 0, kept = 0;
        for (std::size_t i = first; i + L + N < frames; i += period) {
            ++clicks;
            const std::int64_t error = onsetError(out, r.channels, i + L, N);
            // A detected onset is replayed in the time domain: its attack lands on the sample.
            if (error == 0 && spectraltest::peakOf(out, r.channels, 0, i + L, i + L + 8) > 0.6) ++kept;
        }
        EXPECT_GE(kept * 3, clicks * 2) << r.rate << " Hz, " << r.channels << " channels: " << kept << " of "
                                        << clicks << " onsets kept";
        EXPECT_NE(0u, shifter->status().captureMask & 1u);
        EXPECT_NE(0u, shifter->status().spliceMask & 1u);
    }
}

// Clicks over silence have no tonal bed for the per-sample test to lean on, and no band phase
// before them to deviate from: the spectral detector must still take them as onsets, or the
// phase vocoder smears each one over its frame.
TEST(SpectralPitchTransients, ClicksOverSilenceLeaveNoTail) {
    struct Row {
        std::uint32_t rate, channels, quality;
    };
    for (const Row r : {Row{48000, 1, 0}, Row{48000, 2, 0}, Row{44100, 2, 1}}) {
        const std::size_t frames = 2 * r.rate, period = 3 * r.rate / 10, first = r.rate / 4;
        std::vector<float> in(frames * r.channels, 0.0f);
        for (std::size_t i = first; i + 8 < frames; i += period)
            for (std::uint32_t c = 0; c < r.channels; ++c)
                for (int k = 0; k < 8; ++k) in[(i + k) * r.channels + c] = 0.8f * std::exp(-0.5f * float(k));
        auto shifter = spectraltest::makeShifter(r.rate, r.channels, -300.0f, r.quality);
        ASSERT_NE(shifter, nullptr);
        const auto out = spectraltest::processInBlocks(*shifter, in, r.channels);
        const std::size_t L = shifter->latencySamples(), N = shifter->frameSize();
        std::size_t clicks = 0, clean = 0;
        double worst = 0.0;
        for (std::size_t i = first; i + L + N < frames; i += period) {
            ++clicks;
            const double click = spectraltest::peakOf(out, r.channels, 0, i + L - N, i + L + 32);
            double tail = 0.0;
            for (std::uint32_t c = 0; c < r.channels; ++c)
                tail = std::max(tail, spectraltest::peakOf(out, r.channels, c, i + L + 32, i + L + N));
            worst = std::max(worst, tail / std::max(click, 1e-30));
            // The attack on its sample and nothing within 20 dB of it after it.
            if (onsetError(out, r.channels, i + L, N) == 0 && tail < 0.1 * click) ++clean;
        }
        EXPECT_EQ(clean, clicks) << r.rate << " Hz, " << r.channels << " channels: " << clean << " of " << clicks
                                 << " clicks clean; worst tail " << 20.0 * std::log10(std::max(worst, 1e-12))
                                 << " dB";
    }
}

// Least-squares fit of one sinusoid at frequency f; returns the RMS of what it leaves.
double residualAfterSine(const std::vector<double>& x, double f, double rate) {
    double scc = 0, sss = 0, scs = 0, sxc = 0, sxs = 0;
    for (std::size_t n = 0; n < x.size(); ++n) {
        const double c = std::cos(2 * std::numbers::pi * f * double(n) / rate);
        const double s = std::sin(2 * std::numbers::pi * f * double(n) / rate);
        scc += c * c, sss += s * s, scs += c * s, sxc += x[n] * c, sxs += x[n] * s;
    }
    const double det = scc * sss - scs * scs;
    const double a = (sxc * sss - sxs * scs) / det, b = (sxs * scc - sxc * scs) / det;
    double sum = 0.0;
    for (std::size_t n = 0; n < x.size(); ++n) {
        const double e = x[n] - a * std::cos(2 * std::numbers::pi * f * double(n) / rate) -
                         b * std::sin(2 * std::numbers::pi * f * double(n) / rate);
        sum += e * e;
    }
    return std::sqrt(sum / double(x.size()));
}

TEST(SpectralPitchTransients, SteadyToneCarriesNoSpliceArtefact) {
    for (const std::uint32_t channels : {1u, 2u}) {
        const std::uint32_t rate = 48000;
        const std::size_t frames = 2 * rate;
        auto shifter = spectraltest::makeShifter(rate, channels, -300.0f);
        ASSERT_NE(shifter, nullptr);
        const auto out =
            spectraltest::processInBlocks(*shifter, pitchtest::sineFrames(1000.0, rate, frames, channels), channels);
        EXPECT_EQ(0u, shifter->status().captureMask);
        EXPECT_EQ(0u, shifter->status().spliceMask);
        const double expected = 1000.0 * std::exp2(-300.0 / 1200.0);
        for (std::uint32_t c = 0; c < channels; ++c) {
            const auto x = pitchtest::channelOf(out, channels, c, rate / 2, frames);
            const double f = pitchtest::estimateFrequency(x, rate, expected);
            EXPECT_LT(20.0 * std::log10(residualAfterSine(x, f, rate)), -60.0) << "channel " << c;
        }
    }
}

}  // namespace
}  // namespace zemb

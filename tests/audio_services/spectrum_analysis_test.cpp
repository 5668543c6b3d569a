/*
 * Checks the spectrum building blocks against signals whose answers are known in closed form:
 * window values, FFT size and transform, decibel conversion, levels at chosen frequencies, zoomed
 * spectra and smoothing. Most tests feed a sine of amplitude 1, which should read 0 dB at its own
 * frequency. The rest pin down the edges, where bad input must give a defined result: the floor
 * level, an empty output or unchanged data. Output vectors are reused between calls on purpose, so
 * stale contents would show.
 */
#include "audio_services/spectrum_analysis.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace zemb {
namespace {

// Amplitude 1 is the 0 dB reference. The phase is computed in double, so it stays accurate over
// long signals.
std::vector<float> sine(std::size_t n, double hz, double rate, float amplitude = 1.0f) {
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i) x[i] = amplitude * static_cast<float>(std::sin(2.0 * M_PI * hz * i / rate));
    return x;
}

TEST(SpectrumWindows, ShortWindowsAndEndPoints) {
    // A one-point window is 1 whatever the type, including 7, which is no known window; the usual
    // formula would divide by n - 1, here zero.
    for (std::int32_t w : {0, 1, 2, 3, 7}) EXPECT_EQ(windowValue(w, 0, 1), 1.0f) << w;
    EXPECT_NEAR(windowValue(kSpectrumWindowHann, 0, 2), 0.0f, 1e-7f);
    // The windows are symmetric, so the last point reaches zero just as the first does, and a
    // two-point Hann window is zero throughout.
    EXPECT_NEAR(windowValue(kSpectrumWindowHann, 1, 2), 0.0f, 1e-6f);
    EXPECT_NEAR(windowValue(kSpectrumWindowHann, 50, 101), 1.0f, 1e-6f);
    // Unlike Hann, Hamming does not fall to zero at its ends: 0.54 - 0.46 = 0.08.
    EXPECT_NEAR(windowValue(kSpectrumWindowHamming, 0, 101), 0.08f, 1e-6f);
    EXPECT_NEAR(windowValue(kSpectrumWindowBlackmanHarris, 50, 101), 1.0f, 1e-5f);
    EXPECT_NEAR(windowValue(kSpectrumWindowFlatTop, 50, 101), 1.0f, 1e-5f);
    // An unknown type acts as a rectangular window.
    EXPECT_EQ(windowValue(9, 3, 101), 1.0f);
}

// The size is the largest power of two that fits both the samples and the limit, and 0 when that
// would be under 64. So 5000 samples give 4096, 63 give none, and a limit of 100 gives 64.
TEST(SpectrumFftSize, Table) {
    struct Case { std::uint64_t available, limit, expected; };
    for (const Case& c : {Case{100000, 8192, 8192}, Case{5000, 8192, 4096}, Case{63, 8192, 0}, Case{64, 8192, 64},
                          Case{0, 8192, 0}, Case{8192, 100, 64}})
        EXPECT_EQ(chooseFftSize(c.available, c.limit), c.expected) << c.available << " " << c.limit;
}

TEST(SpectrumFft, RoundTripAndBadLengths) {
    std::vector<SpectrumComplex> data(256);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = {std::sin(0.1f * i), std::cos(0.37f * i)};
    const auto original = data;
    fftInPlace(data, false);
    // Bin 0 is the plain sum of the input, so the forward transform is unscaled and the division
    // by the length falls to the inverse.
    EXPECT_NEAR(data[0].real(), [&] { float s = 0; for (auto& v : original) s += v.real(); return s; }(), 1e-3f);
    fftInPlace(data, true);
    for (std::size_t i = 0; i < data.size(); ++i) {
        EXPECT_NEAR(data[i].real(), original[i].real(), 1e-5f);
        EXPECT_NEAR(data[i].imag(), original[i].imag(), 1e-5f);
    }
    // 100 is not a power of two, and such data must come back untouched.
    std::vector<SpectrumComplex> odd(100, {1.0f, 2.0f});
    fftInPlace(odd, false);
    for (auto v : odd) EXPECT_EQ(v, SpectrumComplex(1.0f, 2.0f));
}

TEST(SpectrumDecibels, ClampsAndTreatsNanAsSilence) {
    SpectrumParams p;
    p.floorDb = -90.0f;
    p.ceilingDb = 12.0f;
    EXPECT_NEAR(amplitudeToDb(1.0f, p), 0.0f, 1e-6f);
    // An amplitude of 100 is 40 dB, cut to the ceiling.
    EXPECT_EQ(amplitudeToDb(100.0f, p), 12.0f);
    // The logarithm of zero is minus infinity, which the floor has to catch.
    EXPECT_EQ(amplitudeToDb(0.0f, p), -90.0f);
    EXPECT_EQ(amplitudeToDb(std::numeric_limits<float>::quiet_NaN(), p), -90.0f);
}

TEST(SpectrumAtFrequencies, BinCentreSineReadsZeroDbInBothModes) {
    const double rate = 48000.0;
    // Bins are 11.72 Hz apart, so this is 3515.625 Hz. On a bin centre the window causes no loss
    // of level, and the reading can be held to 0.05 dB.
    const double hz = rate / 4096.0 * 300.0;  // a bin centre
    const auto x = sine(4096, hz, rate);
    std::vector<float> freqs;
    // 21 frequencies within about a tenth of an octave either side; index 10 is the sine itself.
    for (int i = -10; i <= 10; ++i) freqs.push_back(static_cast<float>(hz * std::pow(2.0, i / 96.0)));
    for (int mode : {0, 1}) {
        SpectrumParams p{48000.0f, kSpectrumWindowHann, mode, 4096, -120.0f, 12.0f};
        std::vector<float> out;
        spectrumAtFrequencies(x, freqs, p, out);
        ASSERT_EQ(out.size(), freqs.size());
        EXPECT_NEAR(out[10], 0.0f, 0.05f) << "mode " << mode;
    }
}

TEST(SpectrumAtFrequencies, UnmeasurableFrequenciesAndBadInputReadTheFloor) {
    SpectrumParams p{48000.0f, kSpectrumWindowHann, 0, 1024, -100.0f, 12.0f};
    auto x = sine(1024, 1000.0, 48000.0);
    x[5] = std::numeric_limits<float>::quiet_NaN();
    x[9] = std::numeric_limits<float>::infinity();
    // The first five cannot be measured: half the sample rate itself, above it, zero, negative and
    // NaN. The last is the sine's own frequency.
    const std::vector<float> freqs{24000.0f, 30000.0f, 0.0f, -5.0f, std::numeric_limits<float>::quiet_NaN(), 1000.0f};
    std::vector<float> out;
    for (int mode : {0, 1}) {
        p.mode = mode;
        spectrumAtFrequencies(x, freqs, p, out);
        for (int i = 0; i < 5; ++i) EXPECT_EQ(out[i], -100.0f) << i;
        EXPECT_GT(out[5], -10.0f);  // non-finite samples count as silence, the rest is measured
    }
    // Without a usable sample rate no frequency has a meaning, so even the 1000 Hz entry reads the
    // floor.
    for (auto bad : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) {
        p.sampleRate = bad;
        spectrumAtFrequencies(x, freqs, p, out);
        for (float v : out) EXPECT_EQ(v, -100.0f);
    }
    p.sampleRate = 48000.0f;
    // One sample short of the smallest FFT size.
    spectrumAtFrequencies(std::span<const float>(x.data(), 63), freqs, p, out);
    for (float v : out) EXPECT_EQ(v, -100.0f);
    spectrumAtFrequencies({}, freqs, p, out);
    // The output keeps one entry per frequency even without samples, so callers can index it by
    // frequency.
    EXPECT_EQ(out.size(), freqs.size());
}

TEST(ZoomSpectrum, ResolvesBetweenBinsAndRefusesBadRanges) {
    const auto x = sine(8192, 5003.7, 48000.0);
    // Limits this wide keep the clamp away from the levels under test.
    SpectrumParams p{48000.0f, kSpectrumWindowHann, 0, 8192, -300.0f, 300.0f};
    std::vector<float> levels, freqs;
    // Both ends are included, so 201 points over 200 Hz lie 1 Hz apart, finer than the 5.86 Hz
    // between FFT bins.
    zoomSpectrum(x, 4900.0f, 5100.0f, 201, p, levels, freqs);
    ASSERT_EQ(levels.size(), 201u);
    const auto peak = std::max_element(levels.begin(), levels.end()) - levels.begin();
    EXPECT_NEAR(freqs[peak], 5003.7f, 1.5f);
    EXPECT_NEAR(levels[peak], 0.0f, 0.1f);
    EXPECT_NEAR(freqs.front(), 4900.0f, 0.01f);
    EXPECT_NEAR(freqs.back(), 5100.0f, 0.01f);

    // The vectors still hold the 201 points from before, so finding them empty shows that a
    // refused range clears them.
    zoomSpectrum(x, 5000.0f, 4000.0f, 10, p, levels, freqs);
    EXPECT_TRUE(levels.empty() && freqs.empty());
    zoomSpectrum(x, 4000.0f, 5000.0f, 0, p, levels, freqs);
    EXPECT_TRUE(levels.empty());
    zoomSpectrum(x, std::numeric_limits<float>::infinity(), 5000.0f, 10, p, levels, freqs);
    EXPECT_TRUE(levels.empty());
    // An empty range is refused even for a single point, while the next call shows that one point
    // in a proper range sits at its low end.
    zoomSpectrum(x, 1000.0f, 1000.0f, 1, p, levels, freqs);
    EXPECT_TRUE(levels.empty());
    zoomSpectrum(x, 1000.0f, 2000.0f, 1, p, levels, freqs);
    ASSERT_EQ(freqs.size(), 1u);
    EXPECT_NEAR(freqs[0], 1000.0f, 1e-3f);
}

TEST(SmoothLogFrequencyGaussian, SmoothsAndLeavesFloorAlone) {
    std::vector<float> f, l;
    for (int i = 0; i < 100; ++i) {
        f.push_back(100.0f * std::exp2(i / 24.0f));
        l.push_back(i == 50 ? 12.0f : 0.0f);
    }
    // This point lies at the floor passed below and stands for a missing measurement: it must
    // neither be raised nor pull its neighbours down.
    l[10] = -90.0f;
    std::vector<float> out;
    smoothLogFrequencyGaussian(f, l, 0.11f, 0.045f, -90.0f, 12.0f, out);
    ASSERT_EQ(out.size(), 100u);
    EXPECT_LT(out[50], 12.0f);
    EXPECT_GT(out[49], 0.0f);
    EXPECT_EQ(out[10], -90.0f);
    // Far from both the spike and the floor point, averaging equal levels must leave them exactly
    // equal.
    EXPECT_EQ(out[90], 0.0f);

    // With a zero as the fourth argument there is no smoothing, and the input is copied bit for
    // bit.
    smoothLogFrequencyGaussian(f, l, 0.11f, 0.0f, -90.0f, 12.0f, out);
    EXPECT_EQ(out, l);
    // Two points are too few to smooth and are passed through.
    const std::vector<float> two{1.0f, 2.0f};
    smoothLogFrequencyGaussian(std::span(f.data(), 2), two, 0.11f, 0.045f, -90.0f, 12.0f, out);
    EXPECT_EQ(out, two);
}

}  // namespace
}  // namespace zemb

/*
 * Checks the spectrum functions from the bottom up: window values, transform length, the in-place
 * transform and decibels first, then grid spectra, the zoomed spectrum and smoothing. Expected
 * values come either from signals whose level is known, such as a unit sine that must read 0 dB,
 * or from a second computation written out in the test. Some comparisons allow a tolerance while
 * others demand equal bits, and there the order and precision of the float operations are part of
 * the contract. The cases share helper functions but no state.
 */
#include "audio_services/frequency_analysis.hpp"

#include <bit>
#include <cstdint>

#include "audio_services/analysis_kernels.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace zemb {
namespace {

// The phase is computed in double and only the finished sine is narrowed to float, so late samples
// do not drift from the requested frequency. The wave starts at phase zero.
std::vector<float> sine(std::size_t n, double hz, double rate, float amplitude = 1.0f) {
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i) x[i] = amplitude * static_cast<float>(std::sin(2.0 * M_PI * hz * i / rate));
    return x;
}

// A window of length 1 has no span between its ends, so it must give 1 for every code tried, known
// or not. Length 2 giving 0 at both ends shows the Hann form is symmetric, with its peak at (n -
// 1) / 2: index 50 of 101.
TEST(SpectrumWindows, ShortWindowsAndEndPoints) {
    for (std::int32_t w : {0, 1, 2, 3, 7}) EXPECT_EQ(windowValue(w, 0, 1), 1.0f) << w;
    EXPECT_NEAR(windowValue(kSpectrumWindowHann, 0, 2), 0.0f, 1e-7f);
    EXPECT_NEAR(windowValue(kSpectrumWindowHann, 1, 2), 0.0f, 1e-6f);
    EXPECT_NEAR(windowValue(kSpectrumWindowHann, 50, 101), 1.0f, 1e-6f);
    // Hamming does not reach zero at its ends: 0.54 - 0.46 = 0.08.
    EXPECT_NEAR(windowValue(kSpectrumWindowHamming, 0, 101), 0.08f, 1e-6f);
    EXPECT_NEAR(windowValue(kSpectrumWindowBlackmanHarris, 50, 101), 1.0f, 1e-5f);
    EXPECT_NEAR(windowValue(kSpectrumWindowFlatTop, 50, 101), 1.0f, 1e-5f);
    // An unknown window code acts as no window at all, away from the length 1 shortcut too.
    EXPECT_EQ(windowValue(9, 3, 101), 1.0f);
}

// The size is the largest power of two that fits both the available samples and the limit, or 0
// when that would be under 64. For example, 5000 samples under a limit of 8192 give 4096, and 8192
// samples under a limit of 100 give 64.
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
    // Bin 0 of the forward transform must equal the plain sum of the inputs, so the forward
    // direction is unscaled. The round trip below therefore needs the inverse to divide by the
    // length.
    EXPECT_NEAR(data[0].real(), [&] { float s = 0; for (auto& v : original) s += v.real(); return s; }(), 1e-3f);
    fftInPlace(data, true);
    for (std::size_t i = 0; i < data.size(); ++i) {
        EXPECT_NEAR(data[i].real(), original[i].real(), 1e-5f);
        EXPECT_NEAR(data[i].imag(), original[i].imag(), 1e-5f);
    }
    // 100 is not a power of two; such data must come back untouched rather than partly
    // transformed.
    std::vector<SpectrumComplex> odd(100, {1.0f, 2.0f});
    fftInPlace(odd, false);
    for (auto v : odd) EXPECT_EQ(v, SpectrumComplex(1.0f, 2.0f));
}

// An amplitude of 100 is 40 dB and is cut to the 12 dB ceiling. Zero has no finite logarithm and
// NaN has no order, yet both must land exactly on the floor.
TEST(SpectrumDecibels, ClampsAndTreatsNanAsSilence) {
    SpectrumParams p;
    p.floorDb = -90.0f;
    p.ceilingDb = 12.0f;
    EXPECT_NEAR(amplitudeToDb(1.0f, p), 0.0f, 1e-6f);
    EXPECT_EQ(amplitudeToDb(100.0f, p), 12.0f);
    EXPECT_EQ(amplitudeToDb(0.0f, p), -90.0f);
    EXPECT_EQ(amplitudeToDb(std::numeric_limits<float>::quiet_NaN(), p), -90.0f);
}

TEST(SpectrumAtFrequencies, BinCentreSineReadsZeroDbInBothModes) {
    const double rate = 48000.0;
    // 48000 / 4096 is 11.71875 Hz per bin, so bin 300 lies at 3515.625 Hz. With the tone on a bin
    // centre the peak bin carries the full amplitude and no interpolation loss enters the result.
    const double hz = rate / 4096.0 * 300.0;  // a bin centre
    const auto x = sine(4096, hz, rate);
    std::vector<float> freqs;
    // The points are 1/96 octave apart, and index 10 (i = 0) is the tone itself.
    for (int i = -10; i <= 10; ++i) freqs.push_back(static_cast<float>(hz * std::pow(2.0, i / 96.0)));
    for (int mode : {0, 1}) {
        SpectrumParams p{48000.0f, kSpectrumWindowHann, mode, 4096, -120.0f, 12.0f};
        std::vector<float> out;
        spectrumAtFrequencies(x, freqs, p, out);
        ASSERT_EQ(out.size(), freqs.size());
        EXPECT_NEAR(out[10], 0.0f, 0.05f) << "mode " << mode;
    }
}

// The grid spectra as plainly defined (windowed newest samples, a complex transform, one-sided
// magnitudes, linear interpolation, the band's largest bin, 20·log10 in double) against the
// library's table-driven form, on noise with tones, over grids that change between calls and have
// unmeasurable points and a length that is not a multiple of four.
std::vector<float> referenceLevels(const std::vector<float>& x, const std::vector<float>& freqs, const SpectrumParams& p,
                                   int mode) {
    // With the 9000 samples and the 8192 limit used below, n is 8192 and the first 808 samples are
    // ignored.
    const std::size_t n = chooseFftSize(x.size(), p.fftSize);
    std::vector<SpectrumComplex> data(n);
    double windowSum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const float w = windowValue(p.window, i, n);
        windowSum += w;
        const float v = x[x.size() - n + i];
        // A non-finite sample becomes silence, but its window weight has already entered
        // windowSum. The scale thus depends on the window alone and not on how many samples were
        // unusable.
        data[i] = {std::isfinite(v) ? v * w : 0.0f, 0.0f};
    }
    fftInPlace(data, false);
    const std::size_t half = n / 2;
    std::vector<double> mag(half + 1);
    // Bins strictly between DC and Nyquist stand for themselves and their mirror image, hence the
    // doubling; the two end bins have no mirror. Dividing by the window sum makes a unit sine on a
    // bin centre read 1.
    for (std::size_t k = 0; k <= half; ++k)
        mag[k] = std::abs(std::complex<double>(data[k])) / std::max(windowSum, 1.0) * ((k > 0 && k < half) ? 2.0 : 1.0);
    const double binHz = p.sampleRate / static_cast<double>(n);
    // Every point starts at the floor, so those skipped as unmeasurable need no further handling.
    std::vector<float> out(freqs.size(), p.floorDb);
    for (std::size_t j = 0; j < freqs.size(); ++j) {
        const double f = freqs[j];
        // Nyquist itself is excluded. The finite test comes first because NaN would pass both
        // range comparisons and reach the index conversion.
        if (!std::isfinite(f) || f <= 0.0 || f >= p.sampleRate / 2.0) continue;
        const std::size_t lo = std::min(static_cast<std::size_t>(std::floor(f / binHz)), half);
        const std::size_t hi = std::min(lo + 1, half);
        // Mode 1 also starts from this interpolated value. At the low end the grid points are
        // closer together than the bins, so a point's band may hold no bin and would otherwise
        // have no level.
        double v = mag[lo] + (mag[hi] - mag[lo]) * std::clamp(f / binHz - static_cast<double>(lo), 0.0, 1.0);
        if (mode == 1) {
            // The band runs between the geometric means with the two neighbours; an end point
            // mirrors its single neighbour by ratio. For 1000 Hz followed by 1050 Hz, below is
            // 952.4, the edges are about 975.9 and 1024.7 Hz, and at 5.859 Hz per bin the loop
            // visits bins 167 to 174. The upper edge is exclusive, so adjoining bands do not share
            // a bin.
            const double below = j > 0 ? freqs[j - 1] : f * f / freqs[j + 1];
            const double above = j + 1 < freqs.size() ? freqs[j + 1] : f * f / freqs[j - 1];
            for (std::size_t k = static_cast<std::size_t>(std::ceil(std::sqrt(f * below) / binHz));
                 k <= half && static_cast<double>(k) < std::sqrt(f * above) / binHz; ++k)
                v = std::max(v, mag[k]);
        }
        // The lower limit of 1e-12 (-240 dB) keeps a silent bin from giving minus infinity before
        // the clamp.
        out[j] = static_cast<float>(std::clamp(20.0 * std::log10(std::max(v, 1e-12)), double(p.floorDb), double(p.ceilingDb)));
    }
    return out;
}

TEST(SpectrumAtFrequencies, GridLevelsMatchThePlainDefinition) {
    // A fixed seed makes a failure repeatable.
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    std::vector<float> x(9000);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = noise(random) + 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 1234.5 * i / 48000.0)) +
               0.05f * static_cast<float>(std::sin(2.0 * M_PI * 15000.0 * i / 48000.0));
    // Index 8500 lies within the newest 8192 samples, so the infinity really enters the analysed
    // frame.
    x[8500] = std::numeric_limits<float>::infinity();
    std::vector<float> wide, narrow;
    // 1803 points leave a remainder of three after groups of four, and the last point is 24000 Hz,
    // which is Nyquist and so reads the floor.
    for (int i = 0; i < 1803; ++i) wide.push_back(20.0f * std::pow(1200.0f, static_cast<float>(i) / 1802.0f));
    wide[40] = std::numeric_limits<float>::quiet_NaN();
    for (int i = 0; i < 7; ++i) narrow.push_back(1000.0f + 50.0f * static_cast<float>(i));
    narrow.push_back(30000.0f);
    // The second round returns to each grid after the other has been used, so a result wrongly
    // carried over from the previous grid or window would show.
    for (int round = 0; round < 2; ++round) {
        for (const auto* grid : {&wide, &narrow}) {
            for (std::int32_t window : {kSpectrumWindowHann, kSpectrumWindowBlackmanHarris}) {
                const SpectrumParams p{48000.0f, window, 0, 8192, -120.0f, 12.0f};
                std::vector<float> both[2];
                spectrumAtFrequenciesBothModes(x, *grid, p, both[0], both[1]);
                for (int mode : {0, 1}) {
                    SpectrumParams single = p;
                    single.mode = mode;
                    std::vector<float> one;
                    spectrumAtFrequencies(x, *grid, single, one);
                    const std::vector<float> expected = referenceLevels(x, *grid, p, mode);
                    ASSERT_EQ(one.size(), expected.size());
                    // Asking for both modes at once must give exactly the values of two separate
                    // calls, not merely close ones.
                    EXPECT_EQ(one, both[mode]);
                    // Far below the tones the float transform's own rounding shows.
                    for (std::size_t j = 0; j < expected.size(); ++j)
                        ASSERT_NEAR(one[j], expected[j], expected[j] > -60.0f ? 2e-3f : expected[j] > -100.0f ? 0.05f : 0.5f)
                            << "point " << j << " mode " << mode << " window " << window;
                }
            }
        }
    }
}

TEST(SpectrumAtFrequencies, DecibelsFollowTheLogarithmAcrossTheRange) {
    // The limits of ±300 dB lie outside the tested range, roughly -240 to 260 dB, so the clamp
    // cannot hide an error.
    const SpectrumParams p{48000.0f, 0, 0, 8192, -300.0f, 300.0f};
    for (float a = 1e-13f; a < 1e13f; a *= 1.37f)
        ASSERT_NEAR(amplitudeToDb(a, p), 20.0 * std::log10(std::max(double(a), 1e-12)), 2e-5) << a;
    EXPECT_EQ(amplitudeToDb(1.0f, p), 0.0f);
    EXPECT_NEAR(amplitudeToDb(0.5f, p), -6.0206f, 1e-4f);
}

// The interpolated grid levels are, bit for bit, the steps in single precision: the newest samples
// windowed into complex values, the in-place radix-2 transform, |X| / max(S, 1) doubled between DC
// and Nyquist, then the reading between two bins and its decibels.
TEST(SpectrumAtFrequencies, GridLevelsAreTheStepsInSinglePrecision) {
    std::mt19937 random(11);
    std::normal_distribution<float> noise(0.0f, 0.02f);
    std::vector<float> x(5000);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = noise(random) + 0.3f * static_cast<float>(std::sin(2.0 * M_PI * 987.6 * i / 48000.0));
    std::vector<float> freqs;
    for (int i = 0; i < 300; ++i) freqs.push_back(20.0f * std::pow(1000.0f, static_cast<float>(i) / 299.0f));
    const SpectrumParams p{48000.0f, kSpectrumWindowHann, 0, 4096, -120.0f, 12.0f};
    std::vector<float> levels;
    spectrumAtFrequencies(x, freqs, p, levels);

    const std::size_t n = 4096, half = n / 2;
    std::vector<SpectrumComplex> data(n);
    // The sum is kept in float and added in index order; a double or a regrouped sum could round
    // differently and change the last bit of every level.
    float windowSum = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        const float w = windowValue(p.window, i, n);
        windowSum += w;
        data[i] = {x[x.size() - n + i] * w, 0.0f};
    }
    fftInPlace(data, false);
    std::vector<float> mag(half + 1);
    for (std::size_t k = 0; k <= half; ++k) {
        // The magnitude is written as a plain square root of squares because std::abs on a complex
        // value may round differently.
        mag[k] = std::sqrt(data[k].real() * data[k].real() + data[k].imag() * data[k].imag()) / std::max(windowSum, 1.0f);
        if (k > 0 && k < half) mag[k] *= 2.0f;
    }
    const float binHz = p.sampleRate / static_cast<float>(n);
    ASSERT_EQ(levels.size(), freqs.size());
    for (std::size_t j = 0; j < freqs.size(); ++j) {
        // At 11.71875 Hz per bin, 1000 Hz would fall at position 85.33: bins 85 and 86, with a
        // third of the weight on the upper one.
        const float pos = freqs[j] / binHz;
        const auto lo = static_cast<std::size_t>(std::clamp(std::floor(pos), 0.0f, static_cast<float>(half)));
        const std::size_t hi = std::min(lo + 1, half);
        const float frac = std::clamp(pos - static_cast<float>(lo), 0.0f, 1.0f);
        const float v = mag[lo] + (mag[hi] - mag[lo]) * frac;
        // Comparing bit patterns is stricter than ==, which treats 0 and -0 as equal.
        ASSERT_EQ(std::bit_cast<std::uint32_t>(levels[j]), std::bit_cast<std::uint32_t>(amplitudeToDb(v, p)))
            << "point " << j << " at " << freqs[j] << " Hz";
    }
}

// Decibels are 20·log10 of the amplitude in single precision, bit for bit, in every vector form.
TEST(SpectrumAtFrequencies, DecibelsAreTwentyTimesTheCommonLogarithm) {
    const SpectrumParams p{48000.0f, 0, 0, 8192, -300.0f, 300.0f};
    std::vector<float> amplitudes;
    // The fine ratio gives about 4400 amplitudes, starting below the 1e-12 limit so that the limit
    // is exercised too.
    for (float a = 1e-13f; a < 1e13f; a *= 1.0137f) amplitudes.push_back(a);
    std::vector<float> levels(amplitudes.size());
    for (const platform::VectorLevel level :
         {platform::VectorLevel::Scalar, platform::VectorLevel::Avx2, platform::VectorLevel::Avx512}) {
        // The kernel of each level is called directly, so all three are compared with the same
        // expected bits instead of just the one the library would pick.
        spectrumKernelsOf(level).clampedDecibels(amplitudes.data(), amplitudes.size(), p.floorDb, p.ceilingDb,
                                                 levels.data());
        for (std::size_t i = 0; i < amplitudes.size(); ++i) {
            const float expected = std::clamp(20.0f * std::log10(std::max(amplitudes[i], 1e-12f)), p.floorDb, p.ceilingDb);
            ASSERT_EQ(std::bit_cast<std::uint32_t>(levels[i]), std::bit_cast<std::uint32_t>(expected)) << amplitudes[i];
            // The single-value function must agree as well, which lets callers mix it with the
            // array form.
            ASSERT_EQ(std::bit_cast<std::uint32_t>(amplitudeToDb(amplitudes[i], p)), std::bit_cast<std::uint32_t>(expected));
        }
    }
}

TEST(SpectrumAtFrequencies, UnmeasurableFrequenciesAndBadInputReadTheFloor) {
    SpectrumParams p{48000.0f, kSpectrumWindowHann, 0, 1024, -100.0f, 12.0f};
    auto x = sine(1024, 1000.0, 48000.0);
    x[5] = std::numeric_limits<float>::quiet_NaN();
    x[9] = std::numeric_limits<float>::infinity();
    // The first five cannot be measured: exactly Nyquist, above it, zero, negative and NaN. The
    // last is the sine's own frequency.
    const std::vector<float> freqs{24000.0f, 30000.0f, 0.0f, -5.0f, std::numeric_limits<float>::quiet_NaN(), 1000.0f};
    std::vector<float> out;
    for (int mode : {0, 1}) {
        p.mode = mode;
        spectrumAtFrequencies(x, freqs, p, out);
        for (int i = 0; i < 5; ++i) EXPECT_EQ(out[i], -100.0f) << i;
        EXPECT_GT(out[5], -10.0f);  // non-finite samples count as silence, the rest is measured
    }
    // Without a usable sample rate no frequency has a bin, so even the 1000 Hz point falls to the
    // floor.
    for (auto bad : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) {
        p.sampleRate = bad;
        spectrumAtFrequencies(x, freqs, p, out);
        for (float v : out) EXPECT_EQ(v, -100.0f);
    }
    p.sampleRate = 48000.0f;
    // 63 samples are one short of the smallest transform; the output still gets one floor value
    // per requested frequency.
    spectrumAtFrequencies(std::span<const float>(x.data(), 63), freqs, p, out);
    for (float v : out) EXPECT_EQ(v, -100.0f);
    spectrumAtFrequencies({}, freqs, p, out);
    EXPECT_EQ(out.size(), freqs.size());
}

TEST(ZoomSpectrum, ResolvesBetweenBinsAndRefusesBadRanges) {
    const auto x = sine(8192, 5003.7, 48000.0);
    SpectrumParams p{48000.0f, kSpectrumWindowHann, 0, 8192, -300.0f, 300.0f};
    std::vector<float> levels, freqs;
    // 201 points over 200 Hz with both ends included are 1 Hz apart, much finer than the 5.86 Hz
    // bins of an 8192-point transform. The nearest point to the tone is 5004 Hz.
    zoomSpectrum(x, 4900.0f, 5100.0f, 201, p, levels, freqs);
    ASSERT_EQ(levels.size(), 201u);
    const auto peak = std::max_element(levels.begin(), levels.end()) - levels.begin();
    EXPECT_NEAR(freqs[peak], 5003.7f, 1.5f);
    EXPECT_NEAR(levels[peak], 0.0f, 0.1f);
    EXPECT_NEAR(freqs.front(), 4900.0f, 0.01f);
    EXPECT_NEAR(freqs.back(), 5100.0f, 0.01f);

    // The vectors still hold the 201 earlier results, so a refused request must clear them and not
    // just return.
    zoomSpectrum(x, 5000.0f, 4000.0f, 10, p, levels, freqs);
    EXPECT_TRUE(levels.empty() && freqs.empty());
    zoomSpectrum(x, 4000.0f, 5000.0f, 0, p, levels, freqs);
    EXPECT_TRUE(levels.empty());
    zoomSpectrum(x, std::numeric_limits<float>::infinity(), 5000.0f, 10, p, levels, freqs);
    EXPECT_TRUE(levels.empty());
    // A range of no width is refused even for a single point, whereas one point over a proper
    // range sits at its start.
    zoomSpectrum(x, 1000.0f, 1000.0f, 1, p, levels, freqs);
    EXPECT_TRUE(levels.empty());
    zoomSpectrum(x, 1000.0f, 2000.0f, 1, p, levels, freqs);
    ASSERT_EQ(freqs.size(), 1u);
    EXPECT_NEAR(freqs[0], 1000.0f, 1e-3f);
}

TEST(SmoothLogFrequencyGaussian, SmoothsAndLeavesFloorAlone) {
    std::vector<float> f, l;
    for (int i = 0; i < 100; ++i) {
        // Points are 1/24 octave (0.0417) apart, so the 0.11 octave reach takes in two neighbours
        // on each side. With a deviation of 0.045 their weights are about 0.65 and 0.18, which
        // brings the 12 dB spike down to about 4.5 dB.
        f.push_back(100.0f * std::exp2(i / 24.0f));
        l.push_back(i == 50 ? 12.0f : 0.0f);
    }
    // A point at the floor means nothing was measured there. It must stay at the floor although
    // its neighbours at 0 dB would pull an average up.
    l[10] = -90.0f;
    std::vector<float> out;
    smoothLogFrequencyGaussian(f, l, 0.11f, 0.045f, -90.0f, 12.0f, out);
    ASSERT_EQ(out.size(), 100u);
    EXPECT_LT(out[50], 12.0f);
    EXPECT_GT(out[49], 0.0f);
    EXPECT_EQ(out[10], -90.0f);
    EXPECT_EQ(out[90], 0.0f);

    // Every sum in single precision: a rough curve gives the bits of the plain loop in floats.
    std::vector<float> rough(f.size());
    for (std::size_t i = 0; i < rough.size(); ++i) rough[i] = 7.3f * std::sin(0.77f * static_cast<float>(i)) - 3.1f;
    smoothLogFrequencyGaussian(f, rough, 0.11f, 0.045f, -90.0f, 12.0f, out);
    for (std::size_t i = 0; i < rough.size(); ++i) {
        float sum = 0.0f, weight = 0.0f;
        for (std::size_t j = 0; j < rough.size(); ++j) {
            // The distance is a difference of two rounded logarithms; taking the logarithm of the
            // ratio could give other bits.
            const float distance = std::log2(f[j]) - std::log2(f[i]);
            if (distance < -0.11f || distance > 0.11f) continue;
            const float d = distance / 0.045f;
            const float w = std::exp(-0.5f * d * d);
            sum += rough[j] * w;
            weight += w;
        }
        // Dividing by the weights actually used keeps the ends correct, where part of the reach
        // falls outside the curve.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(out[i]), std::bit_cast<std::uint32_t>(std::clamp(sum / weight, -90.0f, 12.0f)))
            << i;
    }

    // A deviation of zero would divide by zero, so it means no smoothing, and the input is
    // returned as it is.
    smoothLogFrequencyGaussian(f, l, 0.11f, 0.0f, -90.0f, 12.0f, out);
    EXPECT_EQ(out, l);
    // Two points are also returned unchanged, though they are near enough to blend.
    const std::vector<float> two{1.0f, 2.0f};
    smoothLogFrequencyGaussian(std::span(f.data(), 2), two, 0.11f, 0.045f, -90.0f, 12.0f, out);
    EXPECT_EQ(out, two);
}

}  // namespace
}  // namespace zemb

/*
 * Holds the wide vector forms of the spectrum kernels to the baseline form, bit for bit. Each
 * parameterised case feeds the same generated input to both tables and compares the outputs; the
 * decibel and pair-maximum cases also tie the baseline to its one-value function, so agreement
 * carries over to the wide forms. The fixture skips a path the processor cannot run. A separate
 * case checks which table is chosen for a level, without calling a kernel.
 */
#include "audio_services/analysis_kernels.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace zemb {
namespace analysis_kernels_test_cases {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// A form that flushed subnormal numbers to zero would show up on this value.
constexpr float kDenormal = std::numeric_limits<float>::denorm_min();

// Values every form must treat alike: both NaNs, infinities, signed zeros, the smallest and
// largest floats, the clamp of the decibels (1e-12) and mantissas either side of sqrt(2).
const std::vector<float> kAwkward{kNaN,       -kNaN,  kInf,         -kInf,      0.0f,        -0.0f,   kDenormal,
                                  -kDenormal, 1e-12f, 9.99999e-13f, 1.0000001f, 1.41421356f, 1.4142137f, 2.828427f,
                                  3.4e38f,    -3.4e38f, 1.0f,       0.5f,       -1.0f,       1e30f,   1e-30f};

// count values: the awkward ones spread through noise over many decades.
std::vector<float> mixedValues(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    // Dividing the exponent by 4 below spreads the magnitudes from 1e-10 to 1e10.
    std::uniform_real_distribution<float> exponent(-40.0f, 40.0f), sign(-1.0f, 1.0f);
    std::vector<float> values(count);
    // Indices 3, 8, 13 and so on take the awkward values in turn. The 21 of them are used up at
    // index 103, then the list starts again. A step of 5 shares no factor with a power-of-two
    // vector width, so over a long input they reach every lane.
    for (std::size_t i = 0; i < count; ++i)
        values[i] = i % 5 == 3 ? kAwkward[(i / 5) % kAwkward.size()] : std::copysign(std::pow(10.0f, exponent(random) / 4.0f), sign(random));
    return values;
}

// Bits are compared because == would reject equal NaNs and accept -0 for +0. A failed ASSERT
// leaves only this helper, so the calling test goes on with its next length.
void expectSameBits(const std::vector<float>& expected, const std::vector<float>& actual, const char* what) {
    ASSERT_EQ(expected.size(), actual.size()) << what;
    for (std::size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(std::bit_cast<std::uint32_t>(expected[i]), std::bit_cast<std::uint32_t>(actual[i]))
            << what << " at " << i << " of " << expected.size() << ": " << expected[i] << " against " << actual[i];
}

// Lengths around every vector width, with tails of each size, and a whole transform.
const std::size_t kLengths[] = {0, 1, 3, 4, 7, 8, 9, 15, 16, 17, 31, 33, 100, 1803, 8197};

// Pairs a table with the level its instructions need; the table is borrowed, not owned.
struct Path {
    platform::VectorLevel level;
    const SpectrumKernels* kernels;
};

class SpectrumKernelPaths : public ::testing::TestWithParam<Path> {
protected:
    // Skipping here keeps the test body from running, as an instruction the processor lacks would
    // end the whole process. The comparison relies on the levels being ordered from narrow to
    // wide.
    void SetUp() override {
        if (platform::processorVectorLevel() < GetParam().level)
            GTEST_SKIP() << "this processor has no " << platform::vectorLevelName(GetParam().level)
                         << ", so that path cannot run here";
    }
    const SpectrumKernels& wide() const { return *GetParam().kernels; }
    const SpectrumKernels& baseline() const { return spectrum_wide::kBaseline; }
};

TEST_P(SpectrumKernelPaths, WindowingGivesTheBaselineBits) {
    for (const std::size_t n : kLengths) {
        // Different seeds vary the noise, but the awkward values fall on the same indices in both
        // inputs: 3.4e38 times itself overflows to infinity, and the smallest subnormal squared
        // underflows to zero.
        const std::vector<float> x = mixedValues(n, 1), w = mixedValues(n, 2);
        std::vector<float> expected(n), actual(n);
        baseline().windowSamples(x.data(), w.data(), n, expected.data());
        wide().windowSamples(x.data(), w.data(), n, actual.data());
        expectSameBits(expected, actual, "windowed sample");
    }
}

TEST_P(SpectrumKernelPaths, MagnitudesGiveTheBaselineBits) {
    for (const std::size_t n : kLengths) {
        const std::vector<float> reIm = mixedValues(2 * n, 3);
        std::vector<Complex32> bins(n);
        // Awkward values land in either part: index 3 is the imaginary part of bin 1, index 8 the
        // real part of bin 4.
        for (std::size_t k = 0; k < n; ++k) bins[k] = {reIm[2 * k], reIm[2 * k + 1]};
        // Dividing by 1 or 4096 only shifts the exponent, while 3.7 has no exact reciprocal, so
        // multiplying by one instead could round differently.
        for (const float divisor : {1.0f, 4096.0f, 3.7f}) {
            std::vector<float> expected(n), actual(n);
            baseline().scaledMagnitudes(bins.data(), n, divisor, expected.data());
            wide().scaledMagnitudes(bins.data(), n, divisor, actual.data());
            expectSameBits(expected, actual, "magnitude");
        }
    }
}

TEST_P(SpectrumKernelPaths, DecibelsGiveTheBaselineBits) {
    struct Clamp { float floorDb, ceilingDb; };
    for (const std::size_t n : kLengths) {
        const std::vector<float> amplitudes = mixedValues(n, 4);
        // The analysis' clamp, one wide enough to show every value, and a floor above the ceiling.
        for (const Clamp c : {Clamp{-120.0f, 12.0f}, Clamp{-300.0f, 800.0f}, Clamp{10.0f, -10.0f}}) {
            // In amplitude decibels 1e-12 is -240 and 3.4e38 about 771, both inside -300 to 800.
            // With the floor above the ceiling, the result depends on which limit is applied last,
            // so every form must use the same order.
            std::vector<float> expected(n), actual(n);
            baseline().clampedDecibels(amplitudes.data(), n, c.floorDb, c.ceilingDb, expected.data());
            wide().clampedDecibels(amplitudes.data(), n, c.floorDb, c.ceilingDb, actual.data());
            expectSameBits(expected, actual, "decibel");
            for (std::size_t i = 0; i < n; ++i)
                ASSERT_EQ(std::bit_cast<std::uint32_t>(expected[i]),
                          std::bit_cast<std::uint32_t>(clampedDecibel(amplitudes[i], c.floorDb, c.ceilingDb)))
                    << "the baseline's vector and one-value forms differ at " << amplitudes[i];
        }
    }
}

TEST_P(SpectrumKernelPaths, PairMaximaGiveTheBaselineBits) {
    for (const std::size_t n : kLengths) {
        for (const std::size_t shift : {1, 2, 4, 8}) {
            // The last pair reads x[n - 1 + shift], hence the extra shift values. No shift is a
            // multiple of 5, so an awkward value is paired with noise, as first or second operand;
            // that order can matter for a NaN.
            const std::vector<float> x = mixedValues(n + shift, 5);
            std::vector<float> expected(n), actual(n);
            baseline().pairMaxima(x.data(), shift, n, expected.data());
            wide().pairMaxima(x.data(), shift, n, actual.data());
            expectSameBits(expected, actual, "pair maximum");
            for (std::size_t k = 0; k < n; ++k)
                ASSERT_EQ(std::bit_cast<std::uint32_t>(expected[k]), std::bit_cast<std::uint32_t>(largerOf(x[k], x[k + shift])))
                    << "the baseline's vector and one-pair forms differ at " << x[k] << ", " << x[k + shift];
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, SpectrumKernelPaths,
                         ::testing::Values(Path{platform::VectorLevel::Avx2, &spectrum_wide::kAvx2},
                                           Path{platform::VectorLevel::Avx512, &spectrum_wide::kAvx512}),
                         [](const ::testing::TestParamInfo<Path>& info) {
                             // This becomes part of the test name, so it must be unique and hold
                             // only characters the framework accepts there.
                             return std::string(platform::vectorLevelName(info.param.level));
                         });

// ZEMB_SIMD (or the processor) picks the forms the spectra use; the checks above hold each form
// to the baseline, and the spectrum cases, run once per setting, hold the whole to its definition.
TEST(SpectrumKernelChoice, TheSpectraUseTheFormsOfTheProcessLevel) {
    // Addresses are compared, so the very same table must be returned, not one with equal
    // contents.
    EXPECT_EQ(&spectrumKernels(), &spectrumKernelsOf(platform::vectorLevel()));
    EXPECT_EQ(&spectrumKernelsOf(platform::VectorLevel::Scalar), &spectrum_wide::kBaseline);
    // A level the processor lacks gives its widest own.
    EXPECT_EQ(&spectrumKernelsOf(platform::VectorLevel::Avx512), &spectrumKernelsOf(platform::processorVectorLevel()));
}

}  // namespace analysis_kernels_test_cases
}  // namespace zemb

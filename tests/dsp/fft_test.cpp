#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "dsp/fft.hpp"
#include "dsp/mac_kernels.hpp"

namespace zemb {
namespace {

std::vector<std::complex<double>> naiveDft(const std::vector<Complex32>& x) {
    const std::size_t n = x.size();
    std::vector<std::complex<double>> out(n);
    for (std::size_t k = 0; k < n; ++k) {
        std::complex<double> sum = 0.0;
        for (std::size_t j = 0; j < n; ++j)
            sum += std::complex<double>(x[j]) * std::polar(1.0, -2.0 * M_PI * double(j * k % n) / double(n));
        out[k] = sum;
    }
    return out;
}

std::vector<float> noise(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (auto& x : v) x = dist(rng);
    return v;
}

TEST(NextPowerOfTwo, EdgesOfTheRange) {
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {
        {0, 0}, {1, 1}, {2, 2}, {3, 4}, {4096, 4096}, {4097, 8192}, {1u << 30, 1u << 30}, {(1u << 30) + 1, 0}};
    for (auto [x, expected] : cases) EXPECT_EQ(nextPowerOfTwo(x), expected) << x;
}

TEST(ComplexFft, SetupAcceptsOnlyPowersOfTwo) {
    ComplexFft fft;
    EXPECT_FALSE(fft.setup(0));
    EXPECT_FALSE(fft.setup(6));
    ASSERT_TRUE(fft.setup(1));
    std::vector<Complex32> one{{3.5f, -2.0f}};
    ASSERT_TRUE(fft.transform(one, false));
    EXPECT_EQ(one[0], Complex32(3.5f, -2.0f));
    std::vector<Complex32> wrong(2);
    EXPECT_FALSE(fft.transform(wrong, false));
}

TEST(ComplexFft, MatchesTheDefinitionAndRoundTrips) {
    for (std::uint32_t n : {2u, 8u, 64u, 256u}) {
        const auto re = noise(n, n), im = noise(n, n + 1);
        std::vector<Complex32> x(n);
        for (std::uint32_t i = 0; i < n; ++i) x[i] = {re[i], im[i]};
        const auto expected = naiveDft(x);
        ComplexFft fft;
        ASSERT_TRUE(fft.setup(n));
        auto y = x;
        ASSERT_TRUE(fft.transform(y, false));
        for (std::uint32_t k = 0; k < n; ++k) {
            EXPECT_NEAR(y[k].real(), expected[k].real(), 1e-4 * n) << n << " bin " << k;
            EXPECT_NEAR(y[k].imag(), expected[k].imag(), 1e-4 * n) << n << " bin " << k;
        }
        ASSERT_TRUE(fft.transform(y, true));
        for (std::uint32_t i = 0; i < n; ++i) EXPECT_NEAR(std::abs(y[i] - x[i]), 0.0, 1e-5);
    }
}

TEST(RealFft, SetupNeedsAPowerOfTwoOfAtLeastTwo) {
    RealFft fft;
    EXPECT_FALSE(fft.setup(1));
    EXPECT_FALSE(fft.setup(6));
    EXPECT_TRUE(fft.setup(2));
    EXPECT_GT(fft.memoryBytes(), sizeof(RealFft));
}

TEST(RealFft, ImpulseGivesFlatSpectrumAndBack) {
    for (std::uint32_t n : {2u, 4u, 512u}) {
        RealFft fft;
        ASSERT_TRUE(fft.setup(n));
        std::vector<float> x(n, 0.0f);
        x[0] = 1.0f;
        std::vector<Complex32> bins(n / 2 + 1);
        ASSERT_TRUE(fft.forward(x, bins));
        for (const auto& b : bins) {
            EXPECT_NEAR(b.real(), 1.0f, 1e-6);
            EXPECT_NEAR(b.imag(), 0.0f, 1e-6);
        }
        std::vector<float> back(n);
        ASSERT_TRUE(fft.inverse(bins, back));
        for (std::uint32_t i = 0; i < n; ++i) EXPECT_NEAR(back[i], x[i], 1e-6);
    }
}

TEST(RealFft, MatchesTheComplexTransformOfRealInput) {
    const std::uint32_t n = 128;
    const auto x = noise(n, 7);
    std::vector<Complex32> c(n);
    for (std::uint32_t i = 0; i < n; ++i) c[i] = {x[i], 0.0f};
    const auto expected = naiveDft(c);
    RealFft fft;
    ASSERT_TRUE(fft.setup(n));
    std::vector<Complex32> bins(n / 2 + 1);
    ASSERT_TRUE(fft.forward(x, bins));
    for (std::uint32_t k = 0; k <= n / 2; ++k) {
        EXPECT_NEAR(bins[k].real(), expected[k].real(), 1e-4) << k;
        EXPECT_NEAR(bins[k].imag(), expected[k].imag(), 1e-4) << k;
    }
    EXPECT_EQ(bins[0].imag(), 0.0f);
    EXPECT_EQ(bins[n / 2].imag(), 0.0f);
}

TEST(RealFft, RoundTripsEverySizeUpTo65536) {
    for (std::uint32_t n = 2; n <= 65536; n *= 2) {
        RealFft fft;
        ASSERT_TRUE(fft.setup(n));
        const auto x = noise(n, n);
        std::vector<Complex32> bins(n / 2 + 1);
        std::vector<float> back(n);
        ASSERT_TRUE(fft.forward(x, bins));
        ASSERT_TRUE(fft.inverse(bins, back));
        double err = 0.0, peak = 0.0;
        for (std::uint32_t i = 0; i < n; ++i) {
            err = std::max(err, std::fabs(double(back[i]) - x[i]));
            peak = std::max(peak, std::fabs(double(x[i])));
        }
        EXPECT_LE(err, 1e-5 * peak) << "size " << n;
    }
}

TEST(RealFft, WrongSpanSizesAreRefusedWithoutWriting) {
    RealFft fft;
    std::vector<float> x(8, 1.0f);
    std::vector<Complex32> bins(5, Complex32(7.0f, 7.0f));
    EXPECT_FALSE(fft.forward(x, bins));  // no setup yet
    ASSERT_TRUE(fft.setup(8));
    std::vector<float> shortInput(7, 1.0f);
    EXPECT_FALSE(fft.forward(shortInput, bins));
    std::vector<Complex32> fewBins(4);
    EXPECT_FALSE(fft.forward(x, fewBins));
    for (const auto& b : bins) EXPECT_EQ(b, Complex32(7.0f, 7.0f));
    std::vector<float> out(9);
    EXPECT_FALSE(fft.inverse(bins, out));
}

TEST(MultiplyAccumulate, VectorAndScalarPathsAgreeBitForBit) {
    if (!usesAvx2MultiplyAccumulate()) GTEST_SKIP() << "no AVX2 on this processor";
    for (std::size_t count : {0u, 1u, 4u, 5u, 7u, 8u, 33u, 257u}) {
        const auto xs = noise(2 * count, 1), as = noise(2 * count, 2), bs = noise(2 * count, 3);
        const auto* x = reinterpret_cast<const Complex32*>(xs.data());
        const auto* hA = reinterpret_cast<const Complex32*>(as.data());
        const auto* hB = reinterpret_cast<const Complex32*>(bs.data());
        std::vector<Complex32> scalarA(count, {0.5f, -0.25f}), scalarB(count, {1.0f, 2.0f});
        auto vectorA = scalarA, vectorB = scalarB;
        multiplyAccumulatePairScalar(scalarA.data(), scalarB.data(), x, hA, hB, count);
        multiplyAccumulatePairAvx2(vectorA.data(), vectorB.data(), x, hA, hB, count);
        for (std::size_t i = 0; i < count; ++i) {
            EXPECT_EQ(scalarA[i], vectorA[i]) << count << " at " << i;
            EXPECT_EQ(scalarB[i], vectorB[i]) << count << " at " << i;
        }
    }
}

TEST(MultiplyAccumulate, KernelsComputeComplexProducts) {
    const Complex32 x[2] = {{1.0f, 2.0f}, {-3.0f, 0.5f}};
    const Complex32 hA[2] = {{0.5f, -1.0f}, {2.0f, 2.0f}};
    const Complex32 hB[2] = {{0.0f, 1.0f}, {1.0f, 0.0f}};
    const Complex32 p[2] = {{2.0f, 0.0f}, {0.0f, 1.0f}};
    Complex32 a[2] = {}, b[2] = {};
    multiplyAccumulatePair(a, b, x, hA, hB, 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(a[i], x[i] * hA[i]);
        EXPECT_EQ(b[i], x[i] * hB[i]);
    }
    Complex32 wa[2] = {}, wb[2] = {};
    multiplyAccumulateWeightedPair(wa, wb, x, hA, hB, p, 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(wa[i], (x[i] * p[i]) * hA[i]);
        EXPECT_EQ(wb[i], (x[i] * p[i]) * hB[i]);
    }
}

}  // namespace
}  // namespace zemb

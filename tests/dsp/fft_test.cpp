/*
 * Checks the complex and real transforms and the multiply-accumulate kernels against slower
 * references computed here. The accuracy tests compare with a double-precision DFT within a
 * tolerance, or run forward and inverse and compare with the input. The bit tests rebuild the
 * transform step by step in float and demand identical bit patterns, so the order of operations in
 * that reference is part of what is being tested. Input comes from seeded noise, which makes a
 * failure repeatable. The transforms are used in the order setup, then transform or forward and
 * inverse, with the boolean results checked throughout.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "dsp/fft.hpp"
#include "dsp/mac_kernels.hpp"

namespace zemb {
namespace {

// Evaluates the DFT sum directly, without scaling and in double, so its own rounding error is far
// below the float tolerances it is compared under. The cost grows with n squared, which is why it
// serves only small sizes.
std::vector<std::complex<double>> naiveDft(const std::vector<Complex32>& x) {
    const std::size_t n = x.size();
    std::vector<std::complex<double>> out(n);
    for (std::size_t k = 0; k < n; ++k) {
        std::complex<double> sum = 0.0;
        // The product j * k is reduced modulo n before it becomes an angle, which keeps the
        // argument within one turn. With n = 8, j = 5 and k = 7 the product 35 becomes 3, so the
        // angle is -2 pi * 3 / 8.
        for (std::size_t j = 0; j < n; ++j)
            sum += std::complex<double>(x[j]) * std::polar(1.0, -2.0 * M_PI * double(j * k % n) / double(n));
        out[k] = sum;
    }
    return out;
}

// The seed alone fixes the sequence, so two signals that should differ need different seeds.
std::vector<float> noise(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (auto& x : v) x = dist(rng);
    return v;
}

TEST(NextPowerOfTwo, EdgesOfTheRange) {
    // Zero maps to zero, and the largest result is 2^30. One step above that gives 0 instead of
    // 2^31, although 2^31 would fit in 32 bits, so a caller has to treat 0 as failure.
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {
        {0, 0}, {1, 1}, {2, 2}, {3, 4}, {4096, 4096}, {4097, 8192}, {1u << 30, 1u << 30}, {(1u << 30) + 1, 0}};
    for (auto [x, expected] : cases) EXPECT_EQ(nextPowerOfTwo(x), expected) << x;
}

TEST(ComplexFft, SetupAcceptsOnlyPowersOfTwo) {
    ComplexFft fft;
    EXPECT_FALSE(fft.setup(0));
    EXPECT_FALSE(fft.setup(6));
    // Size 1 is a valid power of two whose DFT is the sample itself, hence the exact comparison.
    ASSERT_TRUE(fft.setup(1));
    std::vector<Complex32> one{{3.5f, -2.0f}};
    ASSERT_TRUE(fft.transform(one, false));
    EXPECT_EQ(one[0], Complex32(3.5f, -2.0f));
    // The object is set up for one value, so a buffer of two must be refused and not partly
    // transformed.
    std::vector<Complex32> wrong(2);
    EXPECT_FALSE(fft.transform(wrong, false));
}

TEST(ComplexFft, MatchesTheDefinitionAndRoundTrips) {
    for (std::uint32_t n : {2u, 8u, 64u, 256u}) {
        // Different seeds keep the real and imaginary parts from being equal, which could hide a
        // swap of the two.
        const auto re = noise(n, n), im = noise(n, n + 1);
        std::vector<Complex32> x(n);
        for (std::uint32_t i = 0; i < n; ++i) x[i] = {re[i], im[i]};
        const auto expected = naiveDft(x);
        ComplexFft fft;
        ASSERT_TRUE(fft.setup(n));
        auto y = x;
        ASSERT_TRUE(fft.transform(y, false));
        for (std::uint32_t k = 0; k < n; ++k) {
            // The allowance grows with n because a bin sums n terms: 0.0002 at n = 2 and 0.0256 at
            // n = 256.
            EXPECT_NEAR(y[k].real(), expected[k].real(), 1e-4 * n) << n << " bin " << k;
            EXPECT_NEAR(y[k].imag(), expected[k].imag(), 1e-4 * n) << n << " bin " << k;
        }
        // y still holds the forward result. The inverse includes the 1/n scale, so it is compared
        // with x directly.
        ASSERT_TRUE(fft.transform(y, true));
        for (std::uint32_t i = 0; i < n; ++i) EXPECT_NEAR(std::abs(y[i] - x[i]), 0.0, 1e-5);
    }
}

TEST(RealFft, SetupNeedsAPowerOfTwoOfAtLeastTwo) {
    RealFft fft;
    EXPECT_FALSE(fft.setup(1));
    EXPECT_FALSE(fft.setup(6));
    EXPECT_TRUE(fft.setup(2));
    // The reported size covers more than the object itself, so storage held outside it has to be
    // counted.
    EXPECT_GT(fft.memoryBytes(), sizeof(RealFft));
}

TEST(RealFft, ImpulseGivesFlatSpectrumAndBack) {
    for (std::uint32_t n : {2u, 4u, 512u}) {
        RealFft fft;
        ASSERT_TRUE(fft.setup(n));
        std::vector<float> x(n, 0.0f);
        x[0] = 1.0f;
        // Real input of n samples needs only bins 0 to n / 2, because the upper ones are
        // conjugates of these. At n = 2 that leaves two bins, the smallest case.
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

// The textbook radix-2 transform with the operations the transforms promise on every vector path:
// twiddle table k = e^(-2 pi i k / n), each butterfly t = (wr xr + (-wi) xi, wr xi + wi xr) with
// conj(w) for the inverse, then lo + t and lo - t; the inverse scales by 1/n after.
struct TextbookFft {
    // The flag picks where rounding to float happens: before cos and sin, or only on their
    // results. The last bits can differ, so the reference must use the same choice as the
    // transform it is compared with: false for the complex one, true for the half-length one
    // inside the real one.
    explicit TextbookFft(std::uint32_t n, bool doubleTrig) : n(n), twiddles(n / 2) {
        for (std::uint32_t k = 0; k < n / 2; ++k) {
            const double angle = static_cast<double>(k) * -6.283185307179586 / static_cast<double>(n);
            twiddles[k] = doubleTrig ? Complex32(float(std::cos(angle)), float(std::sin(angle)))
                                     : Complex32(std::cos(float(angle)), std::sin(float(angle)));
        }
    }

    void stages(std::vector<Complex32>& x, bool inverse) const {
        // Puts the input in bit-reversed order. j counts upwards with its bits mirrored: the inner
        // loop carries from the top bit down, so for n = 8 it runs 0, 4, 2, 6, 1, 5, 3, 7.
        // Swapping only when i < j exchanges each pair once; without that test the second visit
        // would undo the first.
        for (std::uint32_t i = 0, j = 0; i < n; ++i) {
            if (i < j) std::swap(x[i], x[j]);
            std::uint32_t bit = n >> 1;
            for (; j & bit; bit >>= 1) j ^= bit;
            j |= bit;
        }
        // Each pass joins neighbouring transforms of length span / 2 into ones of length span. For
        // n = 1 no pass runs and the value stays as it is.
        for (std::uint32_t span = 2; span <= n; span <<= 1) {
            const std::uint32_t h = span / 2;
            for (std::uint32_t g = 0; g < n; g += span) {
                for (std::uint32_t j = 0; j < h; ++j) {
                    // One table serves all passes by striding through it. With n = 8 and span = 4
                    // the stride is 2, so j = 1 reads entry 2, which is e^(-i pi / 2).
                    const Complex32 w = twiddles[std::size_t(j) * (n / span)];
                    const float wr = w.real(), wi = inverse ? -w.imag() : w.imag();
                    const Complex32 hi = x[g + h + j], lo = x[g + j];
                    // The complex product is written out in floats because the expected bits
                    // depend on which products and sums are rounded, and in which order.
                    const Complex32 t(wr * hi.real() + -wi * hi.imag(), wr * hi.imag() + wi * hi.real());
                    x[g + h + j] = {lo.real() - t.real(), lo.imag() - t.imag()};
                    x[g + j] = {lo.real() + t.real(), lo.imag() + t.imag()};
                }
            }
        }
    }

    std::uint32_t n;
    std::vector<Complex32> twiddles;
};

// Float values compared by their bits, so that a sign of zero or a NaN counts as well.
void expectSameBits(const float* a, const float* b, std::size_t count, const char* what) {
    // A fatal assertion in a helper leaves only the helper, so the first mismatch ends this
    // comparison while the calling test goes on.
    for (std::size_t i = 0; i < count; ++i)
        ASSERT_EQ(std::bit_cast<std::uint32_t>(a[i]), std::bit_cast<std::uint32_t>(b[i])) << what << " at " << i;
}

TEST(Fft, EveryVectorPathGivesTheTextbookBits) {
    // Whichever path the processor (or ZEMB_SIMD) chooses, each transform is bit for bit the
    // textbook one; sizes below and above every vector width, with an even and an odd number
    // of the stages that the widest path takes two at a time.
    for (std::uint32_t n : {2u, 4u, 8u, 16u, 32u, 64u, 128u, 1024u, 2048u, 8192u}) {
        SCOPED_TRACE(n);
        // One noise vector feeds both halves of the loop: all 2n floats as n complex values, then
        // the first n floats as real samples.
        const auto samples = noise(2 * n, n);
        std::vector<Complex32> values(n);
        for (std::uint32_t i = 0; i < n; ++i) values[i] = {samples[2 * i], samples[2 * i + 1]};
        const TextbookFft book(n, false);
        ComplexFft fft;
        ASSERT_TRUE(fft.setup(n));
        for (bool inverse : {false, true}) {
            auto expected = values, actual = values;
            book.stages(expected, inverse);
            // stages() leaves the inverse unscaled, so the factor is applied here, as a
            // multiplication by the reciprocal.
            if (inverse)
                for (auto& v : expected) v = {v.real() * (1.0f / float(n)), v.imag() * (1.0f / float(n))};
            ASSERT_TRUE(fft.transform(actual, inverse));
            expectSameBits(reinterpret_cast<const float*>(expected.data()),
                           reinterpret_cast<const float*>(actual.data()), 2 * n, inverse ? "inverse" : "forward");
        }

        // The real transform: n real samples as n/2 complex values, then each bin k from bins k
        // and n/2 - k with the half-angle twiddles, and back.
        const std::uint32_t m = n / 2;
        if (m < 1) continue;
        const TextbookFft half(m, true);
        // m + 1 entries, since bin m is computed too; its angle is -pi.
        std::vector<Complex32> post(m + 1);
        for (std::uint32_t j = 0; j <= m; ++j) {
            const double angle = static_cast<double>(j) * -6.283185307179586 / static_cast<double>(n);
            post[j] = Complex32(float(std::cos(angle)), float(std::sin(angle)));
        }
        std::vector<Complex32> z(m);
        // Even samples become real parts and odd samples imaginary parts, so one transform of
        // length m carries both interleaved sequences.
        for (std::uint32_t i = 0; i < m; ++i) z[i] = {samples[2 * i], samples[2 * i + 1]};
        half.stages(z, false);
        std::vector<Complex32> bins(m + 1);
        for (std::uint32_t k = 0; k <= m; ++k) {
            // The half-length spectrum repeats after m, so index m wraps to 0. For n = 8, bin 1
            // pairs z[1] with conj(z[3]), while bins 0 and 4 both pair z[0] with its own
            // conjugate.
            const Complex32 z1 = z[k == m ? 0 : k], z2 = std::conj(z[k == 0 ? 0 : m - k]);
            const float ar = z1.real() + z2.real(), ai = z1.imag() + z2.imag();
            const float dr = z1.real() - z2.real(), di = z1.imag() - z2.imag();
            const float wr = post[k].real(), wi = post[k].imag();
            const float pr = wr * dr - wi * di, pi = wr * di + wi * dr;
            // Half the sum is the spectrum of the even samples, and half the difference times -i
            // is that of the odd ones. Multiplying p = pr + i pi by -i gives pi - i pr, which
            // explains the crossed terms and the signs.
            bins[k] = {0.5f * ar + 0.5f * pi, 0.5f * ai - 0.5f * pr};
        }
        // Both end bins are real for real input. The sine at -pi comes out as a tiny nonzero
        // value, so bin m could keep a residue, and the bit comparison needs a plain +0.
        bins[0].imag(0.0f);
        bins[m].imag(0.0f);
        RealFft real;
        ASSERT_TRUE(real.setup(n));
        std::vector<Complex32> actualBins(m + 1);
        // samples holds 2n floats, but the transform refuses a length other than n, so the span is
        // cut to the first n.
        ASSERT_TRUE(real.forward(std::span<const float>(samples.data(), n), actualBins));
        expectSameBits(reinterpret_cast<const float*>(bins.data()), reinterpret_cast<const float*>(actualBins.data()),
                       2 * (m + 1), "real forward");

        std::vector<Complex32> back(m);
        for (std::uint32_t k = 0; k < m; ++k) {
            const Complex32 y1 = bins[k], y2 = std::conj(bins[m - k]);
            const float ar = y1.real() + y2.real(), ai = y1.imag() + y2.imag();
            const float dr = y1.real() - y2.real(), di = y1.imag() - y2.imag();
            // Negating the imaginary part conjugates the twiddle, which undoes the rotation of the
            // forward step; the signs in back[k] turn around for the same reason.
            const float wr = post[k].real(), wi = -post[k].imag();
            const float pr = wr * dr - wi * di, pi = wr * di + wi * dr;
            back[k] = {0.5f * ar - 0.5f * pi, 0.5f * ai + 0.5f * pr};
        }
        half.stages(back, true);
        std::vector<float> expectedSamples(n), actualSamples(n);
        // Unpacks real parts to even and imaginary parts to odd positions. The scale is 1/m and
        // not 1/n, because the transform has length m and the factors of one half are already
        // applied.
        for (std::uint32_t i = 0; i < m; ++i) {
            expectedSamples[2 * i] = back[i].real() * (1.0f / float(m));
            expectedSamples[2 * i + 1] = back[i].imag() * (1.0f / float(m));
        }
        ASSERT_TRUE(real.inverse(bins, actualSamples));
        expectSameBits(expectedSamples.data(), actualSamples.data(), n, "real inverse");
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
    // Exact zeros are required at both ends, not merely small values.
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
        // The bound is relative to the loudest input sample and stays the same for all sizes,
        // unlike the per-bin bound against the direct DFT.
        EXPECT_LE(err, 1e-5 * peak) << "size " << n;
    }
}

TEST(RealFft, WrongSpanSizesAreRefusedWithoutWriting) {
    RealFft fft;
    std::vector<float> x(8, 1.0f);
    // Five bins are right for eight samples (8 / 2 + 1). The value 7 marks them, so a refused call
    // that wrote anything would show below.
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
    // A 256-bit register holds four complex floats, so the counts cover nothing at all, less than
    // one register, exact multiples and leftovers such as 5 and 33.
    for (std::size_t count : {0u, 1u, 4u, 5u, 7u, 8u, 33u, 257u}) {
        const auto xs = noise(2 * count, 1), as = noise(2 * count, 2), bs = noise(2 * count, 3);
        const auto* x = reinterpret_cast<const Complex32*>(xs.data());
        const auto* hA = reinterpret_cast<const Complex32*>(as.data());
        const auto* hB = reinterpret_cast<const Complex32*>(bs.data());
        // Nonzero starting values reveal a kernel that overwrites its accumulators instead of
        // adding to them.
        std::vector<Complex32> scalarA(count, {0.5f, -0.25f}), scalarB(count, {1.0f, 2.0f});
        auto vectorA = scalarA, vectorB = scalarB;
        multiplyAccumulatePairScalar(scalarA.data(), scalarB.data(), x, hA, hB, count);
        multiplyAccumulatePairAvx2(vectorA.data(), vectorB.data(), x, hA, hB, count);
        for (std::size_t i = 0; i < count; ++i) {
            EXPECT_EQ(scalarA[i], vectorA[i]) << count << " at " << i;
            EXPECT_EQ(scalarB[i], vectorB[i]) << count << " at " << i;
        }
        if (!usesAvx512MultiplyAccumulate()) continue;
        // A second accumulation on top of the first, by the 512-bit path.
        auto wideA = vectorA, wideB = vectorB;
        // The scalar buffers advance by the same second step, so both sides again hold the same
        // number of accumulations.
        multiplyAccumulatePairScalar(scalarA.data(), scalarB.data(), x, hA, hB, count);
        multiplyAccumulatePairAvx512(wideA.data(), wideB.data(), x, hA, hB, count);
        for (std::size_t i = 0; i < count; ++i) {
            EXPECT_EQ(std::bit_cast<std::uint64_t>(scalarA[i]), std::bit_cast<std::uint64_t>(wideA[i]))
                << "512-bit, " << count << " at " << i;
            EXPECT_EQ(std::bit_cast<std::uint64_t>(scalarB[i]), std::bit_cast<std::uint64_t>(wideB[i]))
                << "512-bit, " << count << " at " << i;
        }
    }
}

// The one-sided kernel takes the widest path the process allows (ZEMB_SIMD in the simd runs);
// each product and sum rounds as in the scalar formula, so the sums match it bit for bit,
// zeros' signs included.
TEST(MultiplyAccumulate, OneSidedKernelMatchesTheScalarFormulaBitForBit) {
    for (std::size_t count : {1u, 7u, 8u, 9u, 16u, 129u, 1025u}) {
        auto xs = noise(2 * count, 11), hs = noise(2 * count, 12);
        xs[0] = -0.0f;  // a product of -0 and +h: the accumulator's +0 must stay +0 on both paths
        hs[1] = 0.0f;
        const auto* x = reinterpret_cast<const Complex32*>(xs.data());
        const auto* h = reinterpret_cast<const Complex32*>(hs.data());
        // In element 0 both products of the real part are zeros, so adding them to the accumulator
        // tests nothing but the sign of zero, which an ordinary comparison would miss.
        std::vector<Complex32> expected(count, {0.0f, -0.0f}), actual = expected;
        for (std::size_t i = 0; i < count; ++i) {
            const float re = x[i].real() * h[i].real() - x[i].imag() * h[i].imag();
            const float im = x[i].real() * h[i].imag() + x[i].imag() * h[i].real();
            expected[i] = {expected[i].real() + re, expected[i].imag() + im};
        }
        multiplyAccumulate(actual.data(), x, h, count);
        for (std::size_t i = 0; i < count; ++i)
            ASSERT_EQ(std::bit_cast<std::uint64_t>(expected[i]), std::bit_cast<std::uint64_t>(actual[i]))
                << count << " at " << i;
    }
}

TEST(MultiplyAccumulate, KernelsComputeComplexProducts) {
    // These small binary fractions multiply without rounding, so exact equality is fair. For
    // example (1 + 2i)(0.5 - i) = 2.5, and with the weight 2 it becomes 5.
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

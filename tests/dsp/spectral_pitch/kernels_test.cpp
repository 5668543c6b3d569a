// The small kernels: split-candidate ranking, the best-sixteen list, overlap tests, the order
// of accepted splits, and bin remapping into the shifted spectrum.

#include <gtest/gtest.h>

#include <cmath>

#include "dsp/spectral_pitch/bin_remapping.hpp"
#include "dsp/spectral_pitch/spectral_peaks.hpp"

namespace zemb {
namespace {

PeakSplitCandidate candidate(double score, std::uint32_t first, std::uint32_t last, std::uint32_t index,
                             std::uint32_t peakBin = 0, float lowerPole = 0.0f, float upperPole = 0.0f) {
    PeakSplitCandidate c;
    c.score = score;
    c.firstBin = first;
    c.lastBin = last;
    c.peakIndex = index;
    c.peak.peakBin = peakBin == 0 ? first + 3 : peakBin;
    c.lowerPoleBin = lowerPole == 0.0f ? float(first + 3) : lowerPole;
    c.upperPoleBin = upperPole == 0.0f ? float(first + 4) : upperPole;
    return c;
}

TEST(SpectralPitchKernels, CandidatesRankByScoreThenByTheirBins) {
    struct Row {
        const char* name;
        PeakSplitCandidate a, b;  // a ranks before b
    };
    const Row rows[] = {
        {"higher score", candidate(2.0, 50, 60, 9), candidate(1.0, 10, 20, 0)},
        {"lower first bin", candidate(1.0, 10, 60, 9), candidate(1.0, 11, 20, 0)},
        {"lower last bin", candidate(1.0, 10, 19, 9), candidate(1.0, 10, 20, 0)},
        {"lower peak bin", candidate(1.0, 10, 20, 9, 12), candidate(1.0, 10, 20, 0, 13)},
        {"lower lower pole", candidate(1.0, 10, 20, 9, 12, 12.0f), candidate(1.0, 10, 20, 0, 12, 12.5f)},
        {"lower upper pole", candidate(1.0, 10, 20, 9, 12, 12.0f, 13.0f), candidate(1.0, 10, 20, 0, 12, 12.0f, 13.5f)},
        {"lower peak index", candidate(1.0, 10, 20, 1), candidate(1.0, 10, 20, 2)},
    };
    for (const Row& r : rows) {
        EXPECT_TRUE(ranksBefore(r.a, r.b)) << r.name;
        EXPECT_FALSE(ranksBefore(r.b, r.a)) << r.name;
    }
}

TEST(SpectralPitchKernels, BestSixteenDropsTheWeakestAndSorts) {
    SplitCandidateList list;
    for (std::uint32_t i = 0; i < 16; ++i) list.offer(candidate(10.0 + i, 10 * i + 1, 10 * i + 8, i));
    list.offer(candidate(5.0, 300, 308, 16));  // weaker than all: dropped
    EXPECT_EQ(16u, list.count);
    for (std::uint32_t i = 0; i < list.count; ++i) EXPECT_NE(16u, list.held[i].peakIndex);
    list.offer(candidate(10.5, 310, 318, 17));  // beats the weakest (10.0, index 0)
    list.sortByRank();
    EXPECT_EQ(15u, list.held[0].peakIndex);
    EXPECT_EQ(17u, list.held[15].peakIndex);
    for (std::uint32_t i = 0; i < list.count; ++i) EXPECT_NE(0u, list.held[i].peakIndex);
}

TEST(SpectralPitchKernels, OverlapByRangePoleOrPeak) {
    const auto base = candidate(1.0, 10, 20, 0, 15, 14.0f, 16.0f);
    EXPECT_TRUE(candidatesOverlap(base, candidate(1.0, 20, 30, 1, 25, 24.0f, 26.0f)));       // shared bin 20
    EXPECT_FALSE(candidatesOverlap(base, candidate(1.0, 21, 30, 1, 25, 24.0f, 26.0f)));      // disjoint
    EXPECT_TRUE(candidatesOverlap(base, candidate(1.0, 30, 40, 1, 35, 18.5f, 36.0f)));       // a pole inside
    EXPECT_TRUE(candidatesOverlap(base, candidate(1.0, 30, 40, 1, 12, 34.0f, 36.0f)));       // the peak inside
    // A clamped range keeps its pole bins: a pole outside the range still finds the other.
    const auto clamped = candidate(1.0, 10, 14, 2, 12, 12.0f, 16.0f);
    EXPECT_TRUE(candidatesOverlap(clamped, candidate(1.0, 15, 20, 3, 18, 17.0f, 18.0f)));
    EXPECT_TRUE(candidateCoversBin(base, 20.0f));
    EXPECT_FALSE(candidateCoversBin(base, 20.5f));
}

TEST(SpectralPitchKernels, SplitsOrderByLowerFrequencyThenPeakIndex) {
    PeakSplit a, b;
    a.lower.frequency = b.lower.frequency = 440.0f;
    a.candidate.peakIndex = 1;
    b.candidate.peakIndex = 4;
    EXPECT_TRUE(splitOrderBefore(a, b));
    b.lower.frequency = 300.0f;
    EXPECT_TRUE(splitOrderBefore(b, a));
}

void expectNear(Complex32 expected, Complex32 actual) {
    EXPECT_NEAR(expected.real(), actual.real(), 1e-6f);
    EXPECT_NEAR(expected.imag(), actual.imag(), 1e-6f);
}

TEST(SpectralPitchKernels, RemapAddsWeightedBinsAndKeepsDcReal) {
    SpectralPitchShifter::Spectrum acc[2]{};
    const Complex32 values[2] = {{-0.6f, 0.8f}, {0.3f, 0.4f}};
    BinRemap{7, 5, 6, 0.75f, 0.25f, 0.4f, 2}.addInto(values, acc);
    expectNear(Complex32(-0.45f, 0.6f), acc[0][5]);
    expectNear(Complex32(-0.15f, 0.2f), acc[0][6]);
    expectNear(Complex32(0.075f, 0.1f), acc[1][6]);
    // Into bin 0: magnitude x sqrt(2 (1 - fraction)) signed as its real component, nothing imaginary.
    BinRemap{1, 0, 1, 0.8f, 0.6f, 0.36f, 2}.addInto(values, acc);
    EXPECT_NEAR(-1.0f * std::sqrt(2.0f * 0.64f), acc[0][0].real(), 1e-6f);
    EXPECT_EQ(0.0f, acc[0][0].imag());
    EXPECT_NEAR(0.5f * std::sqrt(1.28f), acc[1][0].real(), 1e-6f);
    expectNear(Complex32(-0.36f, 0.48f), acc[0][1]);
}

}  // namespace
}  // namespace zemb

/*
 * Bounds from below how strongly a weighted frame projects onto one frequency. prepareFitProbe()
 * has to run first; its weighted samples and absolute sum can then serve any number of frequencies
 * through fitProjectionLowerBound(). That call picks an AVX2 or a plain wrapper, and both inline
 * the same kernel, so the paths share their arithmetic source.
 */
#include "dsp/fft_pitch/fit_bound.hpp"

#include <cmath>
#include <limits>

#include "dsp/fft_pitch/fit_sums.hpp"

namespace zemb {

namespace {

typedef float BoundLanes __attribute__((vector_size(32)));
constexpr int kBoundChains = 16;
constexpr double kBoundMargin = 2e-3;

// Chain j takes samples j, j + 16, j + 32 and so on, and turns by 16w between them: 1024 samples
// need 64 rotations per chain. N must be a multiple of 16, because each pass loads 16 floats.
// Inlining lets each wrapper build the loop for its own instruction set.
[[gnu::always_inline]] inline double lowerBoundChains(const float* weighted, std::uint32_t N, double w,
                                                      const FitProbeFrame& frame) {
    // (cos wj, sin wj) for j <= 16 by one-step rotations in double, then rounded once.
    const double c = std::cos(w), s = std::sin(w);
    double cd[kBoundChains + 1], sd[kBoundChains + 1];
    cd[0] = 1.0;
    sd[0] = 0.0;
    for (int j = 1; j <= kBoundChains; ++j) {
        cd[j] = cd[j - 1] * c - sd[j - 1] * s;
        sd[j] = sd[j - 1] * c + cd[j - 1] * s;
    }
    BoundLanes cosLow, sinLow, cosHigh, sinHigh;
    for (int j = 0; j < 8; ++j) {
        cosLow[j] = float(cd[j]);
        sinLow[j] = float(sd[j]);
        cosHigh[j] = float(cd[j + 8]);
        sinHigh[j] = float(sd[j + 8]);
    }
    const BoundLanes stepCos = BoundLanes{} + float(cd[kBoundChains]), stepSin = BoundLanes{} + float(sd[kBoundChains]);
    BoundLanes reLow{}, imLow{}, reHigh{}, imHigh{};
    for (std::uint32_t n = 0; n < N; n += kBoundChains) {
        BoundLanes low, high;
        // Copying places no alignment demand on the weighted buffer.
        __builtin_memcpy(&low, weighted + n, sizeof low);
        __builtin_memcpy(&high, weighted + n + 8, sizeof high);
        reLow += low * cosLow;
        imLow += low * sinLow;
        reHigh += high * cosHigh;
        imHigh += high * sinHigh;
        // The new cosine waits in a temporary because the sine update still needs the old one.
        const BoundLanes nextLow = cosLow * stepCos - sinLow * stepSin;
        sinLow = sinLow * stepCos + cosLow * stepSin;
        cosLow = nextLow;
        const BoundLanes nextHigh = cosHigh * stepCos - sinHigh * stepSin;
        sinHigh = sinHigh * stepCos + cosHigh * stepSin;
        cosHigh = nextHigh;
    }
    double re = 0.0, im = 0.0;
    for (int j = 0; j < 8; ++j) {
        re += double(reLow[j]) + double(reHigh[j]);
        im += double(imLow[j]) + double(imHigh[j]);
    }
    // With |v| = 10 and an absolute sum of 20, the result is 10 - 0.00001 - 0.04 = 9.95999.
    return std::sqrt(re * re + im * im) * (1.0 - 1e-6) - kBoundMargin * frame.absoluteSum;
}

__attribute__((target("avx2"))) double lowerBoundWide(const float* weighted, std::uint32_t N, double w,
                                                      const FitProbeFrame& frame) {
    return lowerBoundChains(weighted, N, w, frame);
}

double lowerBoundPlain(const float* weighted, std::uint32_t N, double w, const FitProbeFrame& frame) {
    return lowerBoundChains(weighted, N, w, frame);
}

}  // namespace

// The mask must be the ring's power-of-two size less one, so that reads wrap around. The absolute
// sum is taken from the rounded weights, the same values the kernel reads.
FitProbeFrame prepareFitProbe(const float* ring, std::uint64_t start, std::uint32_t mask, const float* window,
                              std::uint32_t N, float* weighted) {
    FitProbeFrame frame;
    for (std::uint32_t n = 0; n < N; ++n) {
        const float g = window[n] * window[n];
        weighted[n] = g * ring[(start + n) & mask];
        frame.absoluteSum += double(std::fabs(weighted[n]));
        frame.weightSum += double(g);
    }
    return frame;
}

// The negated test also catches a NaN sum. Ordered comparisons with the NaN returned are false, so
// it cannot pass as a bound that clears a floor.
double fitProjectionLowerBound(const float* weighted, std::uint32_t N, double w, const FitProbeFrame& frame) {
    // Below this no partial sum can reach the largest float, so the rounding bound above holds.
    if (!(frame.absoluteSum < 1e37)) return std::numeric_limits<double>::quiet_NaN();
    return usesWideFitSums() ? lowerBoundWide(weighted, N, w, frame) : lowerBoundPlain(weighted, N, w, frame);
}

}  // namespace zemb

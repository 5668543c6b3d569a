/*
 * Accumulates the five sums needed to fit a cosine and a sine of angular step w to windowed ring
 * samples: the products of the two waves with themselves, with each other and with the signal. One
 * inlined body serves a plain and an AVX2 function, and usesWideFitSums tells whether the
 * processor can run the latter.
 */
#include "dsp/spectral_pitch/fit_sums.hpp"

#include <cmath>

#include "platform/cpu_features.hpp"

namespace zemb {

namespace {

// The loop takes window values eight at a time, so N has to be a multiple of 8.
constexpr int kChains = 8;
// Four chains per vector value; lane-wise operations only, so every build rounds alike.
typedef double FitLanes __attribute__((vector_size(32)));
typedef float FitQuad __attribute__((vector_size(16)));

[[gnu::always_inline]] inline void fitSumsChains(const float* ring, std::uint64_t start, std::uint32_t mask,
                                                 const float* window, std::uint32_t N, double w, FitSums& sums) {
    const double c = std::cos(w), s = std::sin(w);
    double cn0[kChains], sn0[kChains];
    cn0[0] = 1.0;
    sn0[0] = 0.0;
    // Angle addition fills cn0[j] = cos(j * w) and sn0[j] = sin(j * w) with a single cos and sin
    // call.
    for (int j = 1; j < kChains; ++j) {
        cn0[j] = cn0[j - 1] * c - sn0[j - 1] * s;
        sn0[j] = sn0[j - 1] * c + cn0[j - 1] * s;
    }
    // One more addition gives the angle 8 * w, by which every chain advances per block: chain 3
    // covers samples 3, 11, 19 and so on.
    const double cStep = cn0[kChains - 1] * c - sn0[kChains - 1] * s;
    const double sStep = sn0[kChains - 1] * c + cn0[kChains - 1] * s;
    const FitLanes cs8 = {cStep, cStep, cStep, cStep}, ss8 = {sStep, sStep, sStep, sStep};
    FitLanes cn[2], sn[2];
    __builtin_memcpy(cn, cn0, sizeof cn);
    __builtin_memcpy(sn, sn0, sizeof sn);
    FitLanes cc[2] = {}, ss[2] = {}, cs[2] = {}, xc[2] = {}, xs[2] = {};
    for (std::uint32_t n = 0; n < N; n += kChains) {
        // Eight samples in a row unless the ring wraps among them.
        const std::uint32_t at = std::uint32_t((start + n) & mask);
        float xf[kChains];
        // With mask 1023, a block at 1016 ends exactly at the ring's end and is copied whole; one
        // at 1020 needs samples 1020 to 1023 and then 0 to 3.
        if (at + kChains <= mask + 1) {
            __builtin_memcpy(xf, ring + at, sizeof xf);
        } else {
            for (int j = 0; j < kChains; ++j) xf[j] = ring[(start + n + std::uint32_t(j)) & mask];
        }
        for (int h = 0; h < 2; ++h) {
            FitQuad xq, wq;
            __builtin_memcpy(&xq, xf + 4 * h, sizeof xq);
            __builtin_memcpy(&wq, window + n + 4 * h, sizeof wq);
            const FitLanes x = __builtin_convertvector(xq, FitLanes);
            const FitLanes wd = __builtin_convertvector(wq, FitLanes);
            // The window enters squared, as it weights both the signal and the fitted wave.
            const FitLanes g = wd * wd;
            const FitLanes gc = g * cn[h], gs = g * sn[h];
            cc[h] += gc * cn[h];
            ss[h] += gs * sn[h];
            cs[h] += gc * sn[h];
            xc[h] += gc * x;
            xs[h] += gs * x;
            // The sine update still needs the old cosine, so the new one waits in `next`.
            const FitLanes next = cn[h] * cs8 - sn[h] * ss8;
            sn[h] = sn[h] * cs8 + cn[h] * ss8;
            cn[h] = next;
        }
    }
    // The chains' partial sums, pairwise in a fixed order.
    auto total = [](const FitLanes* v) -> double {
        // Lane i of t joins chains i and i + 4. Regrouping these additions could change the last
        // bits of the result.
        const FitLanes t = v[0] + v[1];
        return (t[0] + t[2]) + (t[1] + t[3]);
    };
    sums = {total(cc), total(ss), total(cs), total(xc), total(xs)};
}

}  // namespace

void fitSumsPlain(const float* ring, std::uint64_t start, std::uint32_t mask, const float* window, std::uint32_t N,
                  double w, FitSums& sums) {
    fitSumsChains(ring, start, mask, window, N, w, sums);
}

// Call only where usesWideFitSums() is true; elsewhere its instructions may be illegal. The
// attribute enables avx2 but not fma, so it does not itself permit fused multiply-adds, which
// round differently.
__attribute__((target("avx2"))) void fitSumsWide(const float* ring, std::uint64_t start, std::uint32_t mask,
                                                 const float* window, std::uint32_t N, double w, FitSums& sums) {
    fitSumsChains(ring, start, mask, window, N, w, sums);
}

bool usesWideFitSums() {
    static const bool avx2 = platform::isProcessorFeaturePresent(platform::kProcessorFeatureAvx2);
    return avx2;
}

}  // namespace zemb

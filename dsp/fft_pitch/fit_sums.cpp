#include "dsp/fft_pitch/fit_sums.hpp"

#include <cmath>

#include "platform/cpu_features.hpp"

namespace zemb {

namespace {

constexpr int kChains = 8;
// Chains per vector value: four (256 bits) or all eight (512 bits). Lane-wise operations only,
// and the final sums pair the chains the same way, so every build rounds alike.
typedef double FitLanes __attribute__((vector_size(32)));
typedef float FitQuad __attribute__((vector_size(16)));
typedef double FitOctet __attribute__((vector_size(64)));
typedef float FitFloats8 __attribute__((vector_size(32)));

template <typename Lanes, typename Floats>
[[gnu::always_inline]] inline void fitSumsChains(const float* ring, std::uint64_t start, std::uint32_t mask,
                                                 const float* window, std::uint32_t N, double w, FitSums& sums) {
    constexpr int kWidth = int(sizeof(Lanes) / sizeof(double)), kVectors = kChains / kWidth;
    const double c = std::cos(w), s = std::sin(w);
    double cn0[kChains], sn0[kChains];
    cn0[0] = 1.0;
    sn0[0] = 0.0;
    for (int j = 1; j < kChains; ++j) {
        cn0[j] = cn0[j - 1] * c - sn0[j - 1] * s;
        sn0[j] = sn0[j - 1] * c + cn0[j - 1] * s;
    }
    const double cStep = cn0[kChains - 1] * c - sn0[kChains - 1] * s;
    const double sStep = sn0[kChains - 1] * c + cn0[kChains - 1] * s;
    Lanes cs8, ss8;
    for (int j = 0; j < kWidth; ++j) {
        cs8[j] = cStep;
        ss8[j] = sStep;
    }
    Lanes cn[kVectors], sn[kVectors];
    __builtin_memcpy(cn, cn0, sizeof cn);
    __builtin_memcpy(sn, sn0, sizeof sn);
    Lanes cc[kVectors] = {}, ss[kVectors] = {}, cs[kVectors] = {}, xc[kVectors] = {}, xs[kVectors] = {};
    for (std::uint32_t n = 0; n < N; n += kChains) {
        // Eight samples in a row unless the ring wraps among them.
        const std::uint32_t at = std::uint32_t((start + n) & mask);
        float xf[kChains];
        if (at + kChains <= mask + 1) {
            __builtin_memcpy(xf, ring + at, sizeof xf);
        } else {
            for (int j = 0; j < kChains; ++j) xf[j] = ring[(start + n + std::uint32_t(j)) & mask];
        }
        for (int h = 0; h < kVectors; ++h) {
            Floats xq, wq;
            __builtin_memcpy(&xq, xf + kWidth * h, sizeof xq);
            __builtin_memcpy(&wq, window + n + std::uint32_t(kWidth * h), sizeof wq);
            const Lanes x = __builtin_convertvector(xq, Lanes);
            const Lanes wd = __builtin_convertvector(wq, Lanes);
            const Lanes g = wd * wd;
            const Lanes gc = g * cn[h], gs = g * sn[h];
            cc[h] += gc * cn[h];
            ss[h] += gs * sn[h];
            cs[h] += gc * sn[h];
            xc[h] += gc * x;
            xs[h] += gs * x;
            const Lanes next = cn[h] * cs8 - sn[h] * ss8;
            sn[h] = sn[h] * cs8 + cn[h] * ss8;
            cn[h] = next;
        }
    }
    // The chains' partial sums, pairwise in a fixed order: chain j with chain j + 4, then
    // (0 + 2) + (1 + 3).
    auto total = [](const Lanes* v) -> double {
        double chain[kChains];
        __builtin_memcpy(chain, v, sizeof chain);
        const double t0 = chain[0] + chain[4], t1 = chain[1] + chain[5], t2 = chain[2] + chain[6],
                     t3 = chain[3] + chain[7];
        return (t0 + t2) + (t1 + t3);
    };
    sums = {total(cc), total(ss), total(cs), total(xc), total(xs)};
}

}  // namespace

void fitSumsPlain(const float* ring, std::uint64_t start, std::uint32_t mask, const float* window, std::uint32_t N,
                  double w, FitSums& sums) {
    fitSumsChains<FitLanes, FitQuad>(ring, start, mask, window, N, w, sums);
}

__attribute__((target("avx2"))) void fitSumsWide(const float* ring, std::uint64_t start, std::uint32_t mask,
                                                 const float* window, std::uint32_t N, double w, FitSums& sums) {
    fitSumsChains<FitLanes, FitQuad>(ring, start, mask, window, N, w, sums);
}

__attribute__((target("avx512f"))) void fitSumsWider(const float* ring, std::uint64_t start, std::uint32_t mask,
                                                     const float* window, std::uint32_t N, double w, FitSums& sums) {
    fitSumsChains<FitOctet, FitFloats8>(ring, start, mask, window, N, w, sums);
}

bool usesWideFitSums() {
    static const bool avx2 = platform::isProcessorFeaturePresent(platform::kProcessorFeatureAvx2);
    return avx2;
}

bool usesWiderFitSums() {
    static const bool avx512 = platform::vectorLevel() == platform::VectorLevel::Avx512;
    return avx512;
}

}  // namespace zemb

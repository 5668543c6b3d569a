#include "dsp/fft_pitch/fit_sums.hpp"

#include <immintrin.h>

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

// The chains' first values, (cos wj, sin wj) for j < 8 by one-step rotations from (1, 0), and the
// eight-step rotation that advances each chain.
struct ChainStart {
    double cn[kChains], sn[kChains];
    double cStep, sStep;
};

[[gnu::always_inline]] inline ChainStart startChains(double w) {
    ChainStart start;
    const double c = std::cos(w), s = std::sin(w);
    start.cn[0] = 1.0;
    start.sn[0] = 0.0;
    for (int j = 1; j < kChains; ++j) {
        start.cn[j] = start.cn[j - 1] * c - start.sn[j - 1] * s;
        start.sn[j] = start.sn[j - 1] * c + start.cn[j - 1] * s;
    }
    start.cStep = start.cn[kChains - 1] * c - start.sn[kChains - 1] * s;
    start.sStep = start.sn[kChains - 1] * c + start.cn[kChains - 1] * s;
    return start;
}

// The chains' partial sums, pairwise in a fixed order: chain j with chain j + 4, then
// (0 + 2) + (1 + 3).
[[gnu::always_inline]] inline double totalOfChains(const double* chain) {
    const double t0 = chain[0] + chain[4], t1 = chain[1] + chain[5], t2 = chain[2] + chain[6], t3 = chain[3] + chain[7];
    return (t0 + t2) + (t1 + t3);
}

template <typename Lanes, typename Floats>
[[gnu::always_inline]] inline void fitSumsChains(const float* ring, std::uint64_t start, std::uint32_t mask,
                                                 const float* window, std::uint32_t N, double w, FitSums& sums) {
    constexpr int kWidth = int(sizeof(Lanes) / sizeof(double)), kVectors = kChains / kWidth;
    const ChainStart first = startChains(w);
    const double* cn0 = first.cn;
    const double* sn0 = first.sn;
    const double cStep = first.cStep, sStep = first.sStep;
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
    auto total = [](const Lanes* v) -> double {
        double chain[kChains];
        __builtin_memcpy(chain, v, sizeof chain);
        return totalOfChains(chain);
    };
    sums = {total(cc), total(ss), total(cs), total(xc), total(xs)};
}

// One step of four chains: the five sums take the products of weight, cosine, sine and sample,
// and the chains rotate by eight samples. The same operations in the same order as the generic
// form above, written out because the compiler's own form of it converts and reloads the
// samples through memory and keeps half the sums there.
struct FourChains {
    __m256d cn, sn, cc, ss, cs, xc, xs;
};

__attribute__((target("avx2"), always_inline)) inline void stepFourChains(FourChains& k, __m128 samples,
                                                                         const float* window, __m256d cStep,
                                                                         __m256d sStep) {
    const __m256d x = _mm256_cvtps_pd(samples), wd = _mm256_cvtps_pd(_mm_loadu_ps(window));
    const __m256d g = _mm256_mul_pd(wd, wd);
    const __m256d gc = _mm256_mul_pd(g, k.cn), gs = _mm256_mul_pd(g, k.sn);
    k.cc = _mm256_add_pd(k.cc, _mm256_mul_pd(gc, k.cn));
    k.ss = _mm256_add_pd(k.ss, _mm256_mul_pd(gs, k.sn));
    k.cs = _mm256_add_pd(k.cs, _mm256_mul_pd(gc, k.sn));
    k.xc = _mm256_add_pd(k.xc, _mm256_mul_pd(gc, x));
    k.xs = _mm256_add_pd(k.xs, _mm256_mul_pd(gs, x));
    const __m256d next = _mm256_sub_pd(_mm256_mul_pd(k.cn, cStep), _mm256_mul_pd(k.sn, sStep));
    k.sn = _mm256_add_pd(_mm256_mul_pd(k.sn, cStep), _mm256_mul_pd(k.cn, sStep));
    k.cn = next;
}

__attribute__((target("avx2"), always_inline)) inline double totalOfChains(__m256d low, __m256d high) {
    double chain[kChains];
    _mm256_storeu_pd(chain, low);
    _mm256_storeu_pd(chain + 4, high);
    return totalOfChains(chain);
}

}  // namespace

void fitSumsPlain(const float* ring, std::uint64_t start, std::uint32_t mask, const float* window, std::uint32_t N,
                  double w, FitSums& sums) {
    fitSumsChains<FitLanes, FitQuad>(ring, start, mask, window, N, w, sums);
}

__attribute__((target("avx2"))) void fitSumsWide(const float* ring, std::uint64_t start, std::uint32_t mask,
                                                 const float* window, std::uint32_t N, double w, FitSums& sums) {
    const ChainStart first = startChains(w);
    const __m256d cStep = _mm256_set1_pd(first.cStep), sStep = _mm256_set1_pd(first.sStep);
    const __m256d zero = _mm256_setzero_pd();
    FourChains low{_mm256_loadu_pd(first.cn), _mm256_loadu_pd(first.sn), zero, zero, zero, zero, zero};
    FourChains high{_mm256_loadu_pd(first.cn + 4), _mm256_loadu_pd(first.sn + 4), zero, zero, zero, zero, zero};
    for (std::uint32_t n = 0; n < N; n += kChains) {
        const std::uint32_t at = std::uint32_t((start + n) & mask);
        __m128 x0, x1;
        if (at + kChains <= mask + 1) {
            x0 = _mm_loadu_ps(ring + at);
            x1 = _mm_loadu_ps(ring + at + 4);
        } else {
            float xf[kChains];
            for (int j = 0; j < kChains; ++j) xf[j] = ring[(start + n + std::uint32_t(j)) & mask];
            x0 = _mm_loadu_ps(xf);
            x1 = _mm_loadu_ps(xf + 4);
        }
        stepFourChains(low, x0, window + n, cStep, sStep);
        stepFourChains(high, x1, window + n + 4, cStep, sStep);
    }
    sums = {totalOfChains(low.cc, high.cc), totalOfChains(low.ss, high.ss), totalOfChains(low.cs, high.cs),
            totalOfChains(low.xc, high.xc), totalOfChains(low.xs, high.xs)};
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

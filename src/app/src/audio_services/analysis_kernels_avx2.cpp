// The 256-bit forms of the spectra's loops: the baseline's operations in the same order,
// eight values at a time, so every result has the baseline's bits.
#include "audio_services/analysis_kernels.hpp"

#if defined(__x86_64__)
#include <immintrin.h>

namespace zemb {

namespace {

using spectrum_wide::kBaseline;

__attribute__((target("avx2"))) void windowSamples(const float* x, const float* w, std::size_t n, float* out) {
    std::size_t i = 0;
    const __m256i exponent = _mm256_set1_epi32(0x7F800000);
    for (; i + 8 <= n; i += 8) {
        const __m256 v = _mm256_loadu_ps(x + i);
        const __m256i allSet = _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_castps_si256(v), exponent), exponent);
        _mm256_storeu_ps(out + i, _mm256_andnot_ps(_mm256_castsi256_ps(allSet), _mm256_mul_ps(v, _mm256_loadu_ps(w + i))));
    }
    kBaseline.windowSamples(x + i, w + i, n - i, out + i);
}

__attribute__((target("avx2"))) void scaledMagnitudes(const Complex32* bins, std::size_t count, float scale, float* out) {
    const float* b = reinterpret_cast<const float*>(bins);
    std::size_t k = 0;
    const __m256 factor = _mm256_set1_ps(scale);
    for (; k + 8 <= count; k += 8) {
        const __m256 a = _mm256_loadu_ps(b + 2 * k), c = _mm256_loadu_ps(b + 2 * k + 8);
        const __m256 a2 = _mm256_mul_ps(a, a), c2 = _mm256_mul_ps(c, c);
        // Bins 0, 1, 4, 5 in the low half and 2, 3, 6, 7 in the high; put back in order below.
        const __m256 power = _mm256_add_ps(_mm256_shuffle_ps(a2, c2, _MM_SHUFFLE(2, 0, 2, 0)),
                                           _mm256_shuffle_ps(a2, c2, _MM_SHUFFLE(3, 1, 3, 1)));
        const __m256 m = _mm256_mul_ps(_mm256_sqrt_ps(power), factor);
        _mm256_storeu_ps(out + k, _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(m), _MM_SHUFFLE(3, 1, 2, 0))));
    }
    kBaseline.scaledMagnitudes(bins + k, count - k, scale, out + k);
}

__attribute__((target("avx2"))) void clampedDecibels(const float* amplitudes, std::size_t count, float floorDb,
                                                     float ceilingDb, float* out) {
    std::size_t j = 0;
    const __m256 tiny = _mm256_set1_ps(1e-12f), one = _mm256_set1_ps(1.0f), half = _mm256_set1_ps(0.5f);
    const __m256 root2 = _mm256_set1_ps(1.41421356f);
    const __m256i mantissa = _mm256_set1_epi32(0x007FFFFF), unitExponent = _mm256_set1_epi32(0x3F800000);
    const __m256i bias = _mm256_set1_epi32(127);
    const __m256 c3 = _mm256_set1_ps(1.0f / 3.0f), c5 = _mm256_set1_ps(1.0f / 5.0f), c7 = _mm256_set1_ps(1.0f / 7.0f),
                 c9 = _mm256_set1_ps(1.0f / 9.0f), twoOverLn2 = _mm256_set1_ps(2.8853900f),
                 perOctave = _mm256_set1_ps(kDecibelsPerOctave);
    const __m256 lowest = _mm256_set1_ps(floorDb), highest = _mm256_set1_ps(ceilingDb);
    for (; j + 8 <= count; j += 8) {
        const __m256 a = _mm256_max_ps(_mm256_loadu_ps(amplitudes + j), tiny);  // NaN gives the second operand
        const __m256i bits = _mm256_castps_si256(a);
        __m256 e = _mm256_cvtepi32_ps(_mm256_sub_epi32(_mm256_srli_epi32(bits, 23), bias));
        __m256 m = _mm256_castsi256_ps(_mm256_or_si256(_mm256_and_si256(bits, mantissa), unitExponent));
        const __m256 high = _mm256_cmp_ps(m, root2, _CMP_GT_OQ);
        m = _mm256_blendv_ps(m, _mm256_mul_ps(m, half), high);
        e = _mm256_add_ps(e, _mm256_and_ps(high, one));
        const __m256 q = _mm256_div_ps(_mm256_sub_ps(m, one), _mm256_add_ps(m, one));
        const __m256 q2 = _mm256_mul_ps(q, q);
        __m256 series = _mm256_add_ps(c7, _mm256_mul_ps(q2, c9));
        series = _mm256_add_ps(c5, _mm256_mul_ps(q2, series));
        series = _mm256_add_ps(c3, _mm256_mul_ps(q2, series));
        series = _mm256_add_ps(one, _mm256_mul_ps(q2, series));
        const __m256 log2a = _mm256_add_ps(e, _mm256_mul_ps(_mm256_mul_ps(twoOverLn2, q), series));
        const __m256 d = _mm256_mul_ps(perOctave, log2a);
        __m256 r = _mm256_blendv_ps(d, lowest, _mm256_cmp_ps(d, lowest, _CMP_LT_OQ));
        r = _mm256_blendv_ps(r, highest, _mm256_cmp_ps(d, highest, _CMP_GT_OQ));
        _mm256_storeu_ps(out + j, r);
    }
    kBaseline.clampedDecibels(amplitudes + j, count - j, floorDb, ceilingDb, out + j);
}

__attribute__((target("avx2"))) void pairMaxima(const float* x, std::size_t shift, std::size_t count, float* out) {
    std::size_t k = 0;
    for (; k + 8 <= count; k += 8) {
        const __m256 a = _mm256_loadu_ps(x + k), b = _mm256_loadu_ps(x + k + shift);
        _mm256_storeu_ps(out + k, _mm256_blendv_ps(_mm256_max_ps(b, a), b, _mm256_cmp_ps(a, a, _CMP_UNORD_Q)));
    }
    kBaseline.pairMaxima(x + k, shift, count - k, out + k);
}

}  // namespace

namespace spectrum_wide {
const SpectrumKernels kAvx2 = {windowSamples, scaledMagnitudes, clampedDecibels, pairMaxima};
}  // namespace spectrum_wide

}  // namespace zemb

#endif

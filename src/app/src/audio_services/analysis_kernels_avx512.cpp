// The 512-bit forms of the spectra's loops: the baseline's operations in the same order,
// sixteen values at a time, so every result has the baseline's bits.
#include "audio_services/analysis_kernels.hpp"

#if defined(__x86_64__)
#include <immintrin.h>

namespace zemb {

namespace {

using spectrum_wide::kBaseline;

// GCC 12's 512-bit intrinsics start from a deliberately undefined vector, which it then reports.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

__attribute__((target("avx512f"))) void windowSamples(const float* x, const float* w, std::size_t n, float* out) {
    std::size_t i = 0;
    const __m512i exponent = _mm512_set1_epi32(0x7F800000);
    for (; i + 16 <= n; i += 16) {
        const __m512 v = _mm512_loadu_ps(x + i);
        const __mmask16 allSet = _mm512_cmpeq_epi32_mask(_mm512_and_si512(_mm512_castps_si512(v), exponent), exponent);
        _mm512_storeu_ps(out + i, _mm512_maskz_mul_ps(static_cast<__mmask16>(~allSet), v, _mm512_loadu_ps(w + i)));
    }
    kBaseline.windowSamples(x + i, w + i, n - i, out + i);
}

__attribute__((target("avx512f"))) void scaledMagnitudes(const Complex32* bins, std::size_t count, float scale,
                                                         float* out) {
    const float* b = reinterpret_cast<const float*>(bins);
    std::size_t k = 0;
    const __m512 factor = _mm512_set1_ps(scale);
    // Each 128-bit quarter q holds bins 2q, 2q + 1 (from a) and 2q + 8, 2q + 9 (from c).
    const __m512i inOrder = _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7);
    for (; k + 16 <= count; k += 16) {
        const __m512 a = _mm512_loadu_ps(b + 2 * k), c = _mm512_loadu_ps(b + 2 * k + 16);
        const __m512 a2 = _mm512_mul_ps(a, a), c2 = _mm512_mul_ps(c, c);
        const __m512 power = _mm512_add_ps(_mm512_shuffle_ps(a2, c2, _MM_SHUFFLE(2, 0, 2, 0)),
                                           _mm512_shuffle_ps(a2, c2, _MM_SHUFFLE(3, 1, 3, 1)));
        const __m512 m = _mm512_mul_ps(_mm512_sqrt_ps(power), factor);
        _mm512_storeu_ps(out + k, _mm512_castpd_ps(_mm512_permutexvar_pd(inOrder, _mm512_castps_pd(m))));
    }
    kBaseline.scaledMagnitudes(bins + k, count - k, scale, out + k);
}

__attribute__((target("avx512f"))) void clampedDecibels(const float* amplitudes, std::size_t count, float floorDb,
                                                        float ceilingDb, float* out) {
    std::size_t j = 0;
    const __m512 tiny = _mm512_set1_ps(1e-12f), one = _mm512_set1_ps(1.0f), half = _mm512_set1_ps(0.5f);
    const __m512 root2 = _mm512_set1_ps(1.41421356f);
    const __m512i mantissa = _mm512_set1_epi32(0x007FFFFF), unitExponent = _mm512_set1_epi32(0x3F800000);
    const __m512i bias = _mm512_set1_epi32(127);
    const __m512 c3 = _mm512_set1_ps(1.0f / 3.0f), c5 = _mm512_set1_ps(1.0f / 5.0f), c7 = _mm512_set1_ps(1.0f / 7.0f),
                 c9 = _mm512_set1_ps(1.0f / 9.0f), twoOverLn2 = _mm512_set1_ps(2.8853900f),
                 perOctave = _mm512_set1_ps(kDecibelsPerOctave);
    const __m512 lowest = _mm512_set1_ps(floorDb), highest = _mm512_set1_ps(ceilingDb);
    for (; j + 16 <= count; j += 16) {
        const __m512 a = _mm512_max_ps(_mm512_loadu_ps(amplitudes + j), tiny);  // NaN gives the second operand
        const __m512i bits = _mm512_castps_si512(a);
        __m512 e = _mm512_cvtepi32_ps(_mm512_sub_epi32(_mm512_srli_epi32(bits, 23), bias));
        __m512 m = _mm512_castsi512_ps(_mm512_or_si512(_mm512_and_si512(bits, mantissa), unitExponent));
        const __mmask16 high = _mm512_cmp_ps_mask(m, root2, _CMP_GT_OQ);
        m = _mm512_mask_mul_ps(m, high, m, half);
        e = _mm512_mask_add_ps(e, high, e, one);  // the baseline adds 0 elsewhere, which leaves e as it is
        const __m512 q = _mm512_div_ps(_mm512_sub_ps(m, one), _mm512_add_ps(m, one));
        const __m512 q2 = _mm512_mul_ps(q, q);
        __m512 series = _mm512_add_ps(c7, _mm512_mul_ps(q2, c9));
        series = _mm512_add_ps(c5, _mm512_mul_ps(q2, series));
        series = _mm512_add_ps(c3, _mm512_mul_ps(q2, series));
        series = _mm512_add_ps(one, _mm512_mul_ps(q2, series));
        const __m512 log2a = _mm512_add_ps(e, _mm512_mul_ps(_mm512_mul_ps(twoOverLn2, q), series));
        const __m512 d = _mm512_mul_ps(perOctave, log2a);
        __m512 r = _mm512_mask_blend_ps(_mm512_cmp_ps_mask(d, lowest, _CMP_LT_OQ), d, lowest);
        r = _mm512_mask_blend_ps(_mm512_cmp_ps_mask(d, highest, _CMP_GT_OQ), r, highest);
        _mm512_storeu_ps(out + j, r);
    }
    kBaseline.clampedDecibels(amplitudes + j, count - j, floorDb, ceilingDb, out + j);
}

__attribute__((target("avx512f"))) void pairMaxima(const float* x, std::size_t shift, std::size_t count, float* out) {
    std::size_t k = 0;
    for (; k + 16 <= count; k += 16) {
        const __m512 a = _mm512_loadu_ps(x + k), b = _mm512_loadu_ps(x + k + shift);
        _mm512_storeu_ps(out + k, _mm512_mask_mov_ps(_mm512_max_ps(b, a), _mm512_cmp_ps_mask(a, a, _CMP_UNORD_Q), b));
    }
    kBaseline.pairMaxima(x + k, shift, count - k, out + k);
}

#pragma GCC diagnostic pop

}  // namespace

namespace spectrum_wide {
const SpectrumKernels kAvx512 = {windowSamples, scaledMagnitudes, clampedDecibels, pairMaxima};
}  // namespace spectrum_wide

}  // namespace zemb

#endif

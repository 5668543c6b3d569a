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

__attribute__((target("avx512f"))) void scaledMagnitudes(const Complex32* bins, std::size_t count, float divisor,
                                                         float* out) {
    const float* b = reinterpret_cast<const float*>(bins);
    std::size_t k = 0;
    const __m512 divisors = _mm512_set1_ps(divisor);
    // Each 128-bit quarter q holds bins 2q, 2q + 1 (from a) and 2q + 8, 2q + 9 (from c).
    const __m512i inOrder = _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7);
    for (; k + 16 <= count; k += 16) {
        const __m512 a = _mm512_loadu_ps(b + 2 * k), c = _mm512_loadu_ps(b + 2 * k + 16);
        const __m512 a2 = _mm512_mul_ps(a, a), c2 = _mm512_mul_ps(c, c);
        const __m512 power = _mm512_add_ps(_mm512_shuffle_ps(a2, c2, _MM_SHUFFLE(2, 0, 2, 0)),
                                           _mm512_shuffle_ps(a2, c2, _MM_SHUFFLE(3, 1, 3, 1)));
        const __m512 m = _mm512_div_ps(_mm512_sqrt_ps(power), divisors);
        _mm512_storeu_ps(out + k, _mm512_castpd_ps(_mm512_permutexvar_pd(inOrder, _mm512_castps_pd(m))));
    }
    kBaseline.scaledMagnitudes(bins + k, count - k, divisor, out + k);
}

// The logarithm has no vector instruction: the baseline's loop.
void clampedDecibels(const float* amplitudes, std::size_t count, float floorDb, float ceilingDb, float* out) {
    kBaseline.clampedDecibels(amplitudes, count, floorDb, ceilingDb, out);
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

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

__attribute__((target("avx2"))) void scaledMagnitudes(const Complex32* bins, std::size_t count, float divisor, float* out) {
    const float* b = reinterpret_cast<const float*>(bins);
    std::size_t k = 0;
    const __m256 divisors = _mm256_set1_ps(divisor);
    for (; k + 8 <= count; k += 8) {
        const __m256 a = _mm256_loadu_ps(b + 2 * k), c = _mm256_loadu_ps(b + 2 * k + 8);
        const __m256 a2 = _mm256_mul_ps(a, a), c2 = _mm256_mul_ps(c, c);
        // Bins 0, 1, 4, 5 in the low half and 2, 3, 6, 7 in the high; put back in order below.
        const __m256 power = _mm256_add_ps(_mm256_shuffle_ps(a2, c2, _MM_SHUFFLE(2, 0, 2, 0)),
                                           _mm256_shuffle_ps(a2, c2, _MM_SHUFFLE(3, 1, 3, 1)));
        const __m256 m = _mm256_div_ps(_mm256_sqrt_ps(power), divisors);
        _mm256_storeu_ps(out + k, _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(m), _MM_SHUFFLE(3, 1, 2, 0))));
    }
    kBaseline.scaledMagnitudes(bins + k, count - k, divisor, out + k);
}

// The logarithm has no vector instruction: the baseline's loop.
void clampedDecibels(const float* amplitudes, std::size_t count, float floorDb, float ceilingDb, float* out) {
    kBaseline.clampedDecibels(amplitudes, count, floorDb, ceilingDb, out);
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

#include "audio_services/analysis_kernels.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zemb {

namespace {

// A sample is finite when its exponent bits are not all set; the test without a branch lets the
// loop run on whole vectors.
void windowSamples(const float* x, const float* w, std::size_t n, float* out) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i exponent = _mm_set1_epi32(0x7F800000);
    for (; i + 4 <= n; i += 4) {
        const __m128 v = _mm_loadu_ps(x + i);
        const __m128i allSet = _mm_cmpeq_epi32(_mm_and_si128(_mm_castps_si128(v), exponent), exponent);
        _mm_storeu_ps(out + i, _mm_andnot_ps(_mm_castsi128_ps(allSet), _mm_mul_ps(v, _mm_loadu_ps(w + i))));
    }
#endif
    for (; i < n; ++i) {
        const bool finite = (std::bit_cast<std::uint32_t>(x[i]) & 0x7F800000u) != 0x7F800000u;
        out[i] = finite ? x[i] * w[i] : 0.0f;
    }
}

// The square roots four at a time where the machine has them (every x86-64 does), which is exact,
// so the result is the same either way.
void scaledMagnitudes(const Complex32* bins, std::size_t count, float divisor, float* out) {
    const float* b = reinterpret_cast<const float*>(bins);  // complex<float> is laid out re, im
    std::size_t k = 0;
#if defined(__SSE2__)
    const __m128 divisors = _mm_set1_ps(divisor);
    for (; k + 4 <= count; k += 4) {
        const __m128 a = _mm_loadu_ps(b + 2 * k), c = _mm_loadu_ps(b + 2 * k + 4);
        const __m128 a2 = _mm_mul_ps(a, a), c2 = _mm_mul_ps(c, c);
        const __m128 power = _mm_add_ps(_mm_shuffle_ps(a2, c2, _MM_SHUFFLE(2, 0, 2, 0)),
                                        _mm_shuffle_ps(a2, c2, _MM_SHUFFLE(3, 1, 3, 1)));
        _mm_storeu_ps(out + k, _mm_div_ps(_mm_sqrt_ps(power), divisors));
    }
#endif
    for (; k < count; ++k) out[k] = std::sqrt(b[2 * k] * b[2 * k] + b[2 * k + 1] * b[2 * k + 1]) / divisor;
}

// One value at a time in every form: the logarithm has no vector instruction.
void clampedDecibels(const float* amplitudes, std::size_t count, float floorDb, float ceilingDb, float* out) {
    for (std::size_t j = 0; j < count; ++j) out[j] = clampedDecibel(amplitudes[j], floorDb, ceilingDb);
}

void pairMaxima(const float* x, std::size_t shift, std::size_t count, float* out) {
    std::size_t k = 0;
#if defined(__SSE2__)
    for (; k + 4 <= count; k += 4) {
        const __m128 a = _mm_loadu_ps(x + k), b = _mm_loadu_ps(x + k + shift);
        const __m128 aIsNaN = _mm_cmpunord_ps(a, a);
        _mm_storeu_ps(out + k, _mm_or_ps(_mm_and_ps(aIsNaN, b), _mm_andnot_ps(aIsNaN, _mm_max_ps(b, a))));
    }
#endif
    for (; k < count; ++k) out[k] = largerOf(x[k], x[k + shift]);
}

}  // namespace

float clampedDecibel(float amplitude, float floorDb, float ceilingDb) {
    const float a = amplitude > 1e-12f ? amplitude : 1e-12f;  // a NaN too
    const float d = 20.0f * std::log10(a);
    return d > ceilingDb ? ceilingDb : (d < floorDb ? floorDb : d);
}

namespace spectrum_wide {
const SpectrumKernels kBaseline = {windowSamples, scaledMagnitudes, clampedDecibels, pairMaxima};
}  // namespace spectrum_wide

const SpectrumKernels& spectrumKernelsOf(platform::VectorLevel level) {
    const platform::VectorLevel usable = std::min(level, platform::processorVectorLevel());
#if defined(__x86_64__)
    if (usable == platform::VectorLevel::Avx512) return spectrum_wide::kAvx512;
    if (usable == platform::VectorLevel::Avx2) return spectrum_wide::kAvx2;
#endif
    return spectrum_wide::kBaseline;
}

const SpectrumKernels& spectrumKernels() {
    static const SpectrumKernels& chosen = spectrumKernelsOf(platform::vectorLevel());
    return chosen;
}

}  // namespace zemb

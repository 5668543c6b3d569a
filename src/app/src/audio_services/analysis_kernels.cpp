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
void scaledMagnitudes(const Complex32* bins, std::size_t count, float scale, float* out) {
    const float* b = reinterpret_cast<const float*>(bins);  // complex<float> is laid out re, im
    std::size_t k = 0;
#if defined(__SSE2__)
    const __m128 factor = _mm_set1_ps(scale);
    for (; k + 4 <= count; k += 4) {
        const __m128 a = _mm_loadu_ps(b + 2 * k), c = _mm_loadu_ps(b + 2 * k + 4);
        const __m128 a2 = _mm_mul_ps(a, a), c2 = _mm_mul_ps(c, c);
        const __m128 power = _mm_add_ps(_mm_shuffle_ps(a2, c2, _MM_SHUFFLE(2, 0, 2, 0)),
                                        _mm_shuffle_ps(a2, c2, _MM_SHUFFLE(3, 1, 3, 1)));
        _mm_storeu_ps(out + k, _mm_mul_ps(_mm_sqrt_ps(power), factor));
    }
#endif
    for (; k < count; ++k) out[k] = std::sqrt(b[2 * k] * b[2 * k] + b[2 * k + 1] * b[2 * k + 1]) * scale;
}

// log2 of a positive normal float: the exponent, plus the mantissa's logarithm by the odd series
// of atanh around 1 (the mantissa taken to [sqrt(1/2), sqrt(2)), so five terms reach float
// precision). Branch-free, so a loop over many values runs on whole vectors.
inline float log2Positive(float x) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
    float e = static_cast<float>(static_cast<std::int32_t>(bits >> 23) - 127);
    float m = std::bit_cast<float>((bits & 0x007FFFFFu) | 0x3F800000u);
    const bool high = m > 1.41421356f;
    m = high ? m * 0.5f : m;
    e = high ? e + 1.0f : e;
    const float s = (m - 1.0f) / (m + 1.0f), s2 = s * s;
    const float series = 1.0f + s2 * (1.0f / 3.0f + s2 * (1.0f / 5.0f + s2 * (1.0f / 7.0f + s2 * (1.0f / 9.0f))));
    return e + (2.8853900f * s) * series;  // 2/ln 2
}

// The vector form does the same operations in the same order, so both give the same bits.
void clampedDecibels(const float* amplitudes, std::size_t count, float floorDb, float ceilingDb, float* out) {
    std::size_t j = 0;
#if defined(__SSE2__)
    const __m128 tiny = _mm_set1_ps(1e-12f), one = _mm_set1_ps(1.0f), half = _mm_set1_ps(0.5f);
    const __m128 root2 = _mm_set1_ps(1.41421356f);
    const __m128i mantissa = _mm_set1_epi32(0x007FFFFF), unitExponent = _mm_set1_epi32(0x3F800000);
    const __m128i bias = _mm_set1_epi32(127);
    const __m128 c3 = _mm_set1_ps(1.0f / 3.0f), c5 = _mm_set1_ps(1.0f / 5.0f), c7 = _mm_set1_ps(1.0f / 7.0f),
                 c9 = _mm_set1_ps(1.0f / 9.0f), twoOverLn2 = _mm_set1_ps(2.8853900f),
                 perOctave = _mm_set1_ps(kDecibelsPerOctave);
    const __m128 lowest = _mm_set1_ps(floorDb), highest = _mm_set1_ps(ceilingDb);
    for (; j + 4 <= count; j += 4) {
        const __m128 a = _mm_max_ps(_mm_loadu_ps(amplitudes + j), tiny);  // NaN gives the second operand
        const __m128i bits = _mm_castps_si128(a);
        __m128 e = _mm_cvtepi32_ps(_mm_sub_epi32(_mm_srli_epi32(bits, 23), bias));
        __m128 m = _mm_castsi128_ps(_mm_or_si128(_mm_and_si128(bits, mantissa), unitExponent));
        const __m128 high = _mm_cmpgt_ps(m, root2);
        m = _mm_or_ps(_mm_and_ps(high, _mm_mul_ps(m, half)), _mm_andnot_ps(high, m));
        e = _mm_add_ps(e, _mm_and_ps(high, one));
        const __m128 q = _mm_div_ps(_mm_sub_ps(m, one), _mm_add_ps(m, one));
        const __m128 q2 = _mm_mul_ps(q, q);
        __m128 series = _mm_add_ps(c7, _mm_mul_ps(q2, c9));
        series = _mm_add_ps(c5, _mm_mul_ps(q2, series));
        series = _mm_add_ps(c3, _mm_mul_ps(q2, series));
        series = _mm_add_ps(one, _mm_mul_ps(q2, series));
        const __m128 log2a = _mm_add_ps(e, _mm_mul_ps(_mm_mul_ps(twoOverLn2, q), series));
        const __m128 d = _mm_mul_ps(perOctave, log2a);
        const __m128 belowFloor = _mm_cmplt_ps(d, lowest), aboveCeiling = _mm_cmpgt_ps(d, highest);
        __m128 r = _mm_or_ps(_mm_and_ps(belowFloor, lowest), _mm_andnot_ps(belowFloor, d));
        r = _mm_or_ps(_mm_and_ps(aboveCeiling, highest), _mm_andnot_ps(aboveCeiling, r));
        _mm_storeu_ps(out + j, r);
    }
#endif
    for (; j < count; ++j) out[j] = clampedDecibel(amplitudes[j], floorDb, ceilingDb);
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

// Written as 20·log10(2)·log2(a).
float clampedDecibel(float amplitude, float floorDb, float ceilingDb) {
    const float a = amplitude > 1e-12f ? amplitude : 1e-12f;
    const float d = kDecibelsPerOctave * log2Positive(a);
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

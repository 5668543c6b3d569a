#pragma once
// Level in dB of a squared magnitude, for the fitting engine's inner loops:
// 10 log10(max(m2, 1e-60)), with the logarithm from a short polynomial that
// runs two points at a time. Above -250 dB it agrees with 20 log10(sqrt(m2) + 1e-30)
// far below the resolution of the 32-bit curves it fills (below, both sit near the
// -600 dB floor); NaN and infinity pass through.

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zemb::level {

inline constexpr double kMinSquaredMagnitude = 1e-60;        // -600 dB, the floor of every response
inline constexpr double kDbPerLogPower = 4.342944819032518;  // 10 / ln 10
inline constexpr double kLn2Hi = 6.93147180369123816490e-01;
inline constexpr double kLn2Lo = 1.90821492927058770002e-10;
inline constexpr double kSqrt2 = 1.4142135623730951;
inline constexpr double kLargest = 1.7976931348623157e308;

// ln(m) = 2s (1 + z/3 + z^2/5 + ...), s = (m - 1)/(m + 1), z = s^2, for m in [sqrt(1/2), sqrt(2)].
// With z <= 0.0295 the terms after z^5/11 add less than 1e-10 dB: far below a 32-bit step.
inline double seriesTail(double z) {
    double p = 1.0 / 11.0;
    p = 1.0 / 9.0 + z * p;
    p = 1.0 / 7.0 + z * p;
    p = 1.0 / 5.0 + z * p;
    p = 1.0 / 3.0 + z * p;
    return z * p;
}

// Level in dB of one squared magnitude.
inline double levelDbFromSquared(double m2) {
    const double x = m2 < kMinSquaredMagnitude ? kMinSquaredMagnitude : m2;
    if (!(x <= kLargest)) {
        return x;  // NaN or infinity
    }
    const auto bits = std::bit_cast<std::uint64_t>(x);
    double e = static_cast<double>(static_cast<std::int64_t>(bits >> 52)) - 1023.0;
    double m = std::bit_cast<double>((bits & 0x000FFFFFFFFFFFFFull) | 0x3FF0000000000000ull);
    if (m > kSqrt2) {
        m = m * 0.5;
        e = e + 1.0;
    }
    const double s = (m - 1.0) / (m + 1.0);
    const double twoS = s + s;
    const double ln = e * kLn2Hi + (e * kLn2Lo + (twoS + twoS * seriesTail(s * s)));
    return kDbPerLogPower * ln;
}

#if defined(__SSE2__)
// The same for two points; every operation matches the scalar one, so results are identical.
inline __m128d levelDbFromSquared2(__m128d m2) {
    const __m128d x = _mm_max_pd(_mm_set1_pd(kMinSquaredMagnitude), m2);  // NaN m2 stays NaN
    const __m128i bits = _mm_castpd_si128(x);
    const __m128d twoTo52 = _mm_set1_pd(4503599627370496.0);
    const __m128i biased = _mm_or_si128(_mm_srli_epi64(bits, 52), _mm_castpd_si128(twoTo52));
    __m128d e = _mm_sub_pd(_mm_sub_pd(_mm_castsi128_pd(biased), twoTo52), _mm_set1_pd(1023.0));
    __m128d m = _mm_castsi128_pd(_mm_or_si128(_mm_and_si128(bits, _mm_set1_epi64x(0x000FFFFFFFFFFFFFll)),
                                              _mm_set1_epi64x(0x3FF0000000000000ll)));
    const __m128d above = _mm_cmpgt_pd(m, _mm_set1_pd(kSqrt2));
    m = _mm_or_pd(_mm_and_pd(above, _mm_mul_pd(m, _mm_set1_pd(0.5))), _mm_andnot_pd(above, m));
    e = _mm_or_pd(_mm_and_pd(above, _mm_add_pd(e, _mm_set1_pd(1.0))), _mm_andnot_pd(above, e));
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d s = _mm_div_pd(_mm_sub_pd(m, one), _mm_add_pd(m, one));
    const __m128d z = _mm_mul_pd(s, s);
    __m128d p = _mm_set1_pd(1.0 / 11.0);
    for (double c : {1.0 / 9.0, 1.0 / 7.0, 1.0 / 5.0, 1.0 / 3.0}) {
        p = _mm_add_pd(_mm_set1_pd(c), _mm_mul_pd(z, p));
    }
    const __m128d tail = _mm_mul_pd(z, p);
    const __m128d twoS = _mm_add_pd(s, s);
    const __m128d lnPart = _mm_add_pd(twoS, _mm_mul_pd(twoS, tail));
    const __m128d ln =
        _mm_add_pd(_mm_mul_pd(e, _mm_set1_pd(kLn2Hi)), _mm_add_pd(_mm_mul_pd(e, _mm_set1_pd(kLn2Lo)), lnPart));
    const __m128d level = _mm_mul_pd(_mm_set1_pd(kDbPerLogPower), ln);
    const __m128d finite = _mm_cmple_pd(x, _mm_set1_pd(kLargest));  // false for NaN and infinity
    return _mm_or_pd(_mm_and_pd(finite, level), _mm_andnot_pd(finite, x));
}
#endif

}  // namespace zemb::level

#include "autoeq/band_response_wide.hpp"

#include "autoeq/fast_level.hpp"
#include "platform/cpu_features.hpp"

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define ZEMB_WIDE_RESPONSE 1
#endif

namespace zemb {

#if defined(ZEMB_WIDE_RESPONSE)

namespace {

// The level of fast_level.hpp for four points, operation for operation.
__attribute__((target("avx2"), always_inline)) inline __m256d levelDbFromSquared4(__m256d m2) {
    const __m256d x = _mm256_max_pd(_mm256_set1_pd(level::kMinSquaredMagnitude), m2);  // NaN m2 stays NaN
    const __m256i bits = _mm256_castpd_si256(x);
    const __m256d twoTo52 = _mm256_set1_pd(4503599627370496.0);
    const __m256i biased = _mm256_or_si256(_mm256_srli_epi64(bits, 52), _mm256_castpd_si256(twoTo52));
    __m256d e = _mm256_sub_pd(_mm256_sub_pd(_mm256_castsi256_pd(biased), twoTo52), _mm256_set1_pd(1023.0));
    __m256d m = _mm256_castsi256_pd(_mm256_or_si256(_mm256_and_si256(bits, _mm256_set1_epi64x(0x000FFFFFFFFFFFFFll)),
                                                    _mm256_set1_epi64x(0x3FF0000000000000ll)));
    const __m256d above = _mm256_cmp_pd(m, _mm256_set1_pd(level::kSqrt2), _CMP_GT_OQ);
    m = _mm256_blendv_pd(m, _mm256_mul_pd(m, _mm256_set1_pd(0.5)), above);
    e = _mm256_blendv_pd(e, _mm256_add_pd(e, _mm256_set1_pd(1.0)), above);
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d s = _mm256_div_pd(_mm256_sub_pd(m, one), _mm256_add_pd(m, one));
    const __m256d z = _mm256_mul_pd(s, s);
    __m256d p = _mm256_set1_pd(1.0 / 11.0);
    for (double c : {1.0 / 9.0, 1.0 / 7.0, 1.0 / 5.0, 1.0 / 3.0}) {
        p = _mm256_add_pd(_mm256_set1_pd(c), _mm256_mul_pd(z, p));
    }
    const __m256d tail = _mm256_mul_pd(z, p);
    const __m256d twoS = _mm256_add_pd(s, s);
    const __m256d lnPart = _mm256_add_pd(twoS, _mm256_mul_pd(twoS, tail));
    const __m256d ln = _mm256_add_pd(_mm256_mul_pd(e, _mm256_set1_pd(level::kLn2Hi)),
                                     _mm256_add_pd(_mm256_mul_pd(e, _mm256_set1_pd(level::kLn2Lo)), lnPart));
    const __m256d level = _mm256_mul_pd(_mm256_set1_pd(level::kDbPerLogPower), ln);
    const __m256d finite = _mm256_cmp_pd(x, _mm256_set1_pd(level::kLargest), _CMP_LE_OQ);  // false for NaN, infinity
    return _mm256_blendv_pd(x, level, finite);
}

// Points from first on, in whole groups of four; returns the first point left.
__attribute__((target("avx2"))) std::size_t responseFourAtATime(const TrigGrid& trig, const BiquadCoefficients& c,
                                                                float* out, std::size_t first, std::size_t n) {
    const double* cw = trig.cosW.data();
    const double* sw = trig.sinW.data();
    const double* c2w = trig.cos2W.data();
    const double* s2w = trig.sin2W.data();
    const __m256d b0 = _mm256_set1_pd(c.b0);
    const __m256d b1 = _mm256_set1_pd(c.b1);
    const __m256d b2 = _mm256_set1_pd(c.b2);
    const __m256d a1 = _mm256_set1_pd(c.a1);
    const __m256d a2 = _mm256_set1_pd(c.a2);
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d tiny = _mm256_set1_pd(1e-30);
    std::size_t i = first;
    for (; i + 4 <= n; i += 4) {
        const __m256d vcw = _mm256_loadu_pd(cw + i);
        const __m256d vsw = _mm256_loadu_pd(sw + i);
        const __m256d vc2w = _mm256_loadu_pd(c2w + i);
        const __m256d vs2w = _mm256_loadu_pd(s2w + i);
        const __m256d nr = _mm256_add_pd(_mm256_add_pd(b0, _mm256_mul_pd(b1, vcw)), _mm256_mul_pd(b2, vc2w));
        const __m256d ni = _mm256_add_pd(_mm256_mul_pd(b1, vsw), _mm256_mul_pd(b2, vs2w));
        const __m256d dr = _mm256_add_pd(_mm256_add_pd(one, _mm256_mul_pd(a1, vcw)), _mm256_mul_pd(a2, vc2w));
        const __m256d di = _mm256_add_pd(_mm256_mul_pd(a1, vsw), _mm256_mul_pd(a2, vs2w));
        const __m256d num = _mm256_add_pd(_mm256_mul_pd(nr, nr), _mm256_mul_pd(ni, ni));
        const __m256d den = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(dr, dr), _mm256_mul_pd(di, di)), tiny);
        _mm_storeu_ps(out + i, _mm256_cvtpd_ps(levelDbFromSquared4(_mm256_div_pd(num, den))));
    }
    return i;
}

// GCC 12's 512-bit intrinsics start from a deliberately undefined vector, which it then reports.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

// The same for eight points on processors with 512-bit vectors; the points left go four at a time.
__attribute__((target("avx512f"), always_inline)) inline __m512d levelDbFromSquared8(__m512d m2) {
    const __m512d x = _mm512_max_pd(_mm512_set1_pd(level::kMinSquaredMagnitude), m2);  // NaN m2 stays NaN
    const __m512i bits = _mm512_castpd_si512(x);
    const __m512d twoTo52 = _mm512_set1_pd(4503599627370496.0);
    const __m512i biased = _mm512_or_si512(_mm512_srli_epi64(bits, 52), _mm512_castpd_si512(twoTo52));
    __m512d e = _mm512_sub_pd(_mm512_sub_pd(_mm512_castsi512_pd(biased), twoTo52), _mm512_set1_pd(1023.0));
    __m512d m = _mm512_castsi512_pd(_mm512_or_si512(_mm512_and_si512(bits, _mm512_set1_epi64(0x000FFFFFFFFFFFFFll)),
                                                    _mm512_set1_epi64(0x3FF0000000000000ll)));
    const __mmask8 above = _mm512_cmp_pd_mask(m, _mm512_set1_pd(level::kSqrt2), _CMP_GT_OQ);
    m = _mm512_mask_blend_pd(above, m, _mm512_mul_pd(m, _mm512_set1_pd(0.5)));
    e = _mm512_mask_blend_pd(above, e, _mm512_add_pd(e, _mm512_set1_pd(1.0)));
    const __m512d one = _mm512_set1_pd(1.0);
    const __m512d s = _mm512_div_pd(_mm512_sub_pd(m, one), _mm512_add_pd(m, one));
    const __m512d z = _mm512_mul_pd(s, s);
    __m512d p = _mm512_set1_pd(1.0 / 11.0);
    for (double c : {1.0 / 9.0, 1.0 / 7.0, 1.0 / 5.0, 1.0 / 3.0}) {
        p = _mm512_add_pd(_mm512_set1_pd(c), _mm512_mul_pd(z, p));
    }
    const __m512d tail = _mm512_mul_pd(z, p);
    const __m512d twoS = _mm512_add_pd(s, s);
    const __m512d lnPart = _mm512_add_pd(twoS, _mm512_mul_pd(twoS, tail));
    const __m512d ln = _mm512_add_pd(_mm512_mul_pd(e, _mm512_set1_pd(level::kLn2Hi)),
                                     _mm512_add_pd(_mm512_mul_pd(e, _mm512_set1_pd(level::kLn2Lo)), lnPart));
    const __m512d level = _mm512_mul_pd(_mm512_set1_pd(level::kDbPerLogPower), ln);
    const __mmask8 finite = _mm512_cmp_pd_mask(x, _mm512_set1_pd(level::kLargest), _CMP_LE_OQ);  // not NaN, infinity
    return _mm512_mask_blend_pd(finite, x, level);
}

__attribute__((target("avx512f"))) std::size_t responseEightAtATime(const TrigGrid& trig, const BiquadCoefficients& c,
                                                                    float* out, std::size_t n) {
    const double* cw = trig.cosW.data();
    const double* sw = trig.sinW.data();
    const double* c2w = trig.cos2W.data();
    const double* s2w = trig.sin2W.data();
    const __m512d b0 = _mm512_set1_pd(c.b0);
    const __m512d b1 = _mm512_set1_pd(c.b1);
    const __m512d b2 = _mm512_set1_pd(c.b2);
    const __m512d a1 = _mm512_set1_pd(c.a1);
    const __m512d a2 = _mm512_set1_pd(c.a2);
    const __m512d one = _mm512_set1_pd(1.0);
    const __m512d tiny = _mm512_set1_pd(1e-30);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m512d vcw = _mm512_loadu_pd(cw + i);
        const __m512d vsw = _mm512_loadu_pd(sw + i);
        const __m512d vc2w = _mm512_loadu_pd(c2w + i);
        const __m512d vs2w = _mm512_loadu_pd(s2w + i);
        const __m512d nr = _mm512_add_pd(_mm512_add_pd(b0, _mm512_mul_pd(b1, vcw)), _mm512_mul_pd(b2, vc2w));
        const __m512d ni = _mm512_add_pd(_mm512_mul_pd(b1, vsw), _mm512_mul_pd(b2, vs2w));
        const __m512d dr = _mm512_add_pd(_mm512_add_pd(one, _mm512_mul_pd(a1, vcw)), _mm512_mul_pd(a2, vc2w));
        const __m512d di = _mm512_add_pd(_mm512_mul_pd(a1, vsw), _mm512_mul_pd(a2, vs2w));
        const __m512d num = _mm512_add_pd(_mm512_mul_pd(nr, nr), _mm512_mul_pd(ni, ni));
        const __m512d den = _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(dr, dr), _mm512_mul_pd(di, di)), tiny);
        _mm256_storeu_ps(out + i, _mm512_cvtpd_ps(levelDbFromSquared8(_mm512_div_pd(num, den))));
    }
    return i;
}

// Eight sections at one point at a time: the operations of responseEightAtATime, lane for lane,
// with the weighted squared error summed after them, so no response is stored and read back.
template <bool WithOffset>
__attribute__((target("avx512f"))) void sectionSquareSumsEight(
    const TrigGrid& trig, const std::array<BiquadCoefficients, 8>& sections, std::span<const std::size_t> points,
    std::span<const double> weights, std::span<const float> curve, std::span<const double> offset,
    std::array<double, 8>& sums) {
    // Lane b holds section b's coefficient.
    alignas(64) std::array<std::array<double, 8>, 5> field{};
    for (std::size_t b = 0; b < 8; ++b) {
        field[0][b] = sections[b].b0;
        field[1][b] = sections[b].b1;
        field[2][b] = sections[b].b2;
        field[3][b] = sections[b].a1;
        field[4][b] = sections[b].a2;
    }
    const __m512d b0 = _mm512_load_pd(field[0].data());
    const __m512d b1 = _mm512_load_pd(field[1].data());
    const __m512d b2 = _mm512_load_pd(field[2].data());
    const __m512d a1 = _mm512_load_pd(field[3].data());
    const __m512d a2 = _mm512_load_pd(field[4].data());
    const __m512d one = _mm512_set1_pd(1.0);
    const __m512d tiny = _mm512_set1_pd(1e-30);
    const double* cw = trig.cosW.data();
    const double* sw = trig.sinW.data();
    const double* c2w = trig.cos2W.data();
    const double* s2w = trig.sin2W.data();
    __m512d acc = _mm512_loadu_pd(sums.data());
    for (std::size_t r = 0; r < points.size(); ++r) {
        const std::size_t i = points[r];
        const __m512d vcw = _mm512_set1_pd(cw[i]);
        const __m512d vsw = _mm512_set1_pd(sw[i]);
        const __m512d vc2w = _mm512_set1_pd(c2w[i]);
        const __m512d vs2w = _mm512_set1_pd(s2w[i]);
        const __m512d nr = _mm512_add_pd(_mm512_add_pd(b0, _mm512_mul_pd(b1, vcw)), _mm512_mul_pd(b2, vc2w));
        const __m512d ni = _mm512_add_pd(_mm512_mul_pd(b1, vsw), _mm512_mul_pd(b2, vs2w));
        const __m512d dr = _mm512_add_pd(_mm512_add_pd(one, _mm512_mul_pd(a1, vcw)), _mm512_mul_pd(a2, vc2w));
        const __m512d di = _mm512_add_pd(_mm512_mul_pd(a1, vsw), _mm512_mul_pd(a2, vs2w));
        const __m512d num = _mm512_add_pd(_mm512_mul_pd(nr, nr), _mm512_mul_pd(ni, ni));
        const __m512d den = _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(dr, dr), _mm512_mul_pd(di, di)), tiny);
        // The response as the 32-bit curve holds it, then widened as the sums read it.
        const __m512d v = _mm512_cvtps_pd(_mm512_cvtpd_ps(levelDbFromSquared8(_mm512_div_pd(num, den))));
        const __m512d base = _mm512_set1_pd(static_cast<double>(curve[i]));
        __m512d d;
        if constexpr (WithOffset) {
            d = _mm512_sub_pd(base, _mm512_add_pd(_mm512_set1_pd(offset[i]), v));
        } else {
            d = _mm512_sub_pd(base, v);
        }
        acc = _mm512_add_pd(acc, _mm512_mul_pd(_mm512_mul_pd(d, d), _mm512_set1_pd(weights[r])));
    }
    _mm512_storeu_pd(sums.data(), acc);
}

#pragma GCC diagnostic pop

bool eightLaneResponses() {
    static const bool eight = platform::isProcessorFeaturePresent(platform::kProcessorFeatureAvx512f);
    return eight;
}

}  // namespace

std::size_t wideBandResponse(const TrigGrid& trig, const BiquadCoefficients& c, float* out, std::size_t n) {
    static const bool four = platform::isProcessorFeaturePresent(platform::kProcessorFeatureAvx2);
    const std::size_t i = eightLaneResponses() ? responseEightAtATime(trig, c, out, n) : 0;
    return four ? responseFourAtATime(trig, c, out, i, n) : i;
}

bool wideSectionSquareSums(const TrigGrid& trig, const std::array<BiquadCoefficients, 8>& sections,
                           std::span<const std::size_t> points, std::span<const double> weights,
                           std::span<const float> curve, std::span<const double> offset, std::array<double, 8>& sums) {
    if (!eightLaneResponses()) {
        return false;
    }
    if (offset.empty()) {
        sectionSquareSumsEight<false>(trig, sections, points, weights, curve, offset, sums);
    } else {
        sectionSquareSumsEight<true>(trig, sections, points, weights, curve, offset, sums);
    }
    return true;
}

#else

std::size_t wideBandResponse(const TrigGrid&, const BiquadCoefficients&, float*, std::size_t) { return 0; }

bool wideSectionSquareSums(const TrigGrid&, const std::array<BiquadCoefficients, 8>&, std::span<const std::size_t>,
                           std::span<const double>, std::span<const float>, std::span<const double>,
                           std::array<double, 8>&) {
    return false;
}

#endif

}  // namespace zemb

// The marker stays within this file when it is compiled in a batch.
#undef ZEMB_WIDE_RESPONSE

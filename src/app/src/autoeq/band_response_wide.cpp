#include "autoeq/band_response_wide.hpp"

#include "autoeq/band_level.hpp"
#include "platform/cpu_features.hpp"

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define ZEMB_WIDE_RESPONSE 1
#endif

namespace zemb {

#if defined(ZEMB_WIDE_RESPONSE)

namespace {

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
        alignas(32) double m2[4];
        _mm256_store_pd(m2, _mm256_div_pd(num, den));
        for (int k = 0; k < 4; ++k) out[i + k] = static_cast<float>(level::levelDbFromSquared(m2[k]));
    }
    return i;
}

// GCC 12's 512-bit intrinsics start from a deliberately undefined vector, which it then reports.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

// The same for eight points on processors with 512-bit vectors; the points left go four at a time.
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
        alignas(64) double m2[8];
        _mm512_store_pd(m2, _mm512_div_pd(num, den));
        for (int k = 0; k < 8; ++k) out[i + k] = static_cast<float>(level::levelDbFromSquared(m2[k]));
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
        alignas(64) double m2[8];
        _mm512_store_pd(m2, _mm512_div_pd(num, den));
        for (double& point : m2) point = static_cast<float>(level::levelDbFromSquared(point));
        const __m512d v = _mm512_load_pd(m2);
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

#include "autoeq/weighted_sums.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/cpu_features.hpp"

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define ZEMB_WIDE_SUMS 1
#endif

namespace zemb {

namespace {

#if defined(ZEMB_WIDE_SUMS)
// Each row starts at the group of four holding its diagonal entry.
__attribute__((target("avx2"))) void addPointProductsWide(double* sums, std::size_t stride, std::size_t count,
                                                          const double* values, double weight) {
    const __m256d w = _mm256_set1_pd(weight);
    for (std::size_t a = 0; a < count; ++a) {
        const __m256d va = _mm256_set1_pd(values[a]);
        double* row = sums + a * stride;
        for (std::size_t b = a & ~static_cast<std::size_t>(3); b < stride; b += 4) {
            const __m256d term = _mm256_mul_pd(_mm256_mul_pd(va, _mm256_loadu_pd(values + b)), w);
            _mm256_storeu_pd(row + b, _mm256_add_pd(_mm256_loadu_pd(row + b), term));
        }
    }
}

__attribute__((target("avx2"))) void addWeightedRowProductsWide(double* sums, std::size_t stride, std::size_t count,
                                                                const double* values, double weight) {
    for (std::size_t a = 0; a < count; ++a) {
        const __m256d vaw = _mm256_set1_pd(values[a] * weight);
        double* row = sums + a * stride;
        for (std::size_t b = a & ~static_cast<std::size_t>(3); b < stride; b += 4) {
            const __m256d term = _mm256_mul_pd(vaw, _mm256_loadu_pd(values + b));
            _mm256_storeu_pd(row + b, _mm256_add_pd(_mm256_loadu_pd(row + b), term));
        }
    }
}

__attribute__((target("avx2"))) void addScaledPointPairWide(double* sums, std::size_t count, const double* values0,
                                                            double weight0, double scale0, const double* values1,
                                                            double weight1, double scale1) {
    const __m256d w0 = _mm256_set1_pd(weight0);
    const __m256d s0 = _mm256_set1_pd(scale0);
    const __m256d w1 = _mm256_set1_pd(weight1);
    const __m256d s1 = _mm256_set1_pd(scale1);
    for (std::size_t i = 0; i < count; i += 4) {
        const __m256d term0 = _mm256_mul_pd(s0, _mm256_mul_pd(_mm256_loadu_pd(values0 + i), w0));
        const __m256d term1 = _mm256_mul_pd(s1, _mm256_mul_pd(_mm256_loadu_pd(values1 + i), w1));
        _mm256_storeu_pd(sums + i, _mm256_add_pd(_mm256_add_pd(_mm256_loadu_pd(sums + i), term0), term1));
    }
}

__attribute__((target("avx2"))) std::size_t addScaledColumnWide(float* out, const float* column, double gain,
                                                                std::size_t count) {
    const __m256d g = _mm256_set1_pd(gain);
    std::size_t k = 0;
    for (; k + 4 <= count; k += 4) {
        const __m128 share = _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(column + k)), g));
        _mm_storeu_ps(out + k, _mm_add_ps(_mm_loadu_ps(out + k), share));
    }
    return k;
}

bool wideAvailable() {
    static const bool available = platform::isProcessorFeaturePresent(platform::kProcessorFeatureAvx2);
    return available;
}

bool widestAvailable() {
    static const bool available = platform::isProcessorFeaturePresent(platform::kProcessorFeatureAvx512f);
    return available;
}

// Most values per point that the sums below keep in registers.
constexpr std::size_t kHeldCount = 16;

// GCC 12's 512-bit intrinsics start from a deliberately undefined vector, which it then reports.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

template <std::size_t Count>
constexpr std::size_t heldVectors() {
    std::size_t v = 0;
    for (std::size_t a = 0; a < Count; ++a) {
        v += (Count - a + 7) / 8;
    }
    return v;
}

// With 512-bit vectors and a known count, every sum stays in a register from the first point to
// the last: row a runs from its own diagonal entry, eight at a time (twelve vectors for ten values
// against 22 of the four-wide rows, which start at the group of four holding the diagonal and
// pass their sums through memory at every point). The lanes past count read the next point's
// values and are never stored. Each sum takes the same multiplies and adds, point after point.
template <std::size_t Count>
__attribute__((target("avx512f"))) void addHeldPointProducts(double* sums, std::size_t stride, const double* rows,
                                                             std::span<const std::size_t> points,
                                                             const double* weights, const float* targets,
                                                             double* rhs) {
    constexpr std::size_t kSides = (Count + 7) / 8;
    __m512d acc[heldVectors<Count>()];
    __m512d side[kSides];
#pragma GCC unroll 2
    for (std::size_t s = 0; s < kSides; ++s) {
        const std::size_t left = Count - 8 * s;
        const auto m = static_cast<__mmask8>(left >= 8 ? 0xFFu : (1u << left) - 1u);
        side[s] = _mm512_maskz_loadu_pd(m, rhs + 8 * s);
    }
    {
        std::size_t v = 0;
#pragma GCC unroll 16
        for (std::size_t a = 0; a < Count; ++a) {
#pragma GCC unroll 2
            for (std::size_t b = a; b < Count; b += 8, ++v) {
                const std::size_t left = Count - b;
                const auto m = static_cast<__mmask8>(left >= 8 ? 0xFFu : (1u << left) - 1u);
                acc[v] = _mm512_maskz_loadu_pd(m, sums + a * stride + b);
            }
        }
    }
    for (const std::size_t k : points) {
        const double* values = rows + k * Count;
        const __m512d w = _mm512_set1_pd(weights[k]);
        const __m512d t = _mm512_set1_pd(static_cast<double>(targets[k]));
#pragma GCC unroll 2
        for (std::size_t s = 0; s < kSides; ++s) {
            side[s] = _mm512_add_pd(side[s], _mm512_mul_pd(t, _mm512_mul_pd(_mm512_loadu_pd(values + 8 * s), w)));
        }
        std::size_t v = 0;
#pragma GCC unroll 16
        for (std::size_t a = 0; a < Count; ++a) {
            const __m512d va = _mm512_set1_pd(values[a]);
#pragma GCC unroll 2
            for (std::size_t b = a; b < Count; b += 8, ++v) {
                acc[v] = _mm512_add_pd(acc[v], _mm512_mul_pd(_mm512_mul_pd(va, _mm512_loadu_pd(values + b)), w));
            }
        }
    }
    std::size_t v = 0;
#pragma GCC unroll 16
    for (std::size_t a = 0; a < Count; ++a) {
#pragma GCC unroll 2
        for (std::size_t b = a; b < Count; b += 8, ++v) {
            const std::size_t left = Count - b;
            const auto m = static_cast<__mmask8>(left >= 8 ? 0xFFu : (1u << left) - 1u);
            _mm512_mask_storeu_pd(sums + a * stride + b, m, acc[v]);
        }
    }
#pragma GCC unroll 2
    for (std::size_t s = 0; s < kSides; ++s) {
        const std::size_t left = Count - 8 * s;
        const auto m = static_cast<__mmask8>(left >= 8 ? 0xFFu : (1u << left) - 1u);
        _mm512_mask_storeu_pd(rhs + 8 * s, m, side[s]);
    }
}

template <std::size_t... Counts>
bool addHeldPointProductsOf(std::size_t count, double* sums, std::size_t stride, const double* rows,
                            std::span<const std::size_t> points, const double* weights, const float* targets,
                            double* rhs, std::index_sequence<Counts...>) {
    return ((count == Counts + 1
                 ? (addHeldPointProducts<Counts + 1>(sums, stride, rows, points, weights, targets, rhs), true)
                 : false) ||
            ...);
}

#pragma GCC diagnostic pop
#endif

}  // namespace

void addPointProducts(double* sums, std::size_t stride, std::size_t count, const double* values, double weight) {
#if defined(ZEMB_WIDE_SUMS)
    if (wideAvailable()) {
        addPointProductsWide(sums, stride, count, values, weight);
        return;
    }
#endif
    for (std::size_t a = 0; a < count; ++a) {
        double* row = sums + a * stride;
        for (std::size_t b = a; b < count; ++b) {
            row[b] += values[a] * values[b] * weight;
        }
    }
}

void addPointProductsOfPoints(double* sums, std::size_t stride, std::size_t count, const double* rows,
                              std::span<const std::size_t> points, const double* weights, const float* targets,
                              double* rhs) {
#if defined(ZEMB_WIDE_SUMS)
    if (count <= kHeldCount && widestAvailable() &&
        addHeldPointProductsOf(count, sums, stride, rows, points, weights, targets, rhs,
                               std::make_index_sequence<kHeldCount>{})) {
        return;
    }
#endif
    std::vector<double> values(paddedStride(count), 0.0);
    for (const std::size_t k : points) {
        std::copy(rows + k * count, rows + k * count + count, values.begin());
        const double w = weights[k];
        const double t = targets[k];
        addPointProducts(sums, stride, count, values.data(), w);
        for (std::size_t a = 0; a < count; ++a) {
            rhs[a] += t * (values[a] * w);
        }
    }
}

void addWeightedRowProducts(double* sums, std::size_t stride, std::size_t count, const double* values, double weight) {
#if defined(ZEMB_WIDE_SUMS)
    if (wideAvailable()) {
        addWeightedRowProductsWide(sums, stride, count, values, weight);
        return;
    }
#endif
    for (std::size_t a = 0; a < count; ++a) {
        const double aw = values[a] * weight;
        double* row = sums + a * stride;
        for (std::size_t b = a; b < count; ++b) {
            row[b] += aw * values[b];
        }
    }
}

void addScaledPointPair(double* sums, std::size_t count, const double* values0, double weight0, double scale0,
                        const double* values1, double weight1, double scale1) {
#if defined(ZEMB_WIDE_SUMS)
    if (wideAvailable()) {
        addScaledPointPairWide(sums, count, values0, weight0, scale0, values1, weight1, scale1);
        return;
    }
#endif
    for (std::size_t i = 0; i < count; ++i) {
        sums[i] = (sums[i] + scale0 * (values0[i] * weight0)) + scale1 * (values1[i] * weight1);
    }
}

void addScaledColumn(std::span<float> out, const float* column, double gain, std::size_t count) {
    count = std::min(count, out.size());
    std::size_t k = 0;
#if defined(ZEMB_WIDE_SUMS)
    if (wideAvailable()) {
        k = addScaledColumnWide(out.data(), column, gain, count);
    }
#endif
    for (; k < count; ++k) {
        out[k] += static_cast<float>(static_cast<double>(column[k]) * gain);
    }
}

}  // namespace zemb

// The marker stays within this file when it is compiled in a batch.
#undef ZEMB_WIDE_SUMS

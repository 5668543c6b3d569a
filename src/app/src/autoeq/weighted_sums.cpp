#include "autoeq/weighted_sums.hpp"

#include <algorithm>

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

__attribute__((target("avx2"))) void addPointPairProductsWide(double* sums, std::size_t stride, std::size_t count,
                                                              const double* values0, double weight0,
                                                              const double* values1, double weight1) {
    const __m256d w0 = _mm256_set1_pd(weight0);
    const __m256d w1 = _mm256_set1_pd(weight1);
    for (std::size_t a = 0; a < count; ++a) {
        const __m256d va0 = _mm256_set1_pd(values0[a]);
        const __m256d va1 = _mm256_set1_pd(values1[a]);
        double* row = sums + a * stride;
        for (std::size_t b = a & ~static_cast<std::size_t>(3); b < stride; b += 4) {
            const __m256d term0 = _mm256_mul_pd(_mm256_mul_pd(va0, _mm256_loadu_pd(values0 + b)), w0);
            const __m256d term1 = _mm256_mul_pd(_mm256_mul_pd(va1, _mm256_loadu_pd(values1 + b)), w1);
            _mm256_storeu_pd(row + b, _mm256_add_pd(_mm256_add_pd(_mm256_loadu_pd(row + b), term0), term1));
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

void addPointPairProducts(double* sums, std::size_t stride, std::size_t count, const double* values0, double weight0,
                          const double* values1, double weight1) {
#if defined(ZEMB_WIDE_SUMS)
    if (wideAvailable()) {
        addPointPairProductsWide(sums, stride, count, values0, weight0, values1, weight1);
        return;
    }
#endif
    for (std::size_t a = 0; a < count; ++a) {
        double* row = sums + a * stride;
        for (std::size_t b = a; b < count; ++b) {
            row[b] = (row[b] + values0[a] * values0[b] * weight0) + values1[a] * values1[b] * weight1;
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

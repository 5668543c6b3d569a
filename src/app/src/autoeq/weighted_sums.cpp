#include "autoeq/weighted_sums.hpp"

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define ZEMB_WIDE_SUMS 1
#endif

namespace zemb {

namespace {

#if defined(ZEMB_WIDE_SUMS)
__attribute__((target("avx2"))) std::size_t addWeightedWide(double* sums, const double* terms, double weight,
                                                            std::size_t count) {
    const __m256d w = _mm256_set1_pd(weight);
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m256d product = _mm256_mul_pd(_mm256_loadu_pd(terms + i), w);
        _mm256_storeu_pd(sums + i, _mm256_add_pd(_mm256_loadu_pd(sums + i), product));
    }
    return i;
}

__attribute__((target("avx2"))) std::size_t addScaledWide(double* sums, double scale, const double* terms,
                                                          std::size_t count) {
    const __m256d s = _mm256_set1_pd(scale);
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m256d product = _mm256_mul_pd(s, _mm256_loadu_pd(terms + i));
        _mm256_storeu_pd(sums + i, _mm256_add_pd(_mm256_loadu_pd(sums + i), product));
    }
    return i;
}

bool wideAvailable() {
    static const bool available = __builtin_cpu_supports("avx2");
    return available;
}
#endif

}  // namespace

void addWeightedTerms(double* sums, const double* terms, double weight, std::size_t count) {
    std::size_t i = 0;
#if defined(ZEMB_WIDE_SUMS)
    if (wideAvailable()) {
        i = addWeightedWide(sums, terms, weight, count);
    }
#endif
    for (; i < count; ++i) {
        sums[i] += terms[i] * weight;
    }
}

void addScaledTerms(double* sums, double scale, const double* terms, std::size_t count) {
    std::size_t i = 0;
#if defined(ZEMB_WIDE_SUMS)
    if (wideAvailable()) {
        i = addScaledWide(sums, scale, terms, count);
    }
#endif
    for (; i < count; ++i) {
        sums[i] += scale * terms[i];
    }
}

}  // namespace zemb

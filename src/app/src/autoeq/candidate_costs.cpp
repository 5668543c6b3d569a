#include "autoeq/candidate_costs.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "autoeq/band_response_wide.hpp"
#include "platform/cpu_features.hpp"

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define ZEMB_WIDE_COSTS 1
#endif

namespace zemb {

namespace {
template <bool WithOffset>
void sumSquares(std::span<const std::size_t> points, std::span<const double> weights, const double* values,
                std::span<const float> curve, std::span<const double> offset, std::array<double, 8>& sums) {
    // Summed in a local copy, which the compiler may keep in registers throughout.
    std::array<double, CandidateCosts::kGroup> acc = sums;
    for (std::size_t r = 0; r < points.size(); ++r) {
        const std::size_t i = points[r];
        const double base = curve[i];
        const double w = weights[r];
        const double* v = values + r * CandidateCosts::kGroup;
        for (std::size_t b = 0; b < CandidateCosts::kGroup; ++b) {
            double d = 0.0;
            if constexpr (WithOffset) {
                d = base - (offset[i] + v[b]);
            } else {
                d = base - v[b];
            }
            acc[b] += d * d * w;
        }
    }
    sums = acc;
}
#if defined(ZEMB_WIDE_COSTS)
// GCC 12's 512-bit intrinsics start from a deliberately undefined vector, which it then reports.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// The eight sums side by side in one 512-bit vector: the same operations as above, in the same
// order for every candidate. Each candidate's value at a point is read straight from its response
// (a lane's address is the first candidate's at that point plus the lane's distance from it), so
// the values need not be copied point by point into one table first.
template <bool WithOffset>
__attribute__((target("avx512f"))) void sumSquaresGathered(std::span<const std::size_t> points,
                                                           std::span<const double> weights,
                                                           const std::array<const float*, 8>& from,
                                                           std::span<const float> curve, std::span<const double> offset,
                                                           std::array<double, 8>& sums) {
    alignas(64) std::array<std::int64_t, 8> distance{};
    const auto origin = reinterpret_cast<std::intptr_t>(from[0]);
    for (std::size_t b = 0; b < 8; ++b) {
        distance[b] = static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(from[b]) - origin);
    }
    const __m512i lanes = _mm512_load_si512(distance.data());
    __m512d acc = _mm512_loadu_pd(sums.data());
    for (std::size_t r = 0; r < points.size(); ++r) {
        const std::size_t i = points[r];
        const __m512d v = _mm512_cvtps_pd(_mm512_i64gather_ps(lanes, from[0] + i, 1));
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

bool useWideCosts() {
    static const bool avx512 = platform::isProcessorFeaturePresent(platform::kProcessorFeatureAvx512f);
    return avx512;
}
#endif

}  // namespace

CandidateCosts::CandidateCosts(std::span<const float> grid, std::span<const double> weights, float lowestHz,
                               float highestHz) {
    const std::size_t n = std::min(grid.size(), weights.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (lowestHz <= grid[i] && grid[i] <= highestHz) {
            points_.push_back(i);
            weights_.push_back(weights[i]);
            weightSum_ += weights[i];
        }
    }
    values_.resize(points_.size() * kGroup);
}

void CandidateCosts::meanSquares(std::span<const float> curve, std::span<const double> offset,
                                 std::span<const float* const> responses, std::span<float> costs) {
    const std::size_t count = std::min({responses.size(), costs.size(), kGroup});
    if (count == 0) {
        return;
    }
    // Unused places of a short group repeat its first candidate; their sums are dropped.
    std::array<const float*, kGroup> from{};
    for (std::size_t b = 0; b < kGroup; ++b) {
        from[b] = responses[b < count ? b : 0];
    }
    std::array<double, kGroup> sums{};
#if defined(ZEMB_WIDE_COSTS)
    static_assert(kGroup == 8);
    if (useWideCosts()) {
        if (offset.empty()) {
            sumSquaresGathered<false>(points_, weights_, from, curve, offset, sums);
        } else {
            sumSquaresGathered<true>(points_, weights_, from, curve, offset, sums);
        }
        for (std::size_t b = 0; b < count; ++b) {
            costs[b] = weightSum_ != 0.0 ? static_cast<float>(sums[b] / weightSum_) : 0.0f;
        }
        return;
    }
#endif
    for (std::size_t r = 0; r < points_.size(); ++r) {
        const std::size_t i = points_[r];
        double* to = values_.data() + r * kGroup;
        for (std::size_t b = 0; b < kGroup; ++b) {
            to[b] = from[b][i];
        }
    }
    if (offset.empty()) {
        sumSquares<false>(points_, weights_, values_.data(), curve, offset, sums);
    } else {
        sumSquares<true>(points_, weights_, values_.data(), curve, offset, sums);
    }
    for (std::size_t b = 0; b < count; ++b) {
        costs[b] = weightSum_ != 0.0 ? static_cast<float>(sums[b] / weightSum_) : 0.0f;
    }
}

bool CandidateCosts::meanSquaresOfSections(const TrigGrid& trig, std::span<const float> curve,
                                           std::span<const double> offset, std::span<const BiquadCoefficients> sections,
                                           std::span<float> costs) {
    const std::size_t count = std::min({sections.size(), costs.size(), kGroup});
    if (count == 0 || (!points_.empty() && points_.back() >= trig.size())) {
        return false;
    }
    // Unused places of a short group repeat its first section; their sums are dropped.
    std::array<BiquadCoefficients, kGroup> group{};
    for (std::size_t b = 0; b < kGroup; ++b) {
        group[b] = sections[b < count ? b : 0];
    }
    std::array<double, kGroup> sums{};
    if (!wideSectionSquareSums(trig, group, points_, weights_, curve, offset, sums)) {
        return false;
    }
    for (std::size_t b = 0; b < count; ++b) {
        costs[b] = weightSum_ != 0.0 ? static_cast<float>(sums[b] / weightSum_) : 0.0f;
    }
    return true;
}

}  // namespace zemb

// The marker stays within this file when it is compiled in a batch.
#undef ZEMB_WIDE_COSTS

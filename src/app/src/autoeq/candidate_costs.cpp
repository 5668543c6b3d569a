/*
 * Scores groups of candidate sections by weighted mean square error. The constructor picks the
 * grid points in range once, with their weights and weight sum, and every later call reuses them.
 */
#include "autoeq/candidate_costs.hpp"

#include <algorithm>
#include <array>

#include "autoeq/band_response_wide.hpp"

namespace zemb {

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
}

bool CandidateCosts::meanSquaresOfSections(const TrigGrid& trig, std::span<const float> curve,
                                           std::span<const double> offset, std::span<const BiquadCoefficients> sections,
                                           std::span<float> costs) {
    const std::size_t count = std::min({sections.size(), costs.size(), kGroup});
    // Points were added in ascending order, so checking the last index against the trig grid
    // covers them all.
    if (count == 0 || (!points_.empty() && points_.back() >= trig.size())) {
        return false;
    }
    // Unused places of a short group repeat its first section; their sums are dropped.
    std::array<BiquadCoefficients, kGroup> group{};
    // With 3 sections, places 3 to 7 repeat section 0 and only sums 0 to 2 are read.
    for (std::size_t b = 0; b < kGroup; ++b) {
        group[b] = sections[b < count ? b : 0];
    }
    std::array<double, kGroup> sums{};
    if (!wideSectionSquareSums(trig, group, points_, weights_, curve, offset, sums)) {
        return false;
    }
    // Costs are written only once the sums have succeeded, so a false return leaves them as they
    // were.
    for (std::size_t b = 0; b < count; ++b) {
        costs[b] = weightSum_ != 0.0 ? static_cast<float>(sums[b] / weightSum_) : 0.0f;
    }
    return true;
}

}  // namespace zemb

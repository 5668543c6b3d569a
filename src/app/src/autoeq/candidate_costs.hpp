#pragma once
// The weighted mean square error of many candidate bands against one curve, as the placement and
// refinement searches score them, on processors with 512-bit vectors. Candidates go eight at a time
// so that their sums run side by side; each sum still adds its points one by one in grid order, so
// every cost is exactly the one the search's error measure gives the candidate alone.

#include "autoeq/curve_math.hpp"
#include "dsp/biquad_design.hpp"

#include <cstddef>
#include <span>
#include <vector>

namespace zemb {

class CandidateCosts {
public:
    // The points of grid within lowestHz..highestHz and their weights (weights[i] for grid[i]).
    CandidateCosts(std::span<const float> grid, std::span<const double> weights, float lowestHz, float highestHz);

    // Candidates scored by one call at most.
    static constexpr std::size_t kGroup = 8;

    // costs[b] = weighted mean over the points of (curve[i] - (offset[i] + response_b[i]))^2, or of
    // (curve[i] - response_b[i])^2 when offset is empty (0 when no point is in range), for up to
    // kGroup sections, each response computed on trig point by point as its sum needs it (the same
    // values bandResponseUnstored gives); false, touching nothing, where the processor cannot, and
    // the caller costs the candidates one by one.
    bool meanSquaresOfSections(const TrigGrid& trig, std::span<const float> curve, std::span<const double> offset,
                               std::span<const BiquadCoefficients> sections, std::span<float> costs);

private:
    std::vector<std::size_t> points_;
    std::vector<double> weights_;
    double weightSum_ = 0.0;
};

}  // namespace zemb

#pragma once
// Local search on each band of a placed set, and the weighted squared-error
// measures that this search and the greedy placement use.

#include "autoeq/autoeq_settings.hpp"
#include "autoeq/candidate_costs.hpp"
#include "autoeq/curve_math.hpp"
#include "dsp/eq_band.hpp"

#include <array>
#include <span>
#include <vector>

namespace zemb {

// Weighted mean of value^2 over lowest..highest Hz (0 when no point).
float weightedMeanSquare(std::span<const float> values, std::span<const float> grid, float lowestHz, float highestHz);
// Weighted mean of (a - b)^2 over lowest..highest Hz.
float weightedMeanSquareDifference(std::span<const float> a, std::span<const float> b, std::span<const float> grid,
                                   float lowestHz, float highestHz);
// The same with weights[i] == frequencyWeight(grid[i]) computed once by the caller.
float weightedMeanSquareDifference(std::span<const float> a, std::span<const float> b, std::span<const float> grid,
                                   std::span<const double> weights, float lowestHz, float highestHz);
// Weighted mean square of the error left when one band's old response is swapped for a new one.
float weightedMeanSquareResidual(std::span<const float> correction, std::span<const float> total,
                                 std::span<const float> oldBand, std::span<const float> newBand,
                                 std::span<const float> grid, const AutoEQSettings& settings);
// The same with weights[i] == frequencyWeight(grid[i]) computed once by the caller.
float weightedMeanSquareResidual(std::span<const float> correction, std::span<const float> total,
                                 std::span<const float> oldBand, std::span<const float> newBand,
                                 std::span<const float> grid, std::span<const double> weights,
                                 const AutoEQSettings& settings);

// The costs of a search's candidate bands against one curve, a group at a time, the groups spread
// over the fit's helper threads. Each cost is the error measure above of the candidate's response
// alone, bit for bit, so the costs are the same on any number of threads. Candidates equal bit for bit (a gain or Q held at a
// limit, a frequency at the range's end) are scored once and share that cost.
class CandidateSearch {
public:
    // The points of grid within lowestHz..highestHz count, weighted by weights.
    CandidateSearch(std::span<const float> grid, std::span<const double> weights, float lowestHz, float highestHz);

    // costs[k] = weightedMeanSquareDifference (curve, candidates[k]'s response) over the range.
    void score(const TrigGrid& trig, std::span<const float> curve, std::span<const EQBand> candidates,
               std::vector<float>& costs);
    // costs[k] = weightedMeanSquareResidual (correction, total, oldBand, candidates[k]'s response)
    // over the range: the error once candidate k takes the place of the band whose response is oldBand.
    void scoreInPlaceOf(const TrigGrid& trig, std::span<const float> correction, std::span<const float> total,
                        std::span<const float> oldBand, std::span<const EQBand> candidates, std::vector<float>& costs);

private:
    // costs[k] for every candidate, each distinct one scored once; total and oldBand empty for the
    // plain difference.
    void scoreAll(const TrigGrid& trig, std::span<const float> curve, std::span<const float> total,
                  std::span<const float> oldBand, std::span<const EQBand> all, std::vector<float>& costs);
    // The same for candidates that are all different.
    void scoreDistinct(const TrigGrid& trig, std::span<const float> curve, std::span<const float> total,
                       std::span<const float> oldBand, std::span<const EQBand> candidates, std::vector<float>& costs);

    std::vector<float> grid_;
    std::vector<double> weights_;
    AutoEQSettings range_;  // only its band-frequency range is read
    // One run's buffers: it scores every runs-th group.
    struct Run {
        CandidateCosts costs;
        std::vector<float> response;
    };
    std::vector<Run> runs_;
    std::vector<double> offset_;         // total - oldBand, for the costs of sections
    std::vector<std::size_t> order_;     // candidate indices, equal candidates side by side
    std::vector<std::size_t> distinct_;  // per candidate, its place among the distinct ones
    std::vector<EQBand> unique_;         // the distinct candidates, each once
    std::vector<float> uniqueCosts_;
};

// Up to three sweeps of small frequency, Q and gain changes on every band, keeping what helps.
void refineBands(std::span<const float> measurement, std::span<const float> target, std::span<const float> grid,
                 std::vector<EQBand>& bands, const AutoEQSettings& settings, const TrigGrid& trig);

}  // namespace zemb

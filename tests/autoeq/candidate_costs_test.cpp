#include "autoeq/band_refinement.hpp"
#include "autoeq/band_set_evaluation.hpp"
#include "autoeq/candidate_costs.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

namespace zemb {

namespace {

TEST(CandidateCosts, EachCostIsTheOneItsCandidateScoresAlone) {
    // Candidates scored side by side, in a full group and a short one, against a range that
    // leaves points out at both ends: every cost is bit for bit the lone candidate's score.
    const auto grid = logFrequencyGrid(20.0f, 20000.0f, 97);
    const TrigGrid trig = makeTrigGrid(grid, 48000.0);
    const std::vector<double> weights = frequencyWeights(grid);
    std::vector<float> correction(grid.size());
    std::vector<float> total(grid.size());
    for (std::size_t i = 0; i < grid.size(); ++i) {
        correction[i] = static_cast<float>(4.0 * std::sin(static_cast<double>(i) * 0.21));
        total[i] = static_cast<float>(3.0 * std::cos(static_cast<double>(i) * 0.13));
    }
    const EQBand old{EQFilterType::Peaking, 900.0f, 3.0f, 1.2f, true};
    std::vector<float> oldResponse(grid.size());
    bandResponseInto(trig, old, oldResponse);
    std::vector<double> offset(grid.size());
    for (std::size_t i = 0; i < grid.size(); ++i) {
        offset[i] = static_cast<double>(total[i]) - static_cast<double>(oldResponse[i]);
    }
    AutoEQSettings range;
    range.minFreqHz = 45.0f;
    range.maxFreqHz = 15000.0f;
    CandidateCosts costs(grid, weights, range.minFreqHz, range.maxFreqHz);

    for (const std::size_t group : {std::size_t{8}, std::size_t{3}}) {
        SCOPED_TRACE(group);
        std::array<std::vector<float>, CandidateCosts::kGroup> responses;
        std::array<const float*, CandidateCosts::kGroup> pointers{};
        for (std::size_t b = 0; b < group; ++b) {
            const EQBand band{b % 3 == 0 ? EQFilterType::LowShelf : EQFilterType::Peaking,
                              150.0f * static_cast<float>(b + 1), -6.0f + 1.7f * static_cast<float>(b), 0.9f, true};
            responses[b].resize(grid.size());
            bandResponseInto(trig, band, responses[b]);
            pointers[b] = responses[b].data();
        }
        std::array<float, CandidateCosts::kGroup> swapped{};
        std::array<float, CandidateCosts::kGroup> plain{};
        costs.meanSquares(correction, offset, std::span(pointers).first(group), std::span(swapped).first(group));
        costs.meanSquares(correction, {}, std::span(pointers).first(group), std::span(plain).first(group));
        for (std::size_t b = 0; b < group; ++b) {
            EXPECT_EQ(swapped[b], weightedMeanSquareResidual(correction, total, oldResponse, responses[b], grid, range))
                << b;
            EXPECT_EQ(plain[b], weightedMeanSquareDifference(correction, responses[b], grid, weights, range.minFreqHz,
                                                             range.maxFreqHz))
                << b;
        }
    }
}

}  // namespace
}  // namespace zemb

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

TEST(CandidateSearch, EqualCandidatesCostWhatEachCostsAlone) {
    // A search's candidates repeat one another where a gain or Q is held at a limit. Every
    // candidate, repeated or not, in any group, gets bit for bit the cost it gets searched alone;
    // bands that differ in a Q one step apart, in the sign of a zero gain or in being disabled are
    // each scored as themselves.
    const auto grid = logFrequencyGrid(20.0f, 20000.0f, 131);
    const TrigGrid trig = makeTrigGrid(grid, 48000.0);
    const std::vector<double> weights = frequencyWeights(grid);
    std::vector<float> curve(grid.size());
    std::vector<double> offset(grid.size());
    for (std::size_t i = 0; i < grid.size(); ++i) {
        curve[i] = static_cast<float>(5.0 * std::sin(static_cast<double>(i) * 0.17));
        offset[i] = 2.0 * std::cos(static_cast<double>(i) * 0.07);
    }
    const EQBand peak{EQFilterType::Peaking, 1200.0f, 4.0f, 6.0f, true};
    const EQBand shelf{EQFilterType::HighShelf, 9000.0f, -3.5f, 0.7071f, true};
    const EQBand zero{EQFilterType::Peaking, 300.0f, 0.0f, 1.0f, true};
    EQBand negativeZero = zero;
    negativeZero.gainDb = -0.0f;
    EQBand disabled = peak;
    disabled.enabled = false;
    EQBand nearPeak = peak;
    nearPeak.q = std::nextafter(peak.q, 10.0f);
    const std::vector<EQBand> candidates = {peak,  shelf, peak,     zero,     negativeZero, disabled, nearPeak,
                                            peak,  shelf, disabled, nearPeak, zero,         peak,     shelf,
                                            shelf, peak,  zero,     peak};
    CandidateSearch search(grid, weights, 30.0f, 18000.0f);
    for (const bool withOffset : {false, true}) {
        SCOPED_TRACE(withOffset);
        const std::span<const double> off = withOffset ? std::span<const double>(offset) : std::span<const double>();
        std::vector<float> costs;
        search.score(trig, curve, off, candidates, costs);
        ASSERT_EQ(costs.size(), candidates.size());
        for (std::size_t k = 0; k < candidates.size(); ++k) {
            CandidateSearch alone(grid, weights, 30.0f, 18000.0f);
            std::vector<float> one;
            alone.score(trig, curve, off, std::span(candidates).subspan(k, 1), one);
            ASSERT_EQ(one.size(), 1u);
            EXPECT_EQ(costs[k], one[0]) << k;
        }
        EXPECT_NE(costs[0], costs[5]) << "a disabled band costs what no band costs";
    }
}

}  // namespace
}  // namespace zemb

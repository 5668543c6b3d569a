#include "autoeq/band_refinement.hpp"
#include "autoeq/band_set_evaluation.hpp"
#include "autoeq/candidate_costs.hpp"
#include "dsp/biquad_design.hpp"
#include "platform/cpu_features.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

namespace zemb {

namespace {

TEST(CandidateCosts, EachCostIsTheOneItsCandidateScoresAlone) {
    // Sections costed side by side, in a full group and a short one, against a range that leaves
    // points out at both ends: on processors with 512-bit vectors every cost is bit for bit the
    // error measure of the candidate's response alone; elsewhere nothing is costed.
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
        std::array<BiquadCoefficients, CandidateCosts::kGroup> sections{};
        for (std::size_t b = 0; b < group; ++b) {
            const EQBand band{b % 3 == 0 ? EQFilterType::LowShelf : EQFilterType::Peaking,
                              150.0f * static_cast<float>(b + 1), -6.0f + 1.7f * static_cast<float>(b), 0.9f, true};
            responses[b].resize(grid.size());
            bandResponseInto(trig, band, responses[b]);
            sections[b] = designBandBiquad(band, trig.sampleRate);
        }
        std::array<float, CandidateCosts::kGroup> swapped{};
        std::array<float, CandidateCosts::kGroup> plain{};
        const bool fromSections =
            costs.meanSquaresOfSections(trig, correction, offset, std::span(sections).first(group),
                                        std::span(swapped).first(group)) &&
            costs.meanSquaresOfSections(trig, correction, {}, std::span(sections).first(group),
                                        std::span(plain).first(group));
        ASSERT_EQ(fromSections, platform::isProcessorFeaturePresent(platform::kProcessorFeatureAvx512f));
        if (!fromSections) {
            continue;
        }
        for (std::size_t b = 0; b < group; ++b) {
            EXPECT_EQ(swapped[b], weightedMeanSquareResidual(correction, total, oldResponse, responses[b], grid, range))
                << b;
            EXPECT_EQ(plain[b], weightedMeanSquareDifference(correction, responses[b], grid, weights, range.minFreqHz,
                                                             range.maxFreqHz))
                << b;
        }
    }
}

TEST(CandidateCosts, SectionsCostWhatTheirStoredResponsesCost) {
    // A refinement-like search on the fitter's grid (every type, gains up to the floors, Q from
    // broad to narrow, frequencies up to the grid's end): costing the sections with their responses
    // computed on the way gives every cost bit for bit, where a response kept in double precision
    // instead of the curve's 32 bits, or a point out of step, changes some of them.
    const auto grid = logFrequencyGrid(20.0f, 20000.0f, 512);
    const TrigGrid trig = makeTrigGrid(grid, 48000.0);
    const std::vector<double> weights = frequencyWeights(grid);
    std::vector<float> curve(grid.size());
    std::vector<float> total(grid.size());
    const std::vector<float> noBand(grid.size(), 0.0f);
    std::vector<double> offset(grid.size());
    for (std::size_t i = 0; i < grid.size(); ++i) {
        curve[i] = static_cast<float>(6.0 * std::sin(static_cast<double>(i) * 0.023) +
                                      0.3 * std::cos(static_cast<double>(i) * 0.7));
        total[i] = static_cast<float>(1.5 * std::sin(static_cast<double>(i) * 0.011));
        offset[i] = static_cast<double>(total[i]);
    }
    std::vector<EQBand> bands;
    for (const EQFilterType type : {EQFilterType::Peaking, EQFilterType::LowShelf, EQFilterType::HighShelf}) {
        for (const float freq : {21.0f, 180.0f, 1234.5f, 9000.0f, 19990.0f}) {
            for (const float q : {0.3f, 0.7071f, 2.2f, 9.5f}) {
                for (const float gain : {-29.5f, -0.15f, 0.0f, 5.75f}) {
                    bands.push_back({type, freq, gain, q, true});
                }
            }
        }
    }
    AutoEQSettings range;
    range.minFreqHz = 20.0f;
    range.maxFreqHz = 17000.0f;
    CandidateCosts costs(grid, weights, range.minFreqHz, range.maxFreqHz);
    std::size_t differences = 0;
    std::vector<float> response(grid.size());
    for (const bool withOffset : {false, true}) {
        const std::span<const double> off = withOffset ? std::span<const double>(offset) : std::span<const double>();
        for (std::size_t first = 0; first < bands.size(); first += 7) {
            // Groups of seven: every group is short, so its unused place is filled as well.
            const std::size_t group = std::min<std::size_t>(7, bands.size() - first);
            std::array<BiquadCoefficients, CandidateCosts::kGroup> sections{};
            for (std::size_t b = 0; b < group; ++b) {
                sections[b] = designBandBiquad(bands[first + b], trig.sampleRate);
            }
            std::array<float, CandidateCosts::kGroup> computed{};
            if (!costs.meanSquaresOfSections(trig, curve, off, std::span(sections).first(group),
                                             std::span(computed).first(group))) {
                GTEST_SKIP() << "The processor has no 512-bit vectors.";
            }
            for (std::size_t b = 0; b < group; ++b) {
                bandResponseUnstored(trig, bands[first + b], response);
                const float stored =
                    withOffset ? weightedMeanSquareResidual(curve, total, noBand, response, grid, weights, range)
                               : weightedMeanSquareDifference(curve, response, grid, weights, range.minFreqHz,
                                                              range.maxFreqHz);
                differences += computed[b] != stored ? 1 : 0;
            }
        }
    }
    EXPECT_EQ(differences, 0u);
}

TEST(CandidateSearch, EqualCandidatesCostWhatEachCostsAlone) {
    // A search's candidates repeat one another where a gain or Q is held at a limit. Every
    // candidate, repeated or not, in any group, gets bit for bit the cost the error measure gives
    // it alone (the plain difference, or the residual with it in place of an old band); bands that
    // differ in a Q one step apart, in the sign of a zero gain or in being disabled are each scored
    // as themselves.
    const auto grid = logFrequencyGrid(20.0f, 20000.0f, 131);
    const TrigGrid trig = makeTrigGrid(grid, 48000.0);
    const std::vector<double> weights = frequencyWeights(grid);
    std::vector<float> curve(grid.size());
    std::vector<float> total(grid.size());
    for (std::size_t i = 0; i < grid.size(); ++i) {
        curve[i] = static_cast<float>(5.0 * std::sin(static_cast<double>(i) * 0.17));
        total[i] = static_cast<float>(2.0 * std::cos(static_cast<double>(i) * 0.07));
    }
    std::vector<float> oldResponse(grid.size());
    bandResponseInto(trig, {EQFilterType::Peaking, 700.0f, -2.5f, 1.4f, true}, oldResponse);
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
    AutoEQSettings range;
    range.minFreqHz = 30.0f;
    range.maxFreqHz = 18000.0f;
    CandidateSearch search(grid, weights, range.minFreqHz, range.maxFreqHz);
    for (const bool inPlaceOf : {false, true}) {
        SCOPED_TRACE(inPlaceOf);
        std::vector<float> costs;
        if (inPlaceOf) {
            search.scoreInPlaceOf(trig, curve, total, oldResponse, candidates, costs);
        } else {
            search.score(trig, curve, candidates, costs);
        }
        ASSERT_EQ(costs.size(), candidates.size());
        std::vector<float> response(grid.size());
        for (std::size_t k = 0; k < candidates.size(); ++k) {
            bandResponseInto(trig, candidates[k], response);
            const float alone =
                inPlaceOf ? weightedMeanSquareResidual(curve, total, oldResponse, response, grid, range)
                          : weightedMeanSquareDifference(curve, response, grid, range.minFreqHz, range.maxFreqHz);
            EXPECT_EQ(costs[k], alone) << k;
        }
        EXPECT_NE(costs[0], costs[5]) << "a disabled band costs what no band costs";
    }
}

}  // namespace
}  // namespace zemb

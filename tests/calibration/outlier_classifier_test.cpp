/*
 * Pins the rule order of the band heuristic classifier and the arithmetic of the two statistics
 * beside it. Each row goes through reasonOf, which builds a fresh classifier with fixed
 * thresholds, so only the row's own values can change the outcome.
 */
#include "calibration/outlier_classifier.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace zemb {
namespace {

// One point in each band: bass, low-mid, presence, treble, and one above them all.
const std::vector<float> bands{50.0f, 200.0f, 3000.0f, 8000.0f, 15000.0f};

OutlierReason reasonOf(std::vector<float> residual, float mismatch, std::int32_t indicators = 3) {
    const auto classifier = makeBandHeuristicClassifier({-3.0f, 3.0f, 2.0f, 2.0f, 3.0f, 1.5f, indicators});
    return classifier->classify({bands, residual, mismatch}).reason;
}

TEST(OutlierClassifier, FirstMatchingRuleNamesTheReason) {
    const float nan = std::nanf("");
    struct Case {
        std::vector<float> residual;
        float mismatch;
        std::int32_t indicators;
        OutlierReason reason;
    };
    // The first row has the same bass dip that gives SealLeak in the second, so the channel rule
    // must run first. A NaN or infinite mismatch does not satisfy that rule, and NaN residuals
    // fall through to DifferentProduct.
    const Case cases[] = {
        {{-5, 0, 0, 0, 40}, 2.0f, 3, OutlierReason::ChannelMismatch},
        {{-5, 0, 0, 0, 0}, nan, 3, OutlierReason::SealLeak},
        {{0, 0, 0, 5, 0}, INFINITY, 3, OutlierReason::TrebleMoved},
        {{5, 0, 0, 0, 0}, 1.0f, 3, OutlierReason::TuningVariant},
        {{0, -3, 0, 0, 0}, nan, 3, OutlierReason::TuningVariant},
        {{-5, 3, 3, 0, 0}, nan, 3, OutlierReason::DifferentProduct},
        {{0, 0, 0, 0, 0}, nan, 3, OutlierReason::DifferentProduct},
        {{0, 0, 3, 0, 0}, nan, 1, OutlierReason::DifferentProduct},
        {{nan, nan, nan, nan, nan}, nan, 3, OutlierReason::DifferentProduct},
    };
    for (const Case& c : cases) EXPECT_EQ(reasonOf(c.residual, c.mismatch, c.indicators), c.reason);
}

TEST(OutlierClassifier, BandStatisticsAndChannelDifference) {
    const std::vector<float> f{100.0f, 500.0f, 1000.0f, 2000.0f};
    const std::vector<float> r{9.0f, 1.0f, NAN, -3.0f};
    const auto [mean, rms] = residualBandStats({f, r, 0.0f}, 500.0f, 2000.0f);  // 2000 Hz is outside
    EXPECT_EQ(mean, 1.0f);
    EXPECT_EQ(rms, 1.0f);
    EXPECT_EQ(residualBandStats({f, r, 0.0f}, 5000.0f, 9000.0f), (std::pair{0.0f, 0.0f}));

    const std::vector<float> left{1.0f, 2.0f, 3.0f, 4.0f}, right{1.0f, 0.0f, 3.0f, 0.0f};
    // The upper limit counts here, unlike above: the differences at 500, 1000 and 2000 Hz are 2, 0
    // and 4 dB, so the squares sum to 20 over 3 points.
    EXPECT_FLOAT_EQ(channelDifferenceRmsDb({f, left, right}, 500.0f, 2000.0f), std::sqrt(20.0f / 3.0f));
    // A missing channel or an empty range gives NaN, where the band statistics give zeros.
    EXPECT_TRUE(std::isnan(channelDifferenceRmsDb({f, left, {}}, 0.0f, 1e5f)));
    EXPECT_TRUE(std::isnan(channelDifferenceRmsDb({f, left, right}, 5000.0f, 9000.0f)));
}

}  // namespace
}  // namespace zemb

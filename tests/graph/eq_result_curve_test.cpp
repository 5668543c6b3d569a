#include "graph/eq_result_curve.hpp"

#include "autoeq/curve_math.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace zemb {
namespace {

const GraphPlotRect kPlot{0, 0, 1200, 500};
const GraphViewport kView{20, 20000, -20, 20};

std::vector<float> displayGrid(int points) { return logFrequencyGrid(20.0f, 20000.0f, points); }

std::vector<EQBand> tenBands() {
    return {{EQFilterType::LowShelf, 80, 4, 0.7f, true},      {EQFilterType::Peaking, 150, -3, 2, true},
            {EQFilterType::Peaking, 420, 2.5f, 4, true},      {EQFilterType::Peaking, 1111, -6, 8, true},
            {EQFilterType::Peaking, 2300, 5, 3, true},        {EQFilterType::Notch, 3700, 0, 6, true},
            {EQFilterType::Peaking, 6100, -4, 10, true},      {EQFilterType::Peaking, 8800, 6, 5, true},
            {EQFilterType::HighShelf, 11000, -5, 0.7f, true}, {EQFilterType::Peaking, 16000, 3, 1, true}};
}

TEST(EqResultCurve, TenBandsMatchTheDirectResponseAtEveryDrawnPoint) {
    EqResultCurveCache cache;
    const auto bands = tenBands();
    ASSERT_TRUE(computeEqResultCurve(cache, displayGrid(512), bands, kPlot, kView, -1, -1));
    ASSERT_TRUE(cache.valid);
    ASSERT_LE(cache.resultFrequencies.size(), kEqResultPointBudget);
    EXPECT_GT(cache.resultFrequencies.size(), 512u);
    EXPECT_TRUE(std::is_sorted(cache.resultFrequencies.begin(), cache.resultFrequencies.end()));
    EXPECT_TRUE(std::adjacent_find(cache.resultFrequencies.begin(), cache.resultFrequencies.end()) ==
                cache.resultFrequencies.end());
    const std::vector<float> direct = bandsResponseDb(bands, cache.resultFrequencies, 48000.0);
    float worst = 0.0f;
    for (std::size_t i = 0; i < direct.size(); ++i) worst = std::max(worst, std::fabs(direct[i] - cache.resultDb[i]));
    EXPECT_LT(worst, 0.01f);
    // The narrow band's centre is drawn exactly although the grid has no point there.
    EXPECT_TRUE(std::binary_search(cache.resultFrequencies.begin(), cache.resultFrequencies.end(), 1111.0f));

    EXPECT_FALSE(computeEqResultCurve(cache, displayGrid(512), bands, kPlot, kView, -1, -1));
    EXPECT_TRUE(cache.valid);

    // One band changed: the incrementally updated gains agree with a fresh computation.
    auto changed = bands;
    changed[3].gainDb = 2.0f;
    ASSERT_TRUE(computeEqResultCurve(cache, displayGrid(512), changed, kPlot, kView, -1, -1));
    EqResultCurveCache fresh;
    ASSERT_TRUE(computeEqResultCurve(fresh, displayGrid(512), changed, kPlot, kView, -1, -1));
    ASSERT_EQ(cache.resultFrequencies.size(), fresh.resultFrequencies.size());
    for (std::size_t i = 0; i < fresh.resultDb.size(); ++i) EXPECT_NEAR(cache.resultDb[i], fresh.resultDb[i], 1e-3f);

    // Previewing a band switched off removes it from the result.
    ASSERT_TRUE(computeEqResultCurve(cache, displayGrid(512), changed, kPlot, kView, -1, 3));
    const float at1111 = cache.gainAt(1111.0f);
    auto without = changed;
    without[3].enabled = false;
    EXPECT_NEAR(at1111, bandsResponseDb(without, std::vector<float>{1111.0f}, 48000.0)[0], 1e-3f);
}

TEST(EqResultCurve, RefusedInputsAndFlatResult) {
    EqResultCurveCache cache;
    EXPECT_FALSE(computeEqResultCurve(cache, std::vector<float>{100}, {}, kPlot, kView, -1, -1));
    EXPECT_FALSE(computeEqResultCurve(cache, displayGrid(4097), {}, kPlot, kView, -1, -1));
    EXPECT_FALSE(computeEqResultCurve(cache, std::vector<float>{100, 100, 200}, {}, kPlot, kView, -1, -1));
    EXPECT_FALSE(computeEqResultCurve(cache, displayGrid(10), {}, {0, 0, 0, 100}, kView, -1, -1));
    EXPECT_FALSE(cache.valid);

    ASSERT_TRUE(computeEqResultCurve(cache, displayGrid(10), {}, kPlot, kView, -1, -1));
    for (float g : cache.resultDb) EXPECT_EQ(g, 0.0f);
    const float sx = 3.0f * kPlot.width / 3.0f;
    for (std::size_t i = 1; i < cache.resultFrequencies.size(); ++i) {
        const float dx = (std::log10(cache.resultFrequencies[i]) - std::log10(cache.resultFrequencies[i - 1])) * sx;
        EXPECT_LE(dx, 32.01f);
    }
    // Empty levels give the result itself.
    const auto& applied = applyEqResultToCurve(cache, {}, 0);
    EXPECT_EQ(applied, cache.resultDb);
    const std::vector<float> wrongLength(3, 1.0f);
    EXPECT_TRUE(applyEqResultToCurve(cache, wrongLength, 0).empty());
}

TEST(EqResultCurve, RefinementSplitsWideSegmentsOnly) {
    std::vector<float> xs, ys;
    const auto line = [](float x) { return 2.0f * x; };
    refineCurveSegment(0, 0, 20, 40, line, xs, ys, 0);
    EXPECT_EQ(xs, std::vector<float>{20});
    xs.clear();
    ys.clear();
    refineCurveSegment(0, 0, 40, 80, line, xs, ys, 0);
    EXPECT_GE(xs.size(), 2u);
    EXPECT_EQ(xs.back(), 40.0f);
}

}  // namespace
}  // namespace zemb

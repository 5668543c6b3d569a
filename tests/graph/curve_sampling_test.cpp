#include "graph/curve_sampling.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zemb {
namespace {

const float kNan = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

TEST(CurveSampling, ValueAtPointsEndsAndUnusableFrequencies) {
    const std::vector<float> f = {100, 1000, 10000};
    const std::vector<float> v = {0, 10, 0};
    EXPECT_EQ(curveValueAt(f, v, 50), 0.0f);
    EXPECT_EQ(curveValueAt(f, v, 20000), 0.0f);
    EXPECT_EQ(curveValueAt(f, v, 1000), 10.0f);
    for (float bad : {0.0f, -5.0f, kInf, kNan}) EXPECT_EQ(curveValueAt(f, v, bad), 0.0f);
    EXPECT_EQ(curveValueAt({}, {}, 100), 0.0f);
    // The middle point is a local maximum: no overshoot anywhere between.
    for (float x = 100; x < 10000; x *= 1.01f) EXPECT_LE(curveValueAt(f, v, x), 10.0f);
    // Monotone data stays between its neighbours.
    const std::vector<float> rising = {0, 1, 8, 9};
    const std::vector<float> at = {100, 200, 400, 800};
    for (float x = 200; x < 400; x *= 1.01f) {
        const float y = curveValueAt(at, rising, x);
        EXPECT_GE(y, 1.0f);
        EXPECT_LE(y, 8.0f);
    }
    // A NaN sample empties both intervals next to it.
    const std::vector<float> holed = {0, kNan, 2, 3};
    EXPECT_EQ(curveValueAt(at, holed, 150), 0.0f);
    EXPECT_EQ(curveValueAt(at, holed, 300), 0.0f);
    EXPECT_NE(curveValueAt(at, holed, 600), 0.0f);
}

PlotMapping mapping(float width) { return {{0.0f, 0.0f, width, 200.0f}, {20.0f, 20000.0f, -20.0f, 20.0f}}; }

TEST(CurveSampling, ProjectionRefinesAndSkips) {
    std::vector<float> xs, ys, sx, sy;
    // 20..20000 Hz over 300 px: 100 px per decade, so 100..1000 Hz spans 100 px.
    projectCurveToPlot(std::vector<float>{100, 1000}, std::vector<float>{0, 0}, mapping(300), xs, ys, sx, sy);
    ASSERT_EQ(xs.size(), 5u);
    for (std::size_t i = 1; i < xs.size(); ++i) EXPECT_NEAR(xs[i] - xs[i - 1], 25.0f, 1e-3f);

    projectCurveToPlot(std::vector<float>{30000, 40000}, std::vector<float>{0, 0}, mapping(300), xs, ys, sx, sy);
    EXPECT_TRUE(xs.empty());
    projectCurveToPlot(std::vector<float>{100, 1000}, std::vector<float>{500, 500}, mapping(300), xs, ys, sx, sy);
    ASSERT_FALSE(ys.empty());
    for (float y : ys) EXPECT_EQ(y, -400.0f);  // margin pixels above the plot
    PlotMapping zeroHz = mapping(300);
    zeroHz.viewport.minHz = 0;
    projectCurveToPlot(std::vector<float>{100, 1000}, std::vector<float>{0, 0}, zeroHz, xs, ys, sx, sy);
    EXPECT_TRUE(xs.empty());
    PlotMapping flat = mapping(300);
    flat.viewport.minDb = flat.viewport.maxDb;
    projectCurveToPlot(std::vector<float>{100, 1000}, std::vector<float>{0, 0}, flat, xs, ys, sx, sy);
    EXPECT_TRUE(xs.empty());
    // A NaN leaves a gap: nothing is drawn between 200 and 800 Hz.
    projectCurveToPlot(std::vector<float>{100, 200, 400, 800, 1600}, std::vector<float>{0, 1, kNan, 1, 0}, mapping(300),
                       xs, ys, sx, sy);
    const float x200 = 100.0f * std::log10(200.0f / 20.0f);
    const float x800 = 100.0f * std::log10(800.0f / 20.0f);
    for (float x : xs) EXPECT_TRUE(x <= x200 + 1e-3f || x >= x800 - 1e-3f) << x;
}

TEST(CurveSampling, LongCurvesStayWithinThePointBudget) {
    std::vector<float> f, v;
    for (int i = 0; i < 100000; ++i) {
        f.push_back(20.0f * std::pow(1000.0f, i / 99999.0f));
        v.push_back((i % 2) ? 15.0f : -15.0f);
    }
    std::vector<float> xs, ys, sx, sy;
    projectCurveToPlot(f, v, mapping(1000), xs, ys, sx, sy);
    EXPECT_LE(xs.size(), 8300u);
    EXPECT_GT(xs.size(), 1000u);
    for (std::size_t i = 1; i < xs.size(); ++i) EXPECT_LE(xs[i - 1], xs[i]);
}

}  // namespace
}  // namespace zemb

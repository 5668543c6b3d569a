/*
 * Checks curve smoothing over a window measured in octaves, and the cache behind it. Fixture
 * curves are smoothed both by the function under test and by a slow sampled average, and the two
 * must agree. Small handmade curves then cover the option limits, the inputs returned unchanged
 * and the behaviour at the ends. The cache case watches a per-thread count of computations, so it
 * compares differences from a starting count.
 */
#include "graph/graph_smoothing.hpp"

#include "fixture_curves.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <thread>

namespace zemb {
namespace {

using Curve = test::FixtureCurve;
Curve readFixture(const std::string& name) { return test::readFixtureCurve(name); }

// The mean of the piecewise-linear curve (flat beyond its ends) over a window, by brute-force
// sampling: the plain definition the fast running-integral form must agree with.
std::vector<float> slowPass(const std::vector<double>& x, const std::vector<float>& y, double w) {
    // The early returns leave u strictly between the first and last knot, so the knot k at or
    // below u has a neighbour k + 1 to interpolate towards.
    auto at = [&](double u) {
        if (u <= x.front()) return static_cast<double>(y.front());
        if (u >= x.back()) return static_cast<double>(y.back());
        const std::size_t k = static_cast<std::size_t>(std::upper_bound(x.begin(), x.end(), u) - x.begin()) - 1;
        const double t = (u - x[k]) / (x[k + 1] - x[k]);
        return y[k] + (static_cast<double>(y[k + 1]) - y[k]) * t;
    };
    std::vector<float> out(x.size());
    const int steps = 1000;
    for (std::size_t i = 0; i < x.size(); ++i) {
        double sum = 0.0;
        // Samples the middle of 1000 equal slices from x - w to x + w: the first lies at x -
        // 0.999w, the last at x + 0.999w.
        for (int s = 0; s < steps; ++s) sum += at(x[i] - w + (s + 0.5) * 2.0 * w / steps);
        out[i] = static_cast<float>(sum / steps);
    }
    return out;
}

TEST(GraphSmoothing, MatchesADirectFractionalOctaveAverageOnRealCurves) {
    for (const char* name : {"akg-k701", "etymotic-er4sr"}) {
        const Curve c = readFixture(name);
        ASSERT_GT(c.hz.size(), 600u) << name;
        std::vector<double> x(c.hz.size());
        for (std::size_t i = 0; i < x.size(); ++i) x[i] = std::log2(static_cast<double>(c.hz[i]));
        for (std::int32_t option : {1, 3, 5, 6}) {
            // A flat window of half-width w has variance w * w / 3, so three passes add up to w *
            // w. This w therefore gives them the same spread as a single window of the full width;
            // for one octave it is about 0.289.
            const double w = smoothingOctaves(option) / (2.0 * std::sqrt(3.0));
            std::vector<float> slow = c.db;
            for (int pass = 0; pass < 3; ++pass) slow = slowPass(x, slow, w);
            const std::vector<float> fast = smoothCurveOctaves(c.hz, c.db, option);
            ASSERT_EQ(fast.size(), slow.size());
            float worst = 0.0f;
            for (std::size_t i = 0; i < fast.size(); ++i) worst = std::max(worst, std::fabs(fast[i] - slow[i]));
            EXPECT_LT(worst, 0.01f) << name << " option " << option;
        }
    }
}

TEST(GraphSmoothing, OptionsAndInputsLeftAlone) {
    ASSERT_EQ(graphSmoothingOptions().size(), 7u);
    EXPECT_EQ(graphSmoothingOptions()[3].label, "1/12 oct");
    EXPECT_EQ(clampSmoothingIndex(-3), 0);
    EXPECT_EQ(clampSmoothingIndex(9), 6);
    EXPECT_EQ(smoothingOctaves(9), 1.0f);

    const std::vector<float> f = {100, 200, 400, 800};
    const std::vector<float> v = {1, 5, -2, 3};
    EXPECT_EQ(smoothCurveOctaves(f, v, 0), v);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::vector<float> f, v, expected;
    };
    // In order: a repeated frequency, a zero frequency with no logarithm, lists of unequal length,
    // and a single point. Each comes back unchanged.
    const Case cases[] = {
        {{100, 100, 200}, {1, 2, 3}, {1, 2, 3}},
        {{0, 100, 200}, {1, 2, 3}, {1, 2, 3}},
        {{50, 100, 200}, {1, 2}, {1, 2}},
        {{50}, {4}, {4}},
    };
    for (const Case& c : cases) EXPECT_EQ(smoothCurveOctaves(c.f, c.v, 5), c.expected);
    const std::vector<float> withNan =
        smoothCurveOctaves(std::vector<float>{50, 100, 200}, std::vector<float>{1, nan, 3}, 5);
    EXPECT_TRUE(std::isnan(withNan[1]));

    // A constant stays constant, ends included; a straight line in log frequency stays straight inside.
    std::vector<float> grid, flat, line;
    // Twenty points per octave over nearly ten octaves; the line climbs 2 per octave.
    for (int i = 0; i < 200; ++i) {
        grid.push_back(20.0f * std::pow(2.0f, i / 20.0f));
        flat.push_back(3.0f);
        line.push_back(i / 20.0f * 2.0f);
    }
    for (float level : smoothCurveOctaves(grid, flat, 6)) EXPECT_NEAR(level, 3.0f, 1e-5f);
    const std::vector<float> straight = smoothCurveOctaves(grid, line, 5);
    // Point 100 is five octaves from the start, too far in for the flat ends to reach.
    EXPECT_NEAR(straight[100], line[100], 1e-4f);
    EXPECT_GT(straight[0], line[0] + 0.01f);  // bent toward the flat continuation
}

TEST(GraphSmoothing, EachThreadCachesItsLastEightCurves) {
    std::vector<float> grid(16384), levels(16384);
    for (std::size_t i = 0; i < grid.size(); ++i) {
        grid[i] = 20.0f + static_cast<float>(i);
        levels[i] = std::sin(static_cast<float>(i) * 0.01f);
    }
    const std::uint64_t start = smoothingComputationsOnThisThread();
    const auto first = smoothCurveOctaves(grid, levels, 9);
    EXPECT_EQ(smoothCurveOctaves(grid, levels, 9), first);
    EXPECT_EQ(smoothingComputationsOnThisThread(), start + 1);
    // Option 9 clamps to 6, yet this call is computed afresh, so the key holds the option as it
    // was passed.
    smoothCurveOctaves(grid, levels, 6);  // cached under its own key
    EXPECT_EQ(smoothingComputationsOnThisThread(), start + 2);

    // A new thread begins with an empty cache and a count of zero, so the same curve is computed
    // again there.
    std::uint64_t other = 0;
    std::thread([&] {
        smoothCurveOctaves(grid, levels, 9);
        other = smoothingComputationsOnThisThread();
    }).join();
    EXPECT_EQ(other, 1u);

    // Eight curves that differ only in their first level push the original out of the cache.
    for (int k = 0; k < 8; ++k) {
        std::vector<float> shifted = levels;
        shifted[0] += static_cast<float>(k + 1);
        smoothCurveOctaves(grid, shifted, 9);
    }
    const std::uint64_t before = smoothingComputationsOnThisThread();
    smoothCurveOctaves(grid, levels, 9);
    EXPECT_EQ(smoothingComputationsOnThisThread(), before + 1);

    // At 16385 points a curve is no longer cached: both identical calls below are computed, taking
    // the count from before + 1 to before + 3.
    grid.push_back(grid.back() + 1.0f);
    levels.push_back(0.0f);
    smoothCurveOctaves(grid, levels, 3);
    smoothCurveOctaves(grid, levels, 3);
    EXPECT_EQ(smoothingComputationsOnThisThread(), before + 3);
}

}  // namespace
}  // namespace zemb

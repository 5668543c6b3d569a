// The legend takes the chosen corner unless a curve of the frame runs there: then the corner
// where it hides the least, so it never covers the bass of a measurement that rolls off.
#include <gtest/gtest.h>

#include <vector>

#include "graph/curve_coverage.hpp"
#include "graph/eq_graph.hpp"
#include "graph_picture.hpp"
#include "ui/fonts.hpp"

namespace zemb {
namespace legend_placement_cases {

struct Drawn {
    GraphPlotRect legend;
    EQGraphLayout layout;
};

// One frame: a curve through the points given as (Hz, dB), and the legend at `corner`.
Drawn drawWithCurve(const std::vector<float>& hz, const std::vector<float>& db, int corner, bool avoid = true) {
    testing::GraphPicture picture(600, 300);
    EQGraph graph;
    Drawn drawn;
    drawn.layout = EQGraphLayout{20, 10, 560, 260};
    const GraphViewport viewport{20, 20000, -30, 20};
    picture.buildFrame([&](Scene2D& scene) {
        graph.beginFrame(scene, Theme{}, drawn.layout, viewport);
        graph.drawCurveUncached(scene, drawn.layout, viewport, hz, db, 0xff3cb4f0u, 2.0f, "Open-back headphone");
        drawn.legend = graph.drawLegend(scene, drawn.layout, GraphLegendSettings{true, corner, 12}, nullptr, avoid);
    });
    return drawn;
}

bool onTheLeft(const Drawn& d) { return d.legend.x < d.layout.x + d.layout.width / 2; }
bool atTheBottom(const Drawn& d) { return d.legend.y > d.layout.y + d.layout.height / 2; }

TEST(LegendPlacement, ALegendOverTheBassRollOffMovesToAFreeCorner) {
    // Bass rolling off from -25 dB at 20 Hz to 0 dB at 150 Hz, then flat: the bottom left is taken.
    const std::vector<float> hz{20, 40, 80, 150, 1000, 20000};
    const std::vector<float> rollOff{-25, -18, -8, 0, 0, 0};
    const Drawn moved = drawWithCurve(hz, rollOff, 2);
    ASSERT_GT(moved.legend.width, 0.0f);
    EXPECT_TRUE(atTheBottom(moved)) << "it keeps its edge";
    EXPECT_FALSE(onTheLeft(moved)) << "and leaves the curve's side";

    // Without a curve in the chosen corner the legend stays where the user put it.
    const std::vector<float> flat{0, 0, 0, 0, 0, 0};
    const Drawn kept = drawWithCurve(hz, flat, 2);
    EXPECT_TRUE(atTheBottom(kept));
    EXPECT_TRUE(onTheLeft(kept));

    // A screenshot keeps the chosen corner whatever the curves do.
    const Drawn screenshot = drawWithCurve(hz, rollOff, 2, false);
    EXPECT_TRUE(onTheLeft(screenshot));
    EXPECT_TRUE(atTheBottom(screenshot));
}

TEST(LegendPlacement, CoverageCountsTheCellsASegmentCrosses) {
    CurveCoverage coverage;
    coverage.reset(0, 0, 640, 320);
    const std::vector<float> xs{0, 640}, ys{320, 0};  // one diagonal, corner to corner
    coverage.mark(xs, ys);
    EXPECT_GT(coverage.covered(0, 280, 40, 40), 0) << "bottom left";
    EXPECT_GT(coverage.covered(600, 0, 40, 40), 0) << "top right";
    EXPECT_EQ(coverage.covered(0, 0, 100, 40), 0) << "top left is clear";
    EXPECT_EQ(coverage.covered(540, 280, 100, 40), 0) << "bottom right is clear";
    coverage.reset(0, 0, 640, 320);
    EXPECT_EQ(coverage.covered(0, 0, 640, 320), 0);
}

}  // namespace legend_placement_cases
}  // namespace zemb

// The legend sits in the corner its user chose, whatever the curves of the frame do there.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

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
Drawn drawWithCurve(const std::vector<float>& hz, const std::vector<float>& db, int corner) {
    testing::GraphPicture picture(600, 300);
    EQGraph graph;
    Drawn drawn;
    drawn.layout.x = 20;
    drawn.layout.y = 10;
    drawn.layout.width = 560;
    drawn.layout.height = 260;
    const GraphViewport viewport{20, 20000, -30, 20};
    picture.buildFrame([&](Scene2D& scene) {
        graph.beginFrame(scene, Theme{}, drawn.layout, viewport);
        graph.drawCurveUncached(scene, drawn.layout, viewport, hz, db, 0xff3cb4f0u, 2.0f, "Open-back headphone");
        drawn.legend = graph.drawLegend(scene, drawn.layout, GraphLegendSettings{true, corner, 12}, nullptr);
    });
    return drawn;
}

bool onTheLeft(const Drawn& d) { return d.legend.x < d.layout.x + d.layout.width / 2; }
bool atTheBottom(const Drawn& d) { return d.legend.y > d.layout.y + d.layout.height / 2; }

TEST(LegendPlacement, TheLegendKeepsTheChosenCornerOverACurve) {
    // Bass rolling off from -25 dB at 20 Hz to 0 dB at 150 Hz, then flat: it runs through the
    // bottom left; a flat curve runs through none of the corners.
    const std::vector<float> hz{20, 40, 80, 150, 1000, 20000};
    for (const auto& [name, db] : {std::pair{"roll-off", std::vector<float>{-25, -18, -8, 0, 0, 0}},
                                   std::pair{"flat", std::vector<float>{0, 0, 0, 0, 0, 0}}})
        for (int corner = 0; corner < 4; ++corner) {
            SCOPED_TRACE(std::string(name) + ", corner " + std::to_string(corner));
            const Drawn drawn = drawWithCurve(hz, db, corner);
            ASSERT_GT(drawn.legend.width, 0.0f);
            EXPECT_EQ(onTheLeft(drawn), (corner & 1) == 0);
            EXPECT_EQ(atTheBottom(drawn), corner >= 2);
        }
}

}  // namespace legend_placement_cases
}  // namespace zemb

// Graph pictures for the tests and the graph benchmark: one full-size UI window on the demo UI
// context (the build's role fonts), drawn through a Scene2D at the window's corner and rasterised
// by the software rasterizer.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "demo_frame.hpp"
#include "dsp/eq_band.hpp"
#include "fixture_curves.hpp"
#include "graph/eq_graph_frame.hpp"
#include "ui/scene2d.hpp"
#include "ui/theme.hpp"
#include "ui/ui_rasterizer.hpp"

namespace zemb::testing {

using GraphDraw = std::function<void(Scene2D&)>;

class GraphPicture {
public:
    GraphPicture(int width, int height);
    // Builds one UI frame with the drawing inside the window.
    ImDrawData* buildFrame(const GraphDraw& draw);
    // Builds and rasterises one frame: RGBA bytes, rows top to bottom.
    std::vector<uint8_t> render(const GraphDraw& draw);
    std::uint32_t pixel(const std::vector<uint8_t>& rgba, int x, int y) const;  // 0xAABBGGRR

    DemoUi ui;
    UiRasterizer rasterizer{0};
};

using test::FixtureCurve;
using test::readFixtureCurve;

// The reference graph: two measurements, a target with a preference range, ten bands with their
// combined curve, handles and legend, in a plot with labelled frequencies.
class ReferenceGraph {
public:
    ReferenceGraph();
    EqGraphFrameInput input(float width, float height) const;
    void draw(Scene2D& scene, float width, float height);

    Theme theme;
    bool frequencyLabels = true;  // their layout allocates its placements every frame
    FixtureCurve first, second, target;
    std::vector<float> lower, upper;
    std::vector<EQBand> bands;
    std::vector<GraphCurveInput> curves;
    std::vector<GraphTargetInput> targets;
    EqGraphFrame frame;
};

}  // namespace zemb::testing

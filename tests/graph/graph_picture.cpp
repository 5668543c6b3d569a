/*
 * Turns a drawing callback into pixels and supplies a fixed, fully populated graph to draw. A
 * picture opens one bare window over the whole UI area, runs the callback on a scene placed at its
 * corner, and rasterises the resulting draw data in software. The reference graph loads its curves
 * and installs the built-in display settings once, then assembles a fresh frame input for each
 * draw.
 */
#include "graph_picture.hpp"

#include <imgui.h>

#include "raster_rgba.hpp"
#include "built_in_graph_display.hpp"
#include "ui/fonts.hpp"

namespace zemb::testing {

GraphPicture::GraphPicture(int width, int height) : ui(width, height) {}

// The result belongs to the ImGui context and holds only until its next NewFrame, so use it before
// building another frame.
ImDrawData* GraphPicture::buildFrame(const GraphDraw& draw) {
    ImGui::SetCurrentContext(ui.context);
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(float(ui.width), float(ui.height)));
    // Begin reads the padding and border, so both are pushed before it; the pop of 2 below must
    // match these two pushes.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::Begin("graph", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings);
    const ImVec2 origin = ImGui::GetWindowPos();
    Scene2D scene(nullptr, origin.x, origin.y);
    draw(scene);
    ImGui::End();
    ImGui::PopStyleVar(2);
    ImGui::Render();
    return ImGui::GetDrawData();
}

std::vector<uint8_t> GraphPicture::render(const GraphDraw& draw) {
    const ImDrawData* data = buildFrame(draw);
    rasterizer.render(*data, 1, 1, ui.width, ui.height, ui.atlas);
    return test::rasterizerRgba(rasterizer, ui.width, ui.height);
}

std::uint32_t GraphPicture::pixel(const std::vector<uint8_t>& rgba, int x, int y) const {
    // Four bytes per pixel in rows from the top: at width 800, x 2 and y 1 start at byte (800 + 2)
    // * 4 = 3208. The point must lie inside the picture.
    const size_t i = (size_t(y) * size_t(ui.width) + size_t(x)) * 4;
    return uint32_t(rgba[i]) | uint32_t(rgba[i + 1]) << 8 | uint32_t(rgba[i + 2]) << 16 | uint32_t(rgba[i + 3]) << 24;
}

ReferenceGraph::ReferenceGraph()
    : first(readFixtureCurve("akg-k701")),
      second(readFixtureCurve("audeze-lcd-2")),
      target(readFixtureCurve("target-harman-over-ear-2018")) {
    GraphDisplaySettings display;
    loadGraphDisplaySettings(builtInGraphDisplayDocument(), display);
    setGraphDisplaySettings(display);
    // The preference range is the target shifted by 1.5 dB each way, so both edges have one value
    // per target point.
    for (float v : target.db) {
        lower.push_back(v - 1.5f);
        upper.push_back(v + 1.5f);
    }
    using T = EQFilterType;
    bands = {{T::LowShelf, 105, 4.5f, 0.7f},    {T::Peaking, 60, -2.0f, 1.4f},   {T::Peaking, 180, -3.5f, 0.9f},
             {T::Peaking, 420, 2.0f, 1.2f},     {T::Peaking, 1100, -1.5f, 2.0f}, {T::Peaking, 2400, 3.0f, 1.8f},
             {T::Peaking, 3900, -4.0f, 3.0f},   {T::Peaking, 6200, 2.5f, 4.0f},  {T::Peaking, 9000, -3.0f, 2.5f},
             {T::HighShelf, 12000, -2.5f, 0.7f}};
    curves = {GraphCurveInput{"AKG K701", first.hz, first.db, 0xff3cb4f0u, 2.0f},
              GraphCurveInput{"Audeze LCD-2", second.hz, second.db, 0xff78d25au, 2.0f}};
    targets = {GraphTargetInput{"Harman over-ear 2018", target.hz, target.db, lower, upper}};
}

EqGraphFrameInput ReferenceGraph::input(float width, float height) const {
    EqGraphFrameInput in;
    // Leaves 48 at the left, 16 at the top and right, and 32 at the bottom: 800 by 600 gives a
    // plot of 736 by 552.
    in.layout.x = 48;
    in.layout.y = 16;
    in.layout.width = width - 64;
    in.layout.height = height - 48;
    in.layout.showFrequencyLabels = frequencyLabels;
    in.layout.axisFont = roleFont(FontRole::graphAxis);
    in.layout.labelFont = roleFont(FontRole::graphLabel);
    in.curves = curves;
    in.targets = targets;
    in.bands = bands;
    in.resultGrid = first.hz;
    in.bandStyle.bandColorAt = [](float hz) { return hz < 500 ? 0xff5a78f0u : hz < 4000 ? 0xff50c8e6u : 0xffe678b4u; };
    in.selectedBand = 5;
    in.hoveredBand = 2;
    in.tracer = GraphTracer{true, 3000.0f, -6.0f};
    in.legend.corner = 3;
    in.legendFont = roleFont(FontRole::graphLabel);
    return in;
}

void ReferenceGraph::draw(Scene2D& scene, float width, float height) { frame.draw(scene, theme, input(width, height)); }

}  // namespace zemb::testing

#include "graph/graph_input.hpp"

#include <imgui.h>

namespace zemb {

GraphWheelInput graphWheelInput(const GraphWheelSource& source) {
    const ImGuiIO& io = ImGui::GetIO();
    GraphWheelInput in;
    in.horizontal = io.MouseWheelH;
    in.vertical = io.MouseWheel;
    in.ctrl = io.KeyCtrl || source.ctrl;
    in.shift = io.KeyShift;
    in.smooth = source.smooth;
    return in;
}

GraphPointerFrame readGraphPointerFrame(const GraphWheelSource& source) {
    const ImGuiIO& io = ImGui::GetIO();
    GraphPointerFrame frame;
    frame.windowHovered = ImGui::IsWindowHovered();
    const ImVec2 mouse = ImGui::GetMousePos(), window = ImGui::GetWindowPos();
    frame.x = mouse.x - window.x;
    frame.y = mouse.y - window.y;
    frame.wheel = graphWheelInput(source);
    // Navigation button index -> the UI's button number (0 left, 1 right, 2 middle).
    for (int b = 0; b < 3; ++b) {
        frame.down[b] = ImGui::IsMouseDown(b);
        frame.clicked[b] = ImGui::IsMouseClicked(b, false);
        frame.released[b] = ImGui::IsMouseReleased(b);
    }
    frame.modifiers = (io.KeyCtrl ? 1 : 0) | (io.KeyShift ? 2 : 0) | (io.KeyAlt ? 4 : 0);
    return frame;
}

bool handleGraphInput(GraphViewNavigator& navigator, const GraphViewSettings& settings, const EQGraphLayout& layout,
                      GraphView& view, const GraphWheelSource& source) {
    return navigator.handleInput(readGraphPointerFrame(source), settings, layout.plot(), view);
}

}  // namespace zemb

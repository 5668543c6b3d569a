#pragma once
// The frame's pointer, buttons, keys and wheel read from the UI library for the graph navigation.
// The wheel's source (a touchpad's smooth scrolling, Ctrl reported with the wheel message) is known
// only to the shell's event handling, so the caller passes it in.

#include "graph/eq_graph.hpp"
#include "graph/graph_view.hpp"

namespace zemb {

struct GraphWheelSource {
    bool smooth = false;
    bool ctrl = false;
};

// The UI's wheel deltas of this frame with Ctrl (held or reported with the wheel), Shift and the
// source's smoothness.
GraphWheelInput graphWheelInput(const GraphWheelSource& source);
// The pointer relative to the current window, its buttons and held modifier keys.
GraphPointerFrame readGraphPointerFrame(const GraphWheelSource& source);
// Reads the frame and lets the navigator change the view; true when the owner should draw again.
bool handleGraphInput(GraphViewNavigator& navigator, const GraphViewSettings& settings, const EQGraphLayout& layout,
                      GraphView& view, const GraphWheelSource& source);

}  // namespace zemb

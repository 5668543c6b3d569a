#pragma once
// Zoom and pan of a graph's view with the wheel, a touchpad and two mouse drags. The gestures'
// buttons and modifier keys come from the graph view settings; the frame's pointer, buttons and
// wheel come in as one record, so the navigation is the same whatever delivers the input.

#include "graph/graph_viewport.hpp"
#include "graph/graph_view_settings.hpp"

#include <cstdint>

namespace zemb {

// The plot rectangle of a graph, in the window's local pixels.
struct GraphPlotRect {
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
};

struct GraphView {
    GraphViewport viewport = kDefaultGraphViewport;
    GraphViewport constraints{20.0f, 20000.0f, -100.0f, 100.0f};
    float minSpanOctaves = 0.25f;
    float maxSpanOctaves = 10.0f;  // kept by the owner; not read by the navigation
    float minSpanDb = 1.0f;
    float maxSpanDb = 200.0f;  // kept by the owner; not read by the navigation

    // Tenths of the visible span per unit, cut at the constraints.
    void panFrequency(float amount);
    void panLevels(float amount);
};

// The frame's wheel: deltas of the UI, Ctrl held (or reported with the wheel, as a touchpad pinch
// is), Shift held, and whether the source scrolls smoothly (a touchpad).
struct GraphWheelInput {
    float horizontal = 0.0f;
    float vertical = 0.0f;
    bool ctrl = false;
    bool shift = false;
    bool smooth = false;
};

// Modifier masks: 1 Ctrl, 2 Shift, 4 Alt. Button codes: 0 left, 2 middle, any other right.
enum class GraphMouseButton : std::uint8_t { Left = 0, Right = 1, Middle = 2 };
GraphMouseButton graphMouseButton(std::int32_t code);
bool graphModifiersHeld(std::int32_t mask, std::int32_t held);
// A plain wheel notch (not a pinch, not a touchpad) that an owner may spend on something else.
bool graphWheelActive(const GraphWheelInput& wheel);

// One frame of pointer input as the navigation sees it; buttons indexed by GraphMouseButton.
struct GraphPointerFrame {
    bool windowHovered = false;
    float x = 0.0f;
    float y = 0.0f;
    GraphWheelInput wheel;
    bool down[3] = {false, false, false};
    bool clicked[3] = {false, false, false};
    bool released[3] = {false, false, false};
    std::int32_t modifiers = 0;  // held keys as a modifier mask
};

class GraphViewNavigator {
public:
    float wheelStep = 0.12f;
    float dragPixelsPerDoubling = 120.0f;
    bool panActive = false;
    float panAnchorX = 0.0f;
    float panAnchorY = 0.0f;
    GraphViewport panStartViewport{0.0f, 0.0f, 0.0f, 0.0f};
    bool zoomDragActive = false;
    float zoomAnchorX = 0.0f;
    float zoomAnchorY = 0.0f;
    float zoomAnchorHz = 0.0f;
    float zoomAnchorDb = 0.0f;
    float zoomStartLogMinHz = 0.0f;
    float zoomStartLogMaxHz = 0.0f;
    float zoomStartMinDb = 0.0f;
    float zoomStartMaxDb = 0.0f;

    // True when the viewport changed or a drag was applied in this frame.
    bool handleInput(const GraphPointerFrame& frame, const GraphViewSettings& settings, const GraphPlotRect& plot,
                     GraphView& view);
    static void resetViewport(GraphView& view);
    // One zoom step by the factors, keeping the point under the pointer where it is.
    static void zoomAround(GraphView& view, const GraphPlotRect& plot, float px, float py, float fx, float fy);
    void applyZoomDrag(GraphView& view, float dx, float dy) const;
    static void clampView(GraphView& view);
};

}  // namespace zemb

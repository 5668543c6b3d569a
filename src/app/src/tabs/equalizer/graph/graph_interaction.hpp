#pragma once
// The input side of the Equalizer graph: bands hovered, added, dragged, retuned by the wheel,
// switched, re-typed and deleted; the measurement curve under the pointer; the view reset and
// zoomed. The frame's pointer, keys and wheel come in as one record, so the behaviour is the same
// whatever delivers the input (the panel reads them from the UI library). UI thread only.
#include <cstdint>

#include "graph/graph_view.hpp"

namespace zemb {
class EqualizerTab;
}

namespace zemb::equalizer {

struct GraphPanelState;

struct GraphPointerInput {
    GraphPointerFrame pointer;  // position relative to the panel's origin
    bool doubleClicked = false;
    bool spacePressed = false;
    bool deletePressed = false;  // Delete or Backspace
    bool uiIdle = true;          // no text input, active item or popup
    float curveHoverDistance = 6.0f;
    float pendingHandleDistance = 12.0f;
};

struct GraphInputOutcome {
    bool handCursor = false;
    bool requestFrame = false;
    bool viewChanged = false;
};

inline constexpr float kBandHandleHitRadius = 9.0f;

// One frame of the graph's input over the geometry and curves the last draw left in `state`.
GraphInputOutcome applyGraphInput(EqualizerTab& tab, GraphPanelState& state, const GraphPointerInput& input);

// The level the band handles stand on at a frequency: the attached curve as shown, else 0 dB.
float bandBaseLevel(const EqualizerTab& tab, const GraphPanelState& state, float hz);

// Records the row hovered this frame (kind 1 measurement row, 2 target row), except while an
// in-app drag is under way.
void setHover(EqualizerTab& tab, std::int32_t kind, std::int32_t index);

}  // namespace zemb::equalizer

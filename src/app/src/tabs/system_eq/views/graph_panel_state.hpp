#pragma once
// The System EQ graph's own state between frames (caches, the view and its navigation, the
// add-band marker) and the band interactions of one frame, kept apart from the drawing so that
// they read as plain rules: hover, select, drag, add, delete, toggle, audition, Q by wheel and
// the type ring. UI thread.
#include <cstdint>
#include <vector>

#include "graph/band_handles.hpp"
#include "graph/eq_graph.hpp"
#include "graph/eq_graph_frame.hpp"
#include "graph/graph_view.hpp"
#include "tabs/system_eq/system_eq_tab.hpp"
#include "widgets/graph_labels_popup.hpp"

namespace zemb::system_eq {

// The add-band marker under the pointer, valid for one frame.
struct PendingBandMarker {
    bool shown = false;
    float frequencyHz = 0.0f;
    float levelDb = 0.0f;
};

struct GraphPanelState {
    EqGraphFrame frame;
    GraphView view;
    GraphViewNavigator navigator;
    PendingBandMarker pendingBand;
    // The curve the handles stand on, on the tab's grid: the measurement as shown, plus the
    // preset's response while a correction side is edited.
    std::vector<float> baseCurve;
    std::vector<float> shownMeasurement;  // the measurement minus the flat blend; empty without one
    std::vector<float> sideCurves[2];     // correction sides as drawn; empty when not shown
    std::int32_t pointedSide = -1;        // the side pointed at or edited; the other is dimmed
    std::vector<float> resultCurve;       // while a correction side is edited
    GraphPlotRect plot;                   // window coordinates
    bool plotValid = false;
    bool labelsOpen = false;
    widgets::GraphLabelsPopupState labelsPopup;
    double lastFrameSeconds = -1.0;
};

// One frame of pointer and key input, in the window coordinates of the plot.
struct GraphFrameInput {
    GraphPointerFrame pointer;  // pointer, buttons, wheel, modifiers
    bool ctrl = false;
    bool shift = false;
    bool spacePressed = false;
    bool deletePressed = false;  // Delete or Backspace
    bool shortcutsAllowed = true;  // no text field or item takes the keys
    float interfaceScale = 1.0f;
};

struct GraphFrameOutcome {
    bool handCursor = false;
    bool wheelTaken = false;  // the wheel changed a band's Q; the view does not zoom
    std::int32_t ringChosenSlot = -1;
};

// The level of the base curve at a frequency.
float graphBaseLevel(const SystemEQTab& tab, const GraphPanelState& state, float frequencyHz);
// Fills the base curve, the shown measurement and the correction sides for this frame.
void prepareGraphCurves(SystemEQTab& tab, GraphPanelState& state);
// The correction sides shown this frame: the row, expander or side pointed at in the list, else
// the active correction while one of its sides is edited; a side that changes nothing is left out.
void prepareCorrectionOverlay(SystemEQTab& tab, GraphPanelState& state);
// The bands the graph edits this frame (the preset's during a runtime preview), or null.
std::vector<EQBand>* graphEditedBands(SystemEQTab& tab);
// The handle style of this frame: base curve, temporarily disabled and highlighted bands.
BandOverlayStyle graphBandStyle(const SystemEQTab& tab, const GraphPanelState& state);
// Applies one frame's band interactions to the tab (edit marks included).
GraphFrameOutcome applyGraphInteractions(SystemEQTab& tab, GraphPanelState& state, const GraphFrameInput& input);

}  // namespace zemb::system_eq

#pragma once
// The System EQ graph's own state between frames (caches, the view and its navigation, the
// add-band marker) and the band interactions of one frame, kept apart from the drawing so that
// they read as plain rules: hover, select, drag, add, delete, toggle, audition, Q by wheel, the
// type ring, and the test signal's regions and probe tone. UI thread.
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "graph/band_handles.hpp"
#include "graph/band_set_morph.hpp"
#include "graph/curve_display.hpp"
#include "graph/eq_graph.hpp"
#include "graph/eq_graph_frame.hpp"
#include "graph/eq_result_curve.hpp"
#include "graph/graph_capture_curve.hpp"
#include "graph/graph_view.hpp"
#include "graph/over_level_regions.hpp"
#include "tabs/system_eq/system_eq_tab.hpp"
#include "ui/theme.hpp"
#include "widgets/graph_labels_popup.hpp"

namespace zemb::system_eq {

// The add-band marker under the pointer, valid for one frame.
struct PendingBandMarker {
    bool shown = false;
    float frequencyHz = 0.0f;
    float levelDb = 0.0f;
};

// A test-signal region being dragged out with the left button, in Hz and window pixels.
struct RegionDrag {
    bool active = false;
    bool adding = false;  // Ctrl at the press: the region joins the others instead of replacing them
    float startHz = 0.0f, endHz = 0.0f;
    float startX = 0.0f, startY = 0.0f;
};

// A right press inside a test-signal region; the region goes when the button is let go in place.
struct RegionRemoval {
    bool pending = false;
    float x = 0.0f, y = 0.0f;
    float frequencyHz = 0.0f;
};

// One temporary target as last drawn: its line and bounds as displayed, each easing on its own.
struct TargetDrawState {
    std::string profileId;
    DisplayCurveCache line, lower, upper;
};

struct GraphPanelState {
    EqGraphFrame frame;
    GraphView view;
    GraphViewNavigator navigator;
    PendingBandMarker pendingBand;
    RegionDrag regionDrag;
    RegionRemoval regionRemoval;
    // The curve the handles stand on, on the tab's grid: the measurement as shown, plus the
    // preset's response while a correction side is edited.
    std::vector<float> baseCurve;
    // The measurement as displayed (against the flat blend and a fitting AutoEQ run's target); it
    // glides to a new profile's or a new view's curve.
    DisplayCurveCache measurementDisplay;
    std::vector<float> zeroCurve;         // what the display shows without a measurement
    std::vector<float> shownMeasurement;  // the displayed measurement on the grid; empty without one
    std::vector<float> sideCurves[2];     // correction sides as drawn; empty when not shown
    std::int32_t pointedSide = -1;        // the side pointed at or edited; the other is dimmed
    EqResultCurveCache previewCache;      // the hovered preset's response during a hover preview
    std::vector<FrequencyRange> overLevelRegions;  // where the output goes over 0 dB
    BandSetMorph morph;                   // eases the Result, the handles and the colour from profile to profile
    std::vector<float> morphBase;         // the Result's base while the morph runs: measurement plus its faded bands
    DisplayCurveCache autoEQTarget;       // the running AutoEQ's target, displayed as the measurement
    std::map<std::int64_t, TargetDrawState> targetStates;  // by temporary target
    std::vector<GraphCaptureCurve> targetCaptures;         // the temporary targets drawn last frame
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
    bool probeKeyHeld = false;     // T held over the graph window while no text field takes keys
    float interfaceScale = 1.0f;
};

struct GraphFrameOutcome {
    bool handCursor = false;
    bool wheelTaken = false;  // the wheel changed a band's Q; the view does not zoom
    std::int32_t ringChosenSlot = -1;
};

// The level of the base curve at a frequency.
float graphBaseLevel(const SystemEQTab& tab, const GraphPanelState& state, float frequencyHz);
// The display transforms every curve of the graph shares this frame: the flat blend taken away
// and, while an AutoEQ run fits, the run's target eased away by its ramp.
DisplayTransforms graphDisplayTransforms(const SystemEQTab& tab);
// The frequencies a display cache's shown levels belong to.
std::span<const float> displayedFrequencies(const DisplayCurveCache& cache, const std::vector<float>& grid);
// Fills the base curve, the shown measurement and the correction sides for this frame.
void prepareGraphCurves(SystemEQTab& tab, GraphPanelState& state);
// The correction sides shown this frame: the row, expander or side pointed at in the list, else
// the active correction while one of its sides is edited; a side that changes nothing is left out.
void prepareCorrectionOverlay(SystemEQTab& tab, GraphPanelState& state);
// The bands the graph edits this frame (the preset's during a runtime preview), or null.
std::vector<EQBand>* graphEditedBands(SystemEQTab& tab);
// Band editing stands aside while the graph shows another sound than the edited bands: another
// preset's row is pointed at (without Ctrl), or Ctrl holds the stock sound. The handles and band
// curves are hidden then and no band takes an edit.
bool graphBandEditingSuppressed(const SystemEQTab& tab, bool ctrl);
// Another preset's row is pointed at (without Ctrl): the graph shows how that preset would sound.
bool graphHoverPreview(const SystemEQTab& tab, bool ctrl);
// Shift plays the pointed-at preset on the output.
bool graphShiftPreview(const SystemEQTab& tab, bool shift);

// The pointed-at preset's curve during a hover preview: the base curve with that preset's bands,
// named "Preview". Drawn like the Result while Shift plays it, else dashed like a target.
struct HoveredPresetCurve {
    bool shown = false;
    bool dashed = false;
    GraphCurveInput curve;  // its levels live in the state's preview cache
};
HoveredPresetCurve hoveredPresetCurve(SystemEQTab& tab, GraphPanelState& state, const Theme& theme, bool ctrl,
                                      bool shift);

// The handle style of this frame: base curve, temporarily disabled and highlighted bands.
BandOverlayStyle graphBandStyle(const SystemEQTab& tab, const GraphPanelState& state);
// The pointer's frequency on the plot's log axis, the pointer clamped into the plot.
float graphFrequencyAtX(const GraphPlotRect& plot, const GraphViewport& view, float x);
// The probe tone follows the pointer while T is held inside the plot and stops otherwise.
void updateGraphProbeTone(SystemEQTab& tab, const GraphPanelState& state, const GraphFrameInput& input);
// A left press on empty plot space starts dragging out a test-signal region (Ctrl: an added one).
void startRegionDrag(GraphPanelState& state, const GraphFrameInput& input, float pointerHz);
// A right press with no handle under the pointer arms the removal of the region it is in.
void armRegionRemoval(const SystemEQTab& tab, GraphPanelState& state, const GraphFrameInput& input, float pointerHz);
// Region drag and removal run on to the buttons' release, wherever the pointer is then.
void continueRegionGestures(SystemEQTab& tab, GraphPanelState& state, const GraphFrameInput& input);

// Applies one frame's band interactions to the tab (edit marks included).
GraphFrameOutcome applyGraphInteractions(SystemEQTab& tab, GraphPanelState& state, const GraphFrameInput& input);

}  // namespace zemb::system_eq

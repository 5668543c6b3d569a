#pragma once
// What the Equalizer graph keeps between frames: the graph's drawing caches (each row keeps the
// display form of its own curve), the plot of the last frame and the ghost handle under the
// pointer. UI thread only.
#include <cstdint>
#include <vector>

#include "graph/curve_display.hpp"
#include "graph/eq_graph_frame.hpp"
#include "graph/graph_view.hpp"
#include "widgets/graph_labels_popup.hpp"
#include "widgets/list_rows.hpp"

namespace zemb::equalizer {

// Where the last frame put the plot, relative to the panel's origin.
struct GraphPanelGeometry {
    float x = 0.0f;
    float y = 0.0f;
    float width = 1.0f;
    float height = 1.0f;
    GraphViewport viewport = kDefaultGraphViewport;

    float xOf(float hz) const;
    float yOf(float db) const;
    float hzAt(float x) const;  // the frequency under a column
    bool contains(float px, float py) const;  // edges included
    GraphPlotRect plot() const { return {x, y, width, height}; }
};

struct GraphPanelState {
    EqGraphFrame frame;
    DisplayCurveCache resultDisplay;                // the attached curve as shown, base of the EQ
    // The attached row's curve on the display grid and what it was built from.
    std::vector<float> attachedLevels;
    const void* attachedFrom = nullptr;
    float attachedOffset = 0.0f;
    bool attachedValid = false;
    bool attachedShownLatch = false;
    // Rows drawn this frame, with the frequencies their shown levels belong to (curve hover).
    std::vector<std::uint8_t> rowDrawn;
    GraphPanelGeometry geometry;
    bool eqHidden = false;
    bool pendingShown = false;
    float pendingHz = 0.0f;
    float pendingDb = 0.0f;
    std::int32_t previousHoveredBand = -1;
    GraphViewNavigator navigator;
    bool labelsOpen = false;
    ImVec2 labelsAnchor{0.0f, 0.0f};
    widgets::GraphLabelsPopupState labelsPopup;
    widgets::RailDragState bookmarkDrag;  // the EQ bookmark beside the measurement list
    // Frame inputs kept for their capacity.
    std::vector<GraphCurveInput> curves;
    std::vector<GraphCurveInput> overCurves;
    std::vector<GraphTargetInput> targets;
    std::vector<GraphTargetInput> overTargets;
    std::vector<float> clipCheck;
    std::vector<float> bandResponse;  // the preset's bands on the display grid: the heat's range
};

}  // namespace zemb::equalizer

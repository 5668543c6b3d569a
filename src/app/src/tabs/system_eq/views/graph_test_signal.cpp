// The test signal's gestures on the System EQ graph: the probe tone held under the pointer with T,
// regions dragged out with the left button and taken away with a right click. The tab's player
// hears each change through the test signal's updateNoiseSignal.
#include <algorithm>
#include <cmath>

#include "tabs/system_eq/runtime/test_signal.hpp"
#include "tabs/system_eq/views/graph_panel_state.hpp"

namespace zemb::system_eq {

namespace {

constexpr float kRegionMinDragX = 6.0f;   // horizontal travel before a drag counts
constexpr float kRegionMinWidth = 10.0f;  // narrowest region on screen
constexpr float kRemovalSlop = 4.0f;      // a right press that moves further is a pan, not a removal

bool insidePlot(const GraphPlotRect& plot, float x, float y) {
    return x >= plot.x && x <= plot.x + plot.width && y >= plot.y && y <= plot.y + plot.height;
}

float xOfFrequency(const GraphPlotRect& plot, const GraphViewport& view, float hz) {
    return plot.x + plot.width * std::log(hz / view.minHz) / std::log(view.maxHz / view.minHz);
}

}  // namespace

float graphFrequencyAtX(const GraphPlotRect& plot, const GraphViewport& view, float x) {
    const float t = plot.width > 0.0f ? std::clamp((x - plot.x) / plot.width, 0.0f, 1.0f) : 0.0f;
    return view.minHz * std::pow(view.maxHz / view.minHz, t);
}

void updateGraphProbeTone(SystemEQTab& tab, const GraphPanelState& state, const GraphFrameInput& input) {
    const float x = input.pointer.x, y = input.pointer.y;
    const bool on = input.probeKeyHeld && insidePlot(state.plot, x, y);
    // Called every frame; the tab hands the player only what changed.
    tab.testSignal().updateNoiseFocus(on, graphFrequencyAtX(state.plot, state.view.viewport, x));
}

void startRegionDrag(GraphPanelState& state, const GraphFrameInput& input, float pointerHz) {
    state.regionDrag = {true, input.ctrl, pointerHz, pointerHz, input.pointer.x, input.pointer.y};
}

void armRegionRemoval(const SystemEQTab& tab, GraphPanelState& state, const GraphFrameInput& input, float pointerHz) {
    const auto& regions = tab.testSignal().regions();
    const bool inRegion = std::any_of(regions.begin(), regions.end(), [pointerHz](const TestSignalRange& region) {
        return testSignalRangeContains(region, pointerHz);
    });
    if (inRegion) state.regionRemoval = {true, input.pointer.x, input.pointer.y, pointerHz};
}

void continueRegionGestures(SystemEQTab& tab, GraphPanelState& state, const GraphFrameInput& input) {
    const GraphPointerFrame& pointer = input.pointer;
    RegionRemoval& removal = state.regionRemoval;
    if (removal.pending) {
        if (pointer.down[1]) {
            if (std::hypot(pointer.x - removal.x, pointer.y - removal.y) > kRemovalSlop) removal.pending = false;
        } else {
            tab.testSignal().setRegions(
                removeTestSignalRangesContaining(tab.testSignal().regions(), removal.frequencyHz));
            removal.pending = false;
            tab.testSignal().updateNoiseSignal();
        }
    }

    RegionDrag& drag = state.regionDrag;
    if (!drag.active) return;
    drag.endHz = graphFrequencyAtX(state.plot, state.view.viewport, pointer.x);
    if (pointer.down[0]) return;
    drag.active = false;
    const GraphViewport& view = state.view.viewport;
    const float width =
        std::fabs(xOfFrequency(state.plot, view, drag.endHz) - xOfFrequency(state.plot, view, drag.startHz));
    if (std::fabs(pointer.x - drag.startX) < kRegionMinDragX || width < kRegionMinWidth) return;
    const TestSignalRange region{std::min(drag.startHz, drag.endHz), std::max(drag.startHz, drag.endHz)};
    TestSignal& noise = tab.testSignal();
    noise.setRegions(drag.adding ? addTestSignalRange(noise.regions(), region, kTestSignalMinHz, kTestSignalMaxHz)
                                 : singleTestSignalRange(region, kTestSignalMinHz, kTestSignalMaxHz));
    noise.updateNoiseSignal();
}

}  // namespace zemb::system_eq

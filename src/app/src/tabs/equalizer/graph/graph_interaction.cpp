#include "tabs/equalizer/graph/graph_interaction.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <imgui.h>

#include "graph/band_handles.hpp"
#include "graph/band_type_ring_menu.hpp"
#include "graph/curve_sampling.hpp"
#include "native_ui/drag_drop/drag_items.hpp"
#include "tabs/equalizer/equalizer_tab.hpp"
#include "tabs/equalizer/graph/graph_panel_state.hpp"

namespace zemb::equalizer {
namespace {

bool attachedShown(const EqualizerTab& tab) {
    const std::int32_t a = tab.attachedMeasIdx;
    return a >= 0 && static_cast<std::size_t>(a) < tab.measurements.size() && tab.measurements[a].measurement &&
           tab.measurements[a].visible;
}

BandOverlayStyle handleStyle(const EqualizerTab& tab, const GraphPanelState& state) {
    BandOverlayStyle style;
    style.baseLevelAt = [&tab, &state](float hz) { return bandBaseLevel(tab, state, hz); };
    return style;
}

// The attached row's curve as the graph shows it this frame (smoothed, normalised...) at hz; the base
// of the bands when the row was not drawn.
float attachedShownLevel(const EqualizerTab& tab, const GraphPanelState& state, float hz) {
    const auto a = static_cast<std::size_t>(tab.attachedMeasIdx);
    if (a < state.rowDrawn.size() && a < state.rowDisplays.size() && state.rowDrawn[a]) {
        const TransformedCurve& shown = state.rowDisplays[a].displayed;
        const auto& m = *tab.measurements[a].measurement;
        const std::span<const float> frequencies =
            shown.onDisplayGrid ? std::span<const float>(tab.displayGrid) : std::span<const float>(m.frequencies);
        if (!shown.levels.empty() && shown.levels.size() == frequencies.size())
            return curveValueAt(frequencies, shown.levels, hz);
    }
    return bandBaseLevel(tab, state, hz);
}

// The measurement row whose shown curve passes nearest above or below the pointer, within reach.
std::int32_t curveUnderPointer(const EqualizerTab& tab, const GraphPanelState& state, float fp, float py, float reach) {
    std::int32_t best = -1;
    float bestDistance = std::numeric_limits<float>::infinity();
    const GraphPanelGeometry& g = state.geometry;
    for (std::size_t i = 0; i < tab.measurements.size() && i < state.rowDrawn.size(); ++i) {
        if (!state.rowDrawn[i] || tab.measurements[i].folderRole == MeasurementOrigin::Folder) continue;
        const TransformedCurve& shown = state.rowDisplays[i].displayed;
        const auto& m = *tab.measurements[i].measurement;
        const std::span<const float> frequencies =
            shown.onDisplayGrid ? std::span<const float>(tab.displayGrid) : std::span<const float>(m.frequencies);
        const float distance = std::fabs(py - g.yOf(curveValueAt(frequencies, shown.levels, fp)));
        if (distance <= reach && distance <= bestDistance) {
            best = static_cast<std::int32_t>(i);
            bestDistance = distance;
        }
    }
    return best;
}

}  // namespace

float bandBaseLevel(const EqualizerTab& tab, const GraphPanelState& state, float hz) {
    if (!attachedShown(tab) || state.resultDisplay.displayed.levels.size() != tab.displayGrid.size()) return 0.0f;
    return curveValueAt(tab.displayGrid, state.resultDisplay.displayed.levels, hz);
}

void setHover(EqualizerTab& tab, std::int32_t kind, std::int32_t index) {
    if (DragDrop::isDragging()) return;
    if (ImGui::GetCurrentContext() && ImGui::GetDragDropPayload()) return;
    tab.hoverThisFrame = {kind, index};
}

GraphInputOutcome applyGraphInput(EqualizerTab& tab, GraphPanelState& state, const GraphPointerInput& in) {
    GraphInputOutcome out;
    const GraphPanelGeometry& g = state.geometry;
    const std::int32_t h0 = tab.hoveredBand;
    tab.hoveredBand = -1;
    state.pendingShown = false;
    tab.graphPickedRow = -1;

    GraphPointerFrame pointer = in.pointer;
    const bool fitting = tab.isAutoEQRunning();
    Preset* preset = tab.profile.activePreset();
    if (state.eqHidden) {
        tab.bandDragActive = false;
        tab.typeRingBand = -1;
    }
    const BandOverlayStyle style = handleStyle(tab, state);
    if (preset && !fitting && pointer.windowHovered) {
        std::vector<EQBand>& bands = preset->bands;
        const float mx = pointer.x, my = pointer.y;
        const bool inside = g.contains(mx, my);
        const float fp = g.hzAt(mx);
        std::int32_t hit = -1;
        if (!state.eqHidden) {
            hit = hitTestBandHandles(g.plot(), g.viewport, bands, style, mx, my, kBandHandleHitRadius);
            tab.hoveredBand = inside ? hit : -1;
            if (tab.hoveredBand >= 0) tab.bandHoverThisFrame = tab.hoveredBand;
        }
        const bool shift = graphModifiersHeld(2, pointer.modifiers);
        tab.typeRingBand = ringMenuOpenBand(tab.typeRingBand, tab.hoveredBand, !tab.bandDragActive && !state.eqHidden,
                                            shift, bands.size());
        const bool ringOpen = tab.typeRingBand >= 0;
        if (ringOpen) {
            const EQBand& ringBand = bands[tab.typeRingBand];
            RingMenuSpec ring;
            ring.centerX = bandHandleX(g.plot(), g.viewport, ringBand);
            ring.centerY = bandHandleY(g.plot(), g.viewport, style, ringBand);
            ring.currentType = static_cast<std::int32_t>(ringBand.type);
            ring.sliceTypes = bandTypeRingTypes();
            ring.sliceLabels = bandTypeRingLabels();
            const RingMenuResult picked = ringMenuHitTest(ring, pointer.clicked[0], mx, my);
            if (picked.chosenSlot >= 0) {
                applyRingMenuChoice(picked, bands, tab.typeRingBand);
                tab.curvesDirty = true;
            }
            pointer.clicked[0] = false;  // the click belonged to the ring
        }
        if (tab.hoveredBand >= 0 && in.uiIdle && in.spacePressed) {
            bands[tab.hoveredBand].enabled = !bands[tab.hoveredBand].enabled;
            tab.curvesDirty = true;
            tab.markDirty();
        }
        if (inside) {
            if (hit < 0 && !ringOpen && !tab.bandDragActive) {
                const std::int32_t row = curveUnderPointer(tab, state, fp, my, in.curveHoverDistance);
                if (row >= 0) {
                    tab.graphHoverRow = row;
                    setHover(tab, 1, row);
                }
            }
            if (hit >= 0 && !ringOpen && (pointer.clicked[1] || (in.uiIdle && in.deletePressed))) {
                tab.deleteBand(hit);
                pointer.clicked[1] = false;  // spent on the band, not on panning
                hit = -1;
            }
            if (hit >= 0 && pointer.wheel.vertical != 0.0f && graphWheelActive(pointer.wheel)) {
                EQBand& band = bands[hit];
                band.q = std::clamp(band.q * std::pow(1.15f, pointer.wheel.vertical), 0.1f, 12.0f);
                tab.selectedBand = hit;
                tab.curvesDirty = true;
                pointer.wheel = {};  // the notch retuned the band; the view stays
            }
            if (hit < 0 && !state.eqHidden) {
                if (attachedShown(tab)) {
                    const float v = attachedShownLevel(tab, state, fp);
                    if (std::fabs(my - g.yOf(v)) < in.pendingHandleDistance) {
                        state.pendingShown = true;
                        state.pendingHz = fp;
                        state.pendingDb = v;
                        tab.graphPickedRow = tab.attachedMeasIdx;
                    }
                } else if (std::fabs(my - g.yOf(0.0f)) < in.pendingHandleDistance) {
                    state.pendingShown = true;
                    state.pendingHz = fp;
                    state.pendingDb = 0.0f;
                }
            }
        }
        if (!ringOpen && pointer.clicked[0] && inside) {
            if (hit >= 0) {
                tab.selectedBand = hit;
                tab.bandDragActive = true;
            } else if (state.pendingShown) {
                const float hz = std::clamp(state.pendingHz, tab.viewportLimits[0], tab.viewportLimits[1]);
                const float gain = std::clamp(state.pendingDb - bandBaseLevel(tab, state, hz), -100.0f, 100.0f);
                bands.push_back(EQBand{EQFilterType::Peaking, hz, gain, 1.0f, true});
                tab.selectedBand = static_cast<std::int32_t>(bands.size()) - 1;
                tab.bandDragActive = true;
                tab.curvesDirty = true;
            } else {
                tab.selectedBand = -1;
            }
        }
        if (in.doubleClicked && hit < 0 && !state.pendingShown) {
            tab.viewport = kDefaultGraphViewport;
            out.viewChanged = true;
        }
        out.handCursor = tab.hoveredBand >= 0 || tab.typeRingBand >= 0;
    }
    if (tab.bandDragActive) {
        out.handCursor = true;
        const bool bandExists =
            preset && tab.selectedBand >= 0 && static_cast<std::size_t>(tab.selectedBand) < preset->bands.size();
        if (pointer.down[0] && bandExists && !state.eqHidden) {
            EQBand& band = preset->bands[tab.selectedBand];
            band = bandAtPlotPosition(g.plot(), g.viewport, style, band, pointer.x, pointer.y);
            tab.curvesDirty = true;
        } else {
            tab.bandDragActive = false;
            tab.markDirty();
        }
    }
    if (!pointer.windowHovered || fitting) tab.typeRingBand = -1;

    // The view: wheel zoom and the pan and zoom drags, within the limits; a band drag keeps the view.
    if (!tab.bandDragActive) {
        GraphView view;
        view.viewport = tab.viewport;
        view.constraints = {tab.viewportLimits[0], tab.viewportLimits[1], tab.viewportLimits[2], tab.viewportLimits[3]};
        view.minSpanOctaves = tab.zoomLimits[0];
        view.maxSpanOctaves = tab.zoomLimits[1];
        view.minSpanDb = tab.zoomLimits[2];
        view.maxSpanDb = tab.zoomLimits[3];
        if (state.navigator.handleInput(pointer, defaultGraphViewSettings(), g.plot(), view)) {
            tab.viewport = view.viewport;
            out.viewChanged = true;
        }
    }
    out.requestFrame = out.viewChanged || tab.hoveredBand != h0;
    return out;
}

}  // namespace zemb::equalizer

namespace zemb::equalizer {

float GraphPanelGeometry::xOf(float hz) const {
    return x + width * std::log10(hz / viewport.minHz) / std::log10(viewport.maxHz / viewport.minHz);
}

float GraphPanelGeometry::yOf(float db) const {
    return y + height * (db - viewport.maxDb) / (viewport.minDb - viewport.maxDb);
}

float GraphPanelGeometry::hzAt(float px) const {
    return viewport.minHz * std::pow(viewport.maxHz / viewport.minHz, (px - x) / width);
}

float GraphPanelGeometry::dbAt(float py) const {
    return viewport.maxDb + (py - y) / height * (viewport.minDb - viewport.maxDb);
}

bool GraphPanelGeometry::contains(float px, float py) const {
    return px >= x && px <= x + width && py >= y && py <= y + height;
}

}  // namespace zemb::equalizer

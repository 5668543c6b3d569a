/*
 * Turns one frame of pointer and key input over the graph into band edits, hover marks and view
 * changes. Handles are tested first, then curves, then the spot where a click would add a band.
 * Clicks and wheel turns that a band or the ring uses are cleared in a local copy of the pointer,
 * so the navigator, which comes last, does not act on them too. A band drag starts with a click
 * and lives on across frames in bandDragActive and selectedBand. The geometry methods at the end
 * convert between pixels and hertz or decibels.
 */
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
#include "tabs/equalizer/graph/graph_view_state.hpp"
#include "tabs/equalizer/lists/row_marks.hpp"
#include "tabs/equalizer/rows/row_list.hpp"
#include "tabs/equalizer/tiles/band_marks.hpp"
#include "tabs/equalizer/lists/list_interactions.hpp"

namespace zemb::equalizer {
namespace {

// The index is checked before it is used, since it can be negative when no row is attached. The
// row must also have a measurement and be displayed.
bool attachedShown(const EqualizerTab& tab) {
    const std::int32_t a = tab.rowList().attachedMeasIdx();
    return a >= 0 && static_cast<std::size_t>(a) < tab.rowList().measurements().size() &&
           tab.rowList().measurements()[a].measurement && isRowDisplayed(tab, a);
}

BandOverlayStyle handleStyle(const EqualizerTab& tab, const GraphPanelState& state) {
    BandOverlayStyle style;
    // The lambda refers to the tab and the state, so the style must not outlive them;
    // applyGraphInput uses it only within its own call.
    style.baseLevelAt = [&tab, &state](float hz) { return bandBaseLevel(tab, state, hz); };
    return style;
}

// The attached row's curve as the graph shows it this frame (smoothed, normalised...) at hz; the base
// of the bands when the row was not drawn.
float attachedShownLevel(const EqualizerTab& tab, const GraphPanelState& state, float hz) {
    // A negative index becomes a huge unsigned number, fails the size checks below and so ends at
    // the base level.
    const auto a = static_cast<std::size_t>(tab.rowList().attachedMeasIdx());
    if (a < state.rowDrawn.size() && a < tab.rowList().measurements().size() && state.rowDrawn[a]) {
        const TransformedCurve& shown = tab.rowList().measurements()[a].display.displayed;
        const auto& m = *tab.rowList().measurements()[a].measurement;
        // The levels belong either to the shared display grid or to the measurement's own
        // frequencies; read against the wrong list, they would land at other frequencies.
        const std::span<const float> frequencies = shown.onDisplayGrid
                                                       ? std::span<const float>(tab.graphView().displayGrid())
                                                       : std::span<const float>(m.frequencies);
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
    for (std::size_t i = 0; i < tab.rowList().measurements().size() && i < state.rowDrawn.size(); ++i) {
        // Rows that were not drawn and folder rows are passed over before their measurement is
        // dereferenced.
        if (!state.rowDrawn[i] || tab.rowList().measurements()[i].folderRole == MeasurementOrigin::Folder) continue;
        const TransformedCurve& shown = tab.rowList().measurements()[i].display.displayed;
        const auto& m = *tab.rowList().measurements()[i].measurement;
        const std::span<const float> frequencies = shown.onDisplayGrid
                                                       ? std::span<const float>(tab.graphView().displayGrid())
                                                       : std::span<const float>(m.frequencies);
        // The distance is measured straight up or down at the pointer's frequency, not to the
        // nearest point of the curve, so on a steep slope the pointer has to be closer.
        const float distance = std::fabs(py - g.yOf(curveValueAt(frequencies, shown.levels, fp)));
        // On equal distances the later row wins: with a reach of 6 and two curves both 4 pixels
        // away, the one with the higher index is returned.
        if (distance <= reach && distance <= bestDistance) {
            best = static_cast<std::int32_t>(i);
            bestDistance = distance;
        }
    }
    return best;
}

}  // namespace

// The level from which band gains are counted: the result curve while the attached row is shown,
// otherwise 0 dB. A result curve whose length does not match the display grid also gives 0 dB, as
// its levels could not be paired with frequencies.
float bandBaseLevel(const EqualizerTab& tab, const GraphPanelState& state, float hz) {
    if (!attachedShown(tab) || state.resultDisplay.displayed.levels.size() != tab.graphView().displayGrid().size())
        return 0.0f;
    return curveValueAt(tab.graphView().displayGrid(), state.resultDisplay.displayed.levels, hz);
}

// During a drag the mark keeps its value, so rows passed on the way do not light up. The context
// is checked first because ImGui's payload query needs one.
void setHover(EqualizerTab& tab, std::int32_t kind, std::int32_t index) {
    if (DragDrop::isDragging()) return;
    if (ImGui::GetCurrentContext() && ImGui::GetDragDropPayload()) return;
    tab.rowMarks().hoverThisFrame() = {kind, index};
}

GraphInputOutcome applyGraphInput(EqualizerTab& tab, GraphPanelState& state, const GraphPointerInput& in) {
    GraphInputOutcome out;
    const GraphPanelGeometry& g = state.geometry;
    // Kept for the comparison at the end, as the hovered band is cleared on the next line.
    const std::int32_t h0 = tab.bandMarks().hoveredBand();
    tab.bandMarks().hoveredBand() = -1;
    state.pendingShown = false;
    tab.rowMarks().graphPickedRow() = -1;

    GraphPointerFrame pointer = in.pointer;
    const bool fitting = tab.isAutoEQRunning();
    Preset* preset = tab.profile.activePreset();
    if (state.eqHidden) {
        // A hidden EQ has no handles to hold, so a drag or an open ring ends here, before the
        // steps below can use it.
        tab.bandMarks().bandDragActive() = false;
        tab.bandMarks().typeRingBand() = -1;
    }
    const BandOverlayStyle style = handleStyle(tab, state);
    if (preset && !fitting && pointer.windowHovered) {
        std::vector<EQBand>& bands = preset->bands;
        const float mx = pointer.x, my = pointer.y;
        const bool inside = g.contains(mx, my);
        const float fp = g.hzAt(mx);
        std::int32_t hit = -1;
        if (!state.eqHidden) {
            // A hit reported while the pointer is outside the plot does not count as hovered, yet
            // it still keeps a double click from resetting the view.
            hit = hitTestBandHandles(g.plot(), g.viewport, bands, style, mx, my, kBandHandleHitRadius);
            tab.bandMarks().hoveredBand() = inside ? hit : -1;
            if (tab.bandMarks().hoveredBand() >= 0)
                tab.bandMarks().bandHoverThisFrame() = tab.bandMarks().hoveredBand();
        }
        const bool shift = graphModifiersHeld(2, pointer.modifiers);
        tab.bandMarks().typeRingBand() =
            ringMenuOpenBand(tab.bandMarks().typeRingBand(), tab.bandMarks().hoveredBand(),
                             !tab.bandMarks().bandDragActive() && !state.eqHidden, shift, bands.size());
        // While the ring is open the click belongs to it: the ring, drawn over the graph, takes it.
        const bool ringOpen = tab.bandMarks().typeRingBand() >= 0;
        if (ringOpen) pointer.clicked[0] = false;
        if (tab.bandMarks().hoveredBand() >= 0 && in.uiIdle && in.spacePressed) {
            bands[tab.bandMarks().hoveredBand()].enabled = !bands[tab.bandMarks().hoveredBand()].enabled;
            tab.graphView().curvesDirty() = true;
            tab.markDirty();
        }
        if (inside) {
            if (hit < 0 && !ringOpen && !tab.bandMarks().bandDragActive()) {
                const std::int32_t row = curveUnderPointer(tab, state, fp, my, in.curveHoverDistance);
                if (row >= 0) {
                    tab.rowMarks().graphHoverRow() = row;
                    setHover(tab, 1, row);
                }
            }
            if (hit >= 0 && !ringOpen && (pointer.clicked[1] || (in.uiIdle && in.deletePressed))) {
                equalizer::deleteBand(tab, hit);
                pointer.clicked[1] = false;  // spent on the band, not on panning
                // The index is dropped at once: after the deletion it may name the following band
                // or none, and the wheel and click steps below would use it.
                hit = -1;
            }
            if (hit >= 0 && pointer.wheel.vertical != 0.0f && graphWheelActive(pointer.wheel)) {
                EQBand& band = bands[hit];
                // Each notch multiplies Q by 1.15, so equal turns feel alike at any width: from
                // 1.0, one notch up gives 1.15 and one down about 0.87. The result stays within
                // 0.1 to 12.
                band.q = std::clamp(band.q * std::pow(1.15f, pointer.wheel.vertical), 0.1f, 12.0f);
                tab.bandMarks().selectedBand() = hit;
                tab.graphView().curvesDirty() = true;
                pointer.wheel = {};  // the notch retuned the band; the view stays
            }
            if (hit < 0 && !state.eqHidden) {
                // The preview of a new band follows the attached row's curve, or the 0 dB line
                // when that row is not shown. It appears only near that line, and a click adds a
                // band only while it is shown.
                if (attachedShown(tab)) {
                    const float v = attachedShownLevel(tab, state, fp);
                    if (std::fabs(my - g.yOf(v)) < in.pendingHandleDistance) {
                        state.pendingShown = true;
                        state.pendingHz = fp;
                        state.pendingDb = v;
                        tab.rowMarks().graphPickedRow() = tab.rowList().attachedMeasIdx();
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
                tab.bandMarks().selectedBand() = hit;
                tab.bandMarks().bandDragActive() = true;
            } else if (state.pendingShown) {
                const float hz = std::clamp(state.pendingHz, tab.graphView().viewportLimits()[0],
                                            tab.graphView().viewportLimits()[1]);
                // The gain is the clicked level's height over the base at the same frequency: a
                // click at 3 dB over a base of 5 dB gives -2. The base is read at the clamped
                // frequency, where the band will sit.
                const float gain = std::clamp(state.pendingDb - bandBaseLevel(tab, state, hz), -100.0f, 100.0f);
                bands.push_back(EQBand{EQFilterType::Peaking, hz, gain, 1.0f, true});
                // Appending leaves the other bands' indices as they were. The drag starts with the
                // same press, so the new band can be placed without a second click.
                tab.bandMarks().selectedBand() = static_cast<std::int32_t>(bands.size()) - 1;
                tab.bandMarks().bandDragActive() = true;
                tab.graphView().curvesDirty() = true;
            } else {
                tab.bandMarks().selectedBand() = -1;
            }
        }
        if (in.doubleClicked && hit < 0 && !state.pendingShown) {
            tab.graphView().viewport() = kDefaultGraphViewport;
            out.viewChanged = true;
        }
        out.handCursor = tab.bandMarks().hoveredBand() >= 0 || tab.bandMarks().typeRingBand() >= 0;
    }
    if (tab.bandMarks().bandDragActive()) {
        out.handCursor = true;
        // Checked on each frame of the drag, because the active preset or its number of bands may
        // have changed since the press.
        const bool bandExists = preset && tab.bandMarks().selectedBand() >= 0 &&
                                static_cast<std::size_t>(tab.bandMarks().selectedBand()) < preset->bands.size();
        if (pointer.down[0] && bandExists && !state.eqHidden) {
            EQBand& band = preset->bands[tab.bandMarks().selectedBand()];
            band = bandAtPlotPosition(g.plot(), g.viewport, style, band, pointer.x, pointer.y);
            tab.graphView().curvesDirty() = true;
        } else {
            // The drag ends on release or when its band is gone. Moves only mark the curves dirty;
            // the tab is marked dirty once, here.
            tab.bandMarks().bandDragActive() = false;
            tab.markDirty();
        }
    }
    if (!pointer.windowHovered || fitting) tab.bandMarks().typeRingBand() = -1;

    // The view: wheel zoom and the pan and zoom drags, within the limits, also while a band is dragged.
    GraphView view;
    // The navigator works on a copy, which is stored only when it reports a change.
    view.viewport = tab.graphView().viewport();
    view.constraints = {tab.graphView().viewportLimits()[0], tab.graphView().viewportLimits()[1],
                        tab.graphView().viewportLimits()[2], tab.graphView().viewportLimits()[3]};
    view.minSpanOctaves = tab.graphView().zoomLimits()[0];
    view.maxSpanOctaves = tab.graphView().zoomLimits()[1];
    view.minSpanDb = tab.graphView().zoomLimits()[2];
    view.maxSpanDb = tab.graphView().zoomLimits()[3];
    if (state.navigator.handleInput(pointer, defaultGraphViewSettings(), g.plot(), view)) {
        tab.graphView().viewport() = view.viewport;
        out.viewChanged = true;
    }
    out.requestFrame = out.viewChanged || tab.bandMarks().hoveredBand() != h0;
    return out;
}

}  // namespace zemb::equalizer

namespace zemb::equalizer {

// The axis is logarithmic, so hz must be above zero. On a view from 20 to 20000 Hz that is 900
// pixels wide, 200 Hz lies one third across, at x + 300.
float GraphPanelGeometry::xOf(float hz) const {
    return x + width * std::log10(hz / viewport.minHz) / std::log10(viewport.maxHz / viewport.minHz);
}

// Pixels grow downwards, so the highest level is at the top: from -10 to 10 dB over 400 pixels, 5
// dB lies at y + 100.
float GraphPanelGeometry::yOf(float db) const {
    return y + height * (db - viewport.maxDb) / (viewport.minDb - viewport.maxDb);
}

// The inverse of xOf: 300 pixels into the same view gives 20 * 1000^(1/3) = 200 Hz. The width must
// not be zero.
float GraphPanelGeometry::hzAt(float px) const {
    return viewport.minHz * std::pow(viewport.maxHz / viewport.minHz, (px - x) / width);
}

// All four edges count as inside.
bool GraphPanelGeometry::contains(float px, float py) const {
    return px >= x && px <= x + width && py >= y && py <= y + height;
}

}  // namespace zemb::equalizer

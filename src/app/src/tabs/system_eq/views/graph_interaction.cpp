// The band interactions of the System EQ graph for one frame: which handle the pointer is on,
// selecting and dragging it, adding a band on the curve, deleting, switching and auditioning a
// band, Q by the wheel and the filter-type ring; presses on empty plot space go to the test
// signal's regions. Reads no UI state itself: the frame's input comes
// in, so that each rule can be exercised on its own.
#include <algorithm>
#include <cmath>

#include "autoeq/curve_math.hpp"
#include "graph/band_type_ring_menu.hpp"
#include "graph/curve_animation.hpp"
#include "graph/curve_sampling.hpp"
#include "sources/source_identity.hpp"
#include "tabs/system_eq/autoeq/autoeq_runs.hpp"
#include "tabs/system_eq/model/profile_library.hpp"
#include "tabs/system_eq/views/graph_panel_state.hpp"
#include "tabs/system_eq/views/page_views.hpp"
#include "tabs/system_eq/views/views.hpp"
#include "tabs/system_eq/curves/graph_curves.hpp"
#include "tabs/system_eq/state/edit_marks.hpp"
#include "ui/theme_state.hpp"

namespace zemb::system_eq {

namespace {

// Builds the curves that band handles stand on, then turns one frame of pointer and key input into
// band edits. prepareGraphCurves has to run first: it fills the shown measurement and the base
// curve, and the hit tests, the add marker and the gain of a new band all read their levels from
// there. Edits go straight into the band list picked by graphEditedBands and are reported through
// markBandsEdited. A band drag lives in the page views across frames, so it can go on after the
// pointer has left the plot.
constexpr float kHandleHitRadius = 9.0f;
// Pixels at interface scale 1. At scale 1.5 the add marker shows within 18 pixels above or below
// the curve.
constexpr float kMarkerTolerance = 12.0f;
// Q changes by a factor, so a step feels alike at low and high Q. From 1.0, two steps up give
// about 1.32 and one step down about 0.87.
constexpr float kWheelQStep = 1.15f;

// An index of -1 stands for no band and is turned away before the cast to an unsigned size.
bool isIndexOf(std::int32_t index, const std::vector<EQBand>& bands) {
    return index >= 0 && static_cast<std::size_t>(index) < bands.size();
}

bool pointerInside(const GraphPlotRect& plot, float x, float y) {
    return x >= plot.x && x <= plot.x + plot.width && y >= plot.y && y <= plot.y + plot.height;
}

// The highest level lies at the top of the plot. With a view from -12 to 12 dB and a height of
// 240, a level of 6 dB lies 60 pixels down. A view without span gives the top edge instead of a
// division by zero.
float yOfLevel(const GraphPlotRect& plot, const GraphViewport& view, float db) {
    const float span = view.maxDb - view.minDb;
    return span != 0.0f ? plot.y + (view.maxDb - db) / span * plot.height : plot.y;
}

// A preset preview takes precedence: while one is set, the graph counts as showing a preset even
// if a correction side is selected.
bool editingSide(const SystemEQTab& tab) {
    return tab.pageViews().previewPreset < 0 && tab.library().editingCorrection();
}

}  // namespace

// Hovering the active preset is no preview, since the graph shows it already. Ctrl turns the
// preview off, and so does editing a correction side.
bool graphHoverPreview(const SystemEQTab& tab, bool ctrl) {
    const Profile* profile = tab.library().activeProfile();
    if (ctrl || editingSide(tab) || !profile) return false;
    const auto presets = static_cast<std::int32_t>(profile->presets.size());
    return tab.pageViews().hoveredPresetRow >= 0 && tab.pageViews().hoveredPresetRow < presets && profile->activePresetIndex >= 0 &&
           profile->activePresetIndex != tab.pageViews().hoveredPresetRow;
}

bool graphShiftPreview(const SystemEQTab& tab, bool shift) {
    return shift && !editingSide(tab) && tab.pageViews().previewPreset >= 0 && !tab.pageViews().previewWithoutEq;
}

// Both reasons apply only to presets: graphHoverPreview already returns false on a side, and the
// preview without EQ is tested for it here.
bool graphBandEditingSuppressed(const SystemEQTab& tab, bool ctrl) {
    // A drag under way goes on either way (its continuation does not ask); only the handles and
    // band curves stand aside.
    return graphHoverPreview(tab, ctrl) || (!editingSide(tab) && tab.pageViews().previewWithoutEq);
}

// During a preset preview the edits go to the active preset's bands, otherwise to whatever list
// the library has active. The result points into the profile's data and may be null, so fetch it
// anew each frame rather than keeping it.
std::vector<EQBand>* graphEditedBands(SystemEQTab& tab) {
    if (tab.pageViews().previewPreset >= 0) {
        Preset* preset = tab.library().activePreset();
        return preset ? &preset->bands : nullptr;
    }
    return tab.library().activeBands();
}

// Until the base curve matches the current frequency grid, the level is a flat 0 dB, which avoids
// reading a curve made for another grid.
float graphBaseLevel(const SystemEQTab& tab, const GraphPanelState& state, float frequencyHz) {
    if (state.baseCurve.size() != tab.curves().frequencyGrid().size()) return 0.0f;
    return curveValueAt(tab.curves().frequencyGrid(), state.baseCurve, frequencyHz);
}

DisplayTransforms graphDisplayTransforms(const SystemEQTab& tab) {
    DisplayTransforms transforms;
    applyRunTargetView(showRelativeToRunTarget(tab.autoEQRuns().run()), transforms);
    transforms.reference = tab.curves().flatBlend().current;
    return transforms;
}

// The returned span owns nothing: it views either the grid or the cache, and both must outlive its
// use.
std::span<const float> displayedFrequencies(const DisplayCurveCache& cache, const std::vector<float>& grid) {
    return cache.displayed.onDisplayGrid ? std::span<const float>(grid) : std::span<const float>(cache.frequencies);
}

namespace {

// The measurement's display: named by the profile and the measurement, and by the view the
// measurement was prepared for, so that a new profile or a new rig view glides to its curve.
void updateMeasurementDisplay(SystemEQTab& tab, GraphPanelState& state) {
    const std::vector<float>& grid = tab.curves().frequencyGrid();
    const std::shared_ptr<Measurement>& measurement = tab.curves().profileMeasurement();
    const Profile* profile = tab.library().activeProfile();
    std::string name = profile ? profile->id : std::string();
    // The separator keeps the two ids apart in the hash. Without it, "a" with "bc" and "ab" with
    // "c" would give the same name.
    name += '\x1F';
    if (measurement) name += measurement->id;
    // The preparation hash is part of the key, so the same measurement prepared in another way
    // counts as a new curve and gets its own transition.
    const std::uint64_t key =
        (fnv1a64(name) * 0x9E3779B97F4A7C15ull) ^ (measurement ? measurement->preparationKeyHash : 0);
    const CurveAnimationContext motion = curveAnimation(currentTheme().theme(), tab.now(), key);
    const DisplayTransforms transforms = graphDisplayTransforms(tab);
    if (measurement) {
        state.measurementDisplay.update(grid, measurement->frequencies, measurement->levelsDb, transforms, motion);
    } else {
        // With no measurement the display is given a flat zero curve, so a measurement that goes
        // away moves to the flat line through the same transition.
        state.zeroCurve.assign(grid.size(), 0.0f);
        state.measurementDisplay.update(grid, grid, state.zeroCurve, transforms, motion);
    }
    // Frames are requested only until the transition is complete, so an idle graph causes no
    // redraws.
    if (state.measurementDisplay.transition.progress < 1.0f) tab.requestFrameNow();
}

}  // namespace

// Call this before applyGraphInteractions in a frame. The measurement comes first, then the base
// curve built on it, and last the correction overlay, which starts from the base curve.
void prepareGraphCurves(SystemEQTab& tab, GraphPanelState& state) {
    const std::size_t n = tab.curves().frequencyGrid().size();
    const bool side = editingSide(tab);
    updateMeasurementDisplay(tab, state);
    // An empty curve means that no measurement is shown; the code below and the add marker both
    // test for that.
    state.shownMeasurement.clear();
    if (tab.curves().profileMeasurement()) {
        const std::vector<float>& grid = tab.curves().frequencyGrid();
        // Read after the display update, because the displayed curve may have its own frequencies
        // instead of the grid's.
        const std::span<const float> at = displayedFrequencies(state.measurementDisplay, grid);
        const std::vector<float>& levels = state.measurementDisplay.displayed.levels;
        if (at.size() == levels.size() && !levels.empty()) {
            state.shownMeasurement.resize(n);
            // Resampling onto the shared grid lets the later sums add curves index by index.
            for (std::size_t i = 0; i < n; ++i) state.shownMeasurement[i] = curveValueAt(at, levels, grid[i]);
        }
    }
    state.baseCurve.assign(n, 0.0f);
    if (!state.shownMeasurement.empty()) state.baseCurve = state.shownMeasurement;
    // A correction side stands on the measurement plus the preset. With the measurement at 3 dB
    // and the preset at -2 dB, the side's base is 1 dB. For a preset the base stays the
    // measurement alone.
    if (side && tab.curves().presetResponse().size() == n)
        for (std::size_t i = 0; i < n; ++i) state.baseCurve[i] += tab.curves().presetResponse()[i];
    prepareCorrectionOverlay(tab, state);
}

// Takes its choice from the hover fields set by the corrections list, and from the edited side if
// nothing is hovered. The base curve must already be on the current grid.
void prepareCorrectionOverlay(SystemEQTab& tab, GraphPanelState& state) {
    const std::size_t n = tab.curves().frequencyGrid().size();
    const bool side = editingSide(tab);
    // Cleared before the first return, so that no overlay from an earlier frame remains when there
    // is nothing to show.
    state.sideCurves[0].clear();
    state.sideCurves[1].clear();
    state.pointedSide = -1;
    const Profile* profile = tab.library().activeProfile();
    if (!profile || tab.pageViews().previewPreset >= 0) return;
    // Which correction the graph shows, most specific pointer first.
    std::int32_t shown = -1;
    bool sides[2] = {true, true};
    if (tab.pageViews().hoveredCorrectionRow >= 0 && tab.pageViews().hoveredCorrectionSide >= 0) {
        shown = tab.pageViews().hoveredCorrectionRow;
        // Pointing at one side switches the other off: hovering L, side 0, clears entry 1.
        sides[1 - tab.pageViews().hoveredCorrectionSide] = false;
        state.pointedSide = tab.pageViews().hoveredCorrectionSide;
    } else if (tab.pageViews().hoveredCorrectionExpander >= 0) {
        shown = tab.pageViews().hoveredCorrectionExpander;
    } else if (tab.pageViews().hoveredCorrectionRow >= 0) {
        shown = tab.pageViews().hoveredCorrectionRow;
    } else if (side) {
        shown = profile->activeCorrectionIndex;
        state.pointedSide = tab.library().correctionSide();
    }
    // A hovered index can outlast a deleted correction, so it is checked against the list as it is
    // now.
    if (shown < 0 || shown >= static_cast<std::int32_t>(profile->channelCorrections.size())) return;
    const ChannelCorrection& correction = profile->channelCorrections[static_cast<std::size_t>(shown)];
    // The live curves belong to the correction being edited. Any other hovered correction has its
    // response computed from its bands.
    const bool liveSides = side && shown == profile->activeCorrectionIndex;
    const std::vector<EQBand>* bands[2] = {&correction.leftBands, &correction.rightBands};
    const std::vector<float>* live[2] = {&tab.curves().leftCorrectionCurve(), &tab.curves().rightCorrectionCurve()};
    for (int s = 0; s < 2; ++s) {
        if (!sides[s]) continue;
        // A side is drawn only when it changes something.
        bool on = std::fabs(correction.preamp) > 0.005f;
        for (std::size_t b = 0; b < bands[s]->size(); ++b) {
            // An auditioned band counts with its switch reversed: an enabled one as off, a
            // disabled one as on. A side whose only enabled band is auditioned therefore counts as
            // unchanged, unless the preamp is set.
            const bool inverted = liveSides && s == tab.library().correctionSide() &&
                                  static_cast<std::int32_t>(b) == tab.pageViews().auditionBand;
            on = on || ((*bands[s])[b].enabled != inverted);
        }
        if (!on) continue;
        std::vector<float> response;
        if (liveSides && live[s]->size() == n)
            response = *live[s];
        else
            response = bandsResponseDb(*bands[s], tab.curves().frequencyGrid(), 48000.0);
        state.sideCurves[s] = state.baseCurve;
        // The base already holds the preset while a side is edited, so it is added only in the
        // other case. A measurement of 2 dB, a preset of -3 dB and a side response of 1.5 dB end
        // at 0.5 dB either way.
        if (!side && tab.curves().presetResponse().size() == n)
            for (std::size_t i = 0; i < n; ++i) state.sideCurves[s][i] += tab.curves().presetResponse()[i];
        for (std::size_t i = 0; i < n && i < response.size(); ++i) state.sideCurves[s][i] += response[i];
    }
}

// The level function captures the tab and the panel state by reference, so the style must not
// outlive either.
BandOverlayStyle graphBandStyle(const SystemEQTab& tab, const GraphPanelState& state) {
    BandOverlayStyle style;
    style.baseLevelAt = [&tab, &state](float hz) { return graphBaseLevel(tab, state, hz); };
    style.highlightedBand = tab.pageViews().highlightedBand;
    style.previewToggledBand = tab.pageViews().auditionBand;
    return style;
}

// The order decides who gets the input: keys and deletion first, then the ring menu, the wheel,
// the add marker and the left press, and finally the running drag. Later steps rely on indices the
// earlier ones have updated.
GraphFrameOutcome applyGraphInteractions(SystemEQTab& tab, GraphPanelState& state, const GraphFrameInput& input) {
    GraphFrameOutcome outcome;
    state.pendingBand = {};
    tab.pageViews().hoveredBand = -1;
    std::vector<EQBand>* bands = graphEditedBands(tab);
    // The selection is a bare index, so it can be too large after a switch to a shorter list. Band
    // 7 of a ten-band preset means nothing on a side with three bands.
    if (bands && !isIndexOf(tab.library().selectedBand(), *bands)) tab.library().selectedBand() = -1;
    const GraphPlotRect& plot = state.plot;
    const GraphViewport& view = state.view.viewport;
    const GraphPointerFrame& pointer = input.pointer;
    const float px = pointer.x, py = pointer.y;
    const bool inside = pointerInside(plot, px, py);
    const float pointerHz = graphFrequencyAtX(plot, view, px);
    const bool suppressed = graphBandEditingSuppressed(tab, input.ctrl);
    const BandOverlayStyle style = graphBandStyle(tab, state);
    const float scale = input.interfaceScale;

    if (pointer.windowHovered && bands && !suppressed) {
        // A handle can be hit from just outside the plot, which is why the actions below also ask
        // for the pointer to be inside.
        tab.pageViews().hoveredBand = hitTestBandHandles(plot, view, *bands, style, px, py, kHandleHitRadius * scale);
        if (inside && tab.pageViews().hoveredBand >= 0) tab.pageViews().highlightedBandCandidate = tab.pageViews().hoveredBand;
        // Noted before the deletion below can change the hovered band. Otherwise the right click
        // that deletes a band could also arm the removal of a region under it.
        const bool handleUnderPointer = tab.pageViews().hoveredBand >= 0;  // a right click on a handle is the band's

        if (inside && tab.pageViews().hoveredBand >= 0) {
            const std::int32_t hovered = tab.pageViews().hoveredBand;
            if (input.spacePressed && input.shortcutsAllowed) {
                EQBand& band = (*bands)[static_cast<std::size_t>(hovered)];
                band.enabled = !band.enabled;
                tab.editMarks().markBandsEdited(false);
            }
            // ringMenuBand still holds last frame's value here, so a right click or Delete with
            // the ring open does not remove the band.
            if (tab.pageViews().ringMenuBand < 0 &&
                (pointer.clicked[1] || (input.deletePressed && input.shortcutsAllowed))) {
                // A drag follows the selected index, and after the erase that index could name a
                // neighbouring band. The drag and any pending region removal therefore end first.
                tab.pageViews().graphDragging = false;
                state.regionRemoval.pending = false;
                eraseEditedBand(tab, *bands, hovered);
            } else if (input.shortcutsAllowed && input.ctrl && !tab.pageViews().graphDragging) {
                tab.pageViews().auditionBandCandidate = hovered;  // heard and drawn off while Ctrl stays on it
            }
        }

        bool ringTookPointer = false;
        // Runs after a possible deletion and is given the list's present size, since its result is
        // used as an index right below.
        tab.pageViews().ringMenuBand = ringMenuOpenBand(tab.pageViews().ringMenuBand, tab.pageViews().hoveredBand, !tab.pageViews().graphDragging && !suppressed,
                                            input.shift, bands->size());
        if (tab.pageViews().ringMenuBand >= 0) {
            const EQBand& ringBand = (*bands)[static_cast<std::size_t>(tab.pageViews().ringMenuBand)];
            RingMenuSpec ring;
            ring.centerX = bandHandleX(plot, view, ringBand);
            ring.centerY = bandHandleY(plot, view, style, ringBand);
            ring.currentType = static_cast<std::int32_t>(ringBand.type);
            ring.sliceTypes = bandTypeRingTypes();
            ring.sliceLabels = bandTypeRingLabels();
            const RingMenuResult picked = ringMenuHitTest(ring, pointer.clicked[0], px, py);
            // A press inside the ring belongs to the ring. This flag keeps it from also selecting
            // a band, adding one or starting a region.
            ringTookPointer = picked.pointerInRing;
            outcome.handCursor = picked.pointerInRing;
            if (picked.chosenSlot >= 0) {
                outcome.ringChosenSlot = picked.chosenSlot;
                applyRingMenuChoice(picked, *bands, tab.pageViews().ringMenuBand);
                tab.editMarks().markBandsEdited(true);
            }
        }
        if (tab.pageViews().graphDragging || (inside && tab.pageViews().hoveredBand >= 0)) outcome.handCursor = true;

        if (inside && tab.pageViews().hoveredBand >= 0 && pointer.wheel.vertical != 0.0f && graphWheelActive(pointer.wheel)) {
            EQBand& band = (*bands)[static_cast<std::size_t>(tab.pageViews().hoveredBand)];
            // One step up takes a Q of 2 to 2.3. The clamp keeps Q between 0.05 and 100 however
            // far the wheel turns.
            band.q = std::clamp(band.q * std::pow(kWheelQStep, pointer.wheel.vertical), 0.05f, 100.0f);
            tab.editMarks().markBandsEdited(false);
            outcome.wheelTaken = true;
        }

        if (tab.pageViews().hoveredBand < 0 && !suppressed && inside) {
            // The marker rides on the curve the new band would stand on.
            float level = 0.0f;
            if (editingSide(tab))
                level = graphBaseLevel(tab, state, pointerHz);
            else if (state.shownMeasurement.size() == tab.curves().frequencyGrid().size())
                level = curveValueAt(tab.curves().frequencyGrid(), state.shownMeasurement, pointerHz);
            // Only the vertical distance counts, so on a steep part of the curve the pointer must
            // be close to the level at its own frequency.
            if (std::fabs(yOfLevel(plot, view, level) - py) <= kMarkerTolerance * scale)
                state.pendingBand = {true, pointerHz, level};
        }

        // A handle wins over the add marker, and the marker over empty plot space, where the press
        // clears the selection and starts a region.
        if (pointer.clicked[0] && !ringTookPointer && inside) {
            if (tab.pageViews().hoveredBand >= 0) {
                tab.library().selectedBand() = tab.pageViews().hoveredBand;
                tab.pageViews().graphDragging = true;
                state.regionDrag.active = false;
            } else if (state.pendingBand.shown) {
                EQBand band;
                band.type = EQFilterType::Peaking;
                band.freqHz = std::clamp(state.pendingBand.frequencyHz, 20.0f, 20000.0f);
                // The gain is measured from the base at the clamped frequency, so the band starts
                // at the marker's level. At 18 Hz with a level of 3 dB, the band moves to 20 Hz;
                // if the base there is 4 dB, its gain is -1 dB. Within the limits the gain
                // normally comes out as 0.
                band.gainDb = std::clamp(state.pendingBand.levelDb - graphBaseLevel(tab, state, band.freqHz),
                                         -100.0f, 100.0f);
                band.q = 1.0f;
                band.enabled = true;
                // Adding can move the list's storage, so references to bands taken earlier must
                // not be used after this. The new band is the last one and is dragged by the same
                // press.
                bands->push_back(band);
                tab.library().selectedBand() = static_cast<std::int32_t>(bands->size()) - 1;
                tab.pageViews().graphDragging = true;
                state.regionDrag.active = false;
                tab.editMarks().markBandsEdited(true);
            } else if (!suppressed) {
                tab.library().selectedBand() = -1;
                startRegionDrag(state, input, pointerHz);
            }
        }
        if (pointer.clicked[1] && !handleUnderPointer) armRegionRemoval(tab, state, input, pointerHz);
    } else if (pointer.windowHovered) {
        // Without a band list, or while it stands aside, the plot still takes the test signal's regions.
        tab.pageViews().ringMenuBand = -1;
        // Suppressed editing also blocks a new region, while a right click can still arm the
        // removal of one.
        if (pointer.clicked[0] && inside && !suppressed) startRegionDrag(state, input, pointerHz);
        if (pointer.clicked[1]) armRegionRemoval(tab, state, input, pointerHz);
    } else {
        tab.pageViews().ringMenuBand = -1;
    }

    // A drag continues outside the plot and ends wherever the button is let go.
    if (tab.pageViews().graphDragging) {
        // Selection and list are checked again, since the steps above or another part of the page
        // may have changed them. If the band is gone while the button is down, nothing moves and
        // the drag waits for the release.
        if (pointer.down[0] && bands && isIndexOf(tab.library().selectedBand(), *bands)) {
            EQBand& band = (*bands)[static_cast<std::size_t>(tab.library().selectedBand())];
            const EQBand moved = bandAtPlotPosition(plot, view, style, band, px, py);
            // A pointer that is held still changes nothing, so the bands are not marked as edited
            // on every frame of a drag.
            if (moved.freqHz != band.freqHz || moved.gainDb != band.gainDb) {
                band.freqHz = moved.freqHz;
                band.gainDb = moved.gainDb;
                tab.editMarks().markBandsEdited(false);
            }
        } else if (!pointer.down[0]) {
            tab.pageViews().graphDragging = false;
            tab.editMarks().markBandsEdited(true);
        }
    }
    // Runs on every frame, hovered or not, so a region gesture can go on and end outside the plot.
    continueRegionGestures(tab, state, input);
    return outcome;
}

}  // namespace zemb::system_eq

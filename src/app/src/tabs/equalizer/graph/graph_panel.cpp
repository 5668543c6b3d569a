/*
 * Draws one frame of the Equalizer graph and then hands the frame's pointer and keys to
 * applyGraphInput. drawGraphPanel first brings the attached curve's levels and the compensation
 * curve up to date, then passes rows and targets through their display caches into the curve lists
 * in GraphPanelState, and gives those lists and the active preset's bands to the frame renderer.
 * The preparation has to come first because the later steps read its results. Input comes after
 * the drawing, so what it changes is seen in the next frame. graphCaptureSource separately gathers
 * the untransformed curves and the view settings for the screenshot window.
 */
#include "tabs/equalizer/graph/graph_panel.hpp"
#include "tabs/equalizer/lists/list_interactions.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <span>

#include "autoeq/curve_math.hpp"
#include "graph/band_type_ring_menu.hpp"
#include "graph/curve_animation.hpp"
#include "graph/curve_sampling.hpp"
#include "graph/graph_display_settings.hpp"
#include "graph/graph_input.hpp"
#include "graph/graph_smoothing.hpp"
#include "tabs/equalizer/drag/list_drops.hpp"
#include "tabs/equalizer/equalizer_tab.hpp"
#include "tabs/equalizer/graph/graph_ui_state.hpp"
#include "tabs/equalizer/graph/graph_interaction.hpp"
#include "tabs/equalizer/frame/frame_state.hpp"
#include "tabs/equalizer/rows/row_curves.hpp"
#include "ui/channel_colours.hpp"
#include "ui/colour_utils.hpp"
#include "ui/font_roles.hpp"
#include "ui/fonts.hpp"
#include "ui/imgui_compat.hpp"
#include "ui/scene2d.hpp"
#include "ui/theme_state.hpp"
#include "widgets/band_type_ring.hpp"
#include "widgets/buttons.hpp"
#include "widgets/draw_primitives.hpp"
#include "widgets/curve_drawing.hpp"
#include "widgets/graph_chrome.hpp"
#include "widgets/graph_labels_popup.hpp"
#include "widgets/graph_screenshot_window.hpp"
#include "widgets/graph_toolbar.hpp"
#include "widgets/widget_style.hpp"
#include "tabs/equalizer/autoeq/autoeq_state.hpp"
#include "tabs/equalizer/graph/graph_view_state.hpp"
#include "tabs/equalizer/lists/row_marks.hpp"
#include "tabs/equalizer/reviewer/target_list.hpp"
#include "tabs/equalizer/rows/row_list.hpp"
#include "tabs/equalizer/tiles/band_marks.hpp"
#include "tabs/equalizer/tiles/side_tiles_state.hpp"
#include "tabs/equalizer/reviewer/target_conversion.hpp"
#include "tabs/equalizer/rows/row_operations.hpp"

namespace zemb::equalizer {
namespace {

// Turns red-first 0xRRGGBBAA into the draw colour's order, with red in the lowest byte. The
// source's own alpha is dropped and full opacity set, so 0x11223344 becomes 0xFF332211; callers
// wanting another opacity put it in with withAlphaByte.
std::uint32_t rgbaToDrawColor(std::uint32_t rgba) {
    const std::uint32_t r = (rgba >> 24) & 0xFFu, g = (rgba >> 16) & 0xFFu, b = (rgba >> 8) & 0xFFu;
    return r | (g << 8) | (b << 16) | 0xFF000000u;
}

// The product is truncated, not rounded: 0.5 gives 127, and anything above 1 gives 255.
std::uint32_t opacityByte(float opacity) {
    return static_cast<std::uint32_t>(std::clamp(opacity, 0.0f, 1.0f) * 255.0f);
}

// Replaces the top byte and leaves the colour bytes alone. An alpha above 255 would lose its upper
// bits in the shift, so callers pass a value from 0 to 255.
std::uint32_t withAlphaByte(std::uint32_t color, std::uint32_t alpha) { return (color & 0x00FFFFFFu) | (alpha << 24); }

// The sign is tested before the cast, since -1 would otherwise turn into a huge index. A row can
// be in range and still hold no measurement, so a true result also means the pointer may be
// dereferenced.
bool validRow(const EqualizerTab& tab, std::int32_t row) {
    return row >= 0 && static_cast<std::size_t>(row) < tab.rowList().measurements().size() &&
           tab.rowList().measurements()[row].measurement;
}

// False both when no row is attached and when the attached row is hidden; code that must tell the
// two apart tests validRow as well, as s.eqHidden does.
bool attachedCurveShown(const EqualizerTab& tab) {
    return validRow(tab, tab.rowList().attachedMeasIdx()) && isRowDisplayed(tab, tab.rowList().attachedMeasIdx());
}

// A row is drawn while it is displayed (Ctrl over it previews the other state) and is not a folder row.
bool rowDisplayed(const EqualizerTab& tab, std::int32_t row) {
    return validRow(tab, row) && isRowDisplayed(tab, row) &&
           tab.rowList().measurements()[row].folderRole != MeasurementOrigin::Folder;
}

// Clamped before rounding, so the result is a whole number from 1 to 12: 0.4 gives 1 and 2.5 gives
// 3.
float lineWidth(float value) { return std::round(std::clamp(value, 1.0f, 12.0f)); }

CurveAnimationContext animationFor(const EqualizerTab& tab, const Theme& theme, std::uint64_t identity) {
    return curveAnimation(theme, tab.now(), identity);
}

// What every curve of a frame has in common. The spans own nothing, so the curves they point at
// must stay in place and unchanged until the frame's transforms are done.
struct SharedTransforms {
    std::span<const float> added;
    float addedWeight = 0.0f;
    std::span<const float> subtracted;
    bool normalize = false;
    float normalizeHz = 1000.0f;
};

// Joins the frame's shared inputs with one curve's own smoothing, offset and tilt. The added curve
// is weighted, while the subtracted one goes in as the reference.
DisplayTransforms transformsFor(const SharedTransforms& shared, std::int32_t smoothing, float offset, float tilt) {
    DisplayTransforms t;
    t.compensation = shared.added;
    t.compensationWeight = shared.addedWeight;
    t.reference = shared.subtracted;
    t.smoothing = smoothing;
    t.normalize = shared.normalize;
    t.normalizeHz = shared.normalizeHz;
    t.offsetDb = offset;
    t.tiltDbPerOctave = tilt;
    return t;
}

std::span<const float> shownFrequencies(const TransformedCurve& shown, const std::vector<float>& grid,
                                        const std::vector<float>& own) {
    // A transformed curve is either on the display grid or still on its source's own points.
    // Picking the matching list keeps frequencies and levels paired index by index. The result is
    // a view, so both vectors must outlive it.
    return shown.onDisplayGrid ? std::span<const float>(grid) : std::span<const float>(own);
}

void requestFrame(EqualizerTab& tab) { tab.frameHooks().requestFrameAfter(0.0); }

// A frequency at an end of the view counts as inside it, within float rounding.
bool insideView(float hz, float low, float high) {
    // The slack grows with the frequency, as float spacing does: near 20000 Hz it is about 0.02
    // Hz, near 20 Hz about 0.00002 Hz.
    constexpr float kSlack = 8.0f * std::numeric_limits<float>::epsilon();
    return hz >= low - kSlack * std::max(std::fabs(hz), std::fabs(low)) &&
           hz <= high + kSlack * std::max(std::fabs(hz), std::fabs(high));
}

// The frequency axis's entries as vertical lines across the plot, each as thick as it asks.
void drawAxisEntryLines(Scene2D& scene, const Theme& theme, const EQGraphLayout& layout, const GraphViewport& view,
                        std::span<const FrequencyAxisEntry> entries) {
    // Written as negated comparisons so that NaN limits return too. Past this point the ratio is
    // above 1, so the span is positive and can be divided by.
    if (!(view.minHz > 0.0f) || !(view.maxHz > view.minHz)) return;
    const float span = std::log10(view.maxHz / view.minHz);
    for (const FrequencyAxisEntry& entry : entries) {
        if (!entry.enabled || !insideView(entry.hz, view.minHz, view.maxHz)) continue;
        // Position follows the logarithm of the frequency. In a view from 20 to 20000 Hz the span
        // is 3 decades, so 200 Hz, one decade in, stands a third of the way across.
        const float x = layout.x + layout.width * std::log10(entry.hz / view.minHz) / span;
        scene.line(x, layout.y, x, layout.y + layout.height, theme.graphGrid, static_cast<float>(entry.lineWidth));
    }
}

}  // namespace

// Alpha of a curve for one pass, with amount running from 0 to 1 as the highlight comes in.
// Highlight moves from a towards 255, so 100 at amount 0.5 gives 178. HiddenPreview rises from
// nothing to 55% of a, so 200 gives 110. A fading Normal curve drops to 35% of a, so 200 gives 70.
// At amount 0, Highlight and Normal both return a, which lets the effect start without a jump.
std::uint32_t curvePassAlpha(CurvePass pass, std::uint32_t a, float amount, bool othersFade) {
    const float af = static_cast<float>(a);
    switch (pass) {
        case CurvePass::Highlight:
            return static_cast<std::uint32_t>(std::clamp(std::round((255.0f - af) * amount + af), 0.0f, 255.0f));
        case CurvePass::HiddenPreview: return static_cast<std::uint32_t>(std::clamp(amount * 0.55f * af, 0.0f, 255.0f));
        case CurvePass::Normal:
            if (othersFade) return static_cast<std::uint32_t>(std::clamp((1.0f - amount * 0.65f) * af, 0.0f, 255.0f));
            return a;
    }
    // Reached only by a value outside the three passes; the alpha is then left unchanged.
    return a;
}

// The first source that applies wins: the row's own colour, its left or right role in a folder,
// its place in a selected pair, its palette colour, its position, then the theme. A colour value
// of 0 means unset. The index is not checked here, so callers must pass one that exists.
std::uint32_t measurementRowColor(const EqualizerTab& tab, std::int32_t row, const Theme& theme) {
    const MeasurementRow& r = tab.rowList().measurements()[row];
    if (r.colorRgba != 0) return rgbaToDrawColor(r.colorRgba);
    if (r.folderRole == MeasurementOrigin::Left) return kLeftChannelColour;
    if (r.folderRole == MeasurementOrigin::Right) return kRightChannelColour;
    // With exactly two rows selected, the first in the returned order takes the left colour and
    // the second the right. This replaces a palette colour but not one set on the row itself.
    const std::vector<std::int32_t> pair = equalizer::selectedRows(tab);
    if (pair.size() == 2) {
        if (pair[0] == row) return kLeftChannelColour;
        if (pair[1] == row) return kRightChannelColour;
    }
    if (r.paletteRgba != 0) return rgbaToDrawColor(r.paletteRgba);
    // Rows not yet given a palette colour take one by position.
    const auto palette = measurementPalette();
    // Positions wrap round the palette: with 8 colours, row 10 takes entry 2.
    if (!palette.empty()) return rgbaToDrawColor(palette[static_cast<std::size_t>(row) % palette.size()]);
    return theme.graphResult | 0xFF000000u;
}

// Refills s.attachedLevels, the base on which the bands and the Result stand. The work is skipped
// while both validity flags hold and the measurement's address, its offset and the grid's size are
// unchanged. Any other change that affects the curve is not noticed by this test, so whoever makes
// it must clear one of the flags.
void rebuildEqCurves(EqualizerTab& tab) {
    GraphPanelState& s = tab.graphUi().panel;
    const bool shown = attachedCurveShown(tab);
    const void* from =
        shown ? tab.rowList().measurements()[tab.rowList().attachedMeasIdx()].measurement.get() : nullptr;
    // Without a shown curve the source is null and the offset 0, so showing or hiding the attached
    // row changes the key and forces a rebuild.
    const float offset = shown ? tab.rowList().measurements()[tab.rowList().attachedMeasIdx()].offsetDb : 0.0f;
    if (s.attachedValid && tab.graphView().attachedLevelsValid() && s.attachedFrom == from &&
        s.attachedOffset == offset && s.attachedLevels.size() == tab.graphView().displayGrid().size())
        return;
    if (shown) {
        const ResponseCurve curve = equalizer::adjustedCurve(tab, tab.rowList().attachedMeasIdx());
        s.attachedLevels = resampleCurve(curve.freqsHz, curve.spl, tab.graphView().displayGrid());
    } else {
        // No curve means a flat 0 dB base. It still gets one value per grid point, because the
        // levels are later paired with the grid.
        s.attachedLevels.assign(tab.graphView().displayGrid().size(), 0.0f);
    }
    // The address is kept for comparison only and is not dereferenced through this field.
    s.attachedFrom = from;
    s.attachedOffset = offset;
    s.attachedValid = true;
    tab.graphView().attachedLevelsValid() = true;
}

// Picks the curve subtracted from the others: a compensation target first, else the flat
// measurement row, else none. The address of the chosen object is remembered as the source, and an
// unchanged address ends the call early, which makes it cheap to call in each frame.
void updateCompensationCurve(EqualizerTab& tab, bool force) {
    CurveTransition& compensation = tab.frameUi().compensationTransition;
    // A reference to the tab's own record, so the assignments below last beyond this call.
    const void*& source = tab.targetList().compensationSource();
    const std::int32_t c = equalizer::findCompensationTarget(tab);
    if (c < 0) {
        if (validRow(tab, tab.rowList().flatMeasurementIdx())) {
            // Choosing the flat row started its blend; the tab clears the source to ask for a
            // rebuild (a new tilt, say).
            const Measurement* m = tab.rowList().measurements()[tab.rowList().flatMeasurementIdx()].measurement.get();
            if (source == m) return;
            source = m;
            auto curve = equalizer::flatReferenceCurve(tab, tab.rowList().flatMeasurementIdx());
            // While the curve still fades a replacement would be dropped, so it is redirected.
            if (compensation.progress < 1.0f)
                compensation.retarget(std::move(curve));
            else
                compensation.replaceWhenIdle(std::move(curve));
        } else {
            // Clearing the source as well means that choosing the same row or target again counts
            // as a change and rebuilds the curve.
            source = nullptr;
            compensation.retarget({});
        }
        return;
    }
    const TargetEntry& t = tab.targetList().targets()[c];
    // Only the address is compared, so editing the same target in place goes unnoticed unless the
    // caller passes force or the source has been cleared.
    if (!force && source == &t) return;
    // The tilt is applied on the target's own frequencies before resampling to the grid. The
    // target's offsetDb is left out: 0 is passed in its place, so moving the target up or down
    // does not shift the compensated curves.
    auto curve = resampleCurve(t.freqsHz, applyTiltOffset(t.freqsHz, t.levels, t.tiltDbPerOct, 0.0f),
                               tab.graphView().displayGrid());
    source = &t;
    // A forced rebuild is redirected even when the transition has finished; an unforced one is
    // redirected only while a fade is still running.
    if (force || compensation.progress < 1.0f)
        compensation.retarget(std::move(curve));
    else
        compensation.replaceWhenIdle(std::move(curve));
}

// Collects what the screenshot window needs. Measurements and targets go in with their original
// levels, and offset, tilt and smoothing travel beside them as separate values, not worked into
// the levels.
GraphCaptureSource graphCaptureSource(const EqualizerTab& tab, const Theme& theme) {
    const GraphDisplaySettings& display = graphDisplaySettings();
    GraphCaptureSource source;
    source.id = "equalizer";
    // The profile's name stands as the title unless a visible measurement is attached. That test
    // reads the stored visible flag rather than isRowDisplayed, so a passing Ctrl preview does not
    // alter the title or the EQ's parent.
    source.title = tab.profile.name;
    if (validRow(tab, tab.rowList().attachedMeasIdx()) &&
        tab.rowList().measurements()[tab.rowList().attachedMeasIdx()].visible) {
        const MeasurementRow& attached = tab.rowList().measurements()[tab.rowList().attachedMeasIdx()];
        source.title = attached.measurement->name;
        // A temporary curve with the attached measurement's identity and adjustments, made only so
        // that graphCaptureId can give the id the EQ is tied to.
        GraphCaptureCurve probe;
        probe.id = attached.measurement->id;
        probe.name = attached.measurement->name;
        probe.frequencies = attached.measurement->frequencies;
        probe.levels = attached.measurement->levelsDb;
        probe.offsetDb = attached.offsetDb;
        probe.tiltDbPerOctave = attached.tiltDbPerOct;
        source.eqParentId = graphCaptureId(probe);
    }
    source.frequencies = tab.graphView().displayGrid();
    source.compensation = tab.frameUi().compensationTransition.current;
    source.view.viewport = tab.graphView().viewport();
    source.view.constraints = {tab.graphView().viewportLimits()[0], tab.graphView().viewportLimits()[1],
                               tab.graphView().viewportLimits()[2], tab.graphView().viewportLimits()[3]};
    // The zoom limits are stored by position: the least and greatest span in octaves, then the
    // least and greatest span in dB. Changing that order means changing it here too.
    source.view.minSpanOctaves = tab.graphView().zoomLimits()[0];
    source.view.maxSpanOctaves = tab.graphView().zoomLimits()[1];
    source.view.minSpanDb = tab.graphView().zoomLimits()[2];
    source.view.maxSpanDb = tab.graphView().zoomLimits()[3];
    source.smoothing = tab.graphView().displaySmoothingIdx();
    source.labels = display.labels;
    source.frequencyAxis = display.frequencyAxis;
    if (const Preset* preset = tab.profile.activePreset()) {
        source.bands = preset->bands;
        source.eqLabel = preset->name;
    }
    const std::uint32_t alpha = opacityByte(theme.measurementLineOpacity);
    for (std::size_t i = 0; i < tab.rowList().measurements().size(); ++i) {
        const MeasurementRow& row = tab.rowList().measurements()[i];
        // Skipped rows leave no gap, so a position in source.curves need not equal the row's
        // index; the colour below is therefore looked up with i.
        if (!row.measurement) continue;
        GraphCaptureCurve curve;
        curve.id = row.measurement->id;
        curve.name = row.measurement->name;
        curve.frequencies = row.measurement->frequencies;
        curve.levels = row.measurement->levelsDb;
        curve.color = withAlphaByte(measurementRowColor(tab, static_cast<std::int32_t>(i), theme), alpha);
        curve.visible = row.visible;
        curve.offsetDb = row.offsetDb;
        curve.tiltDbPerOctave = row.tiltDbPerOct;
        // This is the row's own stored index, whereas the panel draws with effectiveSmoothing. The
        // graph-wide index goes separately in source.smoothing.
        curve.smoothing = row.smoothingIdx;
        // The fallback id is made from the curve itself, so it has to come after the fields above
        // are filled.
        if (curve.id.empty()) curve.id = graphCaptureId(curve);
        source.curves.push_back(std::move(curve));
    }
    for (const TargetEntry& t : tab.targetList().targets()) {
        GraphCaptureCurve curve;
        // The prefix keeps a target's id apart from a measurement's with the same text. A target
        // without a reviewer id falls back on its name, so one named Flat gets "target:Flat".
        curve.id = "target:" + (t.reviewerId.empty() ? t.name : t.reviewerId);
        curve.name = t.name;
        curve.frequencies = t.freqsHz;
        curve.levels = t.levels;
        curve.color = withAlphaByte(theme.graphTarget, opacityByte(theme.targetLineOpacity));
        curve.visible = t.visible;
        curve.target = true;
        curve.offsetDb = t.offsetDb;
        curve.tiltDbPerOctave = t.tiltDbPerOct;
        curve.lowerBound = t.lowerDb;
        curve.upperBound = t.upperDb;
        source.curves.push_back(std::move(curve));
    }
    return source;
}

// Draws the panel with its top left corner at origin, in screen coordinates, and runs the frame's
// input. The numbered steps depend on one another: curves are collected before the frame is drawn,
// the legend is drawn after the ring menu and the band readout so that it lies over them, and a
// screenshot is gathered last.
void drawGraphPanel(EqualizerTab& tab, ImVec2 origin, ImVec2 size) {
    const Theme& theme = currentTheme().theme();
    GraphPanelState& s = tab.graphUi().panel;
    GraphDisplaySettings& display = graphDisplaySettings();
    const ImVec2 windowPos = ImGui::GetWindowPos();
    // Three coordinate spaces are in use: origin is on the screen, local and layout are relative
    // to the window, and s.geometry is relative to the panel. Mixing them shifts the drawing or
    // the hit tests.
    const ImVec2 local(origin.x - windowPos.x, origin.y - windowPos.y);

    // 1. Frame preparation.
    equalizer::ensureAttachedMeasurement(tab);
    const bool shown = attachedCurveShown(tab);
    // Visibility is compared with the last frame's, so a change is picked up here however it came
    // about, including through a Ctrl preview. Both flags are needed: curvesDirty makes the
    // rebuild run, and the cleared validity flag stops it from returning early.
    if (shown != s.attachedShownLatch) {
        s.attachedShownLatch = shown;
        tab.graphView().attachedLevelsValid() = false;
        tab.graphView().curvesDirty() = true;
    }
    if (tab.graphView().curvesDirty()) {
        rebuildEqCurves(tab);
        tab.graphView().curvesDirty() = false;
        tab.autoEQState().autoEQFlash() = 1.0f;
        tab.markDirty();
    }
    updateCompensationCurve(tab, false);

    // 2. Toolbar.
    static const std::vector<const char*> smoothingLabels = [] {
        std::vector<const char*> labels;
        // Only the pointers are kept, in a list that lasts as long as the program, so the labels
        // must be null-terminated and stay in place just as long.
        for (const auto& option : graphSmoothingOptions()) labels.push_back(option.label.data());
        return labels;
    }();
    ImGui::SetCursorPos(local);
    widgets::GraphToolbarDesc toolbar;
    toolbar.fitToWidth = true;
    // The toolbar edits these values in place through the pointers. The result flags only tell
    // that something changed, so that it can be checked and saved.
    toolbar.smoothingIndex = &tab.graphView().displaySmoothingIdx();
    toolbar.smoothingLabels = smoothingLabels;
    toolbar.normalizeEnabled = &display.normalize.enabled;
    toolbar.normalizeHz = &display.normalize.hz;
    toolbar.labelsOpen = &s.labelsOpen;
    const widgets::GraphToolbarResult bar = widgets::drawGraphToolbar(theme, size.x, toolbar);
    if (bar.smoothingChanged) {
        // Brought back into range before the state is saved and before any curve below uses it as
        // an index.
        tab.graphView().displaySmoothingIdx() = clampSmoothingIndex(tab.graphView().displaySmoothingIdx());
        tab.saveState();
    }
    if (bar.normalizeChanged) {
        tab.graphView().curvesDirty() = true;
        tab.saveState();
    }
    if (bar.labelsClicked) s.labelsOpen = !s.labelsOpen;
    // Only noted here and acted on at the end, once this frame's drawing and input are finished.
    const bool screenshot = bar.screenshotClicked;
    // The pop-out hangs from the lower left corner of its button.
    s.labelsAnchor = ImVec2(bar.labelsButtonMinX, bar.labelsButtonMaxY);

    // 3. Plot rectangle, relative to the panel's origin.
    EQGraphLayout layout = makeEQGraphLayout(theme, true, 5.0f);
    const GraphMargins& margins = layout.margins;
    const float toolbarHeight = std::round(scalePx(40.0f));
    GraphPanelGeometry& g = s.geometry;
    // Panel-relative, unlike layout below, because the pointer is brought into the same space
    // before input is applied.
    g.x = std::round(margins.left);
    g.y = layout.metrics.padding + toolbarHeight;
    // At least 1 pixel is kept however small the panel gets, so the width stays positive. A panel
    // 800 wide with margins of 50 and 20 gives a plot of 730.
    g.width = std::max(1.0f, std::floor(size.x - std::round(margins.left) - std::round(margins.right)));
    g.height = std::max(1.0f, std::floor(size.y - g.y - std::round(margins.bottom)));
    g.viewport = tab.graphView().viewport();
    layout.x = local.x + g.x;
    layout.y = local.y + g.y;
    layout.width = g.width;
    layout.height = g.height;
    layout.showGrid = true;
    layout.showFrequencyLines = false;  // the axis entries' lines are drawn by the tab, over the grid
    layout.showZeroLine = true;
    layout.showFrequencyLabels = false;
    Scene2D scene(nullptr, windowPos.x, windowPos.y);

    // 4. Background around the plot.
    if ((theme.graphPaddingBg >> 24) != 0) {
        // Four strips cover the area left, right, below and above the plot. They do not overlap,
        // so a translucent colour is not laid down twice at the corners.
        const float right = g.x + g.width, bottom = g.y + g.height;
        scene.fillRect(local.x, local.y + g.y, g.x, g.height, theme.graphPaddingBg);
        scene.fillRect(local.x + right, local.y + g.y, std::max(0.0f, size.x - right), g.height, theme.graphPaddingBg);
        scene.fillRect(local.x, local.y + bottom, size.x, std::max(0.0f, size.y - bottom), theme.graphPaddingBg);
        scene.fillRect(local.x, local.y + toolbarHeight, size.x, std::max(0.0f, g.y - toolbarHeight),
                       theme.graphPaddingBg);
    }

    // 5. Display inputs every curve shares.
    SharedTransforms shared;
    const RunTargetView relative = showRelativeToRunTarget(tab.autoEQState().autoEQRun());
    shared.added = relative.curve;
    shared.addedWeight = relative.weight;
    // This is a view of the transition's current curve, which is why updateCompensationCurve has
    // to run before this point and not during the drawing.
    shared.subtracted = tab.frameUi().compensationTransition.current;
    shared.normalize = display.normalize.enabled;
    shared.normalizeHz = display.normalize.hz;
    const std::int32_t hlKind = tab.rowMarks().highlight().kind, hlIndex = tab.rowMarks().highlight().index;
    // Zero whenever nothing is highlighted, even if a highlight amount is left over. That keeps
    // every curve at its plain alpha and skips the extra pass on top.
    const float amount = hlKind != 0 ? tab.frameUi().highlightAmount : 0.0f;
    const bool rowHighlight = hlKind == 1 && validRow(tab, hlIndex) &&
                              tab.rowList().measurements()[hlIndex].folderRole != MeasurementOrigin::Folder;
    // A highlighted row that is hidden still counts as rowHighlight, but is drawn as a faint
    // preview and does not make the other rows fade.
    const bool rowHighlightShown = rowHighlight && rowDisplayed(tab, hlIndex);
    const bool targetHighlight =
        hlKind == 2 && hlIndex >= 0 && static_cast<std::size_t>(hlIndex) < tab.targetList().targets().size();
    const bool targetHighlightShown = targetHighlight && tab.targetList().targets()[hlIndex].visible;

    // 6, 7. Curve passes: the rows, the targets, then the attached row and the highlighted curve.
    const std::size_t rowCount = tab.rowList().measurements().size();
    // One mark per row, set when the row gets a curve this frame, the preview of a hidden row
    // included.
    s.rowDrawn.assign(rowCount, 0);
    s.curves.clear();
    s.overCurves.clear();
    s.targets.clear();
    s.overTargets.clear();
    const float measurementWidth = lineWidth(theme.measurementLineWidth);
    const std::uint32_t measurementAlpha = opacityByte(theme.measurementLineOpacity);
    bool transitions = false;
    // Brings one row's display cache up to date and files its curve for the pass. The hidden
    // preview skips the displayed test, as the row is hidden by definition. A highlighted row
    // comes through twice in a frame, once for its legend entry and once for the curve on top.
    const auto showRow = [&](std::int32_t row, CurvePass pass) {
        if (!validRow(tab, row)) return;
        if (pass != CurvePass::HiddenPreview && !rowDisplayed(tab, row)) return;
        MeasurementRow& r = tab.rowList().measurements()[row];
        const Measurement& m = *r.measurement;
        DisplayCurveCache& cache = r.display;
        const TransformedCurve& curve =
            cache.update(tab.graphView().displayGrid(), m.frequencies, m.levelsDb,
                         transformsFor(shared, equalizer::effectiveSmoothing(tab, r), r.offsetDb, r.tiltDbPerOct),
                         animationFor(tab, theme, m.preparationKeyHash));
        // A single unfinished transition is enough to ask for another frame after the drawing.
        transitions = transitions || cache.transition.progress < 1.0f;
        s.rowDrawn[row] = 1;
        const bool isHighlighted = rowHighlightShown && row == hlIndex;
        GraphCurveInput input;
        input.frequencies = shownFrequencies(curve, tab.graphView().displayGrid(), m.frequencies);
        input.levels = curve.levels;
        input.width = measurementWidth;
        const std::uint32_t color = measurementRowColor(tab, row, theme);
        if (pass == CurvePass::Normal) {
            input.name = m.name;
            // The highlighted row keeps its legend entry in its place, in the raised alpha; its
            // curve is drawn on top afterwards.
            input.legendOnly = isHighlighted;
            // At an opacity of 0.8 the plain alpha is 204. Halfway into a highlight the pointed
            // row's legend entry has 230 and the other rows 137.
            input.color = withAlphaByte(
                color, isHighlighted ? curvePassAlpha(CurvePass::Highlight, measurementAlpha, amount, false)
                                     : curvePassAlpha(pass, measurementAlpha, amount, rowHighlightShown));
            (row == tab.rowList().attachedMeasIdx() ? s.overCurves : s.curves).push_back(input);
            return;
        }
        input.color = withAlphaByte(color, curvePassAlpha(pass, measurementAlpha, amount, false));
        // No name is set, so this second copy does not bring a second legend entry.
        s.overCurves.push_back(input);
    };
    // The attached row is left out of this loop and added after it. Its normal curve goes to
    // overCurves, where a highlighted curve, appended later still, comes after it.
    for (std::size_t i = 0; i < rowCount; ++i)
        if (static_cast<std::int32_t>(i) != tab.rowList().attachedMeasIdx())
            showRow(static_cast<std::int32_t>(i), CurvePass::Normal);
    if (tab.rowList().attachedMeasIdx() >= 0) showRow(tab.rowList().attachedMeasIdx(), CurvePass::Normal);

    const std::uint32_t targetAlpha = opacityByte(theme.targetLineOpacity);
    // The counterpart of showRow for targets. It reads the visible flag directly, and adds the
    // range between the lower and upper bounds for a target that has one.
    const auto showTarget = [&](std::size_t i, CurvePass pass) {
        TargetEntry& t = tab.targetList().targets()[i];
        if (!t.visible && pass != CurvePass::HiddenPreview) return;
        DisplayCurveCache& cache = t.display;
        const TransformedCurve& curve =
            cache.update(tab.graphView().displayGrid(), t.freqsHz, t.levels,
                         transformsFor(shared, tab.graphView().displaySmoothingIdx(), t.offsetDb, t.tiltDbPerOct),
                         animationFor(tab, theme, t.preparedKey));
        transitions = transitions || cache.transition.progress < 1.0f;
        const std::span<const float> frequencies = shownFrequencies(curve, tab.graphView().displayGrid(), t.freqsHz);
        const bool highlighted = targetHighlightShown && static_cast<std::int32_t>(i) == hlIndex;
        // A highlighted target keeps its legend entry in its place and is drawn once, on top.
        if (pass == CurvePass::Normal && highlighted) {
            GraphTargetInput entry;
            entry.name = t.name;
            entry.frequencies = frequencies;
            entry.levels = curve.levels;
            entry.legendOnly = true;
            entry.legendColor = withAlphaByte(theme.graphTarget,
                                              curvePassAlpha(CurvePass::Highlight, targetAlpha, amount, false));
            s.targets.push_back(entry);
            return;
        }
        GraphTargetInput input{t.name, frequencies, curve.levels, {}, {}, false};
        // The last argument is false, so targets keep their normal alpha while something else is
        // highlighted; only measurement rows fade.
        input.color = withAlphaByte(theme.graphTarget, curvePassAlpha(pass, targetAlpha, amount, false));
        // Both bounds need exactly one value per level; otherwise the target is drawn as a plain
        // line.
        const bool hasRange = t.lowerDb.size() == t.levels.size() && t.upperDb.size() == t.levels.size();
        if (hasRange) {
            // Normalizing each bound on its own would pull both to the same level at the chosen
            // frequency and pinch the range to nothing there. Normalization is therefore switched
            // off for the bounds, and both move by one shift d taken from the centre curve.
            SharedTransforms plain = shared;
            plain.normalize = false;
            float d = 0.0f;
            if (shared.normalize) {
                const TransformedCurve& b = t.boundsBasis.transform(
                    tab.graphView().displayGrid(), t.freqsHz, t.levels,
                    transformsFor(plain, tab.graphView().displaySmoothingIdx(), t.offsetDb, t.tiltDbPerOct));
                // d is the centre curve's level at the normalizing frequency, without its offset.
                // With 77 dB there and an offset of 2, d is 75 and the bounds get an offset of 2 -
                // 75 = -73, so an upper bound at 78 lands at 5 and the centre at 2.
                d = curveValueAt(shownFrequencies(b, tab.graphView().displayGrid(), t.freqsHz), b.levels,
                                 shared.normalizeHz) -
                    t.offsetDb;
            }
            // Each bound has a cache of its own, so its transition is kept apart from those of the
            // centre curve and the other bound.
            const auto bounds = [&](DisplayCurveCache& c, const std::vector<float>& levels) -> const TransformedCurve& {
                return c.update(
                    tab.graphView().displayGrid(), t.freqsHz, levels,
                    transformsFor(plain, tab.graphView().displaySmoothingIdx(), t.offsetDb - d, t.tiltDbPerOct),
                    animationFor(tab, theme, t.preparedKey));
            };
            const TransformedCurve& lower = bounds(t.lowerDisplay, t.lowerDb);
            const TransformedCurve& upper = bounds(t.upperDisplay, t.upperDb);
            transitions = transitions || t.lowerDisplay.transition.progress < 1.0f ||
                          t.upperDisplay.transition.progress < 1.0f;
            // The bounds are paired with the centre curve point by point. If the counts differ,
            // the range is left out and the plain line stays.
            if (lower.levels.size() == curve.levels.size() && upper.levels.size() == curve.levels.size()) {
                input.lowerBound = lower.levels;
                input.upperBound = upper.levels;
                input.rangeOnly = true;
            }
        }
        if (pass == CurvePass::Normal) {
            s.targets.push_back(input);
            return;
        }
        // The highlighted or hidden hovered target, preference band or line, in the pass's alpha and
        // without a name, above the attached row.
        input.name = {};
        s.overTargets.push_back(input);
    };
    for (std::size_t i = 0; i < tab.targetList().targets().size(); ++i) showTarget(i, CurvePass::Normal);
    if (amount > 0.0f) {
        if (rowHighlight) showRow(hlIndex, rowHighlightShown ? CurvePass::Highlight : CurvePass::HiddenPreview);
        if (targetHighlight)
            showTarget(static_cast<std::size_t>(hlIndex),
                       targetHighlightShown ? CurvePass::Highlight : CurvePass::HiddenPreview);
    }

    // 8. EQ layers: the attached curve as shown is the base of the bands and the result.
    s.resultDisplay.update(
        tab.graphView().displayGrid(), tab.graphView().displayGrid(), s.attachedLevels,
        transformsFor({shared.added, shared.addedWeight, shared.subtracted, false, 1000.0f}, 0, 0.0f, 0.0f),
        animationFor(
            tab, theme,
            shown ? tab.rowList().measurements()[tab.rowList().attachedMeasIdx()].measurement->preparationKeyHash : 0));
    transitions = transitions || s.resultDisplay.transition.progress < 1.0f;
    // The EQ is hidden only when a row is attached and not displayed. With no row attached at all
    // it is still drawn, over the flat 0 dB base.
    s.eqHidden = validRow(tab, tab.rowList().attachedMeasIdx()) && !shown;
    if (s.eqHidden) {
        // With the handles gone, a drag or an open type ring has nothing left to act on, so both
        // are ended.
        tab.bandMarks().bandDragActive() = false;
        tab.bandMarks().typeRingBand() = -1;
    }
    Preset* preset = tab.profile.activePreset();
    const bool eqShown = preset && !s.eqHidden;
    // Counts the bands as they look now: the inequality flips the one being previewed. A disabled
    // band under preview counts as 1, an enabled one as 0, and a negative preview index matches no
    // band.
    std::int32_t enabledBands = 0;
    if (eqShown)
        for (std::size_t i = 0; i < preset->bands.size(); ++i)
            enabledBands +=
                (preset->bands[i].enabled != (static_cast<std::int32_t>(i) == tab.bandMarks().ctrlPeekBand())) ? 1 : 0;

    EqGraphFrameInput in;
    in.layout = layout;
    in.viewport = tab.graphView().viewport();
    // Holds references to layout and in, and in is used once more for the legend, so both must
    // stay alive and in place until the end of the function.
    in.drawUnderCurves = [&theme, &layout, &display, &in](Scene2D& target) {
        drawAxisEntryLines(target, theme, layout, in.viewport, display.frequencyAxis.labels);
        widgets::drawFrequencyHighlights(theme, layout, in.viewport, display.labels, {40.0f, true});
    };
    in.curves = s.curves;
    in.targets = s.targets;
    in.overCurves = s.overCurves;
    in.overTargets = s.overTargets;
    if (eqShown) in.bands = preset->bands;
    in.resultGrid = tab.graphView().displayGrid();
    in.resultName = "Result";
    in.showResult = eqShown && enabledBands >= 1;
    if (shown && s.resultDisplay.displayed.levels.size() == tab.graphView().displayGrid().size())
        in.resultBase = s.resultDisplay.displayed.levels;
    // The base went through its cache with smoothing 0, so the graph's smoothing index is handed
    // over here for the Result.
    in.resultSmoothing = clampSmoothingIndex(tab.graphView().displaySmoothingIdx());
    // The band curves lie under the Result, and the Result's clip stretches under the handles.
    in.bandCurvesUnderResult = true;
    // Handles and the add-band marker are cut at the plot's edges with the curves.
    in.handlesInsidePlot = true;
    // True only if a preset exists, since eqShown requires one; the response calculation below and
    // the heat branch of the painter rely on that.
    const bool heat = eqShown && (tab.sideTiles().preampHovered || tab.sideTiles().bandsPanelHovered);
    // While the bands or the preamp are pointed at, the Result shows the EQ's gain as heat, its
    // colours spread over the range of the preset's own bands.
    if (heat) bandsResponseDbInto(preset->bands, tab.graphView().displayGrid(), s.bandResponse, 48000.0);
    // Marking of clipping is left out while the automatic preamp is on.
    const bool showClipping = !tab.autoEQState().autoPreampEnabled();
    in.paintResult = [&theme, &s, &layout, &tab, heat, showClipping, preset](
                         Scene2D& target, std::span<const float> frequencies, std::span<const float> levels,
                         std::span<const float> eqDb) {
        const GraphViewport& viewport = tab.graphView().viewport();
        const std::uint32_t alpha = opacityByte(theme.compensatedLineOpacity);
        if (heat) {
            drawGradientCurve(target, layout, viewport, frequencies, levels, eqDb,
                              responseHeatGradient(theme, s.bandResponse), lineWidth(theme.compensatedLineWidth));
            // The gradient call takes no name, so the legend entry is added by hand; in the other
            // branch drawCurve is given the name itself.
            s.frame.graph.addLegendEntry("Result", theme.graphResult);
        } else {
            s.frame.graph.drawCurve(target, layout, viewport, frequencies, levels,
                                    withAlphaByte(theme.graphResult, alpha), theme.compensatedLineWidth, "Result",
                                    &s.frame.resultPoints);
        }
        if (!showClipping || !preset) return;
        // Where the EQ's gain plus the preamp would clip, the Result is drawn again in the clip colour.
        s.clipCheck.resize(eqDb.size());
        // Compared with a limit of 0 dB: a gain of 6 with a preamp of -4 gives 2 and is over it,
        // while a preamp of -8 gives -2 and is not.
        for (std::size_t i = 0; i < eqDb.size(); ++i) s.clipCheck[i] = eqDb[i] + preset->preamp;
        drawOverLevelSegments(target, layout, viewport, frequencies, levels, s.clipCheck,
                              withAlphaByte(theme.graphClip, alpha), theme.compensatedLineWidth, 0.0f);
    };
    // The ring menu below is given this same function, so the ring and the handles agree on a
    // band's base level.
    in.bandStyle.baseLevelAt = [&tab, &s](float hz) { return bandBaseLevel(tab, s, hz); };
    in.bandStyle.bandColorAt = [&display](float hz) { return regionAtFrequency(display.labels, hz).color; };
    in.bandStyle.showBandCurves = eqShown;
    // The band pointed at (its handle or its EQ BANDS row) is focused: the others fade, its handle grows.
    in.bandStyle.previewToggledBand = tab.bandMarks().ctrlPeekBand();
    in.bandStyle.focusedBand = tab.bandMarks().highlightedBand();
    in.bandStyle.unfocusedOpacity = theme.tempBandDisableOpacity;
    in.bandStyle.disabledOpacity = theme.tempBandDisableOpacity;
    in.showHandles = eqShown;
    in.selectedBand = tab.bandMarks().selectedBand();
    in.hoveredBand = tab.bandMarks().hoveredBand();
    // The marker for a band about to be added gives way while a band is dragged and while the EQ
    // is hidden.
    in.tracer =
        GraphTracer{s.pendingShown && !tab.bandMarks().bandDragActive() && !s.eqHidden, s.pendingHz, s.pendingDb};
    in.legend = display.legend;
    // At a scale of 1 the inset is used as set, without rounding; at 1.25 an inset of 10 becomes
    // 13.
    if (interfaceScale() != 1.0f) in.legend.inset = std::round(in.legend.inset * interfaceScale());
    in.legendFont = layout.legendFont;
    in.ownerDrawsLegend = true;  // over the axes, the ring menu and the band readout
    s.frame.draw(scene, theme, in);
    // Without this request an unfinished transition would stand still until something else caused
    // a redraw.
    if (transitions) requestFrame(tab);

    // 9. Axes, the level title, the frequency-axis strip and the labels pop-out.
    widgets::GraphAxisValuesDesc axes;
    axes.levelStepDb = 5;
    axes.majorTickLength = 8;
    axes.minorTickLength = 4;
    axes.labelGap = 3;
    widgets::drawGraphAxisValues(theme, layout, tab.graphView().viewport(), axes);
    // The backdrop shows only while the theme editor points at the title's font.
    widgets::drawLevelAxisTitle(theme, layout, ImVec2(6.0f, 6.0f));
    widgets::drawGraphBorder(theme, layout);
    // An invisible button over the strip below the plot makes the frequency axis clickable; a
    // click opens or closes the labels pop-out.
    ImGui::SetCursorPos(ImVec2(layout.x, layout.y + layout.height));
    if (ImGui::InvisibleButton("##freq_axis_hit", ImVec2(layout.width, std::max(1.0f, scalePx(20.0f)))))
        s.labelsOpen = !s.labelsOpen;
    // This test and the drop target below both refer to the last item submitted, the strip's
    // button. Another widget placed in between would take over the hover and the drops.
    if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    if (ImGui::BeginDragDropTarget()) {
        // Items dropped on the graph are imported as on the measurement list.
        if (const std::vector<DragDrop::DragItem>* items = DragDrop::acceptDrop(DragDrop::ItemType::None)) {
            // The list is copied before the loop, so importing, which changes the tab, does not
            // run while reading through the pointer that acceptDrop returned.
            const std::vector<DragDrop::DragItem> dropped = *items;
            for (const DragDrop::DragItem& item : dropped) importDragDropItem(tab, item, false);
        }
        ImGui::EndDragDropTarget();
    }
    if (s.labelsOpen)
        widgets::drawGraphLabelsPopup(theme, "##eq_graph_config", &s.labelsOpen, s.labelsAnchor, s.labelsPopup, true);
    widgets::drawFrequencyAxisTitle(theme, layout, layout.metrics, layout.margins);

    // 10. Input.
    GraphPointerInput input;
    input.pointer = readGraphPointerFrame(widgets::graphWheelSource());
    // Taking away the panel's origin puts the pointer in the same space as s.geometry.
    input.pointer.x -= local.x;
    input.pointer.y -= local.y;
    // The flag keeps the window counted as hovered while an active item holds the mouse. The
    // rectangle, in screen coordinates, then narrows that to this panel, as the window may hold
    // other content.
    input.pointer.windowHovered = ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) &&
                                  ImGui::IsMouseHoveringRect(origin, ImVec2(origin.x + size.x, origin.y + size.y));
    input.doubleClicked = ImGui::IsMouseDoubleClicked(0);
    input.spacePressed = imgui_compat::namedKeyPressed(ImGuiKey_Space);
    input.deletePressed =
        imgui_compat::namedKeyPressed(ImGuiKey_Delete) || imgui_compat::namedKeyPressed(ImGuiKey_Backspace);
    // A running Auto EQ counts as busy as well, just like an active item, text input or an open
    // popup.
    input.uiIdle = !ImGui::IsAnyItemActive() && !ImGui::GetIO().WantTextInput &&
                   !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId) && !tab.isAutoEQRunning();
    input.curveHoverDistance = scalePx(6.0f);
    input.pendingHandleDistance = scalePx(12.0f);
    // The curves were drawn above, so whatever this changes becomes visible only in the next
    // frame; the outcome's flags make sure there is one.
    const GraphInputOutcome outcome = applyGraphInput(tab, s, input);
    if (outcome.handCursor) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    if (outcome.viewChanged) tab.frameHooks().wake();
    if (outcome.requestFrame) requestFrame(tab);

    if (preset) {
        // The ring is held back while the pointer is outside the panel, Auto EQ runs, a band is
        // dragged or the EQ is hidden.
        const bool ringAllowed = input.pointer.windowHovered && !tab.isAutoEQRunning() &&
                                 !tab.bandMarks().bandDragActive() && !s.eqHidden;
        const ImVec2 mouse = ImGui::GetIO().MousePos;
        const RingMenuResult ring = widgets::bandTypeRingMenu(
            scene.drawList(), theme, tab.bandMarks().typeRingBand(), tab.bandMarks().hoveredBand(), ringAllowed,
            preset->bands, in.bandStyle.baseLevelAt, layout, tab.graphView().viewport(), windowPos.x, windowPos.y,
            mouse.x, mouse.y);
        // The curves are rebuilt at the start of the next call, so a choice also needs the frame
        // requested below.
        if (ring.chosenSlot >= 0) {
            tab.graphView().curvesDirty() = true;
            tab.markDirty();
        }
        if (ring.pointerInRing || ring.chosenSlot >= 0) requestFrame(tab);
    }
    // The hovered index is checked against the bands as they are now, because the input step may
    // just have deleted one. Without a valid band the readout stays empty and is still passed on.
    std::optional<widgets::BandReadout> readout;
    if (preset && tab.bandMarks().hoveredBand() >= 0 &&
        static_cast<std::size_t>(tab.bandMarks().hoveredBand()) < preset->bands.size()) {
        const EQBand& band = preset->bands[tab.bandMarks().hoveredBand()];
        readout = widgets::BandReadout{band.freqHz, band.gainDb, band.q};
    }
    widgets::drawBandTooltip(theme, layout, tab.graphView().viewport(), readout);

    // 11. Legend, 12. screenshot.
    s.frame.drawLegend(scene, in);
    // Gathered after the input and the ring menu, so the capture includes the changes made in this
    // frame.
    if (screenshot) widgets::openGraphScreenshot(graphCaptureSource(tab, theme));
}

}  // namespace zemb::equalizer

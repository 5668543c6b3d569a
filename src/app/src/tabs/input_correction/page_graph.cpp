// The response graph: the chain's bands on the shared frequency plot, with band handles to add
// (click near 0 dB), move (drag), switch (Space), reshape (wheel for Q), retype (the ring while
// Shift is held) and delete (right click, Delete, Backspace); Ctrl over a band auditions it; the
// wheel elsewhere zooms the view and a double click resets it.
#include <algorithm>
#include <cmath>
#include <optional>

#include <imgui.h>

#include "graph/band_handles.hpp"
#include "graph/band_type_ring_menu.hpp"
#include "graph/gradient_curve.hpp"
#include "graph/graph_display_settings.hpp"
#include "graph/graph_input.hpp"
#include "tabs/input_correction/input_correction_page.hpp"
#include "tabs/input_correction/input_correction_tab.hpp"
#include "ui/font_roles.hpp"
#include "ui/fonts.hpp"
#include "ui/imgui_compat.hpp"
#include "ui/scene2d.hpp"
#include "ui/theme_state.hpp"
#include "widgets/band_table.hpp"
#include "widgets/band_type_ring.hpp"
#include "widgets/curve_drawing.hpp"
#include "widgets/graph_chrome.hpp"
#include "widgets/widget_style.hpp"
#include "tabs/input_correction/edited_chain.hpp"
#include "tabs/input_correction/page_interaction.hpp"

namespace zemb {

namespace {

// Handles input for the response graph and draws it in one pass per frame. The pointer is
// hit-tested first, then come the type ring, band edits, dragging and view changes, so the drawing
// that follows shows this frame's edits. Edits collect in one flag and are published together.
// Hovered, selected, dragged and auditioned bands are indices kept in `pageInteraction` between
// frames, with -1 for none, so a removed band means correcting them. A click or wheel notch used
// by one step is cleared from the local pointer copy before a later step can act on it.
constexpr float kHandleHitRadius = 9.0f;

// Clamps before the conversion, because casting a float outside the target's range is undefined.
// The fraction is dropped: 0.5 gives 127.
std::uint32_t alphaOf(float opacity) {
    return static_cast<std::uint32_t>(std::clamp(opacity, 0.0f, 1.0f) * 255.0f);
}

// Tested before an index is used on the bands: it rejects both -1 and an index left over from a
// longer list.
bool validBand(const InputCorrectionTab& tab, int index) {
    return index >= 0 && index < static_cast<int>(tab.editedChain().bands().size());
}

// A band counts in the response when it is enabled and not auditioned, or disabled and auditioned.
bool anyBandContributes(const InputCorrectionTab& tab) {
    for (int i = 0; i < static_cast<int>(tab.editedChain().bands().size()); ++i)
        if (tab.editedChain().bands()[static_cast<std::size_t>(i)].enabled !=
            (i == tab.pageInteraction().auditionBand()))
            return true;
    // Also the result for an empty list; the caller then draws no result curve.
    return false;
}

}  // namespace

// Plot geometry and the pointer are relative to the window, and `scene` adds the window's origin.
// Text painted straight into the draw list needs that origin added by hand.
void InputCorrectionPage::drawGraph(float width, float height) {
    const Theme& theme = currentTheme().theme();
    const ImVec2 window = ImGui::GetWindowPos();
    ImDrawList* drawList = ImGui::GetWindowDrawList();

    // Title row in the tile's header band.
    const float fontSize = ImGui::GetFontSize();
    const std::string title = tab.graphTitle();
    // Rounded to a whole pixel so that the text stays sharp.
    const float titleY = std::round((graphHeaderHeight - fontSize) / 2.0f);
    drawList->AddText(ImVec2(window.x + std::round((width - ImGui::CalcTextSize(title.c_str()).x) / 2.0f),
                             window.y + titleY),
                      theme.textPrimary, title.c_str());
    const TextMeasure measure = [](std::string_view text) {
        return ImGui::CalcTextSize(text.data(), text.data() + text.size()).x;
    };
    // Held to 30 percent of the width, because the name shares the header row with the centred
    // title.
    const std::string device = fitTextToWidth(tab.deviceDisplayName(), width * 0.3f, measure);
    if (!device.empty())
        drawList->AddText(ImVec2(window.x + width - theme.stylePadding - measure(device), window.y + titleY),
                          theme.textSecondary, device.c_str());

    // Plot geometry, relative to the window.
    EQGraphLayout layout = makeEQGraphLayout(theme, false, 5.0f);
    const GraphMargins& margins = layout.margins;
    layout.x = std::round(margins.left);
    layout.y = std::round(scalePx(8.0f) + graphHeaderHeight + margins.top);
    // Width and height are kept at 1 or more, since the pointer's frequency is found by dividing
    // by the plot's width.
    layout.width = std::max(std::floor(width - layout.x - std::round(margins.right)), 1.0f);
    layout.height = std::max(std::floor(height - layout.y - std::round(margins.bottom)), 1.0f);
    // The axis values below draw the frequency labels; the graph's own row would repeat them.
    layout.showFrequencyLabels = false;
    const GraphPlotRect plot = layout.plot();
    plotOnScreen = {window.x + plot.x, window.y + plot.y, plot.width, plot.height};
    Scene2D scene(nullptr, window.x, window.y);
    // A fully transparent padding colour paints nothing. Otherwise separate strips go around the
    // plot, which keeps its own background.
    if ((theme.graphPaddingBg >> 24) != 0) {
        const float right = plot.x + plot.width, bottom = plot.y + plot.height;
        scene.fillRect(0.0f, plot.y, plot.x, plot.height, theme.graphPaddingBg);
        scene.fillRect(right, plot.y, std::max(width - right, 0.0f), plot.height, theme.graphPaddingBg);
        scene.fillRect(0.0f, bottom, width, std::max(height - bottom, 0.0f), theme.graphPaddingBg);
        if (margins.top > 0.0f) scene.fillRect(0.0f, plot.y - margins.top, width, margins.top, theme.graphPaddingBg);
    }

    // Pointer state.
    GraphPointerFrame pointer = readGraphPointerFrame(widgets::graphWheelSource());
    const ImGuiIO& io = ImGui::GetIO();
    // The plot is an item of its own: a press on it would otherwise make the window the active
    // item (to move it), and a band could never be dragged while "no item is active".
    ImGui::SetCursorPos(ImVec2(plot.x, plot.y));
    ImGui::InvisibleButton("##ic_plot", ImVec2(plot.width, plot.height));
    // Refers to the plot button submitted just before, so no other item may come in between.
    // Holding the plot itself does not count as another item being active.
    const bool otherItemActive = ImGui::IsAnyItemActive() && !ImGui::IsItemActive();
    const bool mayInteract = !io.WantTextInput && !otherItemActive &&
                             !ImGui::IsPopupOpen(nullptr, ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
    // A held plot button is the active item, and without this flag the window would stop counting
    // as hovered in the middle of a band drag.
    const bool windowHovered = ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
    const bool hovering = windowHovered && mayInteract;
    const GraphViewport& viewport = view.viewport;
    BandOverlayStyle style;
    style.baseLevelAt = [](float) { return 0.0f; };
    const GraphLabelSettings& regions = graphDisplaySettings().labels;
    // The colour follows the region a frequency lies in, so a band can change colour as it is
    // dragged along.
    style.bandColorAt = [&regions](float hz) { return regionAtFrequency(regions, hz).color; };
    style.disabledOpacity = theme.tempBandDisableOpacity;
    // Still the previous frame's audition, used for the hit test; it is set again once this
    // frame's audition is known.
    style.previewToggledBand = tab.pageInteraction().auditionBand();

    const float mx = pointer.x, my = pointer.y;
    const bool inPlot = mx >= plot.x && mx <= plot.x + plot.width && my >= plot.y && my <= plot.y + plot.height;
    // The 0 dB line lies at the share of the range above it. From -10 to 20 dB on a height of 300
    // it is 300 * 20 / 30 = 200 below the plot's top.
    const float zeroY = plot.y + plot.height * (viewport.maxDb / (viewport.maxDb - viewport.minDb));
    // Both hover results are cleared first, so leaving the plot or losing the right to interact
    // also ends the hover.
    tab.pageInteraction().graphHoveredBand() = -1;
    tab.pageInteraction().nearZeroLine() = false;
    if (hovering && inPlot) {
        tab.pageInteraction().graphHoveredBand() =
            hitTestBandHandles(plot, viewport, tab.editedChain().bands(), style, mx, my, kHandleHitRadius);
        // The zone for adding reaches 12 scaled pixels to either side of the line. A band handle
        // under the pointer takes precedence, and there is no zone during a drag.
        if (tab.pageInteraction().graphHoveredBand() < 0 && !tab.pageInteraction().draggingBand())
            tab.pageInteraction().nearZeroLine() = std::fabs(my - zeroY) < scalePx(12.0f);
    }
    // The axis is logarithmic: halfway across a view from 20 to 20000 Hz gives 20 * 1000^0.5,
    // about 632 Hz. Nothing is clamped here, so a pointer beside the plot gives a frequency
    // outside the view.
    tab.pageInteraction().pointerFrequency() =
        viewport.minHz * std::pow(viewport.maxHz / viewport.minHz, (mx - plot.x) / plot.width);
    // A copy of the index; the delete step below resets the shared value but not this one.
    const int hovered = tab.pageInteraction().graphHoveredBand();
    // Read before the ring is updated, so a click in the very frame the ring closes does not also
    // select or add a band.
    const bool ringWasBusy = ringBusy && ringBand >= 0;

    bool changed = false;
    // The type ring: Shift over a band opens it; a click on a slice retypes the band.
    ringBand = ringMenuOpenBand(ringBand, hovered, hovering && !tab.pageInteraction().draggingBand(), io.KeyShift,
                                tab.editedChain().bands().size());
    if (ringBand >= 0) {
        const EQBand& band = tab.editedChain().bands()[static_cast<std::size_t>(ringBand)];
        RingMenuSpec ring;
        ring.centerX = bandHandleX(plot, viewport, band);
        ring.centerY = bandHandleY(plot, viewport, style, band);
        ring.currentType = static_cast<std::int32_t>(band.type);
        ring.sliceTypes = bandTypeRingTypes();
        ring.sliceLabels = bandTypeRingLabels();
        const RingMenuResult picked = ringMenuHitTest(ring, pointer.clicked[0], mx, my);
        // A negative slot means that no slice was chosen, and the band keeps its type.
        if (picked.chosenSlot >= 0) {
            applyRingMenuChoice(picked, tab.editedChain().bands(), ringBand);
            changed = true;
        }
        pointer.clicked[0] = false;  // the click belonged to the ring
    }
    ringBusy = ringBand >= 0;

    const bool deleteKey =
        imgui_compat::namedKeyPressed(ImGuiKey_Delete) || imgui_compat::namedKeyPressed(ImGuiKey_Backspace);
    // `hovered` is -1 while a text field wants input, so Delete and Backspace typed there do not
    // reach the bands. An open ring blocks deletion too, which keeps `ringBand` pointing at an
    // existing band until the ring is drawn at the end.
    if (validBand(tab, hovered) && ringBand < 0 && (pointer.clicked[1] || deleteKey)) {
        tab.editedChain().bands().erase(tab.editedChain().bands().begin() + hovered);
        // Keeps the selection on the same band: with band 4 selected, deleting band 2 makes it 3,
        // while deleting band 4 clears it. A selection below the deleted band needs no change.
        if (tab.pageInteraction().selectedBand() == hovered)
            tab.pageInteraction().selectedBand() = -1;
        else if (tab.pageInteraction().selectedBand() > hovered)
            --tab.pageInteraction().selectedBand();
        tab.pageInteraction().graphHoveredBand() = -1;
        // The bands after the erased one have moved down by one, so an audition or a drag could
        // otherwise carry on with a different band.
        tab.pageInteraction().auditionBand() = -1;
        tab.pageInteraction().draggingBand() = false;
        changed = true;
    } else if (validBand(tab, hovered) && imgui_compat::namedKeyPressed(ImGuiKey_Space)) {
        EQBand& band = tab.editedChain().bands()[static_cast<std::size_t>(hovered)];
        band.enabled = !band.enabled;
        changed = true;
    } else if (validBand(tab, hovered) && graphWheelActive(pointer.wheel)) {
        EQBand& band = tab.editedChain().bands()[static_cast<std::size_t>(hovered)];
        // Multiplying makes a notch the same relative step at any Q: from 1.0, one notch up gives
        // 1.15 and one down about 0.87. The clamp also keeps Q above zero.
        band.q = std::clamp(band.q * std::pow(1.15f, pointer.wheel.vertical), 0.05f, 100.0f);
        pointer.wheel = {};  // the notch reshaped the band; the view stays
        changed = true;
    }
    bool added = false;
    if (hovering && pointer.clicked[0] && !ringWasBusy) {
        // Reads the shared index rather than `hovered`, because a band deleted in this frame has
        // reset it to -1.
        if (validBand(tab, tab.pageInteraction().graphHoveredBand())) {
            tab.pageInteraction().selectedBand() = tab.pageInteraction().graphHoveredBand();
            tab.pageInteraction().draggingBand() = true;
        } else if (inPlot && tab.pageInteraction().nearZeroLine() &&
                   !ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
            // Holds the new band inside the visible range, even if rounding puts the computed
            // frequency just past an end.
            const float hz = std::clamp(tab.pageInteraction().pointerFrequency(), viewport.minHz, viewport.maxHz);
            // A peaking band at 0 dB is flat, so adding it leaves the response unchanged until it
            // is moved.
            tab.editedChain().bands().push_back(EQBand{EQFilterType::Peaking, hz, 0.0f, 1.0f, true});
            tab.pageInteraction().selectedBand() = static_cast<int>(tab.editedChain().bands().size()) - 1;
            // The press that adds the band also begins its drag, so it can be pulled into place
            // without a second click.
            tab.pageInteraction().draggingBand() = true;
            added = changed = true;
        } else {
            // A click on an empty part of the plot clears the selection.
            tab.pageInteraction().selectedBand() = -1;
        }
    }
    // A band added in this frame is left where it was put; it follows the pointer from the next
    // frame on.
    if (tab.pageInteraction().draggingBand() && !added) {
        // Does not ask for the pointer to be in the plot, so a drag goes on beyond its edge. If a
        // popup or another item takes over while the button is down, the drag pauses; releasing
        // the button ends it.
        if (pointer.down[0] && mayInteract) {
            if (validBand(tab, tab.pageInteraction().selectedBand())) {
                EQBand& band =
                    tab.editedChain().bands()[static_cast<std::size_t>(tab.pageInteraction().selectedBand())];
                const EQBand moved = bandAtPlotPosition(plot, viewport, style, band, mx, my);
                // Holding a band still changes nothing, so nothing is published again.
                if (moved.freqHz != band.freqHz || moved.gainDb != band.gainDb) {
                    band = moved;
                    changed = true;
                }
            }
        } else if (!pointer.down[0]) {
            tab.pageInteraction().draggingBand() = false;
        }
    }
    if (changed) {
        // The stored response is marked out of date before the edited chain is published, once for
        // all the edits of this frame.
        tab.editedChain().responseStale() = true;
        tab.publishRuntime();
    }
    bool viewChanged = false;
    // A double click on a band handle does not reset the view.
    if (hovering && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left) &&
        tab.pageInteraction().graphHoveredBand() < 0) {
        GraphViewNavigator::resetViewport(view);
        viewChanged = true;
    }
    // Only the wheel moves the view here: the buttons belong to the bands.
    if (!tab.pageInteraction().draggingBand() && hovering) {
        // With the buttons cleared, the navigator is left with the wheel, and that is empty too
        // when a band has taken the notch.
        for (int b = 0; b < 3; ++b) pointer.down[b] = pointer.clicked[b] = pointer.released[b] = false;
        pointer.windowHovered = inPlot;
        if (navigator.handleInput(pointer, defaultGraphViewSettings(), plot, view)) viewChanged = true;
    }
    // `zeroY` and the pointer's frequency were worked out with the earlier view, so another frame
    // is needed to bring them in line.
    if (viewChanged) tab.frameHooks.wake();

    // A band hovered in the list goes before one in the graph, so pointing at a list row lights up
    // its handle here.
    const int highlighted = tab.pageInteraction().listHoveredBand() >= 0 ? tab.pageInteraction().listHoveredBand()
                                                                         : tab.pageInteraction().graphHoveredBand();
    // Ctrl on a row's value field starts a Ctrl+click that opens the field to type: no audition.
    const bool ctrlTypes =
        tab.pageInteraction().listHoveredBand() >= 0 && tab.pageInteraction().listHoverOnValueField();
    // Decided anew each frame: releasing Ctrl or leaving the band passes -1, which ends the
    // audition.
    tab.setAuditionBand(mayInteract && io.KeyCtrl && !ctrlTypes && validBand(tab, highlighted) ? highlighted : -1);
    // Brought up to date because the curves and handles below are drawn with this style.
    style.previewToggledBand = tab.pageInteraction().auditionBand();
    style.highlightedBand = highlighted;
    if ((tab.pageInteraction().draggingBand() && windowHovered) ||
        validBand(tab, tab.pageInteraction().graphHoveredBand()) || ringBusy)
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);

    // Drawing.
    graph_.beginFrame(scene, theme, layout, viewport);
    // Keeps the highlights, the zero line and the curves inside the plot. The clip ends before the
    // handles are drawn, so it does not cut a handle at the edge.
    scene.pushClip(plot.x, plot.y, plot.width, plot.height);
    widgets::drawFrequencyHighlights(theme, layout, viewport, regions, {40.0f, true});
    scene.line(plot.x, zeroY, plot.x + plot.width, zeroY, theme.accent,
               std::round(std::clamp(theme.measurementLineWidth, 1.0f, 12.0f)));
    bandCurves_.drawBandResponseCurves(scene, theme, plot, viewport, tab.editedChain().bands(), style,
                                       themeHoverNames(kPreviewBandCurves));
    if (anyBandContributes(tab))
        computeEqResultCurve(result_, tab.editedChain().frequencyGrid(), tab.editedChain().bands(), plot, viewport, -1,
                             tab.pageInteraction().auditionBand());
    // `result_` lives on between frames and is not computed when no band contributes, so its own
    // valid flag is not enough: an old curve could still be there.
    if (anyBandContributes(tab) && result_.valid) {
        const float lineWidth = std::round(std::clamp(theme.compensatedLineWidth, 1.0f, 12.0f));
        if (tab.pageInteraction().bandsTileHovered()) {
            float largest = 0.0f;
            // The largest gain by size sets a scale that is symmetric around 0 dB: gains of 3 and
            // -6 pass 6 to `bandGainRange`, and cuts and boosts share the range it returns.
            for (const EQBand& band : tab.editedChain().bands()) largest = std::max(largest, std::fabs(band.gainDb));
            const float g = widgets::bandGainRange(largest);
            const GradientSettings heat =
                gainHeatGradient(theme, -g, 0.0f, g, std::clamp(theme.compensatedLineOpacity, 0.0f, 1.0f));
            drawGradientCurve(scene, layout, viewport, result_.resultFrequencies, result_.resultDb, result_.resultDb,
                              heat, lineWidth);
        } else {
            graph_.drawCurve(scene, layout, viewport, result_.resultFrequencies, result_.resultDb,
                             withAlpha(theme.graphResult, alphaOf(theme.compensatedLineOpacity)), lineWidth,
                             "Input correction", &resultPoints_);
        }
    }
    scene.popClip();
    drawBandHandles(scene, theme, plot, viewport, tab.editedChain().bands(), style,
                    tab.pageInteraction().selectedBand(), highlighted, themeHoverNames(kPreviewBandDots));
    // Previews the band a click would add, at the pointer's frequency and 0 dB.
    if (tab.pageInteraction().nearZeroLine() && !tab.pageInteraction().draggingBand())
        drawPendingBandHandle(scene, theme, plot, viewport, style, tab.pageInteraction().pointerFrequency(), 0.0f,
                              themeHoverNames(kPreviewTracer));

    widgets::GraphAxisValuesDesc axes;
    axes.levelStepDb = 5;
    axes.majorTickLength = 8;
    axes.minorTickLength = 4;
    axes.labelGap = 3;
    widgets::drawGraphAxisValues(theme, layout, viewport, axes);
    // Stays empty when no handle is hovered; the tooltip call is made either way.
    std::optional<widgets::BandReadout> readout;
    if (validBand(tab, tab.pageInteraction().graphHoveredBand())) {
        const EQBand& band =
            tab.editedChain().bands()[static_cast<std::size_t>(tab.pageInteraction().graphHoveredBand())];
        readout = widgets::BandReadout{band.freqHz, band.gainDb, band.q};
    }
    widgets::drawBandTooltip(theme, layout, viewport, readout);
    widgets::drawGraphBorder(theme, layout);
    // Drawn last, so the ring lies over the curves, handles and axis values. The band's centre is
    // worked out again here, after this frame's edits and view changes.
    if (ringBand >= 0) {
        const EQBand& band = tab.editedChain().bands()[static_cast<std::size_t>(ringBand)];
        const ImVec2 centre = scene.toScreen(bandHandleX(plot, viewport, band), bandHandleY(plot, viewport, style, band));
        // The page's input step has taken this frame's click; the ring shows the slice under the pointer.
        const ImVec2 mouse = ImGui::GetIO().MousePos;
        widgets::drawRingMenu(scene.drawList(), theme, bandTypeRingSpec(band, centre.x, centre.y), false, mouse.x,
                              mouse.y);
    }
}

}  // namespace zemb

// The stage tiles of the tile grid: the equalizer's band table, and the compressor and gate with
// their value rows and level meters. Each tile's header band is its drag handle in the chain.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include <imgui.h>

#include "graph/graph_display_settings.hpp"
#include "tabs/input_correction/input_correction_page.hpp"
#include "tabs/input_correction/input_correction_tab.hpp"
#include "tabs/input_correction/meter_levels.hpp"
#include "ui/font_roles.hpp"
#include "ui/layout_utils.hpp"
#include "ui/theme_state.hpp"
#include "widgets/band_table.hpp"
#include "widgets/buttons.hpp"
#include "widgets/containers.hpp"
#include "widgets/level_meter.hpp"
#include "widgets/widget_style.hpp"
#include "tabs/input_correction/edited_chain.hpp"
#include "tabs/input_correction/page_interaction.hpp"

namespace zemb {

namespace {

// Levels of the runtime report (its values 1, 2, 3, 6..10 and 16..25 in that order): the chain's
// input and output, then each stage's input and output as peak and RMS pairs.
constexpr int kInputPeak = 0, kInputRms = 1, kOutputPeak = 2, kOutputRms = 3;
// Each stage's pair is an input followed by an output, each as peak then RMS. The compressor
// therefore takes indices 8 to 11 and the gate 13 to 16; index 12 belongs to neither pair.
constexpr int kEqInPeak = 4, kEqInRms = 5, kEqOutPeak = 6, kEqOutRms = 7;
constexpr int kCompInPeak = 8, kCompOutPeak = 10;
constexpr int kGateInPeak = 13, kGateOutPeak = 15;

// The position in this list is the filter type's number: a row's type index is cast straight to
// EQFilterType. The order must follow that enum, and the length must match the typeCount of 8 and
// the clamp to 0..7 in drawEqBandsTile.
const char* const kBandTypeNames[] = {"PK", "LS", "HS", "LP", "HP", "NO", "AP", "BP"};

// Forcing the top byte makes the colour opaque, so comparing two results tells whether the bands
// share a region colour, whatever alpha the label settings hold.
std::uint32_t regionColour(float hz) {
    return regionAtFrequency(graphDisplaySettings().labels, hz).color | 0xFF000000u;
}

// A label, then a drag field of the given range; true when the value was edited.
bool dragRow(const char* label, const char* id, float* value, float speed, float low, float high,
             const char* format, float pad) {
    // The row's y is kept because submitting the label moves the cursor to the next line; the
    // field needs the same y to stand beside it. The 78 and 86 used for the label column and the
    // field come back in drawDynamicsTile, which works out from them whether the meter's scale
    // fits.
    const float y = ImGui::GetCursorPosY();
    ImGui::SetCursorPos(ImVec2(pad, y));
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(label);
    ImGui::SetCursorPos(ImVec2(pad + scalePx(78.0f), y));
    ImGui::SetNextItemWidth(scalePx(86.0f));
    // AlwaysClamp also limits a number typed into the field, which ImGui otherwise lets pass the
    // drag range.
    const bool changed = ImGui::DragFloat(id, value, speed, low, high, format, ImGuiSliderFlags_AlwaysClamp);
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + scalePx(3.0f));
    return changed;
}

// The value rows of the compressor and the gate: the drag field of each value and its range.
template <typename Settings>
struct ValueRow {
    const char* label;
    const char* id;
    // A pointer to member names the field without an object, so the tables can be constants and
    // valueRows applies them to whichever settings it is given.
    float Settings::*value;
    float speed, low, high;
    const char* format;
};
// The low and high columns serve twice: as the limits of the drag field and as the clamp valueRows
// applies to the stored value. A narrower range here therefore changes loaded settings at the next
// edit or toggle.
constexpr ValueRow<InputCompressorSettings> kCompressorRows[] = {
    {"Threshold", "##ic_comp_threshold", &InputCompressorSettings::thresholdDb, 0.1f, -90.0f, 12.0f, "%.1f dB"},
    {"Ratio", "##ic_comp_ratio", &InputCompressorSettings::ratio, 0.1f, 1.0f, 40.0f, "%.1f:1"},
    {"Attack", "##ic_comp_attack", &InputCompressorSettings::attackMs, 0.1f, 0.1f, 500.0f, "%.1f ms"},
    {"Release", "##ic_comp_release", &InputCompressorSettings::releaseMs, 1.0f, 1.0f, 5000.0f, "%.0f ms"},
    {"Knee", "##ic_comp_knee", &InputCompressorSettings::kneeDb, 0.1f, 0.0f, 48.0f, "%.1f dB"},
    {"Makeup", "##ic_comp_makeup", &InputCompressorSettings::makeupDb, 0.1f, -24.0f, 24.0f, "%.1f dB"},
    {"Mix", "##ic_comp_mix", &InputCompressorSettings::mix, 0.01f, 0.0f, 1.0f, "%.2f"}};
constexpr ValueRow<InputGateSettings> kGateRows[] = {
    {"Threshold", "##ic_gate_threshold", &InputGateSettings::thresholdDb, 0.1f, -100.0f, 12.0f, "%.1f dB"},
    {"Range", "##ic_gate_range", &InputGateSettings::rangeDb, 0.1f, -100.0f, 0.0f, "%.1f dB"},
    {"Attack", "##ic_gate_attack", &InputGateSettings::attackMs, 0.1f, 0.1f, 500.0f, "%.1f ms"},
    {"Hold", "##ic_gate_hold", &InputGateSettings::holdMs, 1.0f, 0.0f, 2000.0f, "%.0f ms"},
    {"Release", "##ic_gate_release", &InputGateSettings::releaseMs, 1.0f, 1.0f, 5000.0f, "%.0f ms"},
    {"Hysteresis", "##ic_gate_hysteresis", &InputGateSettings::hysteresisDb, 0.1f, 0.0f, 24.0f, "%.1f dB"}};

// Draws the rows of a stage; after any edit, or when `toggled`, every value of the stage is brought
// into its range, so that a value read out of range from a file is not published again as it was.
template <typename Settings, std::size_t N>
bool valueRows(Settings& settings, const ValueRow<Settings> (&rows)[N], bool toggled, float pad) {
    // Starting from `toggled` makes a press of the enable button count as an edit, with the same
    // clamp and the same publication.
    bool changed = toggled;
    // The |= calls dragRow for each row even after one has reported an edit. A short-circuiting ||
    // would leave out the rows below the edited one for that frame.
    for (const ValueRow<Settings>& row : rows)
        changed |= dragRow(row.label, row.id, &(settings.*row.value), row.speed, row.low, row.high, row.format, pad);
    // An edit to one row repairs the others too. A ratio loaded as 0.5 stays as it is while
    // nothing is touched, then becomes 1.0 as soon as, say, the attack is dragged.
    if (changed)
        for (const ValueRow<Settings>& row : rows)
            settings.*row.value = std::clamp(settings.*row.value, row.low, row.high);
    return changed;
}

}  // namespace

// Two labelled horizontal meters, one above the other; peak levels with the RMS level as the mark.
void drawInputMeterPair(const Theme& theme, float x, float y, float width, const char* labelA, float peakA,
                        float rmsA, const char* labelB, float peakB, float rmsB) {
    // The 18 and the 5 are repeated in inputMeterPairHeight, which callers use to step past the
    // pair; change them in both places.
    const float bar = std::round(18.0f * interfaceScale());
    const float gap = std::round(5.0f * interfaceScale());
    const float rowHeight = widgets::levelMeterHeight(bar, true);
    const char* labels[2] = {labelA, labelB};
    const float peaks[2] = {peakA, peakB};
    const float rms[2] = {rmsA, rmsB};
    for (int i = 0; i < 2; ++i) {
        // The position is in screen coordinates, so a caller working in window coordinates has to
        // add the window's origin first.
        ImGui::SetCursorScreenPos(ImVec2(x, y + static_cast<float>(i) * (rowHeight + gap)));
        widgets::LevelMeterDesc meter;
        // The ids are the same for each pair drawn, so two pairs in one window need separate ImGui
        // ID scopes.
        meter.id = i == 0 ? "##ic_meter_a" : "##ic_meter_b";
        meter.width = width;
        meter.height = bar;
        meter.levelDb = peaks[i];
        meter.targetDb = rms[i];
        meter.caption = labels[i];
        meter.active = true;
        widgets::levelMeter(theme, meter);
    }
}

const char* inputStageTileTitle(std::int32_t stage) {
    // A value that is neither bands nor compressor gets the gate's title, whereas drawStageTile
    // tests for the gate explicitly and draws no content for an unknown stage.
    return stage == InputStageBands ? "EQ BANDS" : stage == InputStageCompressor ? "COMPRESSOR" : "GATE";
}

float inputMeterPairHeight() {
    // Two rows of bar plus 16 for what surrounds it, and one gap between them. At a scale of 1,
    // with scalePx(16) giving 16, that is 2 * (18 + 16) + 5 = 73.
    return 2.0f * (std::round(18.0f * interfaceScale()) + scalePx(16.0f)) + std::round(5.0f * interfaceScale());
}

// Draws the tile at `position` of the chain's order: the frame, then the drag handle, then the
// stage's own content, then the border over it all. `position` indexes stageTiles() unchecked, so
// it must be below that list's size. The stage number, not the position, is what links the tile
// with the hover state.
void InputCorrectionPage::drawStageTile(std::size_t position, float width, float height) {
    const Theme& theme = currentTheme().theme();
    const InputCorrectionTab::StageTile& tile = tab.editedChain().stageTiles()[position];
    widgets::TileFrameDesc frame;
    frame.title = inputStageTileTitle(tile.stage);
    frame.width = width;
    frame.height = height;
    if (tile.stage == hoveredChainStage) {
        // The outline's highlighted colour, as when the tile's outline kind is pointed at.
        ThemePreviewKey pointedAt;
        pointedAt.kind = frame.outlineKind;
        frame.borderColor = Theme::roleTextColor(theme, frame.outlineKind, &pointedAt);
        frame.useBorderColor = true;
    }
    const widgets::TileFrameResult box = widgets::drawTileFrame(theme, frame);
    // The header band is the stage's drag handle; the header's own buttons sit over it.
    ImGui::SetCursorPos(ImVec2(0.0f, 0.0f));
    // The handle is submitted before the content so that the buttons placed later can take the
    // mouse from it, which SetItemAllowOverlap permits. ImGui refuses an invisible button of zero
    // size, hence the minimum of 1.
    ImGui::InvisibleButton("##ic_stage_handle", ImVec2(std::max(width, 1.0f), std::max(widgets::tileHeaderHeight(), 1.0f)));
    ImGui::SetItemAllowOverlap();
    beginStageDrag(static_cast<int>(position));
    // ChildWindows keeps the tile hovered while the mouse is over the scrolling band rows, and the
    // second flag keeps it so while the handle or a field is held down.
    if (ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows | ImGuiHoveredFlags_AllowWhenBlockedByActiveItem))
        hoveredTileStage = tile.stage;
    const float pad = box.padding;
    if (tile.stage == InputStageBands)
        drawEqBandsTile(width, height, box.contentY, pad);
    else if (tile.stage == InputStageCompressor || tile.stage == InputStageGate)
        drawDynamicsTile(tile.stage, width, height, box.contentY, pad);
    widgets::drawTileBorder(theme, frame);
}

void InputCorrectionPage::drawEqBandsTile(float width, float height, float, float pad) {
    const Theme& theme = currentTheme().theme();
    tab.pageInteraction().bandsTileHovered() = ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows);
    const float headerY = widgets::tileHeaderCenterY(scalePx(20.0f));
    // The header's buttons are laid out from the right edge. At a scale of 1, with a width of 400
    // and a pad of 10, this one starts at 328 and the Sort button at 328 - 4 - 52 = 272.
    ImGui::SetCursorPos(ImVec2(width - pad - scalePx(62.0f), headerY));
    if (widgets::styledButton(theme, "+ Band##ic_add_band", true, scalePx(62.0f), scalePx(20.0f))) {
        // The new band goes to the end of the list whatever its frequency, so the last index is
        // the one to select; Sort is what puts the bands in order.
        tab.editedChain().bands().push_back(EQBand{EQFilterType::Peaking, 1000.0f, 0.0f, 1.0f, true});
        tab.pageInteraction().selectedBand() = static_cast<int>(tab.editedChain().bands().size()) - 1;
        // Changes to the bands mark the response stale before publishing. Edits of the compressor
        // and the gate publish without this mark.
        tab.editedChain().responseStale() = true;
        tab.publishRuntime();
    }
    ImGui::SetCursorPos(ImVec2(width - pad - scalePx(62.0f) - scalePx(4.0f) - scalePx(52.0f), headerY));
    if (widgets::styledButton(theme, "Sort##ic_sort_bands", false, scalePx(52.0f), scalePx(20.0f))) {
        // The sort is stable, so bands at the same frequency keep their order and repeated presses
        // don't shuffle them.
        std::stable_sort(tab.editedChain().bands().begin(), tab.editedChain().bands().end(),
                         [](const EQBand& a, const EQBand& b) { return a.freqHz < b.freqHz; });
        // These are positions in the list, and after sorting they could name other bands. They are
        // dropped rather than remapped, and a drag in progress ends with them.
        tab.pageInteraction().selectedBand() = tab.pageInteraction().graphHoveredBand() =
            tab.pageInteraction().listHoveredBand() = tab.pageInteraction().auditionBand() = -1;
        tab.pageInteraction().draggingBand() = false;
        tab.editedChain().responseStale() = true;
        tab.publishRuntime();
    }

    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 0.0f);
    ImGui::SetCursorPos(ImVec2(pad, widgets::tileHeaderHeight() + scalePx(4.0f)));
    float y = ImGui::GetCursorPosY() + 2.0f;
    const float inner = std::max(width - 2.0f * pad, 1.0f);
    const RuntimeReport& levels = tab.meterLevels().report();
    // A short tile gives its height to the rows instead of the meters, and without a valid report
    // there are no levels to show.
    if (levels.valid && height > 150.0f) {
        const ImVec2 origin = ImGui::GetWindowPos();
        drawInputMeterPair(theme, origin.x + pad, origin.y + y + 4.0f, inner, "EQ in", levels.values[kEqInPeak],
                           levels.values[kEqInRms], "EQ out", levels.values[kEqOutPeak], levels.values[kEqOutRms]);
        y += inputMeterPairHeight() + scalePx(9.0f);
    }
    // All rows share one gain range, taken from the largest absolute gain: gains of -9 and +4 give
    // 9. It is worked out before the rows are drawn, so a gain dragged in this frame widens the
    // range in the next.
    float largest = 0.0f;
    for (const EQBand& band : tab.editedChain().bands()) largest = std::max(largest, std::fabs(band.gainDb));
    const float gainRange = widgets::bandGainRange(largest);
    const bool compact =
        useCompactBandRows(theme.bandDensity, static_cast<std::int32_t>(tab.editedChain().bands().size()), inner,
                           {theme.bandAutoCompact, theme.bandAutoCompactThreshold, 150, 200});
    ImGui::SetCursorPos(ImVec2(pad, y));
    // The header stands outside the scrolling child, so it stays in place while the rows move.
    widgets::drawBandTableHeader(theme, compact ? 1 : 0, std::max(inner - ImGui::GetStyle().ScrollbarSize, 1.0f),
                                 gainRange);
    ImGui::SetCursorPosX(pad);
    const float rowsTop = ImGui::GetCursorPosY();
    // Rows only note a removal here. Erasing inside the loop would shift the bands under the index
    // and invalidate the `band` reference still in use.
    int removed = -1;
    bool changed = false;
    // The rows get what is left of the height: 300 with rowsTop at 120 and a pad of 10 leaves 170.
    // The minimum of 1 matters because ImGui reads a child size of zero or less as a request to
    // fill the remaining space.
    ImGui::BeginChild("##ic_band_rows", ImVec2(inner, std::max(height - rowsTop - pad, 1.0f)));
    for (int i = 0; i < static_cast<int>(tab.editedChain().bands().size()); ++i) {
        EQBand& band = tab.editedChain().bands()[static_cast<std::size_t>(i)];
        ImGui::PushID(i);
        // The row edits an integer copy of the type, which is written back below only after a
        // change, clamped to the eight known types. The other values are edited in place through
        // pointers into the band.
        std::int32_t type = static_cast<std::int32_t>(band.type);
        const RegionAtFrequency region = regionAtFrequency(graphDisplaySettings().labels, band.freqHz);
        const std::uint32_t colour = region.color | 0xFF000000u;
        widgets::BandRowDesc row;
        row.opacity =
            i == tab.pageInteraction().auditionBand() ? std::clamp(theme.tempBandDisableOpacity, 0.0f, 1.0f) : 1.0f;
        row.typeIndex = &type;
        row.frequency = &band.freqHz;
        row.gain = &band.gainDb;
        row.q = &band.q;
        row.enabled = &band.enabled;
        row.typeNames = kBandTypeNames;
        row.typeCount = 8;
        row.color = colour;
        // The pointer leads into `region`, so that object has to outlive the call that draws the
        // row.
        row.regionLabel = region.label.c_str();
        row.selected = i == tab.pageInteraction().selectedBand();
        row.focused = i == tab.pageInteraction().graphHoveredBand();
        row.qMin = 0.1f;
        row.qMax = 10.0f;
        row.density = compact ? 1 : 0;
        row.width = inner;
        row.bandNumber = i + 1;
        // Neighbouring rows of one region colour have their chips joined. Neighbours are taken by
        // list position, not frequency: for colours A, A, B the first row joins below, the second
        // above, the third neither. The index tests keep the first and last rows from reading
        // outside the list.
        row.chipJoinAbove =
            i > 0 && regionColour(tab.editedChain().bands()[static_cast<std::size_t>(i) - 1].freqHz) == colour;
        row.chipJoinBelow = i + 1 < static_cast<int>(tab.editedChain().bands().size()) &&
                            regionColour(tab.editedChain().bands()[static_cast<std::size_t>(i) + 1].freqHz) == colour;
        row.gainRange = gainRange;
        const widgets::BandRowResult result = widgets::drawBandTableRow(theme, "band", row);
        if (result.hovered) {
            tab.pageInteraction().listHoveredBand() = i;
            tab.pageInteraction().listHoverOnValueField() = result.valueFieldHovered;
        }
        if (result.changed || result.enableToggled) {
            band.type = static_cast<EQFilterType>(std::clamp(type, 0, 7));
            changed = true;
        }
        // A click on the selected row deselects it.
        if (result.clicked) tab.pageInteraction().selectedBand() = tab.pageInteraction().selectedBand() == i ? -1 : i;
        if (result.removeRequested) removed = i;
        ImGui::PopID();
    }
    ImGui::EndChild();
    if (removed >= 0 && removed < static_cast<int>(tab.editedChain().bands().size())) {
        tab.editedChain().bands().erase(tab.editedChain().bands().begin() + removed);
        // The selection follows its band across the removal: with 4 selected, removing 2 makes it
        // 3, removing 4 clears it, and removing 5 leaves it alone.
        if (tab.pageInteraction().selectedBand() == removed)
            tab.pageInteraction().selectedBand() = -1;
        else if (tab.pageInteraction().selectedBand() > removed)
            --tab.pageInteraction().selectedBand();
        tab.pageInteraction().graphHoveredBand() = tab.pageInteraction().listHoveredBand() =
            tab.pageInteraction().auditionBand() = -1;
        changed = true;
    }
    // All row edits and a removal in one frame share a single publication.
    if (changed) {
        tab.editedChain().responseStale() = true;
        tab.publishRuntime();
    }
    ImGui::PopStyleVar(2);
}

void InputCorrectionPage::drawDynamicsTile(std::int32_t stage, float width, float height, float top, float pad) {
    const Theme& theme = currentTheme().theme();
    const bool compressor = stage == InputStageCompressor;
    // A reference into the chain, so the button below switches the stage itself; its text was
    // picked before the press and changes on the next frame.
    bool& enabled = compressor ? tab.editedChain().compressor().enabled : tab.editedChain().gate().enabled;

    // The enable toggle at the header's right; the rest of the header describes the stage.
    const float toggleW = std::ceil(std::max(ImGui::CalcTextSize("Enabled").x, ImGui::CalcTextSize("Bypassed").x) +
                                    2.0f * ImGui::GetStyle().FramePadding.x);
    // The width is that of the longer of the two texts, so the button's left edge stays put when
    // the label changes.
    ImGui::SetCursorPos(ImVec2(width - pad - toggleW, widgets::tileHeaderCenterY(scalePx(20.0f))));
    const bool toggled = widgets::labelledButton(theme, compressor ? "##ic_comp_enabled" : "##ic_gate_enabled",
                                                 enabled ? "Enabled" : "Bypassed", &enabled);
    const ImVec2 window = ImGui::GetWindowPos();
    if (ImGui::IsMouseHoveringRect(window, ImVec2(window.x + width - pad - toggleW, window.y + widgets::tileHeaderHeight())) &&
        ImGui::IsWindowHovered())
        widgets::tooltip(theme, compressor ? "Input -> compressed output" : "Input floor -> output mute");

    // Meters at the right.
    const float meterW = scalePx(18.0f);
    const float meterH = std::max(scalePx(92.0f), height - top - 2.0f * pad);
    // Two meters of 18 with 46 between them, and one more meter width left free at the right. At a
    // scale of 1, a width of 400 and a pad of 10, IN starts at 290 and OUT at 354, ending at 372.
    const float inX = width - pad - 3.0f * meterW - scalePx(46.0f);
    const RuntimeReport& levels = tab.meterLevels().report();
    const int inIndex = compressor ? kCompInPeak : kGateInPeak, outIndex = compressor ? kCompOutPeak : kGateOutPeak;
    const float threshold =
        compressor ? tab.editedChain().compressor().thresholdDb : tab.editedChain().gate().thresholdDb;
    // The meter's tick labels stand left of it.
    const bool scaleFits =
        inX - widgets::levelMeterLabelWidth() >= pad + scalePx(78.0f) + scalePx(86.0f) + scalePx(4.0f);
    for (int i = 0; i < 2; ++i) {
        ImGui::SetCursorPos(ImVec2(i == 0 ? inX : inX + meterW + scalePx(46.0f), top + pad));
        widgets::LevelMeterDesc meter;
        meter.id = i == 0 ? "##ic_stage_in" : "##ic_stage_out";
        meter.vertical = true;
        meter.width = meterW;
        meter.height = meterH;
        // Without a valid report the meter is inactive and is given -120 dB rather than stale
        // numbers.
        meter.levelDb = levels.valid ? levels.values[static_cast<std::size_t>(i == 0 ? inIndex : outIndex)] : -120.0f;
        // The gate's OUT meter marks the threshold less the hysteresis: -40 dB with 6 dB of
        // hysteresis gives -46. The compressor shows the same threshold on both meters.
        meter.thresholdDb = compressor || i == 0 ? threshold : threshold - tab.editedChain().gate().hysteresisDb;
        meter.caption = i == 0 ? "IN" : "OUT";
        // Only IN carries the scale, and only when its labels clear the value rows. With a pad of
        // 10 at a scale of 1 those end at 178 including the margin, so IN at 290 leaves 112 for
        // the labels.
        meter.showTicks = i == 0 && scaleFits;
        meter.active = levels.valid;
        widgets::levelMeter(theme, meter);
    }

    // Value rows.
    ImGui::SetCursorPos(ImVec2(pad, top + pad));
    widgets::pushControlStyle(theme);
    const bool changed = compressor ? valueRows(tab.editedChain().compressor(), kCompressorRows, toggled, pad)
                                    : valueRows(tab.editedChain().gate(), kGateRows, toggled, pad);
    widgets::popControlStyle();
    if (changed) tab.publishRuntime();
}

}  // namespace zemb

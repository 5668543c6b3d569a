/*
 * Draws the EQ BANDS tile with its band table, and the row holding the preset's name, band count
 * and preamp. Each frame reads the active preset afresh, gives the widgets copies of its values
 * and writes back only what they report as changed, so no edit state is kept here between frames.
 * Selection, hover, highlight and Ctrl peek pass through the tab's band marks, which the graph
 * shares. Without a preset the table draws nothing and the preset row shows a hint; while AutoEQ
 * runs, the table stays visible but locked.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <imgui.h>

#include "autoeq/curve_math.hpp"
#include "graph/graph_display_settings.hpp"
#include "graph/headroom.hpp"
#include "native_ui/drag_drop/output_drags.hpp"
#include "tabs/equalizer/equalizer_tab.hpp"
#include "tabs/equalizer/tiles/side_tiles_state.hpp"
#include "tabs/equalizer/tiles/band_edits.hpp"
#include "tabs/equalizer/tiles/side_tiles.hpp"
#include "ui/font_roles.hpp"
#include "ui/layout_utils.hpp"
#include "ui/theme_state.hpp"
#include "widgets/autoeq_settings_editor.hpp"
#include "widgets/band_table.hpp"
#include "widgets/buttons.hpp"
#include "widgets/containers.hpp"
#include "widgets/curve_drawing.hpp"
#include "widgets/value_controls.hpp"
#include "widgets/widget_style.hpp"
#include "tabs/equalizer/autoeq/autoeq_state.hpp"
#include "tabs/equalizer/graph/graph_view_state.hpp"
#include "tabs/equalizer/tiles/band_marks.hpp"
#include "tabs/equalizer/lists/list_interactions.hpp"
#include "widgets/list_rows.hpp"

namespace zemb::equalizer {

namespace {

void requestNextFrame(EqualizerTab& tab) { tab.frameHooks().requestFrameAfter(0.0); }

// The preset leaves as a text file while its row is dragged.
void runPresetExportDrag(EqualizerTab& tab) {
    // Both callbacks hold the tab by reference, so it has to outlive the drag. The first builds
    // the file list from the preset and leaves it empty without an active one; the second reports
    // a failure in the status line.
    DragDrop::publishOutputDrag(
        [&tab] {
            std::vector<DragDrop::OutputTextFile> files;
            if (auto file = presetDragFile(tab)) files.push_back(std::move(*file));
            return files;
        },
        [&tab](const std::string& message) {
            tab.status.set("Export drag failed: " + message);
            if (tab.statusCallback) tab.statusCallback(tab.status.text());
        });
}

}  // namespace

void drawBandsTile(EqualizerTab& tab, float width, float height) {
    const Theme& theme = currentTheme().theme();
    if (height <= 0.0f) height = std::max(1.0f, ImGui::GetContentRegionAvail().y);
    // The rows live in a child window, so without the ChildWindows flag the pointer over a row
    // would not count as over the panel.
    tab.sideTiles().bandsPanelHovered = ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows);
    const bool enabled = tab.profile.activePreset() && !tab.isAutoEQRunning();

    widgets::TileFrameDesc frame;
    frame.title = "EQ BANDS";
    frame.button1Label = "+ Band";
    frame.button1Disabled = !enabled;
    frame.width = width;
    frame.height = height;
    const widgets::TileFrameResult tile = widgets::drawTileFrame(theme, frame);
    // Runs before the table is drawn, so a new band already has its row in this frame.
    if (tile.button1Clicked && enabled) addDefaultBand(tab);

    ImGui::BeginDisabled(!enabled);
    const float padding = tile.padding;
    ImGui::SetCursorPos(ImVec2(padding, scalePx(4.0f) + tile.headerHeight + 2.0f));
    // The cursor stands just below the header here: with height 300, cursor y 40 and padding 8 the
    // table gets 252.
    const float tableHeight = std::max(1.0f, height - ImGui::GetCursorPosY() - padding);
    drawBandTable(tab, std::max(1.0f, width - 2.0f * padding), tableHeight);
    ImGui::EndDisabled();
    ImGui::SetCursorPos(ImVec2(0.0f, 0.0f));
    widgets::drawTileBorder(theme, frame);
}

void drawBandTable(EqualizerTab& tab, float width, float height) {
    Preset* preset = tab.profile.activePreset();
    if (!preset) return;
    const Theme& theme = currentTheme().theme();
    const bool locked = tab.isAutoEQRunning();
    const ImVec2 start = ImGui::GetCursorPos();
    const std::int32_t count = static_cast<std::int32_t>(preset->bands.size());

    const CompactRowRules rules{theme.bandAutoCompact, theme.bandAutoCompactThreshold, 150.0f, 200.0f};
    const std::int32_t density = useCompactBandRows(theme.bandDensity, count, width, rules) ? 1 : 0;
    // The scrollbar's width is left free even when no bar shows, so rows keep their width when one
    // appears.
    const float rowWidth = std::max(1.0f, width - ImGui::GetStyle().ScrollbarSize);
    // The largest gain by size, whatever its sign, sets one range for the header and all rows: +3
    // and -7.5 dB give 7.5.
    float largestGain = 0.0f;
    for (const EQBand& band : preset->bands) largestGain = std::max(largestGain, std::fabs(band.gainDb));
    const float gainRange = widgets::bandGainRange(largestGain);
    widgets::drawBandTableHeader(theme, density, rowWidth, gainRange);

    // Holds band indices in display order. With {1, 0, 2} the first row (k = 0) shows band 1 under
    // the number 1. Looks and row numbers go by k; edits, marks and deletion go by the band index
    // i.
    const std::vector<std::int32_t> order = bandsByFrequency(preset->bands);
    // Rows take the colour of their band's frequency region, as the graph's band handles do.
    const std::vector<BandRowLook> looks = bandRowLooks(preset->bands, order, graphDisplaySettings().labels);
    ImGui::SetCursorPosX(start.x);
    ImGui::BeginChild("##bandrows", ImVec2(width, std::max(1.0f, height - (ImGui::GetCursorPosY() - start.y))), false);
    // The mark is set only in frames that change a value, so it must survive a drag that pauses.
    // It is cleared once no item in the whole UI is held.
    if (!ImGui::IsAnyItemActive()) tab.bandMarks().activeBandRow() = -1;
    // Deleting inside the loop would shift the bands that the remaining entries of the order point
    // to, so the index is kept until the rows are done.
    std::int32_t pendingDelete = -1;
    for (std::size_t k = 0; k < order.size(); ++k) {
        const std::int32_t i = order[k];
        // The ID comes from the band, not from its place in the table, so a row keeps its active
        // control when a frequency drag moves it past another band.
        ImGui::PushID(i);
        if (locked) ImGui::BeginDisabled();
        // The widget edits this copy through the pointers below. The preset changes only when
        // applyBandRowEdit writes the copy back within the limits.
        BandRowEdit edit = bandRowEdit(preset->bands[i]);
        widgets::BandRowDesc row;
        row.opacity = i == tab.bandMarks().ctrlPeekBand() ? theme.tempBandDisableOpacity : 1.0f;
        row.typeIndex = &edit.typeIndex;
        row.frequency = &edit.freqHz;
        row.gain = &edit.gainDb;
        row.q = &edit.q;
        row.enabled = &edit.enabled;
        row.typeNames = bandTypeNames();
        row.typeCount = kBandTypeCount;
        row.color = looks[k].color;
        row.regionLabel = looks[k].regionLabel.c_str();
        row.selected = i == tab.bandMarks().selectedBand();
        row.focused = row.scrollIntoView = i == tab.bandMarks().highlightedBand();
        row.frequencyMin = kBandMinHz;
        row.frequencyMax = kBandMaxHz;
        row.gainMin = kBandMinGainDb;
        row.gainMax = kBandMaxGainDb;
        row.qMin = kBandMinQ;
        row.qMax = kBandMaxQ;
        row.density = density;
        row.width = rowWidth;
        row.bandNumber = static_cast<std::int32_t>(k) + 1;
        row.chipJoinAbove = looks[k].joinsAbove;
        row.chipJoinBelow = looks[k].joinsBelow;
        row.gainRange = gainRange;
        const widgets::BandRowResult result = widgets::drawBandTableRow(theme, "band", row);
        // Only ever set here, so a value left by another part of the frame stays when no row is
        // hovered.
        if (result.hovered && !locked) tab.bandMarks().bandHoverThisFrame() = i;
        if (result.removeRequested && !locked) pendingDelete = i;
        if (result.scrolled) requestNextFrame(tab);
        if (result.changed) {
            if (ImGui::IsAnyItemActive()) tab.bandMarks().activeBandRow() = i;
            // The order was worked out before the loop, so a changed frequency moves its row in
            // the next frame, not in the middle of this one.
            applyBandRowEdit(tab, i, edit);
        }
        if (result.clicked && !locked) toggleBandSelection(tab, i);
        if (locked) ImGui::EndDisabled();
        ImGui::PopID();
    }
    ImGui::EndChild();
    if (pendingDelete >= 0) equalizer::deleteBand(tab, pendingDelete);
}

void drawPresetSection(EqualizerTab& tab, float width) {
    const Theme& theme = currentTheme().theme();
    SideTilesState& tiles = tab.sideTiles();
    // Cleared on each call, since the code below only sets it while the pointer is on the preamp
    // field.
    tiles.preampHovered = false;
    Preset* preset = tab.profile.activePreset();
    // The headroom colour of the preamp field comes from the summed band response plus the preamp.
    // Without a preset an empty response and 0 dB go in, and the colour is not used.
    const std::vector<float> response =
        preset ? bandsResponseDb(preset->bands, tab.graphView().displayGrid(), 48000.0) : std::vector<float>();
    const float preamp = preset ? preset->preamp : 0.0f;
    const HeadroomStatus headroom = headroomStatus(response, preamp, kHeadroomLimitDb, kHeadroomMarginDb);
    const std::uint32_t headroomColor = headroomStatusColor(theme, headroom);

    const ImVec2 origin = ImGui::GetCursorPos();
    const float font = std::round(ImGui::GetFontSize());
    const float gap = widgets::controlGap();
    const ImGuiStyle& style = ImGui::GetStyle();
    const float fieldHeight = std::round(2.0f * scalePx(6.0f) + font);
    const float rowHeight = std::max({scalePx(20.0f), ImGui::GetFrameHeight(), fieldHeight});
    const float textY = origin.y + std::round((rowHeight - font) / 2.0f);
    const float preampWidth = std::round(2.0f * style.FramePadding.x + ImGui::CalcTextSize("-00.00 dB").x);
    const std::string countLabel = bandCountLabel(tab);
    const float countWidth = countLabel.empty() ? 0.0f : ImGui::CalcTextSize(countLabel.c_str()).x;
    const float countSlot = countLabel.empty() ? 0.0f : gap + countWidth;
    // The row is laid out from the right: preamp, count, then the name in what is left. With width
    // 300, preamp 70, gap 6 and count 24 the name slot is 300 - 76 - 30 = 194, the count starts at
    // 200 and the preamp at 230.
    const float nameWidth = std::max(1.0f, width - (preset ? preampWidth + gap : 0.0f) - countSlot);

    if (preset) {
        // The drag area lies under the name field: a press on the field edits, a drag elsewhere exports.
        if (!tab.isAutoEQRunning()) {
            ImGui::SetCursorPos(origin);
            widgets::dragHandle("##preset_block_drag", std::max(1.0f, width - preampWidth - gap), rowHeight,
                                [&tab] { runPresetExportDrag(tab); });
            // Lets the name field, submitted later over the same area, take the mouse; otherwise
            // the drag handle would keep it.
            ImGui::SetItemAllowOverlap();
        }
        char name[128];
        widgets::fillRenameBuffer(name, preset->name);
        ImGui::SetCursorPos(ImVec2(origin.x, origin.y + std::round((rowHeight - fieldHeight) / 2.0f)));
        widgets::SearchFieldDesc field;
        field.hint = "EQ Preset";
        field.width = std::max(1.0f, nameWidth - gap);
        // The buffer is copied back only on a reported edit, so merely showing a name that does
        // not fit in it leaves the preset untouched.
        if (widgets::searchField(theme, "##eq_preset_name", name, sizeof name, field)) {
            preset->name = name;
            tab.markDirty();
        }
        const ImVec2 nameMin = ImGui::GetItemRectMin();
        const ImVec2 nameMax = ImGui::GetItemRectMax();
        tiles.presetNameRect = {nameMin.x, nameMin.y, nameMax.x, nameMax.y};
        // A name wider than the field reads whole in the tooltip.
        if (!ImGui::IsItemActive() && ImGui::IsItemHovered() &&
            ImGui::CalcTextSize(preset->name.c_str()).x > field.width - 2.0f * theme.stylePadding)
            widgets::tooltipf(theme, "%s", preset->name.c_str());
    } else {
        ImGui::SetCursorPos(ImVec2(origin.x, textY));
        ImGui::TextUnformatted("Empty \xE2\x80\x94 drop or pick a preset");
    }

    if (!countLabel.empty()) {
        ImGui::SetCursorPos(ImVec2(origin.x + width - preampWidth - gap - countWidth, textY));
        ImGui::TextUnformatted(countLabel.c_str());
    }

    if (preset) {
        // All three states get the same colour, so the headroom warning does not vanish while the
        // field is hovered or dragged. The pop below must match this count.
        ImGui::PushStyleColor(ImGuiCol_FrameBg, headroomColor);
        ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, headroomColor);
        ImGui::PushStyleColor(ImGuiCol_FrameBgActive, headroomColor);
        ImGui::SetCursorPos(ImVec2(origin.x + width - preampWidth,
                                   origin.y + std::round((rowHeight - ImGui::GetFrameHeight()) / 2.0f)));
        ImGui::SetNextItemWidth(preampWidth);
        float value = preset->preamp;
        // One pixel of drag is 0.05 dB, so 20 pixels make 1 dB. AlwaysClamp holds typed values to
        // the limits too.
        if (ImGui::DragFloat("##preamp_box", &value, 0.05f, kPreampMinDb, kPreampMaxDb, "%.2f dB",
                             ImGuiSliderFlags_AlwaysClamp))
            setPresetPreamp(tab, value);
        if (ImGui::IsItemHovered()) {
            tiles.preampHovered = true;
            if (ImGui::IsMouseClicked(ImGuiMouseButton_Right))
                widgets::preampMenuItems(true, tab.autoEQState().autoPreampEnabled(),
                                         [&tab](std::int32_t choice) { applyPreampMenuChoice(tab, choice); });
        }
        ImGui::PopStyleColor(3);
    }
    // The parts were placed by absolute positions, so the cursor is put below the row for whatever
    // the caller draws next.
    ImGui::SetCursorPos(ImVec2(origin.x, origin.y + rowHeight + scalePx(6.0f)));
}

}  // namespace zemb::equalizer

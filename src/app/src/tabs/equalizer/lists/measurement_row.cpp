// One measurement row of the list: its colours, texts and badge, selection, visibility, folder
// expansion, flat reference, context requests, drags and drops, and the offset badge's editing.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <imgui.h>
#include <imgui_internal.h>

#include "measurements/source_conversion.hpp"
#include "measurements/source_preparation.hpp"
#include "tabs/equalizer/drag/list_drops.hpp"
#include "tabs/equalizer/equalizer_tab.hpp"
#include "tabs/equalizer/graph/graph_interaction.hpp"
#include "tabs/equalizer/frame/frame_state.hpp"
#include "tabs/equalizer/lists/equalizer_lists.hpp"
#include "tabs/equalizer/lists/reorder.hpp"
#include "ui/font_roles.hpp"
#include "widgets/buttons.hpp"
#include "widgets/list_rows.hpp"
#include "widgets/widget_style.hpp"
#include "tabs/equalizer/graph/graph_view_state.hpp"
#include "tabs/equalizer/lists/row_marks.hpp"
#include "tabs/equalizer/rows/row_list.hpp"
#include "tabs/equalizer/rows/row_operations.hpp"
#include "tabs/equalizer/autoeq/autoeq_in_tab.hpp"
#include "tabs/equalizer/frame/flat_and_highlight.hpp"
#include "tabs/equalizer/lists/list_interactions.hpp"

namespace zemb::equalizer {

namespace {

// Draws one measurement row as a single list item and then works out what the pointer did to it.
// Colours, texts and badge are prepared first, the item is drawn, and its hover state, id and
// rectangle are kept for the steps that follow. Clicks change the row directly, while menus and
// the curve editor are only requested through the frame state. The offset badge has its own
// function, which runs as an edit field, a drag or a hover hint and marks the curves dirty when
// the offset changes.
constexpr float kOffsetLimitDb = 60.0f;
// Row colours without a colour of their own, by row index (0xAABBGGRR).
constexpr std::pair<std::uint32_t, std::uint32_t> kRowPairs[6] = {{0xff28328c, 0xff0f143c}, {0xffa05028, 0xff501e0f},
                                                                  {0xff467828, 0xff1e320f}, {0xff1e6478, 0xff0c2d37},
                                                                  {0xff826e28, 0xff3c320f}, {0xff822864, 0xff3c0f2d}};

// Scales each colour channel, cuts off the fraction, caps it at 255 and makes the result opaque: a
// channel of 128 at 0.43 becomes 55. The factor must not be negative, since the result is
// converted to an unsigned integer.
std::uint32_t scaleRgb(std::uint32_t abgr, float k) {
    std::uint32_t out = 0xFF000000u;
    for (int shift : {0, 8, 16}) {
        const auto c = static_cast<std::uint32_t>(static_cast<float>((abgr >> shift) & 0xFFu) * k);
        out |= std::min(c, 0xFFu) << shift;
    }
    return out;
}

// Scales by 40/255 in whole numbers, close to the 0.16 used for rows with their own colour: a
// channel of 140 becomes 21.
std::uint32_t hiddenShade(std::uint32_t abgr) {
    std::uint32_t out = 0xFF000000u;
    for (int shift : {0, 8, 16}) out |= (((abgr >> shift) & 0xFFu) * 40u / 255u) << shift;
    return out;
}

// 0xRRGGBBAA to the UI library's 0xAABBGGRR, opaque.
std::uint32_t toUiColour(std::uint32_t rgba) {
    // For example, 0x11223344 becomes 0xFF332211; the source alpha 0x44 is dropped.
    return 0xFF000000u | (rgba >> 24 & 0xFFu) | (rgba >> 16 & 0xFFu) << 8 | (rgba >> 8 & 0xFFu) << 16;
}

bool isChannelOrigin(MeasurementOrigin role) {
    return role == MeasurementOrigin::Left || role == MeasurementOrigin::Right;
}

// Clamps the offset to 60 dB either way and saves at once. The row index must already be valid.
void saveOffset(EqualizerTab& tab, std::int32_t row, float value) {
    tab.rowList().measurements()[row].offsetDb = std::clamp(value, -kOffsetLimitDb, kOffsetLimitDb);
    tab.graphView().curvesDirty() = true;
    tab.saveState();
}

}  // namespace

std::pair<std::uint32_t, std::uint32_t> measurementRowColours(const EqualizerTab& tab, std::int32_t row) {
    const bool displayed = equalizer::isRowDisplayed(tab, row);
    // Zero stands for no colour, and the row then falls back to the fixed pairs. The second colour
    // is the first at 43 percent, dimmed by the same factor while the row is hidden.
    if (const std::uint32_t colour = equalizer::rowColor(tab, row); colour != 0) {
        const float k = displayed ? 1.0f : 0.16f;
        const std::uint32_t ui = toUiColour(colour);
        return {scaleRgb(ui, k), scaleRgb(ui, 0.43f * k)};
    }
    // The pairs repeat after six rows, so row 7 uses pair 1; the lower bound keeps a negative
    // index from reaching outside the array.
    const auto pair = kRowPairs[std::max(row, 0) % 6];
    if (displayed) return pair;
    return {hiddenShade(pair.first), hiddenShade(pair.second)};
}

std::string measurementRowBadge(const EqualizerTab& tab, std::int32_t row) {
    // An index outside the list throws here, so callers check the row first.
    const auto& r = tab.rowList().measurements().at(static_cast<std::size_t>(row));
    if (r.folderRole == MeasurementOrigin::Folder) return r.folderExpanded ? "OPEN" : "FOLD";
    if (isChannelOrigin(r.folderRole))
        return std::string(r.folderRole == MeasurementOrigin::Left ? "L" : "R") + (r.channelDirty ? "*" : "");
    char text[16];
    std::snprintf(text, sizeof text, "%.1f dB", static_cast<double>(r.offsetDb));
    return text;
}

void drawMeasurementRow(EqualizerTab& tab, std::int32_t row, float indent, float width,
                        const SourceRegistryState& registry) {
    if (row < 0 || static_cast<std::size_t>(row) >= tab.rowList().measurements().size() ||
        !tab.rowList().measurements()[row].measurement)
        return;
    const Theme& theme = equalizer::autoEQTheme(tab);
    // The references r and m lead into the row list, so no step that may add or remove rows can
    // run while they are still needed. The code after the reference toggle looks the row up again.
    EqualizerTab::MeasurementRow& r = tab.rowList().measurements()[row];
    const Measurement& m = *r.measurement;
    const bool folder = r.folderRole == MeasurementOrigin::Folder;
    const std::string badge = measurementRowBadge(tab, row);

    std::string source = sourceLabel(m, registry);
    const RigFamily rig = measurementRigFamily(m, registry);
    if (rig == RigFamily::Iec711)
        source += "  |  711";
    else if (rig == RigFamily::Bk5128)
        source += "  |  5128";
    const std::string title = folder ? (r.folderExpanded ? "v " : "> ") + m.name : m.name;
    // A missing file takes precedence over the channel label, which takes precedence over the
    // source; the source text is still used in the tooltip.
    const std::string subtitle = !r.missingFile.empty()                     ? "File missing: " + r.missingFile
                                 : r.folderRole == MeasurementOrigin::Left  ? "Left channel"
                                 : r.folderRole == MeasurementOrigin::Right ? "Right channel"
                                                                            : source;

    // The start position is kept without the indent. The last line returns to it and steps down by
    // the row height, so the next row's place does not depend on where the badge or edit field
    // left the cursor.
    const ImVec2 start = ImGui::GetCursorPos();
    if (indent > 0.0f) ImGui::SetCursorPosX(start.x + indent);
    const float rowWidth = std::max(width - indent, 20.0f);
    const float rowHeight = scalePx(46.0f);
    const bool editing = tab.rowMarks().offsetEditRow() == row;
    const auto [fill, dark] = measurementRowColours(tab, row);

    widgets::ListRowDesc desc;
    desc.title = title;
    desc.subtitle = subtitle;
    desc.rightText = badge;
    desc.hideRightText = editing;
    float badgeMin[2] = {0, 0}, badgeMax[2] = {0, 0};
    // Folders have no offset, so no badge rectangle is asked for and the badge cannot count as
    // hovered.
    if (!folder) {
        desc.rightTextMinOut = badgeMin;
        desc.rightTextMaxOut = badgeMax;
    }
    desc.backgroundA = fill;
    desc.backgroundB = dark;
    desc.selected = r.selected;
    desc.forceHover = tab.rowMarks().curveEditorOpen() && tab.rowMarks().curveEditorRow() == row;
    desc.hatched = row == tab.rowList().flatMeasurementIdx();
    desc.hatchBold = theme.flatStripesInverted;
    desc.tall = true;
    desc.width = rowWidth;
    desc.height = rowHeight;

    drawReorderGap(tab, false, row, width);
    char id[32];
    std::snprintf(id, sizeof id, "##meas%d", row);
    const ImVec2 top = ImGui::GetCursorScreenPos();
    const bool clicked = widgets::listRow(theme, desc, id);
    tab.rowMarks().bookmarkEntries().push_back(row);
    tab.frameUi().bookmarkRects.push_back({top.x, top.y, top.x + rowWidth, top.y + rowHeight});

    // These queries describe the last submitted item, so they are stored right after the row is
    // drawn; the tooltip or the edit field could replace that item before the drop code needs the
    // values.
    const bool hovered = ImGui::IsItemHovered();
    const ImGuiID rowId = ImGui::GetItemID();
    const ImVec2 rowMin = ImGui::GetItemRectMin(), rowMax = ImGui::GetItemRectMax();
    if (ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceNoDisableHover)) {
        beginCurveDrag(tab, DragDrop::ItemType::Measurement, row, m.name.c_str());
        ImGui::EndDragDropSource();
    }
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    const bool badgeHovered = !folder && !editing && mouse.x >= badgeMin[0] && mouse.x <= badgeMax[0] &&
                              mouse.y >= badgeMin[1] && mouse.y <= badgeMax[1];
    const bool tooltipShown = rowTooltipShown(tab, rowId, hovered);
    if (hovered) {
        // Folders are recorded as the hovered row as well, which lets the list keys act on them,
        // but setHover is called only for rows with a curve of their own.
        tab.rowMarks().graphHoverRow() = row;
        if (!folder) {
            setHover(tab, 1, row);
            if (ImGui::GetIO().KeyCtrl && equalizer::isUiIdle(tab)) tab.rowMarks().ctrlPeekRow() = row;
        }
        if (!badgeHovered && tooltipShown) {
            std::string text = m.name;
            if (!source.empty()) text += "\n" + source;
            if (!m.conversionNote.empty()) text += "\n" + m.conversionNote;
            if (!r.missingFile.empty())
                text += "\nThe measurement file is missing, so there is no curve. Looked for:\n" + r.missingFile;
            widgets::tooltip(theme, text);
        }
    }
    if (clicked) {
        // With Ctrl a click changes the selection, on a folder it opens or closes it, and
        // otherwise it shows or hides the row.
        if (ImGui::GetIO().KeyCtrl) {
            r.selected = !r.selected;
            tab.saveState();
        } else if (folder) {
            const std::vector<std::int32_t> children = equalizer::folderChildren(tab, r.folderId);
            // A folder stays open while the attached row is one of its channels.
            if (std::find(children.begin(), children.end(), tab.rowList().attachedMeasIdx()) == children.end())
                r.folderExpanded = !r.folderExpanded;
            tab.saveState();
        } else {
            r.visible = !r.visible;
            tab.markDirty();
        }
        if (row == tab.rowList().attachedMeasIdx()) {
            tab.graphView().attachedLevelsValid() = false;
            tab.graphView().curvesDirty() = true;
        }
    }
    // The middle button on the badge drags the offset; elsewhere on the row it sets the reference.
    if (hovered && !badgeHovered && tab.rowMarks().offsetDragRow() != row &&
        ImGui::IsMouseClicked(ImGuiMouseButton_Middle))
        equalizer::toggleFlatMeasurement(tab, row);
    // Called even when the badge is not hovered, because a drag or an open edit field must go on
    // after the pointer has left it.
    if (!folder)
        drawRowOffsetBadge(tab, row, ImVec2(badgeMin[0], badgeMin[1]), ImVec2(badgeMax[0], badgeMax[1]), badgeHovered);
    if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Right)) {
        // The menu for several rows needs the clicked row to be selected along with at least one
        // other. A right click on an unselected row therefore opens the curve editor for that row
        // and leaves the selection alone.
        const bool multi = tab.rowList().measurements()[row].selected && equalizer::selectedRows(tab).size() >= 2;
        if (folder || multi) {
            tab.frameUi().menuRequestRow = row;
            tab.frameUi().menuRequestMulti = multi;
        } else {
            tab.frameUi().editorRequestRow = row;
            tab.frameUi().editorRequestTarget = -1;
            tab.frameUi().editorRequestAnchor = {top.x + rowWidth + scalePx(6.0f), top.y};
        }
    }
    // Last: a drop may add rows or start a fit.
    acceptDropOnRowAt(tab, row, true, rowMin, rowMax, rowId);
    ImGui::SetCursorPos(ImVec2(start.x, start.y + rowHeight));
}

void drawRowOffsetBadge(EqualizerTab& tab, std::int32_t row, ImVec2 badgeMin, ImVec2 badgeMax, bool badgeHovered) {
    if (row < 0 || static_cast<std::size_t>(row) >= tab.rowList().measurements().size()) return;
    const Theme& theme = equalizer::autoEQTheme(tab);
    FrameUiState& ui = tab.frameUi();
    float& offset = tab.rowList().measurements()[row].offsetDb;
    if (tab.rowMarks().offsetEditRow() == row) {
        const float fieldWidth = scalePx(62.0f);
        // The field is placed over the badge, aligned to its right edge, and the cursor is put
        // back afterwards so the row layout does not shift.
        const ImVec2 saved = ImGui::GetCursorScreenPos();
        ImGui::SetCursorScreenPos(ImVec2(badgeMax.x - fieldWidth, badgeMin.y - 2.0f));
        if (ui.offsetEditFocusFrames == 2) ImGui::SetKeyboardFocusHere();
        widgets::pushControlStyle(theme);
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(scalePx(3.0f), scalePx(1.0f)));
        ImGui::SetNextItemWidth(fieldWidth);
        const bool enter =
            ImGui::InputText("##meas_offset_edit", ui.offsetEditBuffer.data(), ui.offsetEditBuffer.size(),
                             ImGuiInputTextFlags_CharsScientific | ImGuiInputTextFlags_EnterReturnsTrue |
                                 ImGuiInputTextFlags_AutoSelectAll);
        ImGui::PopStyleVar();
        widgets::popControlStyle();
        // The focus lands a frame after it was asked for; until then the field counts as in use.
        const bool left = !ImGui::IsItemActive() && !ImGui::IsItemActivated() && ui.offsetEditFocusFrames == 0;
        // The count runs 2, 1, 0 after the double click, so the loss of focus is first tested in
        // the third frame the field is drawn.
        ui.offsetEditFocusFrames = std::max(ui.offsetEditFocusFrames - 1, 0);
        ImGui::SetCursorScreenPos(saved);
        // Leaving the field commits the text just as Enter does. Text that does not start with a
        // number leaves the offset as it was, and reading stops at the first character that does
        // not fit, so "3/2" stores 3.
        if (enter || left) {
            char* end = nullptr;
            const float value = std::strtof(ui.offsetEditBuffer.data(), &end);
            // A value too large for a float ("1e99") reads as infinite and clamps to the limit like any
            // other; NaN would survive the clamp.
            if (end != ui.offsetEditBuffer.data() && !std::isnan(value)) saveOffset(tab, row, value);
            tab.rowMarks().offsetEditRow() = -1;
        }
        return;
    }
    if (badgeHovered && ImGui::IsMouseClicked(ImGuiMouseButton_Middle)) {
        // The second press of a double click also counts as a click, so this case comes first; it
        // ends the drag begun by the first press and resets the offset to zero.
        if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Middle)) {
            tab.rowMarks().offsetDragRow() = -1;
            saveOffset(tab, row, 0.0f);
            return;
        }
        tab.rowMarks().offsetDragRow() = row;
        ui.offsetDragStart = offset;
        ui.offsetDragMouseY = ImGui::GetIO().MousePos.y;
    }
    if (tab.rowMarks().offsetDragRow() == row) {
        if (ImGui::IsMouseDown(ImGuiMouseButton_Middle)) {
            const float step = ImGui::GetIO().KeyShift ? 0.02f : 0.1f;
            // The value is computed from the drag's start and the total distance, so clamping and
            // rounding do not add up. Screen y grows downwards, so moving up raises the offset: 30
            // pixels up from 2.0 dB gives 5.0 dB, or 2.6 dB with Shift. Pressing Shift during a
            // drag rescales the whole distance.
            const float value =
                std::clamp(ui.offsetDragStart + (ui.offsetDragMouseY - ImGui::GetIO().MousePos.y) * step,
                           -kOffsetLimitDb, kOffsetLimitDb);
            if (value != offset) {
                offset = value;
                tab.graphView().curvesDirty() = true;
            }
            widgets::setMouseCursor(4);  // vertical resize
        } else {
            // While dragging, only the curves are refreshed; the state is saved once, when the
            // button is released.
            tab.rowMarks().offsetDragRow() = -1;
            tab.saveState();
        }
    }
    if (badgeHovered) {
        if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
            tab.rowMarks().offsetEditRow() = row;
            ui.offsetEditFocusFrames = 2;
            // The field starts from one decimal, so opening it on an offset of 1.26 and confirming
            // the text unchanged stores 1.3.
            std::snprintf(ui.offsetEditBuffer.data(), ui.offsetEditBuffer.size(), "%.1f", static_cast<double>(offset));
        }
        widgets::setMouseCursor(4);  // vertical resize
        widgets::tooltipf(theme, "Offset %+.1f dB (visual only)", static_cast<double>(offset));
    }
}

}  // namespace zemb::equalizer

// The "CHANNEL CORRECTION" list of the selected profile: one row per correction with its band
// counts and preamp, an expander that shows its L and R side rows (clicking a side edits its
// bands on the graph and in the bands tile), inline rename, and the correction menu.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include <imgui.h>

#include "graph/eq_graph.hpp"
#include "native_ui/popup_menu.hpp"
#include "tabs/system_eq/model/correction_pairs.hpp"
#include "tabs/system_eq/model/profile_library.hpp"
#include "tabs/system_eq/views/page_views.hpp"
#include "tabs/system_eq/views/views.hpp"
#include "ui/theme_state.hpp"
#include "widgets/buttons.hpp"
#include "widgets/containers.hpp"
#include "widgets/list_rows.hpp"
#include "widgets/widget_style.hpp"
#include "tabs/system_eq/model/correction_list.hpp"
#include "tabs/system_eq/state/edit_marks.hpp"

namespace zemb::system_eq {

namespace {

// Draws the selected profile's corrections as a scrolling list and turns clicks, renames, menu
// choices and drops into calls on the tab's correction models. Each pass first clears the hovered
// row, expander and side, and the rows then set them again, so the graph's correction overlay can
// follow the pointer. At most one correction is expanded at a time, and only that one gets L and R
// rows. Menu choices arrive through a callback on a later frame, so they are checked against the
// current profile before they act.
enum CorrectionMenuItem : std::uint32_t {
    kSave = 1, kSaveAs = 2, kDuplicate = 3, kDelete = 4, kOptimizePreamp = 5, kSwapChannels = 6, kRename = 7,
    kExport = 8,
};

// The callback holds the tab by reference, so the tab must outlive an open menu. The profile id
// and the row index are copied, because the locals of this call are gone when the answer comes.
void openCorrectionMenu(SystemEQTab& tab, std::int32_t index) {
    using native_ui::makeMenuItem;
    const std::string profileId = tab.library().selectedProfileId();
    native_ui::showNativeContextMenu(
        {makeMenuItem(kSave, "Save"), makeMenuItem(kSaveAs, "Save As..."), makeMenuItem(kDuplicate, "Duplicate"),
         makeMenuItem(kDelete, "Delete"), native_ui::makeSeparatorItem(),
         makeMenuItem(kExport, "Export correction..."), makeMenuItem(kOptimizePreamp, "Optimize Preamp"),
         makeMenuItem(kSwapChannels, "Swap Channels"), native_ui::makeSeparatorItem(), makeMenuItem(kRename, "Rename")},
        [&tab, profileId, index](std::uint32_t chosen) {
            // The answer comes on a later frame: it applies only to the profile it was asked on.
            if (tab.library().selectedProfileId() != profileId || !tab.corrections().correctionAt(index)) return;
            // Item ids start at 1, so 0 names no item and falls through to the default. Save works
            // on the whole active profile and ignores the row index; the other items act on the
            // row the menu was opened on.
            switch (chosen) {
                case kSave: tab.editMarks().saveActiveProfile(true); break;
                case kSaveAs: tab.corrections().duplicateCorrection(index, true); break;
                case kDuplicate: tab.corrections().duplicateCorrection(index, false); break;
                case kDelete: tab.corrections().deleteCorrection(index); break;
                case kExport: tab.corrections().startCorrectionExport(index); break;
                case kOptimizePreamp: tab.corrections().optimizeCorrectionPreamp(index); break;
                case kSwapChannels: tab.corrections().swapCorrectionChannels(index); break;
                case kRename: tab.corrections().startCorrectionRename(index); break;
                default: break;
            }
        });
}

// Side 0 is L and side 1 is R. The two widget ids are the same for every correction, so this must
// run inside the PushID of the correction's row.
void drawSideRow(SystemEQTab& tab, const Theme& theme, std::int32_t index, std::int32_t side, std::size_t bands,
                 float left, float width) {
    // The indent is taken off the row's width again, so the right edge stays in line with the rows
    // above.
    ImGui::SetCursorPosX(left + px(tab, 28));
    const std::string detail = std::to_string(bands) + " bands";
    // Both the correction and the side must match. With the L side of row 2 being edited, row 2
    // and its L row are highlighted, but its R row is not.
    const bool selected = tab.library().selectedCorrection() == index && tab.library().correctionSide() == side;
    if (widgets::simpleListRow(theme, side == 0 ? "L" : "R", detail, selected,
                               side == 0 ? "##correction_left" : "##correction_right", width - px(tab, 28)))
        tab.corrections().editCorrectionSide(index, side);
    if (ImGui::IsItemHovered()) {
        // Row and side are set together: the graph overlay needs both to narrow its drawing to one
        // channel.
        tab.pageViews().hoveredCorrectionRow = index;
        tab.pageViews().hoveredCorrectionSide = side;
    }
}

}  // namespace

void drawCorrectionsList(SystemEQTab& tab, float width, float height) {
    const Theme& theme = currentTheme().theme();
    // This has to come before any row is drawn, since the hover tests below only set these fields.
    // Without it the graph would keep showing a correction after the pointer had left it.
    tab.pageViews().hoveredCorrectionRow = tab.pageViews().hoveredCorrectionExpander =
        tab.pageViews().hoveredCorrectionSide = -1;
    // In a narrow column the title gives way to "+ New": shortened, never drawn under the button.
    const float titleRoom = width - 2.0f * widgets::panelPadding(theme) - px(tab, 70) - px(tab, 4);
    // The text is measured with the header's own width function, so the shortened title fits as
    // the tile frame will draw it.
    const std::string title = fitTextToWidth("CHANNEL CORRECTION", titleRoom, [&](std::string_view text) {
        return widgets::headerTextWidth(theme, text);
    });
    widgets::TileFrameDesc frame;
    frame.title = title;
    frame.button1Label = "+ New";
    frame.width = width;
    frame.height = height;
    const widgets::TileFrameResult box = widgets::drawTileFrame(theme, frame);
    if (box.button1Clicked) tab.corrections().createCorrection();
    ImGui::SetCursorPos(ImVec2(box.contentX, box.contentY));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(px(tab, 4), px(tab, 2)));
    // From here on width means the inside of the tile, not the tile. The floor of 1 matters
    // because ImGui reads a child size of zero or less as "fill the remaining space".
    width = std::max(box.contentWidth, 1.0f);
    ImGui::BeginChild("##corrections_scroll", ImVec2(width, std::max(1.0f, box.contentHeight)), false);
    // The visible list takes dropped measurement pairs, from the page and from the desktop.
    const ImVec2 listMin = ImGui::GetCursorScreenPos();
    // Taken before any row moves the cursor, so it covers the whole list area and not just what is
    // left under the last row.
    const ImVec2 listSize = ImGui::GetContentRegionAvail();
    const ImVec2 clipMin = ImGui::GetWindowDrawList()->GetClipRectMin();
    const ImVec2 clipMax = ImGui::GetWindowDrawList()->GetClipRectMax();
    system_eq::DropRect& dropRect = tab.pageViews().dropTargets.corrections;
    // The list area is cut to the current clip rectangle, so hidden parts take no drops. A list
    // from x 100 to 400 under a clip from 150 to 350 gives 150 to 350.
    dropRect = {std::max(listMin.x, clipMin.x), std::max(listMin.y, clipMin.y),
                std::min(listMin.x + listSize.x, clipMax.x), std::min(listMin.y + listSize.y, clipMax.y), false};
    // When the two rectangles do not overlap, the cut leaves the left edge at or past the right
    // one, or top past bottom. The flag then turns off the drop target below.
    dropRect.valid = dropRect.x0 < dropRect.x1 && dropRect.y0 < dropRect.y1;
    Profile* profile = tab.library().activeProfile();
    if (!profile || profile->channelCorrections.empty()) {
        drawEmptyListMessage(tab, theme, profile ? "No corrections" : "No profile selected", "", width,
                             std::max(1.0f, box.contentHeight));
    } else {
        const auto count = static_cast<std::int32_t>(profile->channelCorrections.size());
        // The expanded index is kept between frames while the list can shrink, so an index past
        // the end is dropped before the rows use it.
        if (tab.pageViews().expandedCorrection >= count) tab.pageViews().expandedCorrection = -1;
        for (std::int32_t i = 0; i < count; ++i) {
            const ChannelCorrection& correction = profile->channelCorrections[static_cast<std::size_t>(i)];
            const float left = ImGui::GetCursorPosX();
            // The rows reuse fixed labels such as "##correction", and the index on the ID stack
            // keeps them apart.
            ImGui::PushID(i);
            char detail[48];
            // A preamp within 0.005 dB of zero counts as none, the same limit the graph overlay
            // uses. Four left bands, three right ones and -2.5 dB read "L4  R3  -2.5dB".
            if (std::fabs(correction.preamp) > 0.005f)
                std::snprintf(detail, sizeof detail, "L%zu  R%zu  %.1fdB", correction.leftBands.size(),
                              correction.rightBands.size(), correction.preamp);
            else
                std::snprintf(detail, sizeof detail, "L%zu  R%zu", correction.leftBands.size(),
                              correction.rightBands.size());
            const bool selected = tab.library().selectedCorrection() == i;
            // While a row is being renamed, the edit field replaces it, so its click, menu and
            // hover handling are skipped. The expander strip below still works.
            if (tab.pageViews().renamingCorrection == i) {
                widgets::ListRowDesc row;
                row.title = correction.name;
                row.selected = selected;
                row.width = width;
                if (widgets::inlineRename(theme, row, "##correction_name", tab.pageViews().renameBuffer, sizeof tab.pageViews().renameBuffer,
                                          &tab.pageViews().renameFocusPending, true))
                    tab.corrections().commitCorrectionRename();
            } else {
                // A click on the selected row selects it again: back from a side to the preset.
                if (widgets::simpleListRow(theme, correction.name, detail, selected, "##correction", width))
                    tab.corrections().selectCorrection(i);
                // The hover test refers to the last item submitted, so it must directly follow the
                // row.
                if (ImGui::IsItemHovered()) {
                    tab.pageViews().hoveredCorrectionRow = i;
                    if (ImGui::IsMouseClicked(ImGuiMouseButton_Right)) openCorrectionMenu(tab, i);
                    if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) tab.corrections().startCorrectionRename(i);
                }
            }
            // The expander strip under the row shows or hides its side rows.
            ImGui::SetCursorPosX(left + px(tab, 14));
            const ImVec2 strip = ImGui::GetCursorScreenPos();
            const float stripW = std::max(1.0f, width - px(tab, 14));
            if (ImGui::InvisibleButton("##correction_folder", ImVec2(stripW, px(tab, 9)))) {
                // Only an unselected row is selected here. Selecting the current one again would
                // leave the side being edited, so folding the rows would throw the user out of the
                // L or R bands.
                if (!selected) tab.corrections().selectCorrection(i);
                // Clicking the open strip closes it; clicking another moves the expansion there,
                // because only one index is stored.
                tab.pageViews().expandedCorrection = tab.pageViews().expandedCorrection == i ? -1 : i;
            }
            // Read after the click is handled, so the side rows appear or vanish in the same
            // frame.
            const bool open = tab.pageViews().expandedCorrection == i;
            if (ImGui::IsItemHovered())
                tab.pageViews().hoveredCorrectionRow = tab.pageViews().hoveredCorrectionExpander = i;
            // Nothing has been submitted since the invisible button, so this still asks about the
            // strip. The visible line is thinner than the strip that takes the click.
            const bool hot = open || ImGui::IsItemHovered();
            ImGui::GetWindowDrawList()->AddLine(ImVec2(strip.x, strip.y + px(tab, 4)),
                                                ImVec2(strip.x + stripW, strip.y + px(tab, 4)),
                                                hot ? theme.accent : theme.dividerColor, hot ? px(tab, 2) : px(tab, 1));
            if (open) {
                drawSideRow(tab, theme, i, 0, correction.leftBands.size(), left, width);
                drawSideRow(tab, theme, i, 1, correction.rightBands.size(), left, width);
            }
            ImGui::PopID();
            // The ID is popped before this test, so leaving early keeps the ID stack balanced. The
            // remaining rows are drawn again on the next frame.
            if (static_cast<std::int32_t>(profile->channelCorrections.size()) != count) break;  // changed under us
        }
    }
    if (dropRect.valid) {
        // BeginDragDropTarget attaches to the last item, so the reserved area must come right
        // before it. It lies outside the branch above, so an empty list takes drops too.
        widgets::reserveUntil("##correction_drop", ImVec2(dropRect.x0, dropRect.y0), ImVec2(dropRect.x1, dropRect.y1),
                              false);
        if (ImGui::BeginDragDropTarget()) {
            static const DragDrop::ItemType kPairKinds[] = {DragDrop::ItemType::Measurement,
                                                            DragDrop::ItemType::OtherFile};
            if (const std::vector<DragDrop::DragItem>* items = DragDrop::acceptDrop(DragDrop::ItemType::None, kPairKinds)) {
                // The items are copied first, so creating the correction does not depend on
                // storage that belongs to the drag and drop code.
                const std::vector<DragDrop::DragItem> dropped = *items;
                tab.correctionPairs().createCorrectionFromPair(tab.library().selectedProfile(), dropped, false);
            }
            ImGui::EndDragDropTarget();
        }
    }
    // ImGui wants EndChild whatever BeginChild returned, which is why that result is not tested.
    ImGui::EndChild();
    ImGui::PopStyleVar();
}

}  // namespace zemb::system_eq

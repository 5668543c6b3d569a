// The TARGETS tile: the custom and built-in target rows (reviewer targets have their own tile).
#include <algorithm>
#include <cstdio>

#include <imgui.h>

#include "tabs/equalizer/drag/list_drops.hpp"
#include "tabs/equalizer/graph/graph_interaction.hpp"
#include "tabs/equalizer/equalizer_tab.hpp"
#include "tabs/equalizer/frame/frame_state.hpp"
#include "tabs/equalizer/lists/equalizer_lists.hpp"
#include "tabs/equalizer/lists/reorder.hpp"
#include "tabs/equalizer/reviewer/reviewer_list.hpp"
#include "tabs/equalizer/reviewer/target_commands.hpp"
#include "ui/font_roles.hpp"
#include "widgets/buttons.hpp"
#include "widgets/containers.hpp"
#include "widgets/list_rows.hpp"
#include "tabs/equalizer/lists/row_marks.hpp"
#include "tabs/equalizer/reviewer/target_list.hpp"
#include "tabs/equalizer/autoeq/autoeq_in_tab.hpp"

namespace zemb::equalizer {

// Gives the two background colours of a target row by scaling each colour byte of the panel
// colour. For a byte of 48, an odd visible row gets 39 (48 * 0.82, cut down) and a dark byte of
// 10; hidden, the 39 drops to 6 and the dark byte to 1.
std::pair<std::uint32_t, std::uint32_t> targetRowColours(const Theme& theme, std::int32_t index, bool visible) {
    // Both colours start with a full top byte, and the loop below skips shift 24, so the theme
    // colour's own alpha is not carried over.
    std::uint32_t fill = 0xFF000000u, dark = 0xFF000000u;
    for (int shift : {0, 8, 16}) {
        auto byte = static_cast<std::uint32_t>((theme.bgPanelAlt >> shift) & 0xFFu);
        if (index % 2 == 1) byte = static_cast<std::uint32_t>(static_cast<float>(byte) * 0.82f);
        if (!visible) byte = static_cast<std::uint32_t>(static_cast<float>(byte) * 0.16f);
        fill |= byte << shift;
        // Uses the byte after the odd-row and hidden steps, so the dark colour follows both.
        dark |= static_cast<std::uint32_t>(static_cast<float>(byte) * 0.28f) << shift;
    }
    return {fill, dark};
}

void drawTargetsTile(EqualizerTab& tab, float width, float height) {
    const Theme& theme = equalizer::autoEQTheme(tab);
    widgets::TileFrameDesc frame;
    frame.title = "TARGETS";
    frame.width = width;
    frame.height = std::max(1.0f, height);
    const widgets::TileFrameResult content = widgets::drawTileFrame(theme, frame);
    ImGui::SetCursorPos(ImVec2(content.contentX, content.contentY));
    // Uses the height measured in the previous frame, because the rows are not laid out yet. It
    // must come before BeginChild, as it applies to the next window begun; the 0 width leaves that
    // axis automatic.
    ImGui::SetNextWindowContentSize(ImVec2(0.0f, tab.frameUi().targetsContentHeight));
    // The list scrolls, with its bar, where the tile is lower than its rows (a short strip).
    ImGui::BeginChild("##eq_targets_body", ImVec2(content.contentWidth, content.contentHeight), false);
    const float before = ImGui::GetCursorPosY();
    drawTargetList(tab, ImGui::GetContentRegionAvail().x);
    // Kept at 1 or more because ImGui reads a content size of 0 as automatic.
    tab.frameUi().targetsContentHeight = std::max(1.0f, ImGui::GetCursorPosY() - before);
    ImGui::EndChild();
    ImGui::SetCursorPos(ImVec2(0.0f, 0.0f));
    widgets::drawTileBorder(theme, frame);
}

void drawTargetList(EqualizerTab& tab, float width) {
    const Theme& theme = equalizer::autoEQTheme(tab);
    drawSectionDropZone(tab, "##targ_dropbg", width, DropZone::Targets, nullptr);
    // The size is read again on each pass because a drop on a row may change the list.
    for (std::size_t i = 0; i < tab.targetList().targets().size(); ++i) {
        const auto index = static_cast<std::int32_t>(i);
        // Comes before the reviewer check, so gap numbers stay positions in the whole target list,
        // including the reviewer targets that are skipped here.
        drawReorderGap(tab, true, index, width);
        if (!tab.targetList().targets()[i].reviewerId.empty()) continue;
        EqualizerTab::TargetEntry& target = tab.targetList().targets()[i];
        const auto [fill, dark] = targetRowColours(theme, index, target.visible);
        widgets::ListRowDesc desc;
        desc.title = target.name;
        desc.rightText = target.stock ? "stock" : "custom";
        desc.width = width;
        desc.backgroundA = fill;
        desc.backgroundB = dark;
        desc.hatched = targetKey(target) == tab.targetList().reviewerCompensationId();
        desc.hatchBold = theme.flatStripesInverted;
        desc.selected = tab.rowMarks().curveEditorOpen() && tab.rowMarks().curveEditorTarget() == index;
        char id[32];
        std::snprintf(id, sizeof id, "##targ%d", index);
        // Taken before the row is submitted, since listRow moves the cursor on; the editor anchor
        // below needs the row's top left corner.
        const ImVec2 top = ImGui::GetCursorScreenPos();
        if (widgets::listRow(theme, desc, id)) {
            target.visible = !target.visible;
            tab.markDirty();
        }
        // Must directly follow listRow: ImGui's item queries refer to the last item submitted, and
        // the tooltip may submit others.
        const bool hovered = ImGui::IsItemHovered();
        if (rowTooltipShown(tab, ImGui::GetItemID(), hovered)) widgets::tooltip(theme, describeTarget(target));
        if (hovered) {
            setHover(tab, 2, index);
            if (ImGui::IsMouseClicked(ImGuiMouseButton_Middle)) toggleTargetCompensation(tab, index);
            if (ImGui::IsMouseClicked(ImGuiMouseButton_Right)) {
                // Records a request instead of opening the editor here. The row is set to -1 so
                // that the request names a target alone, and the anchor lies 6 scaled pixels right
                // of the row.
                tab.frameUi().editorRequestRow = -1;
                tab.frameUi().editorRequestTarget = index;
                tab.frameUi().editorRequestAnchor = {top.x + width + scalePx(6.0f), top.y};
            }
        }
        if (ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceNoDisableHover)) {
            beginCurveDrag(tab, DragDrop::ItemType::TargetCurve, index, target.name.c_str());
            ImGui::EndDragDropSource();
        }
        acceptDropOnRow(tab, index, false);  // last: a drop may change the list
    }
    // The loop draws a gap before each row, so this one, numbered with the row count, is what lets
    // a row be dropped at the end.
    drawReorderGap(tab, true, static_cast<std::int32_t>(tab.targetList().targets().size()), width);
}

}  // namespace zemb::equalizer

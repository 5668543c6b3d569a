/*
 * Draws the REVIEWER TARGETS tile: the switch for the comparison rig, a search field and the list
 * of matching targets. Each frame first advances the two background jobs, saving the rig and
 * preparing targets, so the title and the switch show their latest state. The rows then turn the
 * pointer's actions into changes of visibility or compensation, a request for the editor, or a
 * curve drag. The rows work on the tab's target list by index, and a drop can change that list
 * while it is being drawn.
 */
#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include <imgui.h>

#include "measurements/source_conversion.hpp"
#include "sources/source_registry_store.hpp"
#include "tabs/equalizer/drag/list_drops.hpp"
#include "tabs/equalizer/equalizer_tab.hpp"
#include "tabs/equalizer/graph/graph_interaction.hpp"
#include "tabs/equalizer/tiles/side_tiles_state.hpp"
#include "tabs/equalizer/frame/frame_state.hpp"
#include "tabs/equalizer/reviewer/comparison_rig.hpp"
#include "tabs/equalizer/reviewer/reviewer_list.hpp"
#include "tabs/equalizer/reviewer/target_commands.hpp"
#include "tabs/equalizer/tiles/side_tiles.hpp"
#include "ui/font_roles.hpp"
#include "ui/theme_state.hpp"
#include "widgets/buttons.hpp"
#include "widgets/containers.hpp"
#include "widgets/list_rows.hpp"
#include "widgets/value_controls.hpp"
#include "widgets/widget_style.hpp"
#include "tabs/equalizer/graph/graph_view_state.hpp"
#include "tabs/equalizer/lists/row_marks.hpp"
#include "tabs/equalizer/reviewer/target_list.hpp"
#include "tabs/equalizer/reviewer/target_conversion.hpp"

namespace zemb::equalizer {

namespace {

// The position in this array is the segment index of the switch, so the label array in
// drawReviewerTargetsTile must keep the same order.
constexpr std::array<RigFamily, 2> kComparisonRigs{RigFamily::Iec711, RigFamily::Bk5128};

std::uint32_t scaledRgb(std::uint32_t color, float factor) {
    std::uint32_t out = 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8)
        out |= static_cast<std::uint32_t>(static_cast<float>((color >> shift) & 0xFFu) * factor) << shift;
    return out;
}

void drawReviewerRow(EqualizerTab& tab, const Theme& theme, std::int32_t index) {
    TargetEntry& target = tab.targetList().targets()[index];
    std::string meta = rigName(target.convertedRig) + " / " + deviceKindName(target.category);
    // The rig shown is the one the curve is converted to; the suffix tells that it was measured on
    // another.
    if (target.convertedRig != target.rig) meta += " (converted)";
    const std::uint32_t accent = theme.accent | 0xFF000000u;
    // A hidden target is dimmed to 16 percent of the accent, and the second colour takes 28
    // percent of that: a channel of 255 becomes 40, then 11.
    const std::uint32_t first = target.visible ? accent : scaledRgb(accent, 0.16f);

    widgets::ListRowDesc row;
    row.title = target.name;
    row.subtitle = meta;
    row.rightText = target.lowerDb.empty() ? "target" : "bounds";
    row.backgroundA = first;
    row.backgroundB = scaledRgb(first, 0.28f);
    row.tall = true;
    row.width = ImGui::GetContentRegionAvail().x;
    // The check for an empty ID keeps targets without a reviewer ID from all being hatched when no
    // compensation is set.
    row.hatched = !tab.targetList().reviewerCompensationId().empty() &&
                  tab.targetList().reviewerCompensationId() == target.reviewerId;
    // Taken before the row is drawn, because drawing moves the cursor; the editor request below is
    // anchored to it.
    const ImVec2 top = ImGui::GetCursorScreenPos();
    const bool clicked = widgets::listRow(theme, row, "##reviewer_target");
    const bool hovered = ImGui::IsItemHovered();
    if (clicked) {
        equalizer::prepareTarget(tab, index);
        target.visible = !target.visible;
        tab.graphView().curvesDirty() = true;
        tab.markDirty();
    }
    // Hovering asks for the same preparation as a click, so it can be under way before the target
    // is made visible.
    if (hovered) equalizer::prepareTarget(tab, index);
    if (equalizer::rowTooltipShown(tab, ImGui::GetItemID(), hovered))
        widgets::tooltip(theme, describeTarget(tab.targetList().targets()[index]));
    if (hovered) {
        setHover(tab, 2, index);
        if (ImGui::IsMouseClicked(ImGuiMouseButton_Middle)) toggleTargetCompensation(tab, index);
        if (ImGui::IsMouseClicked(ImGuiMouseButton_Right)) {
            // The request names a target, so the row index is set to -1 and cannot be left over
            // from an earlier request.
            tab.frameUi().editorRequestRow = -1;
            tab.frameUi().editorRequestTarget = index;
            tab.frameUi().editorRequestAnchor = {top.x + row.width + scalePx(6.0f), top.y};
        }
    }
    // With this flag the source row still counts as hovered during its own drag; ImGui would
    // otherwise turn that off.
    if (ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceNoDisableHover)) {
        beginCurveDrag(tab, DragDrop::ItemType::TargetCurve, index, target.name.c_str());
        ImGui::EndDragDropSource();
    }
    acceptDropOnRow(tab, index, false);  // last: a drop may change the list
}

}  // namespace

void drawReviewerTargetsTile(EqualizerTab& tab, float width, float height) {
    const Theme& theme = currentTheme().theme();
    if (height <= 0.0f) height = std::max(1.0f, ImGui::GetContentRegionAvail().y);
    SideTilesState& tiles = tab.sideTiles();
    pumpComparisonRig(tab);
    equalizer::pumpTargetPreparation(tab, false);

    widgets::TileFrameDesc frame;
    frame.title = tiles.comparisonRigKnown || equalizer::isTargetPreparationBusy(tab) ? "REVIEWER TARGETS (CONVERTING)"
                                                                                      : "REVIEWER TARGETS";
    frame.width = width;
    frame.height = height;
    const widgets::TileFrameResult tile = widgets::drawTileFrame(theme, frame);
    // The shared pointer keeps this one snapshot alive for the whole call, even if the store moves
    // on to another. An empty state stands in when there is none, so the uses below need no null
    // check.
    std::shared_ptr<const SourceRegistryState> registry = SourceRegistryStore::instance().current();
    if (!registry) registry = std::make_shared<const SourceRegistryState>();

    // The comparison rig the reviewer targets are converted to.
    const float rowHeight = widgets::listRowHeight(false);
    ImGui::SetCursorPos(ImVec2(tile.contentX, tile.contentY));
    const bool bridge = hasRigBridge(*registry);
    int selected = -1;
    // A rig still being saved wins over the registry's, so the switch follows a click at once:
    // with Bk5128 being saved over Iec711 the result is 1. It stays -1, with no segment chosen,
    // when the rig is neither of the two.
    for (std::size_t i = 0; i < kComparisonRigs.size(); ++i)
        if ((tiles.comparisonRigKnown ? tiles.comparisonRig : registry->comparisonRig) == kComparisonRigs[i])
            selected = static_cast<int>(i);
    const int before = selected;
    const std::array<std::string_view, 2> labels{"IEC 711", "B&K 5128"};
    const bool changed = widgets::segmentedControl(theme, "##comparison_rig", labels, &selected,
                                                   tiles.comparisonRigSegments, tile.contentWidth, !bridge);
    // Comparing with the earlier index drops a click on the segment already chosen, which would
    // start a needless save.
    if (changed && bridge && selected >= 0 && selected != before) {
        requestComparisonRig(tab, kComparisonRigs[static_cast<std::size_t>(selected)]);
        tab.frameHooks().wake();
    }
    if ((changed || tiles.comparisonRigSegments.animating)) tab.frameHooks().requestFrameAfter(0.0);
    if (!bridge && ImGui::IsWindowHovered()) {
        const ImVec2 mouse = ImGui::GetIO().MousePos;
        const ImVec2 origin = ImGui::GetWindowPos();
        // Turns the screen position into one relative to the content: mouse 150, window 100 and
        // contentX 8 give 42.
        const float x = mouse.x - origin.x - tile.contentX;
        const float y = mouse.y - origin.y - tile.contentY;
        if (x >= 0.0f && x < tile.contentWidth && y >= 0.0f && y < rowHeight)
            widgets::tooltip(theme, "No IEC 711 / B&K 5128 conversion is installed");
    }

    ImGui::SetCursorPos(ImVec2(tile.contentX, tile.contentY + rowHeight));
    widgets::SearchFieldDesc search;
    search.hint = "Search targets";
    search.width = tile.contentWidth;
    widgets::searchField(theme, "##reviewer_search", tiles.reviewerSearch.data(), tiles.reviewerSearch.size(), search);

    ImGui::SetCursorPosX(tile.contentX);
    // At least one row high: in a tile lower than its controls the tile itself scrolls to the list.
    const float bodyHeight =
        std::max(widgets::listRowHeight(true), tile.contentY + tile.contentHeight - ImGui::GetCursorPosY());
    ImGui::BeginChild("##reviewer_targets_body", ImVec2(tile.contentWidth, bodyHeight), false);
    // Read after the search field has run, so a typed letter filters the list in the same frame.
    const std::string_view query(tiles.reviewerSearch.data());
    bool listed = false;
    // The list is fetched and its size checked again on every pass, since a drop handled by the
    // previous row may have changed it.
    for (std::size_t i = 0; i < tab.targetList().targets().size(); ++i) {
        if (!reviewerRowMatches(tab.targetList().targets()[i], query)) continue;
        listed = true;
        // The reviewer ID keeps a row's widget state with its target when filtering or a changed
        // list moves it to another index.
        ImGui::PushID(tab.targetList().targets()[i].reviewerId.c_str());
        drawReviewerRow(tab, theme, static_cast<std::int32_t>(i));
        ImGui::PopID();
    }
    if (!listed) ImGui::TextWrapped("No reviewer targets. Index a measurement source in the Measurements tab.");
    ImGui::EndChild();

    ImGui::SetCursorPos(ImVec2(0.0f, 0.0f));
    widgets::drawTileBorder(theme, frame);
}

}  // namespace zemb::equalizer

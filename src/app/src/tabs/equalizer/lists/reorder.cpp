/*
 * Turns a row drag inside one list into a pending reorder and computes the row order such a move
 * gives. drawReorderGap reads the dragged item's text on each call and lays a drop strip only when
 * it names a row of its own list. A drop there writes the source row, the gap and the list kind to
 * the tab's frame state and moves nothing. computeReorder is plain index arithmetic that touches
 * no tab state.
 */
#include "tabs/equalizer/lists/reorder.hpp"

#include <algorithm>

#include <imgui.h>

#include "native_ui/drag_drop/drag_items.hpp"
#include "tabs/equalizer/drag/row_drag_text.hpp"
#include "tabs/equalizer/equalizer_tab.hpp"
#include "tabs/equalizer/frame/frame_state.hpp"
#include "ui/font_roles.hpp"
#include "tabs/equalizer/reviewer/target_list.hpp"
#include "tabs/equalizer/rows/row_list.hpp"
#include "tabs/equalizer/autoeq/autoeq_in_tab.hpp"

namespace zemb::equalizer {

std::vector<std::int32_t> computeReorder(std::int32_t count, std::span<const std::int32_t> moved,
                                         std::int32_t insertAt) {
    // The inner max keeps clamp's upper bound from falling below 0 when count is negative; the
    // result is then empty.
    std::int32_t at = std::clamp(insertAt, 0, std::max(count, 0));
    std::vector<std::int32_t> out, block;
    std::int32_t movedBefore = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        // `moved` acts as a set: its order, duplicates and out-of-range values have no effect, and
        // the block comes out ascending.
        if (std::find(moved.begin(), moved.end(), i) == moved.end()) {
            out.push_back(i);
            continue;
        }
        block.push_back(i);
        if (i < at) ++movedBefore;
    }
    // insertAt counts old positions, so moved rows above it are subtracted. With count 5, moved
    // {1,3} and insertAt 4, `out` is 0,2,4 and 4 - 2 = 2, giving 0,2,1,3,4.
    at = std::clamp(at - movedBefore, 0, static_cast<std::int32_t>(out.size()));
    out.insert(out.begin() + at, block.begin(), block.end());
    return out;
}

void drawReorderGap(EqualizerTab& tab, bool targets, std::int32_t gapIndex, float width) {
    std::optional<std::int32_t> dragged;
    if (DragDrop::isDragging() && !tab.isAutoEQRunning()) {
        const std::size_t size = targets ? tab.targetList().targets().size() : tab.rowList().measurements().size();
        dragged = parseRowDragText(DragDrop::currentItem().value, targets ? kTargetDragPrefix : kMeasurementDragPrefix);
        // A negative index casts to a huge size and is rejected here too.
        if (dragged && static_cast<std::size_t>(*dragged) >= size) dragged.reset();
    }
    ImGui::PushID(targets ? "target_gap" : "measurement_gap");
    ImGui::PushID(gapIndex);
    if (dragged) {
        const float height = scalePx(8.0f);
        const ImVec2 cursor = ImGui::GetCursorPos();
        // Centres the strip on the row boundary; the cursor is put back afterwards so the rows
        // don't shift.
        ImGui::SetCursorPos(ImVec2(cursor.x, cursor.y - height * 0.5f));
        ImGui::PushID("gap");
        const ImVec2 min = ImGui::GetCursorScreenPos();
        ImGui::InvisibleButton("##strip", ImVec2(std::max(width, 1.0f), height));
        const ImVec2 max(min.x + std::max(width, 1.0f), min.y + height);
        // The dragged row is still ImGui's active item, which would block the hover test without
        // this flag.
        if (ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) &&
            ImGui::IsMouseHoveringRect(min, max)) {
            const float middle = (min.y + max.y) * 0.5f;
            const float half = scalePx(1.0f);
            ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(min.x, middle - half), ImVec2(max.x, middle + half),
                                                      equalizer::autoEQTheme(tab).accent);
        }
        ImGui::PopID();
        if (ImGui::BeginDragDropTarget()) {
            const std::string expected = DragDrop::currentItem().value;
            const DragDrop::DragItem* item =
                DragDrop::acceptSingleDrop(targets ? DragDrop::ItemType::TargetCurve : DragDrop::ItemType::Measurement);
            // Requires the text that was parsed above, so `*dragged` belongs to the item dropped.
            if (item && item->value == expected) {
                tab.frameUi().pendingReorderFrom = *dragged;
                tab.frameUi().pendingReorderTo = gapIndex;
                tab.frameUi().pendingReorderTargets = targets;
            }
            ImGui::EndDragDropTarget();
        }
        ImGui::SetCursorPos(cursor);
    }
    ImGui::PopID();
    ImGui::PopID();
}

}  // namespace zemb::equalizer

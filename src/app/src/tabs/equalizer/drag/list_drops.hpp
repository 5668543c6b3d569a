#pragma once
// Rows dragged from the lists and items dropped on them: a row drag with its drag-out offer, a
// drop on a row (a dragged curve is fitted to the row's curve), the drop zones behind the two
// lists, and the import of one dropped item. UI thread.
#include <cstdint>

#include <imgui.h>

#include "native_ui/drag_drop/drag_items.hpp"

namespace zemb {
class EqualizerTab;
struct ResponseCurve;
}  // namespace zemb

namespace zemb::equalizer {

enum class DropZone { Measurements = 0, Targets = 1 };

// The row is the source of a drag this frame: publishes its text and offers it as a file.
void beginCurveDrag(EqualizerTab& tab, DragDrop::ItemType kind, std::int32_t index, const char* label);
// Drop handling of a row drawn just before.
void acceptDropOnRow(EqualizerTab& tab, std::int32_t row, bool isMeasurementRow);
// The same for a row drawn earlier in the frame, by its item's rectangle and id.
void acceptDropOnRowAt(EqualizerTab& tab, std::int32_t row, bool isMeasurementRow, ImVec2 min, ImVec2 max,
                       unsigned int itemId);
// Whether the hovered (or not) row with this item id may show its tooltip: not while the pointer
// still rests on it after a drop; leaving it ends that.
bool rowTooltipShown(EqualizerTab& tab, ImGuiID rowId, bool hovered);
// The background of a list: takes drops and no layout room; with a hint, drawn as a drop area.
void drawSectionDropZone(EqualizerTab& tab, const char* id, float width, DropZone zone, const char* hint);

bool curveForDragItem(const EqualizerTab& tab, const DragDrop::DragItem& item, ResponseCurve& out);
// One dropped item as a measurement row (or preset, or curve); false when nothing was taken.
bool importDragDropItem(EqualizerTab& tab, const DragDrop::DragItem& item, bool select);
// One item dropped on the target list.
void importTargetDragItem(EqualizerTab& tab, const DragDrop::DragItem& item);
// Several items dropped at once: only measurements are taken, each in turn.
void importMeasurementItems(EqualizerTab& tab, const std::vector<DragDrop::DragItem>& items);

}  // namespace zemb::equalizer

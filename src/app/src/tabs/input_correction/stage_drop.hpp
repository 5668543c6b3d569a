#pragma once
// Where a dragged stage lands among the stage handles (tiles in a grid, or the rows of the
// processing-chain column) and where the insertion bar is drawn. Rectangles are in screen pixels,
// in chain order.
#include <cstdint>
#include <optional>
#include <span>

namespace zemb {

struct StageRect {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

struct StageDropSlot {
    int slot = 0;     // the position the stage goes in front of (the count: at the end)
    int target = -1;  // the handle the bar is drawn beside
    bool after = false;
    bool vertical = true;  // a list of rows rather than a grid
};

// The drag between a handle's press and the button's release.
struct StageDragState {
    int dragged = -1;
    StageDropSlot drop;
    bool dropValid = false;
};

StageDropSlot computeDropSlot(std::span<const StageRect> rects, float x, float y);
std::optional<StageRect> dropIndicatorRect(std::span<const StageRect> rects, const StageDropSlot& drop, float thickness);
// The new position of the dragged stage, or -1 when the drop changes nothing.
int droppedPosition(int dragged, int slot, int count);

}  // namespace zemb

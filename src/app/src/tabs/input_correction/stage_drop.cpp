/*
 * Turns a pointer position into a place in the stage order and a bar that marks it.
 * computeDropSlot groups the rectangles into rows, decides between list and grid, and returns a
 * slot, which dropIndicatorRect turns into a bar and droppedPosition into a final index. Nothing
 * is kept between calls, so the slot must be used with the same rectangles and count it came from.
 */
#include "tabs/input_correction/stage_drop.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace zemb {

namespace {

// Covers the indices from first up to, but not including, end.
struct RectRow {
    std::size_t first = 0, end = 0;
    float top = 0, bottom = 0;
};

// A rectangle starts a new row when its top differs from the previous one's by more than 0.5 px.
std::vector<RectRow> groupRectRows(std::span<const StageRect> rects) {
    std::vector<RectRow> rows;
    for (std::size_t i = 0; i < rects.size(); ++i) {
        if (i == 0 || std::fabs(rects[i].y0 - rects[i - 1].y0) > 0.5f)
            rows.push_back({i, i + 1, rects[i].y0, rects[i].y1});
        else {
            rows.back().end = i + 1;
            rows.back().bottom = std::max(rows.back().bottom, rects[i].y1);
        }
    }
    return rows;
}

}  // namespace

StageDropSlot computeDropSlot(std::span<const StageRect> rects, float x, float y) {
    StageDropSlot out;
    const int count = static_cast<int>(rects.size());
    if (count == 0) return out;
    const std::vector<RectRow> rows = groupRectRows(rects);
    // One rectangle per row means a list, so a single rectangle counts as a list too.
    if (static_cast<int>(rows.size()) == count) {
        int k = 0;
        // Counts the centres above the pointer: with centres at 10, 30 and 50, y = 35 gives slot
        // 2.
        for (const StageRect& r : rects) k += (r.y0 + r.y1) / 2.0f < y ? 1 : 0;
        if (k < count) return {k, k, false, true};
        return {count, count - 1, true, true};
    }
    std::size_t chosen = 0;
    float best = INFINITY;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const float d = y < rows[i].top ? rows[i].top - y : y > rows[i].bottom ? y - rows[i].bottom : 0.0f;
        // The strict comparison gives a tie between two rows to the earlier one.
        if (d < best) {
            best = d;
            chosen = i;
        }
    }
    const RectRow& row = rows[chosen];
    int k = static_cast<int>(row.first);
    for (std::size_t i = row.first; i < row.end; ++i) k += (rects[i].x0 + rects[i].x1) / 2.0f < x ? 1 : 0;
    if (k < static_cast<int>(row.end)) return {k, k, false, false};
    return {static_cast<int>(row.end), static_cast<int>(row.end) - 1, true, false};
}

std::optional<StageRect> dropIndicatorRect(std::span<const StageRect> rects, const StageDropSlot& drop, float thickness) {
    const int count = static_cast<int>(rects.size());
    if (drop.target < 0 || drop.target >= count) return std::nullopt;
    const StageRect& t = rects[static_cast<std::size_t>(drop.target)];
    const int n = drop.after ? drop.target + 1 : drop.target - 1;
    const StageRect* neighbour = nullptr;
    if (n >= 0 && n < count) {
        const StageRect& candidate = rects[static_cast<std::size_t>(n)];
        // In a grid the next tile may sit in another row; the bar then stays on the target's own
        // edge.
        if (drop.vertical || std::fabs(candidate.y0 - t.y0) <= 0.5f) neighbour = &candidate;
    }
    const float half = thickness / 2.0f;
    if (drop.vertical) {
        float y = drop.after ? t.y1 : t.y0;
        if (neighbour) y = (y + (drop.after ? neighbour->y0 : neighbour->y1)) / 2.0f;
        return StageRect{t.x0, y - half, t.x1, y + half};
    }
    float x = drop.after ? t.x1 : t.x0;
    if (neighbour) x = (x + (drop.after ? neighbour->x0 : neighbour->x1)) / 2.0f;
    return StageRect{x - half, t.y0, x + half, t.y1};
}

// The slot still counts the dragged stage: dragging 1 to slot 3 gives 2, while slots 1 and 2
// change nothing.
int droppedPosition(int dragged, int slot, int count) {
    if (dragged < 0 || dragged >= count || slot < 0 || slot > count || slot == dragged || slot == dragged + 1)
        return -1;
    return slot > dragged ? slot - 1 : slot;
}

}  // namespace zemb

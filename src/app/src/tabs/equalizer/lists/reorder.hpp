#pragma once
// Drag reordering of the measurement and target lists: the drop gaps between rows and the block
// move applied once the lists are drawn.
#include <cstdint>
#include <span>
#include <vector>

namespace zemb {
class EqualizerTab;
}

namespace zemb::equalizer {

// For each new position the old index: the moved rows travel as one block in their order and
// land before the row that was at `insertAt` (clamped to 0..count).
std::vector<std::int32_t> computeReorder(std::int32_t count, std::span<const std::int32_t> moved,
                                         std::int32_t insertAt);

// The thin drop strip before row `gapIndex` (the row count: after the last); a row of the same
// list dropped on it is recorded as the tab's pending reorder. Takes no room in the list.
void drawReorderGap(EqualizerTab& tab, bool targets, std::int32_t gapIndex, float width);

}  // namespace zemb::equalizer

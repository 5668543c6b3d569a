#pragma once
// The "EQ" bookmark on the rail beside the measurement list: dragged to another row, it makes
// that row the measurement that receives the EQ. UI thread only.
#include <span>

#include "widgets/list_rows.hpp"

namespace zemb {
class EqualizerTab;
}

namespace zemb::equalizer {

// `entries`: one per shown measurement row (its index as id) with its screen rectangle, as the
// list drew them this frame; `clip`: the list's visible area and scroll, or null.
void drawEQBookmark(EqualizerTab& tab, std::span<const widgets::RailRow> entries, const widgets::RailClip* clip);

}  // namespace zemb::equalizer

#pragma once

#include <span>
#include <vector>

#include "graph/graph_display_settings.hpp"
#include "graph/graph_viewport.hpp"

namespace zemb::system_eq {

// The frequency entries to label under the graph, those at either end of the visible range ranked
// above every other: where the labels crowd, the axis keeps the frequencies it starts and ends at
// (a narrow graph would otherwise stop at "13k" though it reaches 20 kHz). Written into `out`.
void labelEntriesKeepingAxisEnds(std::span<const FrequencyAxisEntry> entries, const GraphViewport& viewport,
                                 std::vector<FrequencyAxisEntry>& out);

}  // namespace zemb::system_eq

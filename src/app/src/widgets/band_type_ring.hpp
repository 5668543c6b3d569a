// The band-type ring as the graphs draw it: seven slices around the band's handle, each with the
// response shape and short name of its filter type; the slice under the pointer in the accent
// colour, the band's current type in the left-channel colour. A click on a slice retypes the band.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include <imgui.h>

#include "graph/band_type_ring_menu.hpp"
#include "graph/eq_graph.hpp"
#include "graph/graph_viewport.hpp"
#include "ui/theme.hpp"

namespace zemb::widgets {

// Draws the ring of `ring` into `drawList` (screen coordinates) and says which slice the pointer is
// on and, when `clicked`, which one was chosen. Nothing without a draw list or slices.
RingMenuResult drawRingMenu(ImDrawList* drawList, const Theme& theme, const RingMenuSpec& ring, bool clicked,
                            float pointerX, float pointerY);

// A graph's ring for one frame: Shift over a band handle opens it (it stays on that band while
// Shift is held), it is drawn on the band's handle, and a click on a slice gives the band that type
// and closes it. `openBandIndex` is the graph's open state (-1 closed); `baseCurve` is the level
// the graph draws its handles on; `layout` is relative to (originX, originY) on the screen.
RingMenuResult bandTypeRingMenu(ImDrawList* drawList, const Theme& theme, std::int32_t& openBandIndex,
                                std::int32_t hoveredBand, bool allowOpen, std::span<EQBand> bands,
                                const std::function<float(float)>& baseCurve, const EQGraphLayout& layout,
                                const GraphViewport& viewport, float originX, float originY, float pointerX,
                                float pointerY);

}  // namespace zemb::widgets

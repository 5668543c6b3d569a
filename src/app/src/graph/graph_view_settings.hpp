#pragma once
// The frequency graph's mouse bindings: one record for the whole process, read by every graph.
#include <cstdint>

namespace zemb {

// Mouse bindings of the frequency graph. Buttons: 0 left, 1 right, 2 middle; modifier sets:
// 1 Ctrl, 2 Shift, 4 Alt (all of the set must be held).
struct GraphViewSettings {
    struct Zoom {
        std::uint8_t enabled = 1;
        std::uint8_t invertY = 0;
        std::uint8_t mods = 0;
    } zoom;
    struct Pan {
        std::uint8_t button = 1;
        std::uint8_t mods = 0;
    } pan;
    struct ZoomDrag {
        std::uint8_t button = 2;
        std::uint8_t mods = 0;
    } zoomDrag;
};
static_assert(sizeof(GraphViewSettings) == 7);

// The process-wide bindings, built once on first use and never changed; every graph reads them on
// each interaction pass.
const GraphViewSettings& defaultGraphViewSettings();

}  // namespace zemb

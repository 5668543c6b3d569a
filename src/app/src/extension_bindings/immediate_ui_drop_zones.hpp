#pragma once
// Drop zones of extension panels: a module declares one on its last item every frame, and a
// measurement dragged inside the program or dropped from the desktop onto it is read and handed
// to the module as a measurement record (header, then frequency-level pairs).
//
// Thread: the UI thread only.
#include "extensions/v1/extension_interface.hpp"
#include "measurements/measurement.hpp"
#include "native_ui/drag_drop/drag_items.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zemb {

class ImmediateUiDropZones {
public:
    // The measurement of a dragged or dropped item (a file, or a row of another tab); null when
    // it gives none.
    using MeasurementReader = std::function<std::shared_ptr<Measurement>(const DragDrop::DragItem&)>;

    // At most this many zones live at a time.
    static constexpr std::size_t kMaxZones = 32;
    // A dragged file larger than this is not read.
    static constexpr std::uintmax_t kMaxFileBytes = 1048576;

    explicit ImmediateUiDropZones(MeasurementReader reader) : reader_(std::move(reader)) {}

    // Kind 196: declares the zone of (owner, `text0`) on the last item and reports its data.
    ZEMBResult drawImmediateUi(std::size_t ownerKey, const std::string& tabId, ZEMBImmediateUiCommandV1& command);
    // Files dropped from the desktop at (x, y): 0 no zone there, 1 taken, 2 refused.
    int immediateUiHitTest(const std::vector<DragDrop::DragItem>& items, float x, float y, const std::string& tabId);

    // The record bytes of a dragged item, or nothing when it gives no usable measurement.
    std::optional<std::vector<std::uint8_t>> convertItem(const DragDrop::DragItem& item) const;

private:
    struct Zone {
        std::size_t owner = 0;
        std::uint32_t itemId = 0;
        float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        int lastFrame = 0;
        std::string tabId;
        bool refused = false;
        std::optional<std::vector<std::uint8_t>> pending;

        bool holds(float x, float y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
    };

    void offerInAppDrag(Zone& zone);
    // convertItem, remembering the last in-app item: a drag hovers over a zone for many frames.
    std::optional<std::vector<std::uint8_t>> convertDraggedItem(const DragDrop::DragItem& item);

    MeasurementReader reader_;
    struct Converted {
        std::string value;
        std::filesystem::file_time_type written;
        std::optional<std::vector<std::uint8_t>> bytes;
    };
    std::optional<Converted> lastDragged_;
    std::vector<Zone> zones_;  // oldest first
};

}  // namespace zemb

/*
 * Lets an extension panel turn an item it has drawn into a drop target for one measurement,
 * delivered as a byte record. A draw call registers or refreshes the zone over the last UI item,
 * and a drop reaches it either from an in-app drag during that draw or through the hit test with a
 * list of items. Both paths convert the item to bytes and leave them in the zone's pending slot,
 * or set its refused flag. A later step of the draw call reports the refusal or copies the bytes
 * out, so a panel must repeat the command each frame to keep its zone alive.
 */
#include "extension_bindings/immediate_ui_drop_zones.hpp"

#include "extensions/v1/immediate_ui_records.hpp"
#include "extensions/v1/record_checks.hpp"
#include "storage/json_files.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <system_error>

#include <imgui.h>

namespace zemb {

namespace {

// The measurement a zone delivers: at most 4096 points, a name of 1 to 255 bytes.
bool isDeliverable(const Measurement& m) {
    const std::size_t n = m.frequencies.size();
    if (n < 2 || n > 4096 || m.levelsDb.size() != n || !m.rightLevelsDb.empty()) return false;
    if (m.name.empty() || m.name.size() > 255 || m.name.find('\0') != std::string::npos) return false;
    for (std::size_t i = 0; i < n; ++i) {
        const float f = m.frequencies[i];
        // Frequencies must rise strictly: 100, 200, 200 is refused at the third point.
        if (!std::isfinite(f) || !(f > 0.0f) || (i > 0 && !(f > m.frequencies[i - 1]))) return false;
        if (!std::isfinite(m.levelsDb[i])) return false;
    }
    return true;
}

std::vector<std::uint8_t> measurementRecord(const Measurement& m) {
    ZEMBImmediateUiMeasurementV1 header{};
    header.size = sizeof header;
    header.version = 1;
    header.pointCount = static_cast<std::uint32_t>(m.frequencies.size());
    header.nameSize = static_cast<std::uint32_t>(m.name.size());
    // The name is copied without a terminator; nameSize gives its length, and the 255-byte limit
    // in isDeliverable bounds this copy.
    std::memcpy(header.name, m.name.data(), m.name.size());
    // Each point takes 8 bytes, a frequency and a level as floats, so 4096 points add 32768 bytes
    // to the header.
    std::vector<std::uint8_t> bytes(sizeof header + 8u * header.pointCount);
    std::memcpy(bytes.data(), &header, sizeof header);
    for (std::uint32_t i = 0; i < header.pointCount; ++i) {
        const float pair[2] = {m.frequencies[i], m.levelsDb[i]};
        std::memcpy(bytes.data() + sizeof header + 8u * i, pair, 8);
    }
    return bytes;
}

bool isUsableName(const ZEMBStringViewV1& name) {
    return extensions::v1::isIdentifier(&name) && name.size <= 255;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> ImmediateUiDropZones::convertItem(const DragDrop::DragItem& item) const {
    using DragDrop::ItemType;
    if (item.type != ItemType::Measurement && item.type != ItemType::TargetCurve && item.type != ItemType::OtherFile)
        return std::nullopt;
    if (item.count != 0 || item.isText || item.value.empty() || !reader_) return std::nullopt;
    const std::filesystem::path path = utf8ToPath(item.value);
    std::error_code error;
    // Only a regular file is measured here; a value that names no file goes on to the reader.
    if (std::filesystem::is_regular_file(path, error) && std::filesystem::file_size(path, error) > kMaxFileBytes)
        return std::nullopt;
    const std::shared_ptr<Measurement> measurement = reader_(item);
    if (!measurement || !isDeliverable(*measurement)) return std::nullopt;
    return measurementRecord(*measurement);
}

ZEMBResult ImmediateUiDropZones::drawImmediateUi(std::size_t ownerKey, const std::string& tabId,
                                                 ZEMBImmediateUiCommandV1& c) {
    // Cleared before any check, so a refused command never leaves an old size or value behind.
    c.outputSize = 0;
    c.value = 0;
    if (c.flags != 0) return ZEMB_RESULT_UNAVAILABLE;
    if (ownerKey == 0 || !isUsableName(c.text0) || c.inputSize != 0 || c.inputCount != 0)
        return ZEMB_RESULT_INVALID_ARGUMENT;

    const int frame = ImGui::GetFrameCount();
    // A zone not drawn lately is dropped along with its pending data: at frame 10, one last drawn
    // in frame 7 goes and one from frame 8 stays.
    std::erase_if(zones_, [frame](const Zone& zone) { return zone.lastFrame < frame - 2; });
    const std::string name(extensions::v1::viewText(c.text0));
    // The id also depends on the current ImGui id stack, so one name under two pushed ids makes
    // two zones.
    const ImGuiID itemId = ImGui::GetID(name.c_str());
    auto found = std::find_if(zones_.begin(), zones_.end(),
                              [&](const Zone& zone) { return zone.owner == ownerKey && zone.itemId == itemId; });
    if (found == zones_.end()) {
        if (zones_.size() >= kMaxZones) return ZEMB_RESULT_FAILED;
        Zone zone;
        zone.owner = ownerKey;
        zone.itemId = itemId;
        zones_.push_back(std::move(zone));
        // push_back may reallocate the vector, so the iterator is taken again.
        found = zones_.end() - 1;
    }
    Zone& zone = *found;

    const ImVec2 clipMin = ImGui::GetWindowDrawList()->GetClipRectMin();
    const ImVec2 clipMax = ImGui::GetWindowDrawList()->GetClipRectMax();
    // This is the rectangle of the last submitted item, so the command must directly follow the
    // item it covers.
    const ImVec2 itemMin = ImGui::GetItemRectMin(), itemMax = ImGui::GetItemRectMax();
    zone.x0 = std::max(itemMin.x, clipMin.x);
    zone.y0 = std::max(itemMin.y, clipMin.y);
    // An item spanning 300 to 400 under a clip ending at 250 gets x1 = 300, an empty width rather
    // than a negative one.
    zone.x1 = std::max(zone.x0, std::min(itemMax.x, clipMax.x));
    zone.y1 = std::max(zone.y0, std::min(itemMax.y, clipMax.y));
    zone.lastFrame = frame;
    zone.tabId = tabId;
    // Nothing may be dropped through an open popup.
    if (ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel)) zone.x1 = zone.x0;

    const ImVec2 pointer = ImGui::GetIO().MousePos;
    if (zone.holds(pointer.x, pointer.y) && !zone.pending && !zone.refused && ImGui::BeginDragDropTarget()) {
        offerInAppDrag(zone);
        ImGui::EndDragDropTarget();
    }

    // Reported once and ahead of pending data: after a second drop on a full zone, one draw
    // returns the refusal and the next delivers the first drop.
    if (zone.refused) {
        zone.refused = false;
        return ZEMB_RESULT_INVALID_ARGUMENT;
    }
    if (!zone.pending) return ZEMB_RESULT_OK;
    const std::vector<std::uint8_t>& data = *zone.pending;
    c.value = 1;
    c.outputSize = static_cast<std::uint32_t>(data.size());
    if (c.output == nullptr) return ZEMB_RESULT_OK;  // the data stays until read
    // Value and size are already set, so the caller can retry with a larger buffer; pending is
    // cleared only after the copy.
    if (c.outputCapacity < data.size()) return ZEMB_RESULT_FAILED;
    std::memcpy(c.output, data.data(), data.size());
    zone.pending.reset();
    return ZEMB_RESULT_OK;
}

void ImmediateUiDropZones::offerInAppDrag(Zone& zone) {
    const std::optional<std::vector<DragDrop::DragItem>> items = DragDrop::peekPayload();
    if (!items) return;
    const bool released = ImGui::IsMouseReleased(ImGuiMouseButton_Left);
    const bool single = items->size() == 1 && ((*items)[0].type == DragDrop::ItemType::Measurement ||
                                               (*items)[0].type == DragDrop::ItemType::TargetCurve);
    if (!single) {
        // Hovering with an unsuitable item is no refusal; only letting go of the button over the
        // zone is.
        if (released) zone.refused = true;
        return;
    }
    std::optional<std::vector<std::uint8_t>> bytes = convertDraggedItem((*items)[0]);
    if (!bytes) {
        if (released) zone.refused = true;
        return;
    }
    if (DragDrop::acceptDrop(DragDrop::ItemType::TargetCurve) != nullptr) zone.pending = std::move(bytes);
}

// Runs on every frame of a hover, so the last result is kept, failures included, until the path or
// the file's write time changes.
std::optional<std::vector<std::uint8_t>> ImmediateUiDropZones::convertDraggedItem(const DragDrop::DragItem& item) {
    std::error_code error;
    const auto written = std::filesystem::last_write_time(utf8ToPath(item.value), error);
    // A row of another tab is no file: its value names a place in a list that may change.
    if (error) return convertItem(item);
    if (!lastDragged_ || lastDragged_->value != item.value || lastDragged_->written != written)
        lastDragged_ = Converted{item.value, written, convertItem(item)};
    // Returns a copy, so moving it into a zone leaves the cache intact.
    return lastDragged_->bytes;
}

// Returns 0 if no zone of this tab lies under the point, 1 if the item was taken and 2 if it was
// refused.
int ImmediateUiDropZones::immediateUiHitTest(const std::vector<DragDrop::DragItem>& items, float x, float y,
                                             const std::string& tabId) {
    const int frame = ImGui::GetCurrentContext() != nullptr ? ImGui::GetFrameCount() : 0;
    // Runs backwards, so where zones overlap the one added last wins.
    for (auto zone = zones_.rbegin(); zone != zones_.rend(); ++zone) {
        if (zone->lastFrame < frame - 1 || zone->tabId != tabId || !zone->holds(x, y)) continue;
        // A zone holds one undelivered measurement at a time; a further drop is refused rather
        // than replacing it.
        if (items.size() != 1 || zone->pending) {
            zone->refused = true;
            return 2;
        }
        std::optional<std::vector<std::uint8_t>> bytes = convertItem(items[0]);
        if (!bytes) {
            zone->refused = true;
            return 2;
        }
        zone->pending = std::move(bytes);
        return 1;
    }
    return 0;
}

}  // namespace zemb

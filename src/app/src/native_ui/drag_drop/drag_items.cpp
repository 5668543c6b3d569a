#include "native_ui/drag_drop/drag_items.hpp"

#include "native_ui/drag_drop/drag_out.hpp"
#include "native_ui/drag_drop/output_drags.hpp"

#include <imgui.h>

#include <algorithm>
#include <cstring>

namespace zemb::DragDrop {

namespace {

// UI-thread drag state.
struct DragState {
    DragItem current;
    std::vector<DragItem> items;
    std::vector<std::uint8_t> lastPayload;  // kept alive while the UI library holds it
    std::vector<DragItem> accepted;
};

DragState& state() {
    static DragState s;
    return s;
}

constexpr char kTag[4] = {'Z', 'M', 'D', '1'};
constexpr std::uint16_t kVersion = 1;
constexpr std::size_t kHeaderBytes = 8;
constexpr std::size_t kRecordHeaderBytes = 5;

void putU16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void putU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<std::uint8_t>((v >> shift) & 0xFF));
    }
}

std::uint16_t getU16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

std::uint32_t getU32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

DragItem::DragItem(const std::filesystem::path& path, ItemType kind) : type(kind) {
    const std::u8string text = path.u8string();
    value.assign(reinterpret_cast<const char*>(text.data()), text.size());
}

// --- Drag sources ------------------------------------------------------------------------------

void beginItemDrag(DragItem item) {
    dropDragOutOffer();
    state().current = std::move(item);
    state().items.clear();
}

void beginItemsDrag(std::vector<DragItem> items) {
    dropDragOutOffer();
    state().items = std::move(items);
    state().current = state().items.empty() ? DragItem{} : state().items.front();
}

void setPayload() {
    DragState& s = state();
    s.lastPayload = s.items.empty() ? encodePayload({s.current}) : encodePayload(s.items);
    if (!s.lastPayload.empty()) {
        ImGui::SetDragDropPayload(kPayloadType, s.lastPayload.data(), s.lastPayload.size(), ImGuiCond_Always);
    }
}

void clearDrag() {
    resetOutputDrag();
    resetDragOut();
    state().current = DragItem{};
    state().items.clear();
}

bool isDragging() { return state().current.type != ItemType::None; }

const DragItem& currentItem() { return state().current; }

// --- Drop targets ------------------------------------------------------------------------------

std::optional<std::vector<DragItem>> peekPayload() {
    const ImGuiPayload* payload = ImGui::GetDragDropPayload();
    if (payload == nullptr || payload->DataFrameCount == -1 || !payload->IsDataType(kPayloadType)) {
        return std::nullopt;
    }
    return decodePayload(static_cast<const std::uint8_t*>(payload->Data), static_cast<std::size_t>(payload->DataSize));
}

const std::vector<DragItem>* acceptDrop(ItemType target, std::span<const ItemType> allowed) {
    std::optional<std::vector<DragItem>> items = peekPayload();
    if (!items) {
        return nullptr;
    }
    for (const DragItem& item : *items) {
        if (target != ItemType::None && !targetAccepts(target, item.type)) {
            return nullptr;
        }
        if (!allowed.empty() && std::find(allowed.begin(), allowed.end(), item.type) == allowed.end()) {
            return nullptr;
        }
    }
    const ImGuiPayload* delivered = ImGui::AcceptDragDropPayload(kPayloadType, 0);
    if (delivered == nullptr || !delivered->IsDelivery()) {
        return nullptr;
    }
    state().accepted = std::move(*items);
    return &state().accepted;
}

const DragItem* acceptSingleDrop(ItemType target) {
    const std::vector<DragItem>* items = acceptDrop(target);
    if (items == nullptr || items->size() != 1) {
        return nullptr;
    }
    return &items->front();
}

bool targetAccepts(ItemType target, ItemType item) {
    switch (target) {
        case ItemType::Measurement: return item == ItemType::Measurement;
        case ItemType::PresetFile: return item == ItemType::PresetFile || item == ItemType::SystemPreset;
        case ItemType::AudioFile: return item == ItemType::AudioFile;
        case ItemType::ProfileFile: return item == ItemType::ProfileFile || item == ItemType::SystemPreset;
        case ItemType::SystemPreset: return item == ItemType::SystemPreset || item == ItemType::PresetFile;
        case ItemType::TargetCurve: return item == ItemType::TargetCurve || item == ItemType::Measurement;
        default: return false;
    }
}

// --- Payload codec -----------------------------------------------------------------------------

std::vector<std::uint8_t> encodePayload(const std::vector<DragItem>& items) {
    if (items.empty() || items.size() > kMaxPayloadItems) {
        return {};
    }
    std::vector<std::uint8_t> out;
    out.reserve(kHeaderBytes + 12 * items.size());
    out.insert(out.end(), kTag, kTag + 4);
    putU16(out, kVersion);
    putU16(out, static_cast<std::uint16_t>(items.size()));
    for (const DragItem& item : items) {
        if (item.type == ItemType::None || item.value.size() > kMaxItemValueBytes) {
            return {};
        }
        out.push_back(static_cast<std::uint8_t>(item.type));
        putU32(out, static_cast<std::uint32_t>(item.value.size()));
        out.insert(out.end(), item.value.begin(), item.value.end());
        if (out.size() > kMaxPayloadBytes) {
            return {};
        }
    }
    return out;
}

std::optional<std::vector<DragItem>> decodePayload(const std::uint8_t* data, std::size_t size) {
    if (data == nullptr || size < kHeaderBytes || size > kMaxPayloadBytes) {
        return std::nullopt;
    }
    if (std::memcmp(data, kTag, 4) != 0 || getU16(data + 4) != kVersion) {
        return std::nullopt;
    }
    const std::size_t count = getU16(data + 6);
    if (count < 1 || count > kMaxPayloadItems) {
        return std::nullopt;
    }
    std::vector<DragItem> items;
    items.reserve(count);
    std::size_t pos = kHeaderBytes;
    for (std::size_t i = 0; i < count; ++i) {
        if (size - pos < kRecordHeaderBytes) {
            return std::nullopt;
        }
        const std::uint8_t type = data[pos];
        const std::uint32_t length = getU32(data + pos + 1);
        pos += kRecordHeaderBytes;
        // Calibration items come only from desktop drops, never through the in-app payload.
        if (length > kMaxItemValueBytes || size - pos < length || type > 7) {
            return std::nullopt;
        }
        DragItem item;
        item.type = static_cast<ItemType>(type);
        item.value.assign(reinterpret_cast<const char*>(data + pos), length);
        items.push_back(std::move(item));
        pos += length;
    }
    if (pos != size) {
        return std::nullopt;
    }
    return items;
}

// --- Classification ----------------------------------------------------------------------------

ItemType itemTypeForExtension(std::string_view extension) {
    if (!extension.empty() && extension.front() == '.') {
        extension.remove_prefix(1);
    }
    std::string lower(extension);
    for (char& c : lower) {
        c = lowerAscii(c);
    }
    if (lower == "txt" || lower == "csv") return ItemType::Measurement;
    if (lower == "peace") return ItemType::PresetFile;
    static constexpr std::string_view kAudio[] = {"wav", "flac", "aiff", "aif", "caf",
                                                  "ogg", "opus", "mp3",  "m4a", "wma"};
    for (std::string_view a : kAudio) {
        if (lower == a) return ItemType::AudioFile;
    }
    if (lower == "json") return ItemType::ProfileFile;
    if (lower == "zembcal") return ItemType::Calibration;
    return ItemType::OtherFile;
}

ItemType classifyPath(const std::filesystem::path& path) {
    const std::u8string ext = path.extension().u8string();
    return itemTypeForExtension(std::string_view(reinterpret_cast<const char*>(ext.data()), ext.size()));
}

// --- Identifiers -------------------------------------------------------------------------------

namespace {
constexpr std::string_view kProfilePrefix = "system-profile:";
constexpr std::string_view kPresetPrefix = "system-preset:";
}  // namespace

std::string makeItemId(std::string_view a, std::string_view b) {
    std::string id(a);
    id += ':';
    id += b;
    return id;
}

std::string systemPresetId(std::string_view profileId, std::string_view presetId) {
    return std::string(kPresetPrefix) + makeItemId(profileId, presetId);
}

std::string systemProfileId(std::string_view profileId) { return std::string(kProfilePrefix) + std::string(profileId); }

bool parseSystemPresetId(std::string_view text, std::string& profileId, std::string& presetId) {
    if (!text.starts_with(kPresetPrefix)) {
        return false;
    }
    const std::string_view rest = text.substr(kPresetPrefix.size());
    const std::size_t colon = rest.find(':');
    if (rest.empty() || colon == std::string_view::npos || colon == 0 || colon + 1 == rest.size()) {
        return false;
    }
    profileId = std::string(rest.substr(0, colon));
    presetId = std::string(rest.substr(colon + 1));
    return true;
}

bool parseSystemProfileId(std::string_view text, std::string& profileId) {
    if (!text.starts_with(kProfilePrefix) || text.size() == kProfilePrefix.size()) {
        return false;
    }
    profileId = std::string(text.substr(kProfilePrefix.size()));
    return true;
}

}  // namespace zemb::DragDrop

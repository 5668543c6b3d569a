#pragma once
// Drag items and the in-app drag payload: everything dragged inside the program, dropped on it
// from the desktop or offered for dragging out travels as a list of DragItem records. A drag
// source renews its items and payload on every frame of its drag; a drop target decides on every
// frame through acceptDrop. UI thread only.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zemb::DragDrop {

// --- Types ---------------------------------------------------------------------------------

// The kind of an item; the numbers travel in the payload.
enum class ItemType : std::uint8_t {
    None = 0,         // no item; the overflow notice of a desktop drop; plain dropped text
    Measurement = 1,  // measurement text files (.txt, .csv); in-app measurement drags
    PresetFile = 2,   // .peace presets
    AudioFile = 3,
    ProfileFile = 4,  // .json files; in-app drags of System EQ profiles
    SystemPreset = 5,
    TargetCurve = 6,
    OtherFile = 7,
    Calibration = 8,  // .zembcal files and https links to them
};

struct DragItem {
    ItemType type = ItemType::None;
    std::string value;        // UTF-8 path, dropped text or link, or in-app identifier
    std::uint64_t count = 0;  // further dropped files this item stands for (overflow notice only)
    bool isText = false;      // came from text dropped from the desktop

    DragItem() = default;
    DragItem(ItemType kind, const char* text) : type(kind), value(text != nullptr ? text : "") {}
    DragItem(ItemType kind, std::string text) : type(kind), value(std::move(text)) {}
    DragItem(const std::filesystem::path& path, ItemType kind);
};

// The user-interface library's payload type of an in-app drag.
inline constexpr const char* kPayloadType = "ZEMB_ITEM";
// Payload limits: bound the work of encoding and decoding on every frame of a drag.
inline constexpr std::size_t kMaxPayloadItems = 512;
inline constexpr std::size_t kMaxItemValueBytes = 32768;
inline constexpr std::size_t kMaxPayloadBytes = 2097152;

// --- Drag sources and the drag state ---------------------------------------------------------

// Makes `item` the current drag (and drops any pending drag-out offer).
void beginItemDrag(DragItem item);
// Takes `items` as the current drag; the first one is the current item.
void beginItemsDrag(std::vector<DragItem> items);
// Hands the encoded current drag to the user-interface library; nothing when encoding refuses.
void setPayload();
// Ends the drag: published output, drag-out state and current items are reset.
void clearDrag();
bool isDragging();
const DragItem& currentItem();

// --- Drop targets ----------------------------------------------------------------------------

// The items of the live in-app drag, or nothing.
std::optional<std::vector<DragItem>> peekPayload();
// Null unless every item suits `target` (0: any) and `allowed` (empty: any) and the drag was
// released over this target on this frame; then the accepted items (valid until the next accept).
const std::vector<DragItem>* acceptDrop(ItemType target, std::span<const ItemType> allowed = {});
// The one accepted item; null when none or several were delivered.
const DragItem* acceptSingleDrop(ItemType target);
// Which item kinds a target of kind `target` takes.
bool targetAccepts(ItemType target, ItemType item);

// --- Payload codec (pure) --------------------------------------------------------------------

// Empty on refusal (no items, over 512, a type 0, a value over 32768 bytes, over 2 MiB).
std::vector<std::uint8_t> encodePayload(const std::vector<DragItem>& items);
std::optional<std::vector<DragItem>> decodePayload(const std::uint8_t* data, std::size_t size);

// --- Classification --------------------------------------------------------------------------

ItemType itemTypeForExtension(std::string_view extension);
ItemType classifyPath(const std::filesystem::path& path);

// --- Identifiers of System EQ items ----------------------------------------------------------

std::string makeItemId(std::string_view a, std::string_view b);
std::string systemPresetId(std::string_view profileId, std::string_view presetId);
std::string systemProfileId(std::string_view profileId);
// False (outputs untouched) unless the text is a well-formed identifier.
bool parseSystemPresetId(std::string_view text, std::string& profileId, std::string& presetId);
bool parseSystemProfileId(std::string_view text, std::string& profileId);

}  // namespace zemb::DragDrop

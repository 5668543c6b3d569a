#pragma once
// The per-frame state of the Equalizer tab's frame and lists: flat-reference blend, eased
// highlight, colour popup, list scrolling and drop zones, the rename dialog, the offset badge,
// the pending reorder, and how a row's source is opened. UI thread only.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "graph/curve_display.hpp"
#include "measurements/measurement.hpp"
#include "native_ui/drag_drop/drag_items.hpp"
#include "tabs/equalizer/drag/os_file_import.hpp"
#include "system_eq_presets/preset.hpp"

namespace platform {
class DesktopOpenings;
}

namespace zemb::equalizer {

// A screen rectangle {left, top, right, bottom}.
using ScreenRect = std::array<float, 4>;

// The visible part of the measurement list, for the bookmark over the graph.
struct ListScroll {
    ScreenRect visible{};
    float scrollY = 0.0f;
    float scrollMaxY = 0.0f;
};

// Where a row's source goes: an address is handed to the desktop's opener, a local file is only
// shown in its folder. Tests replace both.
struct SourceOpeners {
    std::function<bool(const std::string& address)> openAddress;
    std::function<bool(const std::filesystem::path& file)> showInFolder;
};
SourceOpeners desktopSourceOpeners();
// Openers whose answers arrive through `openings`, so that a failure can be shown on a later frame.
SourceOpeners sourceOpenersThrough(std::shared_ptr<platform::DesktopOpenings> openings);

// What the application resolves for drops that come from its other tabs.
struct DropResolvers {
    // A dragged System EQ profile as a measurement; null when the item is not one.
    std::function<std::shared_ptr<Measurement>(const DragDrop::DragItem&)> dragMeasurement;
    // A dragged System EQ preset with its measurement; true when both were filled.
    std::function<bool(const DragDrop::DragItem&, std::shared_ptr<Measurement>&, Preset&)> dragPreset;
    // A dragged library entry: installed later, then handed to `receive`; true when accepted.
    std::function<bool(const DragDrop::DragItem&, std::function<void(std::shared_ptr<Measurement>)> receive)>
        measurementDrop;
};

struct FrameUiState {
    // Flat reference: the compensation curve blends between references.
    CurveTransition compensationTransition;
    float highlightAmount = 0.0f;

    // Measurement colour popup: the row's colour before it opened, and the edited colour
    // (0xAABBGGRR, the UI library's order).
    std::uint32_t colorPickerOriginal = 0;
    std::uint32_t colorPickerRgb = 0xFF000000u;

    // Lists.
    bool sidebarHovered = false;
    float pendingListScrollY = -1.0f;  // one-shot scroll request for the measurement list
    float measurementsContentHeight = 1.0f;
    float targetsContentHeight = 1.0f;
    ListScroll bookmarkScroll;
    std::vector<ScreenRect> bookmarkRects;  // the screen rectangle of each row in bookmarkEntries
    ScreenRect measurementsDropRect{};
    bool measurementsDropValid = false;
    ScreenRect targetsDropRect{};
    bool targetsDropValid = false;
    // A context menu asked for by a measurement row this frame: the row and whether it stands
    // for the multi-selection.
    std::int32_t menuRequestRow = -1;
    bool menuRequestMulti = false;
    // A right click that asks for the curve editor beside a row: a measurement row or a target
    // row, and the editor's top-left corner on the screen.
    std::int32_t editorRequestRow = -1;
    std::int32_t editorRequestTarget = -1;
    std::array<float, 2> editorRequestAnchor{};
    // The row that last took a dropped row (an AutoEQ drop): its tooltip, which would cover the
    // tiles below while the pointer rests where the drop ended, waits until the pointer leaves it.
    unsigned int droppedOnRow = 0;  // the row's item id

    // Rename dialog.
    std::array<char, 128> renameBuffer{};
    int renameFocusFrames = 0;

    // Offset badge.
    float offsetDragStart = 0.0f;
    float offsetDragMouseY = 0.0f;
    std::array<char, 32> offsetEditBuffer{};
    int offsetEditFocusFrames = 0;  // frames until the typed field must hold the focus

    // Row reordering: the dropped row and the gap it was dropped on.
    std::int32_t pendingReorderFrom = -1;
    std::int32_t pendingReorderTo = -1;
    bool pendingReorderTargets = false;

    SourceOpeners openers = desktopSourceOpeners();
    DropResolvers resolvers;
};

}  // namespace zemb::equalizer

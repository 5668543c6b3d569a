#pragma once
// Records that immediate-UI commands carry in their input and output buffers. They cross the
// module boundary, so their sizes and offsets are fixed (checked below).
#include "extensions/v1/extension_interface.hpp"

#include <cstddef>
#include <cstdint>

extern "C" {

// Output of the tile-frame command: the frame's layout.
struct ZEMBImmediateUiTileLayoutV1 {
    std::uint32_t size;  // at least 64 on input
    std::uint32_t version;
    float headerHeight, borderWidth, contentTop, contentWidth, contentHeight, padding, innerWidth;
    std::uint32_t headerButtonClicked;
    std::uint8_t unused[24];
};

// Input of the two drag-field commands.
struct ZEMBImmediateUiDragFieldV1 {
    std::uint32_t size;  // at least 104
    std::uint32_t version;
    ZEMBStringViewV1 id, label, format;
    float value, speed, min, max, width;
    std::uint32_t dimLabel;
    std::uint32_t flags;  // slider options
    std::uint8_t reserved[20];
};

// Input of the list-row commands.
struct ZEMBImmediateUiListRowV1 {
    std::uint32_t size;  // at least 160
    std::uint32_t version;
    ZEMBStringViewV1 id, title, detail, trailing;
    std::uint32_t background1, background2, titleColor, outlineColor;
    float width, height, gradientStrength, gradientFadeStart, fillFraction;
    std::int32_t gradientStyle;
    std::uint32_t selected, dropHighlight, marked, twoLine, hatched, hatchBold, hideTrailing, selectable;
    std::uint8_t reserved[16];
};

// One item of the native context menu.
struct ZEMBImmediateUiMenuItemV1 {
    std::uint32_t size;  // at least 56
    std::uint32_t version;
    std::uint32_t id;
    std::uint32_t kind;  // 0 item, 1 separator
    ZEMBStringViewV1 label;
    std::uint32_t enabled, checked;
    std::uint8_t reserved[16];
};

// The header of a measurement delivered by a drop zone; the points follow it.
struct ZEMBImmediateUiMeasurementV1 {
    std::uint32_t size;  // 272
    std::uint32_t version;
    std::uint32_t pointCount;
    std::uint32_t nameSize;
    char name[256];
};

}  // extern "C"

static_assert(sizeof(ZEMBImmediateUiTileLayoutV1) == 64 && offsetof(ZEMBImmediateUiTileLayoutV1, headerButtonClicked) == 36);
static_assert(sizeof(ZEMBImmediateUiDragFieldV1) == 104 && offsetof(ZEMBImmediateUiDragFieldV1, value) == 56 &&
              offsetof(ZEMBImmediateUiDragFieldV1, dimLabel) == 76 && offsetof(ZEMBImmediateUiDragFieldV1, flags) == 80);
static_assert(sizeof(ZEMBImmediateUiListRowV1) == 160 && offsetof(ZEMBImmediateUiListRowV1, background1) == 72 &&
              offsetof(ZEMBImmediateUiListRowV1, width) == 88 && offsetof(ZEMBImmediateUiListRowV1, gradientStyle) == 108 &&
              offsetof(ZEMBImmediateUiListRowV1, selected) == 112 && offsetof(ZEMBImmediateUiListRowV1, selectable) == 140);
static_assert(sizeof(ZEMBImmediateUiMenuItemV1) == 56 && offsetof(ZEMBImmediateUiMenuItemV1, label) == 16 &&
              offsetof(ZEMBImmediateUiMenuItemV1, enabled) == 32 && offsetof(ZEMBImmediateUiMenuItemV1, checked) == 36);
static_assert(sizeof(ZEMBImmediateUiMeasurementV1) == 272 && offsetof(ZEMBImmediateUiMeasurementV1, name) == 16);

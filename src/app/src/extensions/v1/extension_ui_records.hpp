/*
 * Lays out the C records that carry the arguments of UI widgets and scopes into the slot
 * functions. Each record opens with its byte size and a version, goes on with text and layout
 * values, and ends in reserved bytes that fill it to a fixed size. Outcomes such as an edited
 * value or a click have no field here; they travel through separate pointers in the slot function
 * types. ZEMBStringViewV1 must be declared before this header is reached, since it includes only
 * two standard headers.
 */
#pragma once
// The records of the UI capability's widgets and scopes (part of the extension interface; see
// extension_interface.hpp for the conventions). Reserved bytes are neither read nor written.
#include <cstddef>
#include <cstdint>

extern "C" {

struct ZEMBUiTileV1 {
    std::uint32_t size;  // at least 88
    std::uint32_t version;
    ZEMBStringViewV1 title;
    ZEMBStringViewV1 headerButton;
    float width, height;
    std::uint32_t header, topEdge, bottomEdge, leftEdge, rightEdge;
    std::uint8_t reserved[20];
};

struct ZEMBUiScalarFieldV1 {
    std::uint32_t size;  // at least 96
    std::uint32_t version;
    ZEMBStringViewV1 id;
    ZEMBStringViewV1 label;
    ZEMBStringViewV1 format;
    float speed, min, max, width;
    // Switches are 32-bit integers rather than bool, whose size the language leaves to the
    // implementation.
    std::uint32_t dimLabel;
    std::uint32_t commitOnRelease;
    std::uint8_t reserved[16];
};

struct ZEMBUiSliderV1 {
    std::uint32_t size;  // at least 72
    std::uint32_t version;
    ZEMBStringViewV1 id;
    ZEMBStringViewV1 format;
    float min, max, width, height;
    std::uint8_t reserved[16];
};

struct ZEMBUiCheckboxV1 {
    std::uint32_t size;  // at least 64
    std::uint32_t version;
    ZEMBStringViewV1 id;
    ZEMBStringViewV1 label;
    float width;
    std::uint8_t reserved[20];
};

struct ZEMBUiListItemV1 {
    std::uint32_t size;  // at least 104
    std::uint32_t version;
    ZEMBStringViewV1 id;
    ZEMBStringViewV1 title;
    ZEMBStringViewV1 detail;
    ZEMBStringViewV1 trailing;
    float width, height;
    std::uint32_t selected;
    std::uint32_t twoLine;
    std::uint8_t reserved[16];
};

struct ZEMBUiComboV1 {
    std::uint32_t size;  // at least 72
    std::uint32_t version;
    ZEMBStringViewV1 id;
    ZEMBStringViewV1 label;
    // Points to an array of itemCount string views, so the length of the list does not change the
    // size of the record.
    const ZEMBStringViewV1* items;
    std::uint32_t itemCount;  // 1 to 512
    std::uint8_t reserved[20];
};

struct ZEMBUiSplitterV1 {
    std::uint32_t size;  // at least 64
    std::uint32_t version;
    ZEMBStringViewV1 id;
    float total, minFirst, minSecond;
    std::uint32_t horizontalBar;
    std::uint8_t reserved[24];
};

struct ZEMBUiRegionV1 {
    std::uint32_t size;  // at least 48
    std::uint32_t version;
    ZEMBStringViewV1 id;
    float width, height;
    std::uint8_t reserved[16];
};

struct ZEMBUiTextEditV1 {
    std::uint32_t size;  // at least 88
    std::uint32_t version;
    ZEMBStringViewV1 id;
    ZEMBStringViewV1 label;
    ZEMBStringViewV1 hint;
    float width, height;
    std::uint32_t multiline;
    std::uint32_t readOnly;
    std::uint8_t reserved[16];
};

// A tab item (`flag` = select now) or a collapsing section (`flag` = open at first).
struct ZEMBUiTabV1 {
    std::uint32_t size;  // at least 64
    std::uint32_t version;
    ZEMBStringViewV1 id;
    ZEMBStringViewV1 label;
    std::uint32_t flag;
    std::uint8_t reserved[20];
};
// Both names are one type, so a change to the tab record changes collapsing sections too, and a
// single assert covers both.
typedef ZEMBUiTabV1 ZEMBUiCollapsibleV1;

struct ZEMBUiMenuItemV1 {
    std::uint32_t size;  // at least 80
    std::uint32_t version;
    ZEMBStringViewV1 id;
    ZEMBStringViewV1 label;
    ZEMBStringViewV1 shortcut;
    std::uint32_t enabled;
    std::uint32_t checked;
    std::uint8_t reserved[16];
};

}  // extern "C"

// The asserts stop the build when a layout shifts. Here 8 bytes of size and version, two 16-byte
// string views and two floats put header at 48; five 32-bit fields then reach 68, and 20 reserved
// bytes make 88. A new field has to take its bytes from reserved, or the total changes.
static_assert(sizeof(ZEMBUiTileV1) == 88 && offsetof(ZEMBUiTileV1, header) == 48);
static_assert(sizeof(ZEMBUiScalarFieldV1) == 96 && offsetof(ZEMBUiScalarFieldV1, dimLabel) == 72);
static_assert(sizeof(ZEMBUiSliderV1) == 72 && offsetof(ZEMBUiSliderV1, min) == 40);
static_assert(sizeof(ZEMBUiCheckboxV1) == 64 && offsetof(ZEMBUiCheckboxV1, width) == 40);
static_assert(sizeof(ZEMBUiListItemV1) == 104 && offsetof(ZEMBUiListItemV1, selected) == 80);
// The items pointer fills bytes 40 to 48, so this offset holds only where pointers are 8 bytes
// wide.
static_assert(sizeof(ZEMBUiComboV1) == 72 && offsetof(ZEMBUiComboV1, itemCount) == 48);
static_assert(sizeof(ZEMBUiSplitterV1) == 64 && offsetof(ZEMBUiSplitterV1, horizontalBar) == 36);
static_assert(sizeof(ZEMBUiRegionV1) == 48);
static_assert(sizeof(ZEMBUiTextEditV1) == 88 && offsetof(ZEMBUiTextEditV1, multiline) == 64);
static_assert(sizeof(ZEMBUiTabV1) == 64 && offsetof(ZEMBUiTabV1, flag) == 40);
static_assert(sizeof(ZEMBUiMenuItemV1) == 80 && offsetof(ZEMBUiMenuItemV1, enabled) == 56);

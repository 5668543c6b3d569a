/*
 * Gives each UI function a fixed index in the host's table and the C signature needed to call it.
 * A module picks a slot number, checks the entry for null, casts it to the matching type and calls
 * it. Every signature takes a context pointer first and returns a ZEMBResult, so anything else a
 * call reports goes through an out pointer. Several slots share one signature, and the comments
 * beside the types tell which. Neither the compiler nor the table checks that number and type
 * belong together.
 */
#pragma once
// The slots of `ZEMBHostUiV1`: their numbers and the function type stored in each. A module
// casts `table->slots[n]` to the type of slot n; a null slot is not offered.
#include "extensions/v1/extension_interface.hpp"

extern "C" {

// The values are table indexes that modules compile in, so an existing number must keep its
// meaning; a reused one would be called through the wrong signature. The numbering has gaps, for
// example from 14 to 17 and from 41 to 46, so it cannot serve as a dense range to loop over.
enum ZEMBUiSlotV1 : int {
    ZEMB_UI_REGISTER_PANEL = 7, ZEMB_UI_SET_PANEL_ACTIVE = 8, ZEMB_UI_REQUEST_PANEL_REDRAW = 9,
    ZEMB_UI_CREATE_IMAGE = 10, ZEMB_UI_UPDATE_IMAGE = 11, ZEMB_UI_RELEASE_IMAGE = 12,
    ZEMB_UI_TEXT = 13, ZEMB_UI_BUTTON = 14,
    ZEMB_UI_BEGIN_CANVAS = 17, ZEMB_UI_CANVAS_LINE = 18, ZEMB_UI_CANVAS_CIRCLE = 19, ZEMB_UI_CANVAS_TEXT = 20,
    ZEMB_UI_END_CANVAS = 21,
    ZEMB_UI_BEGIN_TILE = 25, ZEMB_UI_END_TILE = 26, ZEMB_UI_SECTION_HEADER = 27, ZEMB_UI_SCALAR_FIELD = 28,
    ZEMB_UI_SLIDER = 29, ZEMB_UI_CHECKBOX = 30, ZEMB_UI_TOOLBAR_BUTTON = 31, ZEMB_UI_TOGGLE_BUTTON = 32,
    ZEMB_UI_LIST_ITEM = 33, ZEMB_UI_COMBO = 34, ZEMB_UI_SPLITTER = 35, ZEMB_UI_CANVAS_POLYLINE = 36,
    ZEMB_UI_CANVAS_CONVEX_FILL = 37, ZEMB_UI_CANVAS_RECT = 38, ZEMB_UI_CANVAS_HIT_REGION = 39,
    ZEMB_UI_BEGIN_POINTER_CAPTURE = 40, ZEMB_UI_END_POINTER_CAPTURE = 41,
    ZEMB_UI_BEGIN_REGION = 46, ZEMB_UI_END_REGION = 47, ZEMB_UI_SAME_LINE = 48,
    ZEMB_UI_TEXT_EDIT = 53, ZEMB_UI_BEGIN_TAB_BAR = 54, ZEMB_UI_BEGIN_TAB = 55, ZEMB_UI_END_TAB = 56,
    ZEMB_UI_END_TAB_BAR = 57, ZEMB_UI_OPEN_POPUP = 58, ZEMB_UI_BEGIN_POPUP = 59, ZEMB_UI_MENU_ITEM = 60,
    ZEMB_UI_END_POPUP = 61, ZEMB_UI_COLLAPSIBLE = 62, ZEMB_UI_TOOLTIP = 63, ZEMB_UI_BEGIN_DISABLED = 64,
    ZEMB_UI_END_DISABLED = 65, ZEMB_UI_BEGIN_CONTEXT_POPUP = 66, ZEMB_UI_IS_ITEM_HOVERED = 67,
    ZEMB_UI_IS_KEY_PRESSED = 68, ZEMB_UI_CLOSE_CURRENT_POPUP = 69, ZEMB_UI_CANVAS_IMAGE = 70,
    ZEMB_UI_CANVAS_COLORED_POLYLINES = 71,
};

// String views are passed by pointer throughout, never by value.
typedef const ZEMBStringViewV1* ZEMBSv;
// The draw function and userData are handed over together, and the handle for later calls on the
// panel comes back through outHandle.
typedef ZEMBResult (*ZEMBUiRegisterPanelFnV1)(void*, ZEMBSv id, ZEMBSv title, ZEMBUiPanelDrawFnV1, void* userData,
                                             std::uint64_t* outHandle);
typedef ZEMBResult (*ZEMBUiSetPanelActiveFnV1)(void*, std::uint64_t panel, std::uint32_t active, std::uint64_t revision);
typedef ZEMBResult (*ZEMBUiHandleFnV1)(void*, std::uint64_t handle);  // requestPanelRedraw, releaseImage
typedef ZEMBResult (*ZEMBUiCreateImageFnV1)(void*, const ZEMBUiImageDataV1*, std::uint64_t* outHandle);
typedef ZEMBResult (*ZEMBUiUpdateImageFnV1)(void*, std::uint64_t image, const ZEMBUiImageDataV1*);
typedef ZEMBResult (*ZEMBUiTextFnV1)(void*, ZEMBSv text, std::uint32_t tone);
typedef ZEMBResult (*ZEMBUiButtonFnV1)(void*, ZEMBSv id, ZEMBSv label, std::uint32_t flag, std::uint32_t* outClicked);
typedef ZEMBResult (*ZEMBUiBeginCanvasFnV1)(void*, ZEMBSv id, float height, ZEMBUiCanvasInputV1* input);
typedef ZEMBResult (*ZEMBUiNoArgumentFnV1)(void*);  // every end and closeCurrentPopup
// The record is untyped so that one signature serves many slots. The compiler therefore accepts a
// record of the wrong kind, and the caller must match it to the slot.
typedef ZEMBResult (*ZEMBUiRecordFnV1)(void*, const void* record);  // canvas primitives, beginTile, beginRegion
// The region is not const, unlike the records above, because the call can write its outcome into
// the same struct.
typedef ZEMBResult (*ZEMBUiHitRegionFnV1)(void*, ZEMBUiCanvasHitRegionV1* region);
typedef ZEMBResult (*ZEMBUiSectionHeaderFnV1)(void*, ZEMBSv title, ZEMBSv action, float width, std::uint32_t* outClicked);
typedef ZEMBResult (*ZEMBUiFloatEditFnV1)(void*, const void* record, float* value, std::uint32_t* outChanged);
// Differs from the float edit only in the type behind value. Casting a slot to the wrong one of
// the two would reinterpret the bits: 1.0f read as an integer is 1065353216.
typedef ZEMBResult (*ZEMBUiIndexEditFnV1)(void*, const void* record, std::uint32_t* value, std::uint32_t* outChanged);
typedef ZEMBResult (*ZEMBUiRecordOutFnV1)(void*, const void* record, std::uint32_t* out);  // listItem, menuItem, beginTab, collapsible
typedef ZEMBResult (*ZEMBUiIdFnV1)(void*, ZEMBSv id);  // captures, beginTabBar, openPopup, tooltip
typedef ZEMBResult (*ZEMBUiIdOutFnV1)(void*, ZEMBSv id, std::uint32_t* out);  // beginPopup
typedef ZEMBResult (*ZEMBUiContextPopupFnV1)(void*, ZEMBSv id, std::uint32_t button, std::uint32_t* outOpen);
typedef ZEMBResult (*ZEMBUiSameLineFnV1)(void*, float spacing);
// The text lives in the caller's buffer, with its capacity passed beside it, and change and commit
// are reported separately.
typedef ZEMBResult (*ZEMBUiTextEditFnV1)(void*, const ZEMBUiTextEditV1*, char* buffer, std::uint32_t capacity,
                                        std::uint32_t* outChanged, std::uint32_t* outCommitted);
typedef ZEMBResult (*ZEMBUiFlagFnV1)(void*, std::uint32_t flag);  // beginDisabled
typedef ZEMBResult (*ZEMBUiOutFnV1)(void*, std::uint32_t* out);  // isItemHovered
typedef ZEMBResult (*ZEMBUiKeyFnV1)(void*, std::uint32_t key, std::uint32_t repeat, std::uint32_t* outPressed);

}  // extern "C"

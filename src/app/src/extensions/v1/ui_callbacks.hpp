/*
 * Holds the table of function objects through which checked UI operations reach the drawing code.
 * In the canvas operations a request is validated first, then matched to the module that owns the
 * open canvas, and only then handed to its callback here. Input travels as const records, string
 * views and copied vectors; answers come back through the return value or a non-const reference.
 * Begin and end callbacks form pairs, so state opened by one lasts until its partner runs.
 */
#pragma once
// What the program supplies to draw for extension panels: one callback per UI operation, in the
// numbered order the program and the host agree on. Each draws through the immediate-mode UI
// into the window, panel or canvas that is current when it is called. Any may be empty.
// Records reach the callbacks as the module filled them; bare strings as views of copies.
#include "extensions/v1/extension_interface.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zemb::extensions::v1 {

using Sv = std::string_view;

// Calling an empty std::function throws std::bad_function_call, so test a member before use. The
// canvas operations do this: a drawing primitive with no callback still reports success, while one
// that must return an answer, such as beginCanvas, reports that it is unavailable.
struct UiCallbacks {
    std::function<void(Sv text, std::uint32_t tone)> text;                                       // 0
    std::function<bool(Sv id, Sv label, bool enabled)> button;                                   // 1
    // The input record arrives zeroed except for its size and version. It is copied to the module
    // only when this returns true; false means no canvas was opened, and no owner is recorded.
    std::function<bool(Sv id, float height, ZEMBUiCanvasInputV1& input)> beginCanvas;            // 2
    std::function<void(const ZEMBUiCanvasLineV1&)> canvasLine;                                   // 3
    std::function<void(const ZEMBUiCanvasCircleV1&)> canvasCircle;                               // 4
    // The text view refers to a temporary copy that ends with the call, so a callback that keeps
    // the text must copy it.
    std::function<void(const ZEMBUiCanvasTextV1&, Sv text)> canvasText;                          // 5
    std::function<void()> endCanvas;                                                             // 6
    std::function<void(std::uint64_t panel, Sv id, Sv title)> registerPanel;                     // 7
    std::function<void(std::uint64_t panel, bool active, std::uint64_t revision)> setPanelActive;  // 8
    std::function<void(std::uint64_t panel)> requestPanelRedraw;                                 // 9
    std::function<bool(const ZEMBUiTileV1&)> beginTile;                                          // 10
    std::function<void()> endTile;                                                               // 11
    std::function<bool(Sv title, Sv action, float width)> sectionHeader;                         // 12
    std::function<bool(const ZEMBUiScalarFieldV1&, float& value)> scalarField;                   // 13
    std::function<bool(const ZEMBUiSliderV1&, float& value)> slider;                             // 14
    std::function<bool(const ZEMBUiCheckboxV1&, bool& checked)> checkbox;                        // 15
    std::function<bool(Sv id, Sv label, bool active)> toolbarButton;                             // 16
    std::function<bool(Sv id, Sv label, bool selected)> toggleButton;                            // 17
    std::function<bool(const ZEMBUiListItemV1&)> listItem;                                       // 18
    std::function<bool(const ZEMBUiComboV1&, const std::vector<std::string>& items, std::uint32_t& index)> combo;  // 19
    std::function<bool(const ZEMBUiSplitterV1&, float& position)> splitter;                      // 20
    // The vector holds two floats per point, already checked as finite, and belongs to the
    // callback. Read it instead of the points pointer in the record, which still refers to the
    // module's memory.
    std::function<void(const ZEMBUiCanvasPolylineV1&, std::vector<float> coordinates)> canvasPolyline;        // 21
    std::function<void(const ZEMBUiCanvasConvexFillV1&, std::vector<float> coordinates)> canvasConvexFill;    // 22
    std::function<void(const ZEMBUiCanvasRectV1&)> canvasRect;                                   // 23
    // There is no return value: the answer is written into hovered, clicked, down and released,
    // which are zeroed before the call.
    std::function<void(ZEMBUiCanvasHitRegionV1&)> canvasHitRegion;                               // 24
    // True grants the capture. False leaves it unowned, and the module's request fails.
    std::function<bool(Sv id)> beginPointerCapture;                                              // 25
    std::function<void(Sv id)> endPointerCapture;                                                // 26
    std::function<bool(const ZEMBUiRegionV1&)> beginRegion;                                      // 27
    std::function<void()> endRegion;                                                             // 28
    std::function<void(float spacing)> sameLine;                                                 // 29
    std::function<bool(const ZEMBUiTextEditV1&, std::string& text, std::size_t capacity, bool& committed)> textEdit;  // 30
    std::function<bool(Sv id)> beginTabBar;                                                      // 31
    std::function<bool(const ZEMBUiTabV1&)> beginTab;                                            // 32
    std::function<void()> endTab;                                                                // 33
    std::function<void()> endTabBar;                                                             // 34
    std::function<void(Sv id)> openPopup;                                                        // 35
    std::function<bool(Sv id)> beginPopup;                                                       // 36
    std::function<bool(const ZEMBUiMenuItemV1&)> menuItem;                                       // 37
    std::function<void()> endPopup;                                                              // 38
    std::function<bool(const ZEMBUiCollapsibleV1&)> collapsible;                                 // 39
    std::function<void(Sv text)> tooltip;                                                        // 40
    std::function<void(bool disabled)> beginDisabled;                                            // 41
    std::function<void()> endDisabled;                                                           // 42
    std::function<bool(Sv id, std::uint32_t mouseButton)> beginContextPopup;                     // 43
    std::function<bool()> isItemHovered;                                                         // 44
    std::function<bool(std::uint32_t key, bool repeat)> isKeyPressed;                            // 45
    std::function<void()> closeCurrentPopup;                                                     // 46
    // The optional keeps "no texture made" distinct from every possible texture number, including
    // 0.
    std::function<std::optional<std::uint64_t>(std::uint32_t width, std::uint32_t height, const std::uint8_t* pixels,
                                               std::uint64_t byteSize)> createTexture;           // 47
    std::function<bool(std::uint64_t texture, std::uint32_t width, std::uint32_t height, const std::uint8_t* pixels,
                       std::uint64_t byteSize)> updateTexture;                                   // 48
    std::function<void(std::uint64_t texture)> releaseTexture;                                   // 49
    // By the time the record arrives, its image field holds the host's texture number, not the
    // handle the module passed.
    std::function<void(const ZEMBUiCanvasImageV1&)> canvasImage;                                 // 50
    // Called once per line of a batch, after the whole batch has passed its checks. Colours come
    // one per point, so a line of 3 points brings 6 coordinates and 3 colours.
    std::function<void(const ZEMBUiCanvasColoredPolylineV1&, std::vector<float> coordinates,
                       std::vector<std::uint32_t> colors)> canvasColoredPolyline;                // 51
};

}  // namespace zemb::extensions::v1

/*
 * Declares the service and the state its operations share. A module's call enters through a slot
 * of its TableBlock, which supplies the service and the caller, and lands in one of the public
 * operations. The widget and scope operations go on only if inTurn finds the caller in
 * currentOwner_, while those for panels and images search by owner and handle. The program's part
 * is done through UiCallbacks, whose members may be unset, so the operations test them before
 * calling. The owner fields and the two stacks tell the end operations, closeLeftOpen and release
 * what is still open.
 */
#pragma once
// The UI capability: modules register panels (each becomes a tab of the program's window) and
// draw them, only during their own draw call, through widgets, a canvas and scopes that the
// program draws with its immediate-mode UI. The service keeps whose turn it is and who holds
// each scope, closes what a draw call left open, and drops a module's panels and images when
// the module goes.
//
// Thread: the UI thread only (draw calls, loading, unloading); no lock.
#include "extensions/v1/capability_registry.hpp"
#include "extensions/v1/extension_interface.hpp"
#include "extensions/v1/immediate_ui_service.hpp"
#include "extensions/v1/ui_callbacks.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zemb::extensions::v1 {

// What the program passes for one draw of a panel's tab.
struct PanelFrameInfo {
    // Copied into the frame record the draw function receives, as are the height, scale and
    // counter.
    float width = 0;
    float height = 0;
    float uiScale = 1;
    // Not passed on as it is: the module sees it combined with its own active flag.
    bool selected = false;
    std::uint64_t frameCounter = 0;
};

// Blocks in tables_ point back to this object, so it must stay at its address once tableFor has
// handed out a table.
class ExtensionUiService {
public:
    // The callbacks are taken over, but the immediate UI service is kept by reference and has to
    // outlive this object.
    ExtensionUiService(UiCallbacks callbacks, ExtensionImmediateUiService& immediateUi)
        : cb_(std::move(callbacks)), immediateUi_(immediateUi) {}

    // --- host side (provider and release) ---
    const ZEMBHostUiV1* tableFor(ModuleHandle module);
    // Invalidates the module's table, panel handles and image handles at once.
    void release(ModuleHandle module);

    // --- the program's draw dispatch: one panel's draw call, then everything it left open closed ---
    void drawPanel(std::uint64_t panelHandle, const PanelFrameInfo& frame);
    // Read by tests.
    std::size_t panelCount() const { return panels_.size(); }
    // The module that registered the panel; null when no panel has that handle.
    ModuleHandle panelOwner(std::uint64_t panelHandle) const;

    // --- panels and images (any time the module holds its table) ---
    ZEMBResult registerPanel(ModuleHandle caller, const ZEMBStringViewV1* id, const ZEMBStringViewV1* title,
                             ZEMBUiPanelDrawFnV1 draw, void* userData, std::uint64_t* outHandle);
    // The revision must be above 0 and above the last accepted one.
    ZEMBResult setPanelActive(ModuleHandle caller, std::uint64_t handle, std::uint32_t active, std::uint64_t revision);
    // Allowed outside the draw call; it only passes the request on and draws nothing itself.
    ZEMBResult requestPanelRedraw(ModuleHandle caller, std::uint64_t handle);
    ZEMBResult createImage(ModuleHandle caller, const ZEMBUiImageDataV1* data, std::uint64_t* outHandle);
    // Keeps the handle and the texture id; only the contents and the revision change.
    ZEMBResult updateImage(ModuleHandle caller, std::uint64_t handle, const ZEMBUiImageDataV1* data);
    ZEMBResult releaseImage(ModuleHandle caller, std::uint64_t handle);

    // --- canvas (ui_canvas_operations.cpp) ---
    ZEMBResult beginCanvas(ModuleHandle caller, const ZEMBStringViewV1* id, float height, ZEMBUiCanvasInputV1* input);
    ZEMBResult endCanvas(ModuleHandle caller);
    ZEMBResult canvasLine(ModuleHandle caller, const ZEMBUiCanvasLineV1* line);
    ZEMBResult canvasCircle(ModuleHandle caller, const ZEMBUiCanvasCircleV1* circle);
    ZEMBResult canvasText(ModuleHandle caller, const ZEMBUiCanvasTextV1* text);
    ZEMBResult canvasRect(ModuleHandle caller, const ZEMBUiCanvasRectV1* rect);
    ZEMBResult canvasPolyline(ModuleHandle caller, const ZEMBUiCanvasPolylineV1* polyline);
    ZEMBResult canvasConvexFill(ModuleHandle caller, const ZEMBUiCanvasConvexFillV1* fill);
    ZEMBResult canvasHitRegion(ModuleHandle caller, ZEMBUiCanvasHitRegionV1* region);
    ZEMBResult canvasImage(ModuleHandle caller, const ZEMBUiCanvasImageV1* image);
    ZEMBResult canvasColoredPolylines(ModuleHandle caller, const ZEMBUiCanvasColoredPolylineBatchV1* batch);
    // The capture is recorded as an owner and an id together, in captureOwner_ and captureId_.
    ZEMBResult beginPointerCapture(ModuleHandle caller, const ZEMBStringViewV1* id);
    ZEMBResult endPointerCapture(ModuleHandle caller, const ZEMBStringViewV1* id);

    // --- widgets (ui_widget_operations.cpp) ---
    ZEMBResult text(ModuleHandle caller, const ZEMBStringViewV1* text, std::uint32_t tone);
    ZEMBResult button(ModuleHandle caller, const ZEMBStringViewV1* id, const ZEMBStringViewV1* label, std::uint32_t enabled,
                      std::uint32_t* outClicked);
    ZEMBResult toolbarButton(ModuleHandle caller, const ZEMBStringViewV1* id, const ZEMBStringViewV1* label,
                             std::uint32_t active, std::uint32_t* outClicked);
    ZEMBResult toggleButton(ModuleHandle caller, const ZEMBStringViewV1* id, const ZEMBStringViewV1* label,
                            std::uint32_t selected, std::uint32_t* outClicked);
    ZEMBResult sectionHeader(ModuleHandle caller, const ZEMBStringViewV1* title, const ZEMBStringViewV1* action,
                             float width, std::uint32_t* outClicked);
    // The string arguments of the record operations sit in the record, behind a header that is
    // checked before the fields are read.
    ZEMBResult listItem(ModuleHandle caller, const ZEMBUiListItemV1* item, std::uint32_t* outClicked);
    ZEMBResult menuItem(ModuleHandle caller, const ZEMBUiMenuItemV1* item, std::uint32_t* outActivated);
    // The value is both input and output: it must be finite going in, and is rewritten only when
    // outChanged becomes 1.
    ZEMBResult scalarField(ModuleHandle caller, const ZEMBUiScalarFieldV1* field, float* value, std::uint32_t* outChanged);
    ZEMBResult slider(ModuleHandle caller, const ZEMBUiSliderV1* slider, float* value, std::uint32_t* outChanged);
    ZEMBResult checkbox(ModuleHandle caller, const ZEMBUiCheckboxV1* checkbox, std::uint32_t* checked,
                        std::uint32_t* outChanged);
    ZEMBResult combo(ModuleHandle caller, const ZEMBUiComboV1* combo, std::uint32_t* index, std::uint32_t* outChanged);
    ZEMBResult splitter(ModuleHandle caller, const ZEMBUiSplitterV1* splitter, float* position, std::uint32_t* outChanged);
    // The capacity counts the closing NUL, so a buffer of 8 holds 7 characters at most.
    ZEMBResult textEdit(ModuleHandle caller, const ZEMBUiTextEditV1* edit, char* buffer, std::uint32_t capacity,
                        std::uint32_t* outChanged, std::uint32_t* outCommitted);
    ZEMBResult sameLine(ModuleHandle caller, float spacing);
    ZEMBResult tooltip(ModuleHandle caller, const ZEMBStringViewV1* text);
    ZEMBResult isItemHovered(ModuleHandle caller, std::uint32_t* outHovered);
    ZEMBResult isKeyPressed(ModuleHandle caller, std::uint32_t key, std::uint32_t repeat, std::uint32_t* outPressed);

    // --- scopes (ui_widget_operations.cpp) ---
    ZEMBResult beginTile(ModuleHandle caller, const ZEMBUiTileV1* tile);
    ZEMBResult endTile(ModuleHandle caller);
    ZEMBResult beginRegion(ModuleHandle caller, const ZEMBUiRegionV1* region);
    ZEMBResult endRegion(ModuleHandle caller);
    ZEMBResult beginTabBar(ModuleHandle caller, const ZEMBStringViewV1* id);
    // Success does not mean the tab is open: endTab is due only when outOpen is 1. The popup
    // begins work the same way.
    ZEMBResult beginTab(ModuleHandle caller, const ZEMBUiTabV1* tab, std::uint32_t* outOpen);
    ZEMBResult endTab(ModuleHandle caller);
    ZEMBResult endTabBar(ModuleHandle caller);
    ZEMBResult openPopup(ModuleHandle caller, const ZEMBStringViewV1* id);
    ZEMBResult beginPopup(ModuleHandle caller, const ZEMBStringViewV1* id, std::uint32_t* outOpen);
    ZEMBResult beginContextPopup(ModuleHandle caller, const ZEMBStringViewV1* id, std::uint32_t mouseButton,
                                 std::uint32_t* outOpen);
    ZEMBResult endPopup(ModuleHandle caller);
    ZEMBResult closeCurrentPopup(ModuleHandle caller);
    // Reports open or closed but holds no scope, so it has no matching end.
    ZEMBResult collapsible(ModuleHandle caller, const ZEMBUiCollapsibleV1* collapsible, std::uint32_t* outOpen);
    ZEMBResult beginDisabled(ModuleHandle caller, std::uint32_t disabled);
    ZEMBResult endDisabled(ModuleHandle caller);

    // For all modules together, as createImage compares it with the size of the whole list.
    static constexpr std::size_t kMaxImages = 256;
    // The nesting depth of regions, not a total per draw: ending one makes room for the next.
    static constexpr std::size_t kMaxRegions = 16;

private:
    // The slots need the private TableBlock to turn a context back into service and caller.
    template <auto Method>
    friend struct UiSlot;
    // One registered panel. The owner and handle identify it to the module, the handle alone to
    // the program.
    struct Panel {
        ModuleHandle owner = nullptr;
        std::uint64_t handle = 0;
        std::string id;
        std::string title;
        ZEMBUiPanelDrawFnV1 draw = nullptr;
        // Handed back to the draw function untouched; the service doesn't look into it or free it.
        void* userData = nullptr;
        bool active = true;
        // The last revision setPanelActive accepted; 0 until the first one.
        std::uint64_t revision = 0;
    };
    struct Image {
        ModuleHandle owner = nullptr;
        std::uint64_t handle = 0;
        // The program's own id for the texture, kept apart from the handle so that modules don't
        // get to see it.
        std::uint64_t texture = 0;
        // As the module gave it; 0 makes updateImage upload without comparing.
        std::uint64_t revision = 0;
    };
    // What a table's context points to. Its address is part of the table, so a block must not be
    // copied or moved after fillTable.
    struct TableBlock {
        ExtensionUiService* service = nullptr;
        // The caller's identity for each slot call; a module doesn't pass it itself.
        ModuleHandle module = nullptr;
        ZEMBHostUiV1 table{};
    };

    // The null test matters between draws, when currentOwner_ is null and a null caller would
    // otherwise count as having its turn.
    bool inTurn(ModuleHandle caller) const { return caller != nullptr && caller == currentOwner_; }
    Panel* findPanel(ModuleHandle owner, std::uint64_t handle);
    Image* findImage(ModuleHandle owner, std::uint64_t handle);
    void closeLeftOpen(ModuleHandle owner, std::size_t regionDepth, std::size_t disabledDepth);
    static void fillTable(TableBlock& block);

    UiCallbacks cb_;
    ExtensionImmediateUiService& immediateUi_;
    std::vector<std::unique_ptr<TableBlock>> tables_;
    std::vector<Panel> panels_;
    // Counts up and is not wound back on release, so an old handle doesn't come to mean a newer
    // panel.
    std::uint64_t nextPanelHandle_ = 1;
    // Set by drawPanel around the draw function and null outside it.
    ModuleHandle currentOwner_ = nullptr;
    // This and the other single owners are null while the scope is free; each allows one holder at
    // a time, with no nesting.
    ModuleHandle canvasOwner_ = nullptr;
    ModuleHandle tileOwner_ = nullptr;
    // Not reset by closeLeftOpen, unlike the scope owners; release clears it together with the id.
    ModuleHandle captureOwner_ = nullptr;
    std::string captureId_;
    // One entry per open region, innermost last; closeLeftOpen cuts it back to its depth before
    // the draw.
    std::vector<ModuleHandle> regionStack_;
    ModuleHandle tabBarOwner_ = nullptr;
    ModuleHandle tabOwner_ = nullptr;
    ModuleHandle popupOwner_ = nullptr;
    // Works like regionStack_, but beginDisabled sets no limit on its depth.
    std::vector<ModuleHandle> disabledStack_;
    std::vector<Image> images_;
    std::uint64_t nextImageHandle_ = 1;
};

// String limits of the UI operations.
inline constexpr std::uint32_t kUiIdentifierBytes = 256;
// The longest text edit buffer, 16385 bytes, is this plus one for the NUL.
inline constexpr std::uint32_t kUiTextBytes = 16384;

}  // namespace zemb::extensions::v1

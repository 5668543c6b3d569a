/*
 * Hands each module its table, runs panel draw functions and keeps the panel and image records
 * behind the handles. drawPanel looks a panel up by handle, puts its owner in currentOwner_ for
 * the length of the draw function, then has closeLeftOpen end the scopes still held. Panel and
 * image calls don't look at currentOwner_: they find a record by owner and handle together, so a
 * handle is of no use to another module. release drops a module's table along with its records, so
 * it has to come after the module's last call through that table.
 */
#include "extensions/v1/ui_service.hpp"

#include "extensions/v1/ui_checks.hpp"

#include <algorithm>

namespace zemb::extensions::v1 {

namespace {

// Both sides may run from 1 to this value. At the limit a tightly packed row takes 8192 * 4 =
// 32768 bytes.
constexpr std::uint32_t kMaxImageSide = 8192;

// Shared by createImage and updateImage, so a new upload and a replacement obey the same rules.
bool imageAccepted(const ZEMBUiImageDataV1* data) {
    if (!headerAccepts(data) || data->pixels == nullptr || data->format != 0) return false;
    if (data->width < 1 || data->width > kMaxImageSide || data->height < 1 || data->height > kMaxImageSide) return false;
    // Four bytes per pixel: a width of 100 needs a stride of at least 400, and a larger one is
    // accepted. The width is widened to 64 bits before the multiplication.
    if (data->stride < std::uint64_t{data->width} * 4) return false;
    // The last row counts with its full stride too: height 50 and stride 512 need 25600 bytes, and
    // 25599 are refused.
    return data->byteSize >= std::uint64_t{data->height} * data->stride;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Provider and release
// ---------------------------------------------------------------------------------------------

const ZEMBHostUiV1* ExtensionUiService::tableFor(ModuleHandle module) {
    if (module == nullptr) return nullptr;
    // A module that asks again gets the same table, so there is at most one block per module.
    for (const auto& block : tables_)
        if (block->module == module) return &block->table;
    // On the heap, because the table's context is the address of its block: tables_ may grow and
    // move its pointers, but the blocks stay where they are.
    auto block = std::make_unique<TableBlock>();
    block->service = this;
    block->module = module;
    fillTable(*block);
    tables_.push_back(std::move(block));
    return &tables_.back()->table;
}

// Ends the scopes the module may still hold besides dropping its records, since it can be released
// without its draw call having closed them.
void ExtensionUiService::release(ModuleHandle module) {
    // The texture ids exist only in the image records, so they are handed back before the records
    // are erased.
    for (const Image& image : images_)
        if (image.owner == module && cb_.releaseTexture) cb_.releaseTexture(image.texture);
    std::erase_if(images_, [&](const Image& image) { return image.owner == module; });
    std::erase_if(panels_, [&](const Panel& panel) { return panel.owner == module; });
    // From here on the table pointer the module got from tableFor is dangling.
    std::erase_if(tables_, [&](const auto& block) { return block->module == module; });
    // With no current owner, inTurn refuses further drawing operations.
    if (currentOwner_ == module) currentOwner_ = nullptr;
    if (canvasOwner_ == module) canvasOwner_ = nullptr;
    if (tileOwner_ == module) tileOwner_ = nullptr;
    // Only entries on top of the stack are popped; the loop stops at the first one held by another
    // module.
    while (!regionStack_.empty() && regionStack_.back() == module) {
        if (cb_.endRegion) cb_.endRegion();
        regionStack_.pop_back();
    }
    while (!disabledStack_.empty() && disabledStack_.back() == module) {
        if (cb_.endDisabled) cb_.endDisabled();
        disabledStack_.pop_back();
    }
    if (popupOwner_ == module) {
        if (cb_.endPopup) cb_.endPopup();
        popupOwner_ = nullptr;
    }
    // The tab goes before its tab bar, the same order endTabBar demands of a module.
    if (tabOwner_ == module) {
        if (cb_.endTab) cb_.endTab();
        tabOwner_ = nullptr;
    }
    if (tabBarOwner_ == module) {
        if (cb_.endTabBar) cb_.endTabBar();
        tabBarOwner_ = nullptr;
    }
    if (captureOwner_ == module) {
        captureOwner_ = nullptr;
        captureId_.clear();
    }
}

// ---------------------------------------------------------------------------------------------
// Draw dispatch
// ---------------------------------------------------------------------------------------------

void ExtensionUiService::drawPanel(std::uint64_t panelHandle, const PanelFrameInfo& info) {
    // An unknown handle, such as one whose module was released, is ignored without a draw.
    const auto found = std::find_if(panels_.begin(), panels_.end(),
                                    [&](const Panel& panel) { return panel.handle == panelHandle; });
    if (found == panels_.end() || found->draw == nullptr) return;
    // Copies: a draw function may register panels, which moves the list.
    const ModuleHandle owner = found->owner;
    const ZEMBUiPanelDrawFnV1 draw = found->draw;
    void* const userData = found->userData;
    ZEMBUiPanelFrameV1 frame{};
    frame.size = sizeof frame;
    frame.version = 1;
    frame.width = info.width;
    frame.height = info.height;
    frame.uiScale = info.uiScale;
    // Both sides must agree: the tab is selected in the window and the module has left the panel
    // active through setPanelActive.
    frame.active = info.selected && found->active ? 1 : 0;
    frame.frameCounter = info.frameCounter;

    // Must be set before the draw function runs, because inTurn compares each caller with it.
    currentOwner_ = owner;
    immediateUi_.beginOwnerDraw(owner);
    // The depths before the call mark what is not this draw's to close: with 1 region open before
    // and 3 after, closeLeftOpen ends 2.
    const std::size_t regionDepth = regionStack_.size();
    const std::size_t disabledDepth = disabledStack_.size();
    draw(userData, &frame);
    // Runs while the owner is still current and before endOwnerDraw, so the leftovers are closed
    // within the same owner's draw.
    closeLeftOpen(owner, regionDepth, disabledDepth);
    currentOwner_ = nullptr;
    immediateUi_.endOwnerDraw();
}

ModuleHandle ExtensionUiService::panelOwner(std::uint64_t panelHandle) const {
    for (const Panel& panel : panels_)
        if (panel.handle == panelHandle) return panel.owner;
    return nullptr;
}

// Single scopes are recognised by their owner, stacked ones by their depth before the draw. Ending
// a scope here goes straight to the callbacks, not through endTile and its like, which check the
// turn.
void ExtensionUiService::closeLeftOpen(ModuleHandle owner, std::size_t regionDepth, std::size_t disabledDepth) {
    // A free scope has a null owner, so without the second test a null owner would match it and
    // end a canvas nobody began.
    if (canvasOwner_ == owner && owner != nullptr) {
        if (cb_.endCanvas) cb_.endCanvas();
        canvasOwner_ = nullptr;
    }
    if (tileOwner_ == owner && owner != nullptr) {
        if (cb_.endTile) cb_.endTile();
        tileOwner_ = nullptr;
    }
    while (regionStack_.size() > regionDepth) {
        if (cb_.endRegion) cb_.endRegion();
        regionStack_.pop_back();
    }
    while (disabledStack_.size() > disabledDepth) {
        if (cb_.endDisabled) cb_.endDisabled();
        disabledStack_.pop_back();
    }
    if (popupOwner_ == owner && owner != nullptr) {
        if (cb_.endPopup) cb_.endPopup();
        popupOwner_ = nullptr;
    }
    if (tabOwner_ == owner && owner != nullptr) {
        if (cb_.endTab) cb_.endTab();
        tabOwner_ = nullptr;
    }
    if (tabBarOwner_ == owner && owner != nullptr) {
        if (cb_.endTabBar) cb_.endTabBar();
        tabBarOwner_ = nullptr;
    }
}

// ---------------------------------------------------------------------------------------------
// Panels
// ---------------------------------------------------------------------------------------------

ExtensionUiService::Panel* ExtensionUiService::findPanel(ModuleHandle owner, std::uint64_t handle) {
    // Returns a pointer into panels_, good only until the list next changes.
    for (Panel& panel : panels_)
        if (panel.owner == owner && panel.handle == handle) return &panel;
    return nullptr;
}

ZEMBResult ExtensionUiService::registerPanel(ModuleHandle caller, const ZEMBStringViewV1* id,
                                             const ZEMBStringViewV1* title, ZEMBUiPanelDrawFnV1 draw, void* userData,
                                             std::uint64_t* outHandle) {
    // Cleared first, so a refused registration leaves 0, which is no panel's handle since
    // numbering starts at 1.
    if (outHandle != nullptr) *outHandle = 0;
    if (outHandle == nullptr || draw == nullptr || !uiIdentifier(id) || !uiText(title, false))
        return ZEMB_RESULT_INVALID_ARGUMENT;
    const std::string panelId(viewText(*id));
    // Ids are unique across all modules, not just within the caller.
    if (std::any_of(panels_.begin(), panels_.end(), [&](const Panel& panel) { return panel.id == panelId; }))
        return ZEMB_RESULT_FAILED;
    // Starts active with revision 0, so the first setPanelActive may use any revision from 1 up.
    Panel panel{caller, nextPanelHandle_++, panelId, std::string(viewText(*title)), draw, userData, true, 0};
    panels_.push_back(panel);
    *outHandle = panel.handle;
    // The panel is already in the list when the program hears of it, so its handle can be looked
    // up from within the callback.
    if (cb_.registerPanel) cb_.registerPanel(panel.handle, panel.id, panel.title);
    return ZEMB_RESULT_OK;
}

ZEMBResult ExtensionUiService::setPanelActive(ModuleHandle caller, std::uint64_t handle, std::uint32_t active,
                                              std::uint64_t revision) {
    Panel* panel = findPanel(caller, handle);
    if (active > 1 || revision == 0 || panel == nullptr) return ZEMB_RESULT_INVALID_ARGUMENT;
    // Revisions must rise: after 5, both 5 and 3 are stale and change nothing. The module can thus
    // send updates out of order without an old one winning.
    if (revision <= panel->revision) return ZEMB_RESULT_STALE;
    panel->revision = revision;
    panel->active = active != 0;
    if (cb_.setPanelActive) cb_.setPanelActive(handle, active != 0, revision);
    return ZEMB_RESULT_OK;
}

ZEMBResult ExtensionUiService::requestPanelRedraw(ModuleHandle caller, std::uint64_t handle) {
    if (findPanel(caller, handle) == nullptr) return ZEMB_RESULT_INVALID_ARGUMENT;
    if (cb_.requestPanelRedraw) cb_.requestPanelRedraw(handle);
    return ZEMB_RESULT_OK;
}

// ---------------------------------------------------------------------------------------------
// Images
// ---------------------------------------------------------------------------------------------

ExtensionUiService::Image* ExtensionUiService::findImage(ModuleHandle owner, std::uint64_t handle) {
    for (Image& image : images_)
        if (image.owner == owner && image.handle == handle) return &image;
    return nullptr;
}

ZEMBResult ExtensionUiService::createImage(ModuleHandle caller, const ZEMBUiImageDataV1* data, std::uint64_t* outHandle) {
    // The limit counts the images of all modules together, so one module can use up the room of
    // the others.
    if (outHandle == nullptr || !imageAccepted(data) || images_.size() >= kMaxImages) return ZEMB_RESULT_INVALID_ARGUMENT;
    if (!cb_.createTexture) return ZEMB_RESULT_UNAVAILABLE;
    const auto texture = cb_.createTexture(data->width, data->height, data->pixels, data->byteSize);
    // No record is made when the program gives no texture, and outHandle stays unwritten.
    if (!texture) return ZEMB_RESULT_UNAVAILABLE;
    images_.push_back(Image{caller, nextImageHandle_++, *texture, data->revision});
    *outHandle = images_.back().handle;
    return ZEMB_RESULT_OK;
}

ZEMBResult ExtensionUiService::updateImage(ModuleHandle caller, std::uint64_t handle, const ZEMBUiImageDataV1* data) {
    Image* image = findImage(caller, handle);
    if (!imageAccepted(data) || image == nullptr) return ZEMB_RESULT_INVALID_ARGUMENT;
    // The same non-zero revision means unchanged pixels, so the upload is skipped. Revision 0
    // switches this off: such an image is uploaded on each call.
    if (image->revision != 0 && image->revision == data->revision) return ZEMB_RESULT_OK;
    if (!cb_.updateTexture) return ZEMB_RESULT_UNAVAILABLE;
    if (!cb_.updateTexture(image->texture, data->width, data->height, data->pixels, data->byteSize))
        return ZEMB_RESULT_UNAVAILABLE;
    // Stored only after the upload succeeded; otherwise a retry with the same revision would be
    // skipped as already done.
    image->revision = data->revision;
    return ZEMB_RESULT_OK;
}

ZEMBResult ExtensionUiService::releaseImage(ModuleHandle caller, std::uint64_t handle) {
    Image* image = findImage(caller, handle);
    if (image == nullptr) return ZEMB_RESULT_INVALID_ARGUMENT;
    // Copied out because erasing the record invalidates the pointer.
    const std::uint64_t texture = image->texture;
    std::erase_if(images_, [&](const Image& i) { return i.owner == caller && i.handle == handle; });
    if (cb_.releaseTexture) cb_.releaseTexture(texture);
    return ZEMB_RESULT_OK;
}

}  // namespace zemb::extensions::v1

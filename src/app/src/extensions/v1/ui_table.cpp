// The slots of the UI capability's table: each is a C entry point that finds the caller from
// the table's context, runs the service's operation, and never lets an exception reach the
// module.
#include "extensions/v1/ui_service.hpp"

namespace zemb::extensions::v1 {

// Left undefined on purpose of matching: only the specialization below has a body, so a method of
// another shape fails to compile instead of getting a wrong slot.
template <auto Method>
struct UiSlot;

// Takes the method apart at compile time. The remaining argument types become those of the entry
// point, with the context in place of the module handle, so changing an operation's parameters
// also changes the signature modules call.
template <typename... Args, ZEMBResult (ExtensionUiService::*Method)(ModuleHandle, Args...)>
struct UiSlot<Method> {
    static ZEMBResult call(void* context, Args... args) {
        if (context == nullptr) return ZEMB_RESULT_INVALID_ARGUMENT;
        // Valid because fillTable stores a TableBlock address as the context; the two must name
        // the same type.
        auto* block = static_cast<ExtensionUiService::TableBlock*>(context);
        try {
            // The caller comes from the block, not from the arguments, so a module acts under the
            // handle its table was made for.
            return (block->service->*Method)(block->module, args...);
        } catch (...) {
            // Reached for example when copying a string runs out of memory. Out parameters may
            // then be unwritten.
            return ZEMB_RESULT_INTERNAL_ERROR;
        }
    }
    // The table holds untyped pointers, so the signature is lost here and the module has to cast
    // back to exactly this one.
    static void* address() { return reinterpret_cast<void*>(&call); }
};

// Writes into the block in place; tableFor calls it once per block, after setting the service and
// module.
void ExtensionUiService::fillTable(TableBlock& block) {
    using S = ExtensionUiService;
    ZEMBHostUiV1& t = block.table;
    t.size = sizeof(ZEMBHostUiV1);
    t.version = 1;
    // Ties the table to this block's address, which every slot gets back as its first argument.
    t.context = &block;
    void** slot = t.slots;
    // The numbers are the contract with the modules: a moved entry would be called with another
    // operation's arguments, and the compiler can't notice. Numbers not assigned here, such as 15,
    // 16 and 22 to 24, stay null from the table's initialization.
    slot[7] = UiSlot<&S::registerPanel>::address();
    slot[8] = UiSlot<&S::setPanelActive>::address();
    slot[9] = UiSlot<&S::requestPanelRedraw>::address();
    slot[10] = UiSlot<&S::createImage>::address();
    slot[11] = UiSlot<&S::updateImage>::address();
    slot[12] = UiSlot<&S::releaseImage>::address();
    slot[13] = UiSlot<&S::text>::address();
    slot[14] = UiSlot<&S::button>::address();
    slot[17] = UiSlot<&S::beginCanvas>::address();
    slot[18] = UiSlot<&S::canvasLine>::address();
    slot[19] = UiSlot<&S::canvasCircle>::address();
    slot[20] = UiSlot<&S::canvasText>::address();
    slot[21] = UiSlot<&S::endCanvas>::address();
    slot[25] = UiSlot<&S::beginTile>::address();
    slot[26] = UiSlot<&S::endTile>::address();
    slot[27] = UiSlot<&S::sectionHeader>::address();
    slot[28] = UiSlot<&S::scalarField>::address();
    slot[29] = UiSlot<&S::slider>::address();
    slot[30] = UiSlot<&S::checkbox>::address();
    slot[31] = UiSlot<&S::toolbarButton>::address();
    slot[32] = UiSlot<&S::toggleButton>::address();
    slot[33] = UiSlot<&S::listItem>::address();
    slot[34] = UiSlot<&S::combo>::address();
    slot[35] = UiSlot<&S::splitter>::address();
    slot[36] = UiSlot<&S::canvasPolyline>::address();
    slot[37] = UiSlot<&S::canvasConvexFill>::address();
    slot[38] = UiSlot<&S::canvasRect>::address();
    slot[39] = UiSlot<&S::canvasHitRegion>::address();
    slot[40] = UiSlot<&S::beginPointerCapture>::address();
    slot[41] = UiSlot<&S::endPointerCapture>::address();
    slot[46] = UiSlot<&S::beginRegion>::address();
    slot[47] = UiSlot<&S::endRegion>::address();
    slot[48] = UiSlot<&S::sameLine>::address();
    slot[53] = UiSlot<&S::textEdit>::address();
    slot[54] = UiSlot<&S::beginTabBar>::address();
    slot[55] = UiSlot<&S::beginTab>::address();
    slot[56] = UiSlot<&S::endTab>::address();
    slot[57] = UiSlot<&S::endTabBar>::address();
    slot[58] = UiSlot<&S::openPopup>::address();
    slot[59] = UiSlot<&S::beginPopup>::address();
    slot[60] = UiSlot<&S::menuItem>::address();
    slot[61] = UiSlot<&S::endPopup>::address();
    slot[62] = UiSlot<&S::collapsible>::address();
    slot[63] = UiSlot<&S::tooltip>::address();
    slot[64] = UiSlot<&S::beginDisabled>::address();
    slot[65] = UiSlot<&S::endDisabled>::address();
    // Takes its place by number, not beside beginPopup at 59; an operation keeps its slot whatever
    // it is related to.
    slot[66] = UiSlot<&S::beginContextPopup>::address();
    slot[67] = UiSlot<&S::isItemHovered>::address();
    slot[68] = UiSlot<&S::isKeyPressed>::address();
    slot[69] = UiSlot<&S::closeCurrentPopup>::address();
    slot[70] = UiSlot<&S::canvasImage>::address();
    slot[71] = UiSlot<&S::canvasColoredPolylines>::address();
}

}  // namespace zemb::extensions::v1

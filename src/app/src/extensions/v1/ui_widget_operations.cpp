// The widget operations of the UI capability. Controls that report an event succeed without a
// program callback (nothing happened); controls that edit a value copy it in, let the program
// edit the copy, and check the answer before it reaches the module.
#include "extensions/v1/ui_checks.hpp"
#include "extensions/v1/ui_service.hpp"

#include <cstring>

namespace zemb::extensions::v1 {

namespace {

// In bytes, for the number formats of scalarField and slider.
constexpr std::uint32_t kMaxFormatBytes = 256;
// Bounds the copying in combo, which makes one string per item on each call.
constexpr std::uint32_t kMaxComboItems = 512;
// 16384 bytes of text and the closing NUL.
constexpr std::uint32_t kMaxTextEditCapacity = 16385;
// The highest accepted value, not a count: tones 0 to 4 pass. The key and mouse button limits
// below are meant the same way.
constexpr std::uint32_t kMaxTone = 4;
constexpr std::uint32_t kMaxKey = 4;
constexpr std::uint32_t kMaxMouseButton = 2;

// Reads through the pointer without a test, so call it only after the view has passed its check.
std::string copyOf(const ZEMBStringViewV1* view) { return std::string(viewText(*view)); }

bool formatAccepted(const ZEMBStringViewV1& format) { return isTextWithin(format, kMaxFormatBytes, false); }

// The edited-value pattern: callback missing → 3 with no change; a non-finite answer → 7.
template <typename Callback, typename Record>
ZEMBResult editFloat(const Callback& callback, const Record& record, float* value, std::uint32_t* outChanged) {
    // Tested before the value is read, so the module's value stays as it was.
    if (!callback) {
        *outChanged = 0;
        return ZEMB_RESULT_UNAVAILABLE;
    }
    // The program works on this copy; the module's value is written only after the answer has
    // passed.
    float edited = *value;
    // Without a reported change the copy is dropped, even if the callback wrote to it.
    if (!callback(record, edited)) {
        *outChanged = 0;
        return ZEMB_RESULT_OK;
    }
    // Leaves both the value and outChanged unwritten, so the module must look at the result before
    // reading them.
    if (!isFiniteFloat(edited)) return ZEMB_RESULT_INTERNAL_ERROR;
    *value = edited;
    *outChanged = 1;
    return ZEMB_RESULT_OK;
}

}  // namespace

// Shows the order the widgets follow: arguments first, then the turn, then the callback. A bad
// argument outside the draw call is therefore reported as an invalid argument, not as not found.
ZEMBResult ExtensionUiService::text(ModuleHandle caller, const ZEMBStringViewV1* textView, std::uint32_t tone) {
    if (!uiText(textView, true) || tone > kMaxTone) return ZEMB_RESULT_INVALID_ARGUMENT;
    if (!inTurn(caller)) return ZEMB_RESULT_NOT_FOUND;
    // Without a callback the text is dropped and the call still succeeds.
    if (cb_.text) cb_.text(copyOf(textView), tone);
    return ZEMB_RESULT_OK;
}

// outClicked is written only on success; on an error the module's variable keeps its old value.
ZEMBResult ExtensionUiService::button(ModuleHandle caller, const ZEMBStringViewV1* id, const ZEMBStringViewV1* label,
                                      std::uint32_t enabled, std::uint32_t* outClicked) {
    // Flags have to pass flagValue before they are turned into bool, so an odd number is refused
    // instead of counting as true.
    if (!uiIdentifier(id) || !uiText(label, false) || !flagValue(enabled) || outClicked == nullptr)
        return ZEMB_RESULT_INVALID_ARGUMENT;
    if (!inTurn(caller)) return ZEMB_RESULT_NOT_FOUND;
    *outClicked = cb_.button && cb_.button(copyOf(id), copyOf(label), enabled != 0) ? 1 : 0;
    return ZEMB_RESULT_OK;
}

// Differs from button in its flag: active describes how the button stands, and is passed on
// without being changed.
ZEMBResult ExtensionUiService::toolbarButton(ModuleHandle caller, const ZEMBStringViewV1* id,
                                             const ZEMBStringViewV1* label, std::uint32_t active,
                                             std::uint32_t* outClicked) {
    if (!uiIdentifier(id) || !uiText(label, false) || !flagValue(active) || outClicked == nullptr)
        return ZEMB_RESULT_INVALID_ARGUMENT;
    if (!inTurn(caller)) return ZEMB_RESULT_NOT_FOUND;
    *outClicked = cb_.toolbarButton && cb_.toolbarButton(copyOf(id), copyOf(label), active != 0) ? 1 : 0;
    return ZEMB_RESULT_OK;
}

// The selected flag comes in by value, so a click doesn't flip it here. The module learns of the
// click through outClicked and passes the new state on its next draw.
ZEMBResult ExtensionUiService::toggleButton(ModuleHandle caller, const ZEMBStringViewV1* id,
                                            const ZEMBStringViewV1* label, std::uint32_t selected,
                                            std::uint32_t* outClicked) {
    if (!uiIdentifier(id) || !uiText(label, false) || !flagValue(selected) || outClicked == nullptr)
        return ZEMB_RESULT_INVALID_ARGUMENT;
    if (!inTurn(caller)) return ZEMB_RESULT_NOT_FOUND;
    *outClicked = cb_.toggleButton && cb_.toggleButton(copyOf(id), copyOf(label), selected != 0) ? 1 : 0;
    return ZEMB_RESULT_OK;
}

// Has no id argument; the program gets only the title, the action text and the width. A click is
// reported as for a button.
ZEMBResult ExtensionUiService::sectionHeader(ModuleHandle caller, const ZEMBStringViewV1* title,
                                             const ZEMBStringViewV1* action, float width, std::uint32_t* outClicked) {
    if (!uiText(title, false) || !uiText(action, true) || !finiteNonNegative(width) || outClicked == nullptr)
        return ZEMB_RESULT_INVALID_ARGUMENT;
    if (!inTurn(caller)) return ZEMB_RESULT_NOT_FOUND;
    *outClicked = cb_.sectionHeader && cb_.sectionHeader(copyOf(title), copyOf(action), width) ? 1 : 0;
    return ZEMB_RESULT_OK;
}

ZEMBResult ExtensionUiService::listItem(ModuleHandle caller, const ZEMBUiListItemV1* item, std::uint32_t* outClicked) {
    // The header check has to stay first, since the || chain stops there before any field of an
    // unaccepted record is read.
    if (!headerAccepts(item) || !uiIdentifier(item->id) || !uiText(item->title, false) || !uiText(item->detail, true) ||
        !uiText(item->trailing, true) || !finiteNonNegative(item->width) || !finiteNonNegative(item->height) ||
        !flagValue(item->selected) || !flagValue(item->twoLine) || outClicked == nullptr)
        return ZEMB_RESULT_INVALID_ARGUMENT;
    // The turn is looked at only once the whole record has passed.
    if (!inTurn(caller)) return ZEMB_RESULT_NOT_FOUND;
    *outClicked = cb_.listItem && cb_.listItem(*item) ? 1 : 0;
    return ZEMB_RESULT_OK;
}

// The only widget here that depends on a scope: besides the turn, the caller must hold the open
// popup.
ZEMBResult ExtensionUiService::menuItem(ModuleHandle caller, const ZEMBUiMenuItemV1* item, std::uint32_t* outActivated) {
    if (!headerAccepts(item) || !uiIdentifier(item->id) || !uiText(item->label, false) || !uiText(item->shortcut, true) ||
        !flagValue(item->enabled) || !flagValue(item->checked) || outActivated == nullptr)
        return ZEMB_RESULT_INVALID_ARGUMENT;
    if (!inTurn(caller)) return ZEMB_RESULT_NOT_FOUND;
    // Not held means beginPopup or beginContextPopup didn't report open, or endPopup has already
    // run.
    if (popupOwner_ != caller) return ZEMB_RESULT_INVALID_ARGUMENT;
    *outActivated = cb_.menuItem && cb_.menuItem(*item) ? 1 : 0;
    return ZEMB_RESULT_OK;
}

// Accepts min above max, which slider refuses. The answer is checked for being finite, not against
// the range.
ZEMBResult ExtensionUiService::scalarField(ModuleHandle caller, const ZEMBUiScalarFieldV1* field, float* value,
                                           std::uint32_t* outChanged) {
    if (!headerAccepts(field) || !uiIdentifier(field->id) || !uiText(field->label, true) || !formatAccepted(field->format) ||
        !isFiniteFloat(field->speed) || !isFiniteFloat(field->min) || !isFiniteFloat(field->max) ||
        !finiteNonNegative(field->width) || !flagValue(field->dimLabel) || !flagValue(field->commitOnRelease) ||
        value == nullptr || !isFiniteFloat(*value) || outChanged == nullptr)
        return ZEMB_RESULT_INVALID_ARGUMENT;
    if (!inTurn(caller)) return ZEMB_RESULT_NOT_FOUND;
    // The callback is tested inside editFloat, so a missing one is reported only after the
    // arguments and the turn have passed.
    return editFloat(cb_.scalarField, *field, value, outChanged);
}

ZEMBResult ExtensionUiService::slider(ModuleHandle caller, const ZEMBUiSliderV1* record, float* value,
                                      std::uint32_t* outChanged) {
    // Equal limits are fine, so 0 to 0 passes while 1 to 0 is refused. The value itself needs to
    // be finite but may lie outside the limits. The null test comes before the value is read.
    if (!headerAccepts(record) || !uiIdentifier(record->id) || !formatAccepted(record->format) ||
        !isFiniteFloat(record->min) || !isFiniteFloat(record->max) || record->min > record->max ||
        !finiteNonNegative(record->width) || !finiteNonNegative(record->height) || value == nullptr ||
        !isFiniteFloat(*value) || outChanged == nullptr)
        return ZEMB_RESULT_INVALID_ARGUMENT;
    if (!inTurn(caller)) return ZEMB_RESULT_NOT_FOUND;
    return editFloat(cb_.slider, *record, value, outChanged);
}

// Follows the pattern of editFloat with a bool; there is no answer to check, since either value is
// valid.
ZEMBResult ExtensionUiService::checkbox(ModuleHandle caller, const ZEMBUiCheckboxV1* record, std::uint32_t* checked,
                                        std::uint32_t* outChanged) {
    // The width goes through finitePositive here, where the other widgets use finiteNonNegative.
    if (!headerAccepts(record) || !uiIdentifier(record->id) || !uiText(record->label, true) ||
        !finitePositive(record->width) || checked == nullptr || !flagValue(*checked) || outChanged == nullptr)
        return ZEMB_RESULT_INVALID_ARGUMENT;
    if (!inTurn(caller)) return ZEMB_RESULT_NOT_FOUND;
    if (!cb_.checkbox) {
        *outChanged = 0;
        return ZEMB_RESULT_UNAVAILABLE;
    }
    // The callback edits this copy, and the module's flag is rewritten as 0 or 1 only if it
    // reports a change.
    bool value = *checked != 0;
    const bool changed = cb_.checkbox(*record, value);
    if (changed) *checked = value ? 1 : 0;
    *outChanged = changed ? 1 : 0;
    return ZEMB_RESULT_OK;
}

ZEMBResult ExtensionUiService::combo(ModuleHandle caller, const ZEMBUiComboV1* record, std::uint32_t* index,
                                     std::uint32_t* outChanged) {
    // The null test of index comes before the comparison that reads it. With 3 items the index may
    // be 0 to 2; an empty list is refused, as no index would fit it.
    if (!headerAccepts(record) || !uiIdentifier(record->id) || !uiText(record->label, true) || record->items == nullptr ||
        record->itemCount < 1 || record->itemCount > kMaxComboItems || index == nullptr || outChanged == nullptr ||
        *index >= record->itemCount)
        return ZEMB_RESULT_INVALID_ARGUMENT;
    // The program gets the items as its own strings beside the record.
    std::vector<std::string> items;
    items.reserve(record->itemCount);
    for (std::uint32_t i = 0; i < record->itemCount; ++i) {
        // One bad item refuses the whole call, before the turn is checked and before the program
        // sees anything.
        if (!uiText(record->items[i], false)) return ZEMB_RESULT_INVALID_ARGUMENT;
        items.emplace_back(viewText(record->items[i]));
    }
    if (!inTurn(caller)) return ZEMB_RESULT_NOT_FOUND;
    if (!cb_.combo) {
        *outChanged = 0;
        return ZEMB_RESULT_UNAVAILABLE;
    }
    // Edited as a copy, so an answer out of range can't reach the module.
    std::uint32_t chosen = *index;
    if (!cb_.combo(*record, items, chosen)) {
        *outChanged = 0;
        return ZEMB_RESULT_OK;
    }
    // With 3 items an answer of 3 ends here, with index and outChanged both unwritten.
    if (chosen >= record->itemCount) return ZEMB_RESULT_INTERNAL_ERROR;
    *index = chosen;
    *outChanged = 1;
    return ZEMB_RESULT_OK;
}

ZEMBResult ExtensionUiService::splitter(ModuleHandle caller, const ZEMBUiSplitterV1* record, float* position,
                                        std::uint32_t* outChanged) {
    // The total has to hold both minimum sizes: a total of 300 with minimums of 100 and 250 is
    // refused, as they add up to 350. The position is only checked for being finite, not against
    // these sizes.
    if (!headerAccepts(record) || !uiIdentifier(record->id) || !isFiniteFloat(record->total) ||
        !finiteNonNegative(record->minFirst) || !finiteNonNegative(record->minSecond) ||
        record->total < record->minFirst + record->minSecond || !flagValue(record->horizontalBar) ||
        position == nullptr || !isFiniteFloat(*position) || outChanged == nullptr)
        return ZEMB_RESULT_INVALID_ARGUMENT;
    if (!inTurn(caller)) return ZEMB_RESULT_NOT_FOUND;
    // The position goes through the same float editing as scalarField and slider.
    return editFloat(cb_.splitter, *record, position, outChanged);
}

ZEMBResult ExtensionUiService::textEdit(ModuleHandle caller, const ZEMBUiTextEditV1* edit, char* buffer,
                                        std::uint32_t capacity, std::uint32_t* outChanged, std::uint32_t* outCommitted) {
    // The memchr needs the buffer and capacity tests before it. It makes sure a NUL lies within
    // the capacity, without which building the string below would read past the buffer.
    if (!headerAccepts(edit) || !uiIdentifier(edit->id) || !uiText(edit->label, true) || !uiText(edit->hint, true) ||
        !finiteNonNegative(edit->width) || !finiteNonNegative(edit->height) || !flagValue(edit->multiline) ||
        !flagValue(edit->readOnly) || buffer == nullptr || capacity < 1 || capacity > kMaxTextEditCapacity ||
        outChanged == nullptr || outCommitted == nullptr || std::memchr(buffer, 0, capacity) == nullptr)
        return ZEMB_RESULT_INVALID_ARGUMENT;
    if (!inTurn(caller)) return ZEMB_RESULT_NOT_FOUND;
    *outChanged = 0;
    *outCommitted = 0;
    // Both outputs are already 0 here, so this error and the one for a bad answer leave them
    // defined.
    if (!cb_.textEdit) return ZEMB_RESULT_UNAVAILABLE;
    // The program edits a string that can grow freely; whether it fits is checked afterwards.
    std::string text(buffer);
    bool committed = false;
    // Changed and committed are separate answers: a commit without a change is reported and leaves
    // the buffer alone.
    const bool changed = cb_.textEdit(*edit, text, capacity, committed);
    if (changed) {
        // The answer must fit the module's buffer with its NUL and hold no NUL of its own.
        if (text.size() >= capacity || text.find('\0') != std::string::npos) return ZEMB_RESULT_INTERNAL_ERROR;
        // The extra byte is the NUL. With a capacity of 8, a text of 7 characters writes exactly 8
        // bytes.
        std::memcpy(buffer, text.c_str(), text.size() + 1);
    }
    *outChanged = changed ? 1 : 0;
    *outCommitted = committed ? 1 : 0;
    return ZEMB_RESULT_OK;
}

// Unlike text, a missing callback is an error here, so the module can tell that its layout request
// had no effect.
ZEMBResult ExtensionUiService::sameLine(ModuleHandle caller, float spacing) {
    if (!finiteNonNegative(spacing)) return ZEMB_RESULT_INVALID_ARGUMENT;
    if (!inTurn(caller)) return ZEMB_RESULT_NOT_FOUND;
    // Ranks after the argument and turn checks, so unavailable means the call itself was in order.
    if (!cb_.sameLine) return ZEMB_RESULT_UNAVAILABLE;
    cb_.sameLine(spacing);
    return ZEMB_RESULT_OK;
}

// Takes no id and reports nothing back; like sameLine it fails when the program has no callback.
ZEMBResult ExtensionUiService::tooltip(ModuleHandle caller, const ZEMBStringViewV1* textView) {
    if (!uiText(textView, false)) return ZEMB_RESULT_INVALID_ARGUMENT;
    if (!inTurn(caller)) return ZEMB_RESULT_NOT_FOUND;
    if (!cb_.tooltip) return ZEMB_RESULT_UNAVAILABLE;
    cb_.tooltip(copyOf(textView));
    return ZEMB_RESULT_OK;
}

// A query: without a callback it fails and leaves outHovered unwritten, so the module doesn't
// mistake a missing answer for "not hovered".
ZEMBResult ExtensionUiService::isItemHovered(ModuleHandle caller, std::uint32_t* outHovered) {
    if (outHovered == nullptr) return ZEMB_RESULT_INVALID_ARGUMENT;
    if (!inTurn(caller)) return ZEMB_RESULT_NOT_FOUND;
    if (!cb_.isItemHovered) return ZEMB_RESULT_UNAVAILABLE;
    *outHovered = cb_.isItemHovered() ? 1 : 0;
    return ZEMB_RESULT_OK;
}

ZEMBResult ExtensionUiService::isKeyPressed(ModuleHandle caller, std::uint32_t key, std::uint32_t repeat,
                                            std::uint32_t* outPressed) {
    // Keys are the numbers 0 to 4; the service passes them on without translating them.
    if (key > kMaxKey || !flagValue(repeat) || outPressed == nullptr) return ZEMB_RESULT_INVALID_ARGUMENT;
    if (!inTurn(caller)) return ZEMB_RESULT_NOT_FOUND;
    if (!cb_.isKeyPressed) return ZEMB_RESULT_UNAVAILABLE;
    *outPressed = cb_.isKeyPressed(key, repeat != 0) ? 1 : 0;
    return ZEMB_RESULT_OK;
}

// ---------------------------------------------------------------------------------------------
// Scopes: who holds each, checked at every begin and end
// ---------------------------------------------------------------------------------------------

ZEMBResult ExtensionUiService::beginTile(ModuleHandle caller, const ZEMBUiTileV1* tile) {
    // Checked in full before the scope's state, so a bad record is reported as such even while a
    // tile is open.
    if (!headerAccepts(tile) || !uiText(tile->title, true) || !uiText(tile->headerButton, true) ||
        !finiteNonNegative(tile->width) || !finiteNonNegative(tile->height))
        return ZEMB_RESULT_INVALID_ARGUMENT;
    if (!inTurn(caller)) return ZEMB_RESULT_NOT_FOUND;
    // One tile at a time: a second begin before endTile fails, for the holder as well.
    if (tileOwner_ != nullptr) return ZEMB_RESULT_FAILED;
    if (!cb_.beginTile) return ZEMB_RESULT_UNAVAILABLE;
    // A refused begin leaves no owner, so neither the module nor closeLeftOpen will end a tile
    // that was not begun.
    if (!cb_.beginTile(*tile)) return ZEMB_RESULT_FAILED;
    tileOwner_ = caller;
    return ZEMB_RESULT_OK;
}

ZEMBResult ExtensionUiService::endTile(ModuleHandle caller) {
    if (!inTurn(caller)) return ZEMB_RESULT_NOT_FOUND;
    // Also catches an end without a begin, as the caller is not null after inTurn.
    if (tileOwner_ != caller) return ZEMB_RESULT_INVALID_ARGUMENT;
    if (cb_.endTile) cb_.endTile();
    // Freed even without a callback; otherwise beginTile would keep failing.
    tileOwner_ = nullptr;
    return ZEMB_RESULT_OK;
}

ZEMBResult ExtensionUiService::beginRegion(ModuleHandle caller, const ZEMBUiRegionV1* region) {
    if (!headerAccepts(region) || !uiIdentifier(region->id) || !finiteNonNegative(region->width) ||
        !finiteNonNegative(region->height))
        return ZEMB_RESULT_INVALID_ARGUMENT;
    if (!inTurn(caller)) return ZEMB_RESULT_NOT_FOUND;
    // With 16 regions open the next begin fails until one is ended.
    if (regionStack_.size() >= kMaxRegions) return ZEMB_RESULT_FAILED;
    if (!cb_.beginRegion) return ZEMB_RESULT_UNAVAILABLE;
    if (!cb_.beginRegion(*region)) return ZEMB_RESULT_FAILED;
    // Pushed only after the program accepted, so the stack matches the regions it really has open.
    regionStack_.push_back(caller);
    return ZEMB_RESULT_OK;
}

ZEMBResult ExtensionUiService::endRegion(ModuleHandle caller) {
    if (!inTurn(caller)) return ZEMB_RESULT_NOT_FOUND;
    // Regions close innermost first; only the top entry can be ended, and only by its holder.
    if (regionStack_.empty() || regionStack_.back() != caller) return ZEMB_RESULT_INVALID_ARGUMENT;
    if (cb_.endRegion) cb_.endRegion();
    regionStack_.pop_back();
    return ZEMB_RESULT_OK;
}

ZEMBResult ExtensionUiService::beginTabBar(ModuleHandle caller, const ZEMBStringViewV1* id) {
    if (!uiIdentifier(id)) return ZEMB_RESULT_INVALID_ARGUMENT;
    if (!inTurn(caller)) return ZEMB_RESULT_NOT_FOUND;
    // Tab bars don't nest, not even inside one of the caller's own tabs.
    if (tabBarOwner_ != nullptr) return ZEMB_RESULT_FAILED;
    if (!cb_.beginTabBar) return ZEMB_RESULT_UNAVAILABLE;
    // After a refusal the caller holds no bar, so it must skip both beginTab and endTabBar.
    if (!cb_.beginTabBar(copyOf(id))) return ZEMB_RESULT_FAILED;
    tabBarOwner_ = caller;
    return ZEMB_RESULT_OK;
}

ZEMBResult ExtensionUiService::beginTab(ModuleHandle caller, const ZEMBUiTabV1* tab, std::uint32_t* outOpen) {
    if (!headerAccepts(tab) || !uiIdentifier(tab->id) || !uiText(tab->label, false) || !flagValue(tab->flag) ||
        outOpen == nullptr)
        return ZEMB_RESULT_INVALID_ARGUMENT;
    if (!inTurn(caller)) return ZEMB_RESULT_NOT_FOUND;
    // A tab needs the caller's own open bar and no other open tab, so two tabs are drawn one after
    // the other, each ended before the next begins.
    if (tabBarOwner_ != caller || tabOwner_ != nullptr) return ZEMB_RESULT_INVALID_ARGUMENT;
    if (!cb_.beginTab) return ZEMB_RESULT_UNAVAILABLE;
    const bool open = cb_.beginTab(*tab);
    *outOpen = open ? 1 : 0;
    // A closed tab succeeds with outOpen 0 and is not held; calling endTab for it is an invalid
    // argument.
    if (open) tabOwner_ = caller;
    return ZEMB_RESULT_OK;
}

ZEMBResult ExtensionUiService::endTab(ModuleHandle caller) {
    if (!inTurn(caller)) return ZEMB_RESULT_NOT_FOUND;
    if (tabOwner_ != caller) return ZEMB_RESULT_INVALID_ARGUMENT;
    if (cb_.endTab) cb_.endTab();
    // Frees the place for the next beginTab, while the bar stays held.
    tabOwner_ = nullptr;
    return ZEMB_RESULT_OK;
}

ZEMBResult ExtensionUiService::endTabBar(ModuleHandle caller) {
    if (!inTurn(caller)) return ZEMB_RESULT_NOT_FOUND;
    // An open tab has to be ended first, so the program never gets the end of the bar before that
    // of the tab from here.
    if (tabBarOwner_ != caller || tabOwner_ != nullptr) return ZEMB_RESULT_INVALID_ARGUMENT;
    if (cb_.endTabBar) cb_.endTabBar();
    tabBarOwner_ = nullptr;
    return ZEMB_RESULT_OK;
}

// Only passes the request on. It doesn't set popupOwner_, so drawing the contents still takes a
// beginPopup that reports open.
ZEMBResult ExtensionUiService::openPopup(ModuleHandle caller, const ZEMBStringViewV1* id) {
    if (!uiIdentifier(id)) return ZEMB_RESULT_INVALID_ARGUMENT;
    if (!inTurn(caller)) return ZEMB_RESULT_NOT_FOUND;
    if (!cb_.openPopup) return ZEMB_RESULT_UNAVAILABLE;
    cb_.openPopup(copyOf(id));
    return ZEMB_RESULT_OK;
}

ZEMBResult ExtensionUiService::beginPopup(ModuleHandle caller, const ZEMBStringViewV1* id, std::uint32_t* outOpen) {
    if (!uiIdentifier(id) || outOpen == nullptr) return ZEMB_RESULT_INVALID_ARGUMENT;
    if (!inTurn(caller)) return ZEMB_RESULT_NOT_FOUND;
    // A popup can't be begun inside another; this holds for both kinds, as they share the owner.
    if (popupOwner_ != nullptr) return ZEMB_RESULT_FAILED;
    if (!cb_.beginPopup) return ZEMB_RESULT_UNAVAILABLE;
    const bool open = cb_.beginPopup(copyOf(id));
    *outOpen = open ? 1 : 0;
    // endPopup is due only when open; a closed popup leaves the scope free for another begin.
    if (open) popupOwner_ = caller;
    return ZEMB_RESULT_OK;
}

// Ends with the same endPopup as beginPopup. Mouse buttons are the numbers 0 to 2.
ZEMBResult ExtensionUiService::beginContextPopup(ModuleHandle caller, const ZEMBStringViewV1* id,
                                                 std::uint32_t mouseButton, std::uint32_t* outOpen) {
    if (!uiIdentifier(id) || mouseButton > kMaxMouseButton || outOpen == nullptr) return ZEMB_RESULT_INVALID_ARGUMENT;
    if (!inTurn(caller)) return ZEMB_RESULT_NOT_FOUND;
    if (popupOwner_ != nullptr) return ZEMB_RESULT_FAILED;
    if (!cb_.beginContextPopup) return ZEMB_RESULT_UNAVAILABLE;
    const bool open = cb_.beginContextPopup(copyOf(id), mouseButton);
    *outOpen = open ? 1 : 0;
    // Makes the caller the holder just as beginPopup does, so menuItem works in either kind.
    if (open) popupOwner_ = caller;
    return ZEMB_RESULT_OK;
}

ZEMBResult ExtensionUiService::endPopup(ModuleHandle caller) {
    if (!inTurn(caller)) return ZEMB_RESULT_NOT_FOUND;
    // Refuses an end after a begin that reported closed, since no owner was set then.
    if (popupOwner_ != caller) return ZEMB_RESULT_INVALID_ARGUMENT;
    if (cb_.endPopup) cb_.endPopup();
    popupOwner_ = nullptr;
    return ZEMB_RESULT_OK;
}

// Asks the program to close the popup but keeps popupOwner_, so the module still has to call
// endPopup in the same draw.
ZEMBResult ExtensionUiService::closeCurrentPopup(ModuleHandle caller) {
    if (!inTurn(caller)) return ZEMB_RESULT_NOT_FOUND;
    if (popupOwner_ != caller) return ZEMB_RESULT_INVALID_ARGUMENT;
    if (!cb_.closeCurrentPopup) return ZEMB_RESULT_UNAVAILABLE;
    cb_.closeCurrentPopup();
    return ZEMB_RESULT_OK;
}

// Opens no scope: the module draws the contents if outOpen is 1 and has nothing to end afterwards.
ZEMBResult ExtensionUiService::collapsible(ModuleHandle caller, const ZEMBUiCollapsibleV1* record, std::uint32_t* outOpen) {
    if (!headerAccepts(record) || !uiIdentifier(record->id) || !uiText(record->label, false) ||
        !flagValue(record->flag) || outOpen == nullptr)
        return ZEMB_RESULT_INVALID_ARGUMENT;
    if (!inTurn(caller)) return ZEMB_RESULT_NOT_FOUND;
    if (!cb_.collapsible) return ZEMB_RESULT_UNAVAILABLE;
    *outOpen = cb_.collapsible(*record) ? 1 : 0;
    return ZEMB_RESULT_OK;
}

// Pairs with endDisabled whatever the flag: a begin with 0 is pushed as well and needs its end, so
// a module can pass its condition straight in.
ZEMBResult ExtensionUiService::beginDisabled(ModuleHandle caller, std::uint32_t disabled) {
    if (!flagValue(disabled)) return ZEMB_RESULT_INVALID_ARGUMENT;
    if (!inTurn(caller)) return ZEMB_RESULT_NOT_FOUND;
    if (!cb_.beginDisabled) return ZEMB_RESULT_UNAVAILABLE;
    cb_.beginDisabled(disabled != 0);
    // The begin callback gives no answer, so the entry is pushed without a test for refusal.
    disabledStack_.push_back(caller);
    return ZEMB_RESULT_OK;
}

ZEMBResult ExtensionUiService::endDisabled(ModuleHandle caller) {
    if (!inTurn(caller)) return ZEMB_RESULT_NOT_FOUND;
    // The empty test protects the look at the top entry; as with regions, only the innermost scope
    // can be ended.
    if (disabledStack_.empty() || disabledStack_.back() != caller) return ZEMB_RESULT_INVALID_ARGUMENT;
    if (cb_.endDisabled) cb_.endDisabled();
    disabledStack_.pop_back();
    return ZEMB_RESULT_OK;
}

}  // namespace zemb::extensions::v1

#include "extension_bindings/context_menu_replay.hpp"

#include "extension_bindings/held_input.hpp"
#include "extension_bindings/immediate_ui_commands.hpp"
#include "extension_bindings/immediate_ui_kinds.hpp"
#include "extensions/v1/immediate_ui_records.hpp"
#include "extensions/v1/record_checks.hpp"
#include "native_ui/popup_menu.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace zemb::immediate_ui {

namespace {

namespace ext = extensions::v1;

constexpr int kButtons = IM_ARRAYSIZE(ImGuiIO::MouseDown);
constexpr int kKeyIndices = IM_ARRAYSIZE(ImGuiIO::KeysDown);

// What a panel's draw reads of the pointer and the keys: the frame's input and where it hovers.
struct PointerInput {
    ImVec2 pos, delta;
    bool down[kButtons], clicked[kButtons], released[kButtons], doubleClicked[kButtons];
    ImU16 clickedCount[kButtons];
    float downDuration[kButtons], downDurationPrev[kButtons], dragMaxDistanceSqr[kButtons];
    ImVec2 clickedPos[kButtons];
    float wheel, wheelH;
    bool ctrl, shift, alt, super;
    ImGuiKeyModFlags keyMods;
    bool keysDown[kKeyIndices];
    float keysDownDuration[kKeyIndices], keysDownDurationPrev[kKeyIndices];
    ImGuiID hoveredWindow;
    bool navDisableMouseHover;
};

template <typename T>
void assign(T& to, const T& from) {
    if constexpr (std::is_array_v<T>)
        std::copy(std::begin(from), std::end(from), std::begin(to));
    else
        to = from;
}

// Each field of the input beside the library's own: `move(libraryField, inputField)`.
template <typename Move>
void pairFields(ImGuiIO& io, PointerInput& in, Move move) {
    move(io.MousePos, in.pos);
    move(io.MouseDelta, in.delta);
    move(io.MouseDown, in.down);
    move(io.MouseClicked, in.clicked);
    move(io.MouseReleased, in.released);
    move(io.MouseDoubleClicked, in.doubleClicked);
    move(io.MouseClickedCount, in.clickedCount);
    move(io.MouseDownDuration, in.downDuration);
    move(io.MouseDownDurationPrev, in.downDurationPrev);
    move(io.MouseDragMaxDistanceSqr, in.dragMaxDistanceSqr);
    move(io.MouseClickedPos, in.clickedPos);
    move(io.MouseWheel, in.wheel);
    move(io.MouseWheelH, in.wheelH);
    move(io.KeyCtrl, in.ctrl);
    move(io.KeyShift, in.shift);
    move(io.KeyAlt, in.alt);
    move(io.KeySuper, in.super);
    move(io.KeyMods, in.keyMods);
    move(io.KeysDown, in.keysDown);
    move(io.KeysDownDuration, in.keysDownDuration);
    move(io.KeysDownDurationPrev, in.keysDownDurationPrev);
}

PointerInput readInput() {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    PointerInput in;
    pairFields(g.IO, in, [](const auto& library, auto& field) { assign(field, library); });
    in.hoveredWindow = g.HoveredWindow != nullptr ? g.HoveredWindow->ID : 0;
    in.navDisableMouseHover = g.NavDisableMouseHover;
    return in;
}

void writeInput(PointerInput in) {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    pairFields(g.IO, in, [](auto& library, const auto& field) { assign(library, field); });
    g.HoveredWindow = in.hoveredWindow != 0 ? ImGui::FindWindowByID(in.hoveredWindow) : nullptr;
    g.NavDisableMouseHover = in.navDisableMouseHover;
}

// The frames that bring the module back to its menu call: a click that ended in the opening frame
// is pressed again where it was pressed and released again where it ended (a button or a
// right-click on release needs both); otherwise the opening frame's input once.
std::vector<PointerInput> openingGesture() {
    const PointerInput opening = readInput();
    const bool* released = std::find(std::begin(opening.released), std::end(opening.released), true);
    if (released == std::end(opening.released)) return {opening};
    const auto b = static_cast<std::size_t>(released - std::begin(opening.released));
    PointerInput press = opening;
    press.pos = opening.clickedPos[b];
    press.delta = ImVec2(0, 0);
    press.down[b] = press.clicked[b] = true;
    press.released[b] = press.doubleClicked[b] = false;
    press.clickedCount[b] = 1;
    press.downDuration[b] = 0.0f;
    press.downDurationPrev[b] = -1.0f;
    press.dragMaxDistanceSqr[b] = 0.0f;
    // A key that went down with the release is pressed once, in the release's frame.
    for (int k = 0; k < kKeyIndices; ++k)
        if (opening.keysDown[k] && opening.keysDownDuration[k] == 0.0f) {
            press.keysDown[k] = false;
            press.keysDownDuration[k] = press.keysDownDurationPrev[k] = -1.0f;
        }
    return {press, opening};
}

// Which menu asked: the call site in the panel's id scope, the item before it and the items.
struct MenuIdentity {
    ImGuiID site = 0;
    ImGuiID item = 0;
    std::string items;
    bool operator==(const MenuIdentity&) const = default;
};

MenuIdentity identityOf(const std::vector<native_ui::NativeMenuItem>& items) {
    MenuIdentity identity;
    identity.site = ImGui::GetCurrentWindow()->GetIDNoKeepAlive("##context menu");
    identity.item = ImGui::GetItemID();
    for (const native_ui::NativeMenuItem& item : items) {
        identity.items += std::to_string(item.id) + ',' + std::to_string(item.kind) + ',' + (item.enabled ? '1' : '0') +
                          (item.checked ? '1' : '0') + ',' + std::to_string(item.label.size()) + ':' + item.label + ';';
    }
    return identity;
}

// One module's opened menu: showing, then answered and replayed, then gone.
struct MenuRequest {
    MenuIdentity identity;
    std::vector<PointerInput> gesture;
    bool showing = true;
    std::uint32_t chosen = 0;  // kept until the module's menu call takes it
    int firstReplayFrame = 0;
    std::size_t nextReplay = 0;
    ImGuiID madeActive = 0;  // the item a replayed press made active
};
thread_local std::map<std::size_t, std::shared_ptr<MenuRequest>> requests;
// The owner whose panel is drawn with replayed input, 0 when none is.
thread_local std::size_t replayingOwner = 0;

bool replayLeft(const MenuRequest& request, int frame) {
    return !request.showing && request.nextReplay < request.gesture.size() &&
           request.firstReplayFrame + static_cast<int>(request.nextReplay) >= frame;
}

// The user's input during the replay's frames reaches the program, the module included, after them.
thread_local HeldInput inputDuringReplay;

bool replayFrameNext() {
    const int next = ImGui::GetFrameCount() + 1;
    return std::any_of(requests.begin(), requests.end(), [next](const auto& entry) {
        const MenuRequest& request = *entry.second;
        return replayLeft(request, next) && request.firstReplayFrame + static_cast<int>(request.nextReplay) == next;
    });
}

}  // namespace

struct ContextMenuReplayScope::Saved {
    PointerInput input;
    ImGuiID activeId = 0;
    ImGuiID hoveredId = 0;
    bool hoveredIdAllowOverlap = false;
    bool hoveredIdDisabled = false;
};

ZEMBResult runContextMenu(ZEMBImmediateUiCommandV1& c, std::size_t owner) {
    if (c.inputCount > 64 || (c.inputCount != 0 && c.input == nullptr) ||
        c.inputSize / sizeof(ZEMBImmediateUiMenuItemV1) < c.inputCount)
        return kBadInput;
    std::vector<native_ui::NativeMenuItem> items;
    const auto* records = static_cast<const ZEMBImmediateUiMenuItemV1*>(c.input);
    for (std::uint32_t i = 0; i < c.inputCount; ++i) {
        const ZEMBImmediateUiMenuItemV1& r = records[i];
        if (!ext::headerAccepts(&r)) return kBadInput;
        if (r.kind > 1) return kUnsupported;
        items.push_back(r.kind == 1
                            ? native_ui::makeSeparatorItem()
                            : native_ui::makeMenuItem(r.id, ownedText(r.label), r.enabled != 0, r.checked != 0));
    }
    c.value = 0;
    const auto found = requests.find(owner);
    if (replayingOwner == owner && owner != 0) {
        // The replayed gesture opens no menu; the menu it was made for takes its choice.
        if (found != requests.end() && found->second->chosen != 0 && found->second->identity == identityOf(items))
            c.value = std::exchange(found->second->chosen, 0);
        return kDone;
    }
    if (found != requests.end() && found->second->showing) return kDone;  // still showing
    if (items.empty()) {
        if (found != requests.end()) requests.erase(found);
        return kDone;
    }
    auto request = std::make_shared<MenuRequest>();
    requests[owner] = request;
    request->identity = identityOf(items);
    request->gesture = openingGesture();
    native_ui::showNativeContextMenu(std::move(items), [answer = std::weak_ptr(request)](std::uint32_t chosen) {
        const std::shared_ptr<MenuRequest> request = answer.lock();
        if (!request) return;
        request->showing = false;
        request->chosen = chosen;
        if (chosen == 0) {
            request->gesture.clear();  // dismissed: nothing to replay
            return;
        }
        request->firstReplayFrame = ImGui::GetFrameCount() + 1;
        inputDuringReplay.attach(&replayFrameNext);
    });
    return kDone;
}

ContextMenuReplayScope::ContextMenuReplayScope(std::size_t owner) : owner_(owner) {
    const auto found = requests.find(owner);
    if (owner == 0 || found == requests.end() || found->second->showing) return;
    MenuRequest& request = *found->second;
    const int frame = ImGui::GetFrameCount();
    // The replay's frames follow one another; a module not drawn in one of them loses the choice.
    if (request.firstReplayFrame + static_cast<int>(request.nextReplay) != frame ||
        request.nextReplay >= request.gesture.size()) {
        requests.erase(found);
        return;
    }
    saved_ = std::make_unique<Saved>();
    saved_->input = readInput();
    ImGuiContext& g = *ImGui::GetCurrentContext();
    saved_->activeId = g.ActiveId;
    saved_->hoveredId = g.HoveredId;
    saved_->hoveredIdAllowOverlap = g.HoveredIdAllowOverlap;
    saved_->hoveredIdDisabled = g.HoveredIdDisabled;
    // Whatever the real pointer hovers elsewhere must not hide the module's items from it.
    g.HoveredId = 0;
    g.HoveredIdAllowOverlap = g.HoveredIdDisabled = false;
    writeInput(request.gesture[request.nextReplay]);
    replayingOwner = owner;
}

ContextMenuReplayScope::~ContextMenuReplayScope() {
    if (!saved_) return;
    replayingOwner = 0;
    writeInput(saved_->input);
    ImGuiContext& g = *ImGui::GetCurrentContext();
    g.HoveredId = saved_->hoveredId;
    g.HoveredIdAllowOverlap = saved_->hoveredIdAllowOverlap;
    g.HoveredIdDisabled = saved_->hoveredIdDisabled;
    const auto found = requests.find(owner_);
    if (found == requests.end()) return;
    MenuRequest& request = *found->second;
    const bool* clicked = request.gesture[request.nextReplay].clicked;
    if (std::find(clicked, clicked + kButtons, true) != clicked + kButtons && g.ActiveId != saved_->activeId)
        request.madeActive = g.ActiveId;
    if (++request.nextReplay < request.gesture.size()) return;
    // The menu took the focus from the item its gesture pressed, so nothing stays pressed after the
    // replay either: a press left active would end as a click at the next real release.
    if (g.ActiveId != 0 && g.ActiveId == request.madeActive) ImGui::ClearActiveID();
    requests.erase(found);
}

}  // namespace zemb::immediate_ui

namespace zemb {

void drawModulePanel(extensions::v1::ExtensionHostV1& host, std::uint64_t panel,
                     const extensions::v1::PanelFrameInfo& frame) {
    const std::size_t owner = host.immediateUi().ownerKey(host.ui().panelOwner(panel));
    immediate_ui::ContextMenuReplayScope replay(owner);
    host.ui().drawPanel(panel, frame);
    closeImmediateUiScopes();
}

bool contextMenuReplayPending() {
    const int frame = ImGui::GetFrameCount();
    return immediate_ui::inputDuringReplay.waiting() ||
           std::any_of(immediate_ui::requests.begin(), immediate_ui::requests.end(),
                       [frame](const auto& entry) { return immediate_ui::replayLeft(*entry.second, frame); });
}

}  // namespace zemb

#include "native_ui/popup_menu.hpp"

#include <imgui.h>

#include <string>

namespace native_ui {

namespace {
constexpr const char* kPopupId = "##native_context_menu";
}

MenuService::~MenuService() { finish(0); }

void MenuService::open(std::vector<NativeMenuItem> items, MenuContinuation continuation) {
    finish(0);
    items_ = std::move(items);
    continuation_ = continuation ? std::move(continuation) : MenuContinuation([](std::uint32_t) {});
    openRequested_ = true;
    ++generation_;
}

void MenuService::finish(std::uint32_t id) {
    if (!continuation_) {
        return;
    }
    // Cleared before the call: the continuation may open the next menu.
    MenuContinuation continuation = std::move(continuation_);
    continuation_ = nullptr;
    items_.clear();
    openRequested_ = false;
    continuation(id);
}

void MenuService::draw() {
    if (!continuation_) {
        return;
    }
    ImGui::PushID(static_cast<int>(generation_));
    if (openRequested_) {
        ImGui::OpenPopup(kPopupId);
        openRequested_ = false;
    }
    std::uint32_t chosen = 0;
    const bool visible = ImGui::BeginPopup(kPopupId);
    if (visible) {
        drawItems(items_, chosen);
        ImGui::EndPopup();
    }
    ImGui::PopID();
    if (chosen != 0) {
        finish(chosen);
    } else if (!visible) {
        finish(0);  // closed by a click elsewhere or by Escape
    }
}

void MenuService::drawItems(std::span<const NativeMenuItem> items, std::uint32_t& chosen) {
    int index = 0;
    for (const NativeMenuItem& item : items) {
        ImGui::PushID(index++);
        if (item.kind == 1) {
            ImGui::Separator();
        } else if (item.kind == 2) {
            if (ImGui::BeginMenu(item.label.c_str(), item.enabled)) {
                drawItems(item.children, chosen);
                ImGui::EndMenu();
            }
        } else {
            const bool clicked = ImGui::MenuItem(item.label.c_str(), nullptr, item.checked, item.enabled);
            // The right button chooses too, as in the system's context menus.
            const bool rightChosen =
                item.enabled && ImGui::IsItemHovered() && ImGui::IsMouseReleased(ImGuiMouseButton_Right);
            if (rightChosen) ImGui::CloseCurrentPopup();
            if ((clicked || rightChosen) && item.id != 0) chosen = item.id;
        }
        ImGui::PopID();
    }
}

NativeMenuItem makeMenuItem(std::uint32_t id, std::string label, bool enabled, bool checked) {
    NativeMenuItem item;
    item.id = id;
    item.label = std::move(label);
    item.enabled = enabled;
    item.checked = checked;
    return item;
}

NativeMenuItem makeSeparatorItem() {
    NativeMenuItem item;
    item.kind = 1;
    return item;
}

NativeMenuItem makeSubmenuItem(std::string label, std::vector<NativeMenuItem> children, bool enabled) {
    NativeMenuItem item;
    item.label = std::move(label);
    item.kind = 2;
    item.enabled = enabled;
    item.children = std::move(children);
    return item;
}

MenuService& menuService() {
    static MenuService service;
    return service;
}

void showNativeContextMenu(std::vector<NativeMenuItem> items, MenuContinuation continuation) {
    menuService().open(std::move(items), std::move(continuation));
}

}  // namespace native_ui

#pragma once
// Context menus: a view describes the menu as a list of items and hands over a continuation; the
// shell's one menu service draws the menu with the UI library at the pointer and answers on a
// later frame with the chosen id, or 0 when the menu was dismissed. The continuation runs exactly
// once, also when another menu replaces this one or the service ends. UI thread only.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace native_ui {

struct NativeMenuItem {
    std::uint32_t id = 0;  // returned when chosen; 0 stands for nothing chosen
    std::string label;
    std::int32_t kind = 0;  // 0 item, 1 separator, 2 submenu
    bool enabled = true;
    bool checked = false;
    std::vector<NativeMenuItem> children;  // the submenu's items
};

// An item, a separator and a submenu, as menus are described.
NativeMenuItem makeMenuItem(std::uint32_t id, std::string label, bool enabled = true, bool checked = false);
NativeMenuItem makeSeparatorItem();
NativeMenuItem makeSubmenuItem(std::string label, std::vector<NativeMenuItem> children, bool enabled = true);

using MenuContinuation = std::function<void(std::uint32_t chosenId)>;

class MenuService {
public:
    MenuService() = default;
    ~MenuService();  // a menu still open answers 0
    MenuService(const MenuService&) = delete;
    MenuService& operator=(const MenuService&) = delete;

    // Opens the menu at the pointer on the next drawn frame; a menu still open answers 0 first.
    void open(std::vector<NativeMenuItem> items, MenuContinuation continuation);
    // Draws the open menu; called once a frame inside the UI frame.
    void draw();
    bool isOpen() const { return continuation_ != nullptr; }
    // Ends the open menu with `id` (0: dismissed); nothing when no menu is open.
    void finish(std::uint32_t id);

private:
    void drawItems(std::span<const NativeMenuItem> items, std::uint32_t& chosen);

    std::vector<NativeMenuItem> items_;
    MenuContinuation continuation_;
    bool openRequested_ = false;
    std::uint64_t generation_ = 0;
};

// The program's one menu service.
MenuService& menuService();
// Shows `items` at the pointer; `continuation` receives the chosen id or 0 on a later frame.
void showNativeContextMenu(std::vector<NativeMenuItem> items, MenuContinuation continuation);

}  // namespace native_ui

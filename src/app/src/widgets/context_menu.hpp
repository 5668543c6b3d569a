// How widgets ask for a context menu: the shell's menu service installs a handler that draws the
// menu and answers on a later frame by calling the continuation exactly once with the chosen id,
// or 0 when the menu was dismissed. Without a handler no menu opens.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace zemb::widgets {

struct MenuItem {
    int32_t id = 0;
    std::string label;
    bool enabled = true;
    bool checked = false;
};

using MenuContinuation = std::function<void(int32_t chosenId)>;
using ContextMenuHandler = std::function<void(std::span<const MenuItem> items, MenuContinuation continuation)>;

void setContextMenuHandler(ContextMenuHandler handler);
// False when no menu service is installed (the continuation is then never called).
bool requestContextMenu(std::span<const MenuItem> items, MenuContinuation continuation);

}  // namespace zemb::widgets

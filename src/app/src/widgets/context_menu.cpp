#include "widgets/context_menu.hpp"

#include <utility>

namespace zemb::widgets {

namespace {
ContextMenuHandler& handler() {
    static ContextMenuHandler h;
    return h;
}
}  // namespace

void setContextMenuHandler(ContextMenuHandler h) { handler() = std::move(h); }

bool requestContextMenu(std::span<const MenuItem> items, MenuContinuation continuation) {
    if (!handler()) return false;
    handler()(items, std::move(continuation));
    return true;
}

}  // namespace zemb::widgets

/*
 * Connects the shared widgets' menu requests to the native popup menu: items are converted on the
 * way out, and the chosen id goes back to the widget's continuation.
 */
#include "widget_menu_service.hpp"

#include <vector>

#include "native_ui/popup_menu.hpp"
#include "widgets/context_menu.hpp"

namespace zemb {

void installWidgetMenuService() {
    widgets::setContextMenuHandler([](std::span<const widgets::MenuItem> items, widgets::MenuContinuation next) {
        std::vector<native_ui::NativeMenuItem> shown;
        shown.reserve(items.size());
        for (const widgets::MenuItem& item : items)
            shown.push_back(native_ui::makeMenuItem(static_cast<std::uint32_t>(item.id), item.label, item.enabled,
                                                    item.checked));
        native_ui::showNativeContextMenu(std::move(shown), [next = std::move(next)](std::uint32_t chosen) {
            // Reverses the cast above, so a negative id also returns unchanged.
            if (next) next(static_cast<std::int32_t>(chosen));
        });
    });
}

}  // namespace zemb

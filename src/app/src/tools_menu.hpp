#pragma once
// The window header's Tools entry: a menu-row button that opens the program's tools as a menu
// under it. The row has the entry only when the tool list yields items; this program's list is
// empty, so it is never drawn here.
#include <imgui.h>

#include <span>

#include "pixel_scale.hpp"
#include "window_chrome.hpp"

namespace zemb {

// Draws the entry in `button` (screen pixels) of the header window whose top-left corner is
// `windowPos`; nothing when the button is empty. While the menu is open its items are built from
// `entries` again and drawn enabled and unselected.
void drawToolsMenu(std::span<const ToolMenuEntry> entries, const ChromeRect& button, ImVec2 windowPos);

}  // namespace zemb

#pragma once
// Design lengths at interface scale 1.0 turned into whole pixels at the current scale (the rule
// itself lives with the fonts and scale of the UI layer), and the items of the window header's
// Tools menu.
#include "ui/font_roles.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zemb {

// One tool of the program's compiled-in tool list.
struct ToolMenuEntry {
    std::array<std::uint8_t, 16> identity{};
    std::string_view name;
    bool inReleases = false;
    bool shown = false;
};

// One item of the Tools menu.
struct ToolMenuItem {
    std::array<std::uint8_t, 16> identity{};
    std::string label;
};

// The Tools menu items for the shown entries, in order.
std::vector<ToolMenuItem> toolsMenuEntries(std::span<const ToolMenuEntry> entries);

// The program's tool list; empty in this system, so the header draws no Tools entry.
std::span<const ToolMenuEntry> programTools();

}  // namespace zemb

#include "pixel_scale.hpp"

namespace zemb {

std::vector<ToolMenuItem> toolsMenuEntries(std::span<const ToolMenuEntry> entries) {
    std::vector<ToolMenuItem> items;
    for (const ToolMenuEntry& entry : entries) {
        if (!entry.shown) {
            continue;
        }
        ToolMenuItem item{entry.identity, std::string(entry.name)};
        if (!entry.inReleases) {
            item.label += " (not in releases)";
        }
        items.push_back(std::move(item));
    }
    return items;
}

std::span<const ToolMenuEntry> programTools() { return {}; }

}  // namespace zemb

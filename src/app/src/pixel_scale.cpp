#include "pixel_scale.hpp"

#include <atomic>
#include <cmath>

namespace zemb {

namespace {
// Read on every scalePx call from drawing code; the graph screenshot renderer may swap it.
std::atomic<float> g_interfaceScale{1.0f};
} // namespace

float interfaceScale() { return g_interfaceScale.load(std::memory_order_relaxed); }

void setInterfaceScale(float scale) { g_interfaceScale.store(scale, std::memory_order_relaxed); }

float scalePx(float px)
{
    if (px == 0.0f) {
        return 0.0f;
    }
    const float r = std::round(interfaceScale() * px); // halves away from zero
    if (px > 0.0f && r < 1.0f) return 1.0f;
    if (px < 0.0f && r > -1.0f) return -1.0f;
    return r;
}

std::vector<ToolMenuItem> toolsMenuEntries(std::span<const ToolMenuEntry> entries)
{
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

} // namespace zemb

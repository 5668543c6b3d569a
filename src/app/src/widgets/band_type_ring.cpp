#include "widgets/band_type_ring.hpp"

#include <cmath>

#include <imgui.h>

#include "graph/band_type_ring_menu.hpp"
#include "ui/scene2d.hpp"

namespace zemb::widgets {

void drawBandTypeRing(Scene2D& scene, const Theme& theme, float cx, float cy, EQFilterType current) {
    const auto types = bandTypeRingTypes();
    const auto labels = bandTypeRingLabels();
    const auto alpha = [](std::uint32_t color, std::uint32_t a) { return (color & 0x00FFFFFFu) | (a << 24); };
    scene.fillCircle(cx, cy, 92.0f, alpha(theme.bgPanel, 230));
    scene.fillCircle(cx, cy, 30.0f, alpha(theme.graphBg, 255));
    for (std::size_t i = 0; i < types.size(); ++i) {
        const float angle = -1.5707963f + 6.2831853f * static_cast<float>(i) / static_cast<float>(types.size());
        const float r = 61.0f;
        const ImVec2 size = ImGui::CalcTextSize(labels[i]);
        scene.text(cx + r * std::cos(angle) - size.x / 2.0f, cy + r * std::sin(angle) - size.y / 2.0f, labels[i],
                   types[i] == current ? theme.accent : theme.textPrimary);
    }
}

}  // namespace zemb::widgets

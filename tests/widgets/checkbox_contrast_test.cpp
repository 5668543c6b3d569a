// A check box on the dark panels: its box must stand out from the panel it sits on ("Attach logs"
// in Give feedback was nearly invisible).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "demo_frame.hpp"
#include "raster_rgba.hpp"
#include "ui/ui_rasterizer.hpp"
#include "widgets/buttons.hpp"
#include "widgets/widget_style.hpp"

namespace zemb {
namespace checkbox_contrast_cases {

int channelDifference(std::uint32_t pixel, std::uint32_t abgr) {
    const int r = int(pixel >> 16 & 0xFF), g = int(pixel >> 8 & 0xFF), b = int(pixel & 0xFF);
    const int pr = int(abgr & 0xFF), pg = int(abgr >> 8 & 0xFF), pb = int(abgr >> 16 & 0xFF);
    return std::max({std::abs(r - pr), std::abs(g - pg), std::abs(b - pb)});
}

TEST(CheckboxContrast, TheBoxStandsOutFromEveryDarkPanel) {
    setInterfaceScale(1.0f);
    testing::DemoUi ui{240, 80};
    const Theme theme;
    for (const std::uint32_t panel : {theme.bgPanel, theme.bgPanelAlt, theme.bgInput}) {
        SCOPED_TRACE(panel);
        ImGui::SetCurrentContext(ui.context);
        ImVec2 boxMin, boxMax;
        ImGui::NewFrame();
        ImGui::PushStyleColor(ImGuiCol_WindowBg, panel);
        ImGui::PushStyleColor(ImGuiCol_FrameBg, theme.bgInput);
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(240, 80));
        ImGui::Begin("##panel", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::SetCursorPos(ImVec2(20, 20));
        bool attach = false;
        widgets::outlinedCheckbox(theme, "Attach logs", &attach);
        boxMin = ImGui::GetItemRectMin();
        boxMax = ImVec2(boxMin.x + ImGui::GetFrameHeight(), ImGui::GetItemRectMax().y);
        ImGui::End();
        ImGui::PopStyleColor(2);
        ImGui::Render();
        UiRasterizer raster(-1);
        raster.render(*ImGui::GetDrawData(), 1, 1, ui.width, ui.height, ui.atlas);
        // The strongest step along the box's left edge and its top edge, against the panel.
        int strongest = 0;
        const int midY = int((boxMin.y + boxMax.y) / 2), midX = int((boxMin.x + boxMax.x) / 2);
        for (int d = -1; d <= 1; ++d) {
            strongest = std::max(strongest, channelDifference(raster.pixels()[midY * ui.width + int(boxMin.x) + d], panel));
            strongest = std::max(strongest, channelDifference(raster.pixels()[(int(boxMin.y) + d) * ui.width + midX], panel));
        }
        EXPECT_GE(strongest, 64) << "the box's outline is hardly different from the panel";
    }
}

}  // namespace checkbox_contrast_cases
}  // namespace zemb

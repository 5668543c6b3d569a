// The graph labels pop-out: the value rules of its rows, and where it opens in a one-window
// interface.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include "demo_frame.hpp"
#include "widgets/containers.hpp"
#include "widgets/graph_labels_popup.hpp"
#include "widgets/widget_style.hpp"

namespace zemb {
namespace {

using namespace widgets;

TEST(GraphLabelsRows, RegionsAndFrequenciesStayInTheirRanges) {
    struct RegionCase {
        float minHz, maxHz, wantMin, wantMax;
    };
    for (const RegionCase& c :
         {RegionCase{500, 400, 500, 501}, RegionCase{5, 30000, 10, 25000}, RegionCase{100, 2000, 100, 2000}}) {
        FrequencyRegion region{"r", c.minHz, c.maxHz};
        clampRegionRange(region);
        EXPECT_EQ(region.minHz, c.wantMin) << c.minHz << ".." << c.maxHz;
        EXPECT_EQ(region.maxHz, c.wantMax) << c.minHz << ".." << c.maxHz;
    }
    FrequencyAxisEntry entry{5.0f, 9, true};
    clampFrequencyEntry(entry);
    EXPECT_EQ(entry.hz, 10.0f);
    EXPECT_EQ(entry.lineWidth, 4);

    FrequencyAxisSettings axis;
    axis.labels = {{100, 2, true}, {1000, 1, false}};
    addFrequencyEntry(axis, 700);
    addFrequencyEntry(axis, 50000);
    ASSERT_EQ(axis.labels.size(), 4u);
    EXPECT_EQ(axis.labels[1].hz, 700.0f);
    EXPECT_EQ(axis.labels[1].lineWidth, 1);
    EXPECT_TRUE(axis.labels[1].enabled);
    EXPECT_EQ(axis.labels[3].hz, 25000.0f);
}

TEST(GraphLabelsPopup, FitsIntoTheWindowBelowItsButtonAndClosesWithItsButton) {
    setInterfaceScale(1.0f);
    setPlatformWindowsSupported(false);
    testing::DemoUi ui{800, 600};
    Theme theme;
    GraphLabelsPopupState state;
    bool open = true;
    auto frame = [&] {
        ImGui::SetCurrentContext(ui.context);
        ImGui::NewFrame();
        drawGraphLabelsPopup(theme, "##eq_graph_config", &open, ImVec2(700, 300), state, true);
        ImGui::Render();
    };
    frame();
    frame();
    const ImGuiWindow* window = ImGui::FindWindowByName("##eq_graph_config");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->Pos.x, 236.0f) << "moved left so that it ends 4 px inside the window";
    EXPECT_EQ(window->Pos.y, 300.0f);
    EXPECT_EQ(window->Size.x, 560.0f);
    EXPECT_EQ(window->Size.y, 296.0f) << "ends 4 px above the window's bottom";

    // The close button sits in the header's right end.
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(window->Pos.x + window->Size.x - panelPadding(theme) - 10, window->Pos.y + 20);
    frame();
    io.MouseDown[0] = true;
    frame();
    io.MouseDown[0] = false;
    frame();
    EXPECT_FALSE(open);
}

}  // namespace
}  // namespace zemb

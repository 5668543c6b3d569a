// The graph labels pop-out: the value rules of its rows, and where it opens in a one-window
// interface.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>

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

    // A row dragged past its neighbour is put back in order with the new one.
    axis.labels = {{1000, 1, true}, {100, 1, true}};
    addFrequencyEntry(axis, 700);
    ASSERT_EQ(axis.labels.size(), 3u);
    EXPECT_EQ(axis.labels[0].hz, 100.0f);
    EXPECT_EQ(axis.labels[1].hz, 700.0f);
    EXPECT_EQ(axis.labels[2].hz, 1000.0f);
}

// Save writes into the active preset itself: after a rename two presets may share a name, and the
// other one keeps its contents. The name typed for a new preset stays typed.
TEST(GraphLabelsPresets, SaveWritesTheActivePresetEvenWhenAnotherHasItsName) {
    GraphLabelSettings labels;
    labels.presets = {GraphLabelPreset{"Warm", {FrequencyRegion{"Bass", 20, 80}}, 0.3f, false},
                      GraphLabelPreset{"Warm", {}, 0.5f, true}};
    labels.activePreset = 1;
    labels.regions = {FrequencyRegion{"Air", 10000, 20000}};
    labels.opacity = 0.8f;
    std::strcpy(labels.newPresetName.data(), "Typed");
    ASSERT_TRUE(labels.savePreset());
    ASSERT_EQ(labels.presets.size(), 2u) << "no preset added";
    EXPECT_EQ(labels.activePreset, 1);
    ASSERT_EQ(labels.presets[1].regions.size(), 1u);
    EXPECT_EQ(labels.presets[1].regions[0].label, "Air");
    EXPECT_EQ(labels.presets[1].opacity, 0.8f);
    ASSERT_EQ(labels.presets[0].regions.size(), 1u) << "the other preset of that name is untouched";
    EXPECT_EQ(labels.presets[0].regions[0].label, "Bass");
    EXPECT_STREQ(labels.newPresetName.data(), "Typed");

    // With none active, Save keeps the live list as a new preset under the typed name.
    labels.activePreset = -1;
    ASSERT_TRUE(labels.savePreset());
    ASSERT_EQ(labels.presets.size(), 3u);
    EXPECT_EQ(labels.presets[2].name, "Typed");
    EXPECT_EQ(labels.activePreset, 2);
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

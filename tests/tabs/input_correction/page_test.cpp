// The page drawn frame after frame on a UI context without a window, driven by the pointer.
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <cstring>

#include "headless_ui_context.hpp"
#include "tab_fixture.hpp"

namespace zemb::test {
namespace {

class InputPageTest : public InputTabTest {
protected:
    void frame() {
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(1600, 900);
        io.DeltaTime = 1.0f / 30.0f;
        clock += io.DeltaTime;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration);
        tab->render(1600, 900, true, true);
        ImGui::End();
        ImGui::Render();
    }
    ImGuiWindow* child(const char* id) {
        for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows)
            if (std::strstr(window->Name, id) != nullptr) return window;
        return nullptr;
    }
    HeadlessUiContext ui;
};

TEST_F(InputPageTest, ClickNearZeroAddsABandRightClickDeletesIt) {
    InputCorrectionTab& t = open();
    t.createPreset();
    for (int i = 0; i < 3; ++i) frame();
    for (const char* id : {"##ic_presets", "##ic_general", "##ic_stage_tile", "##ic_pipeline", "##ic_graph"})
        EXPECT_NE(child(id), nullptr) << id;
    ImGuiWindow* graph = child("##ic_graph");
    ASSERT_NE(graph, nullptr);
    const float header = ImGui::GetTextLineHeightWithSpacing() + 6.0f;
    const ImVec2 origin(graph->Pos.x + 40.0f, graph->Pos.y + header + 8.0f);
    const ImVec2 size(graph->Size.x - 56.0f, graph->Size.y - header - 32.0f);
    const float x1k = origin.x + size.x * std::log(1000.0f / 20.0f) / std::log(1000.0f);
    const float zeroY = origin.y + size.y * 0.5f;

    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(x1k, zeroY + 3.0f);
    frame();
    backend->publications.clear();
    io.MouseDown[0] = true;
    frame();
    io.MouseDown[0] = false;
    frame();
    ASSERT_EQ(t.bands.size(), 1u);
    EXPECT_NEAR(t.bands[0].freqHz, 1000.0f, 20.0f);
    EXPECT_EQ(t.bands[0].gainDb, 0.0f);
    ASSERT_FALSE(backend->publications.empty());
    EXPECT_EQ(backend->publications.back().preset.bands.size(), 1u);

    // Far from the 0 dB line a click adds nothing.
    io.MousePos = ImVec2(x1k + 100.0f, origin.y + 10.0f);
    frame();
    io.MouseDown[0] = true;
    frame();
    io.MouseDown[0] = false;
    frame();
    EXPECT_EQ(t.bands.size(), 1u);

    io.MousePos = ImVec2(x1k, zeroY);
    frame();
    io.MouseDown[1] = true;
    frame();
    io.MouseDown[1] = false;
    frame();
    EXPECT_TRUE(t.bands.empty());
    EXPECT_TRUE(backend->publications.back().preset.bands.empty());
    frame();
    EXPECT_TRUE(t.isPresetDirty(0) == false);  // back where it was saved
}

}  // namespace
}  // namespace zemb::test

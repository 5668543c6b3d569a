#pragma once
// The Input Correction page drawn by the software rasterizer in a borderless window of the page's
// size, with the built-in graph display (highlighted regions, frequency labels) while a case runs:
// the fixture of the page picture and first-window tests, one per page size.
#include <imgui.h>

#include <cstdint>
#include <vector>

#include "demo_frame.hpp"
#include "graph/graph_display_json.hpp"
#include "graph/graph_display_settings.hpp"
#include "raster_rgba.hpp"
#include "tab_fixture.hpp"

namespace zemb::test {

template <int PageWidth, int PageHeight>
class InputPageRaster : public InputTabTest {
protected:
    std::vector<uint8_t> render(int width = PageWidth, int height = PageHeight) {
        ImGui::SetCurrentContext(ui.context);
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = ImVec2(-1, -1);
        io.DisplaySize = ImVec2(PageWidth, PageHeight);
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(float(width), float(height)));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::Begin("input", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        tab->render(float(width), float(height), true, true);
        ImGui::End();
        ImGui::PopStyleVar();
        ImGui::Render();
        rasterizer.render(*ImGui::GetDrawData(), 1, 1, width, height, ui.atlas);
        return rasterizerRgba(rasterizer, width, height);
    }
    void SetUp() override {
        InputTabTest::SetUp();
        before = graphDisplaySettings();
        GraphDisplaySettings display;
        loadGraphDisplaySettings(builtInGraphDisplayDocument(), display);
        setGraphDisplaySettings(display);
    }
    void TearDown() override {
        setGraphDisplaySettings(before);
        InputTabTest::TearDown();
    }
    GraphDisplaySettings before;
    // One UI context per page size, shared by its cases.
    static testing::DemoUi& sharedUi() {
        static testing::DemoUi shared{PageWidth, PageHeight};
        return shared;
    }
    testing::DemoUi& ui = sharedUi();
    UiRasterizer rasterizer{0};
};

}  // namespace zemb::test

#pragma once
// The Input Correction page drawn by the software rasterizer in a borderless window of the page's
// size, with the built-in graph display (highlighted regions, frequency labels) while a case runs:
// the fixture of the page picture and first-window tests, one per page size.
#include <imgui.h>

#include <cstdint>
#include <vector>

#include "built_in_graph_display.hpp"
#include "graph/graph_display_settings.hpp"
#include "page_window_frame.hpp"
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
        drawPageWindow({"input", ImVec2(float(width), float(height))},
                       [&] { tab->render(float(width), float(height), true, true); });
        return rasterizedFrame(ui, rasterizer, width, height);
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

// The Input Correction page drawn by the software rasterizer: a preset with three bands on a
// microphone, the chain reordered. The picture must match the stored one; after an intended change
// of the look, regenerate it with
//   ZEMB_UPDATE_GOLDEN=1 ./build/test/tests/tabs/input_correction/test_input_correction --gtest_filter='InputPagePicture*'
// and look at tests/tabs/input_correction/data/input_correction_page.png before committing it.
#include <imgui.h>

#include "demo_frame.hpp"
#include "golden_picture.hpp"
#include "graph/graph_display_json.hpp"
#include "graph/graph_display_settings.hpp"
#include "raster_rgba.hpp"
#include "tab_fixture.hpp"
#include "tabs/input_correction/edited_chain.hpp"

namespace zemb::test {
namespace {

constexpr int kWidth = 1280, kHeight = 720;

class InputPagePicture : public InputTabTest {
protected:
    std::vector<uint8_t> render(int width = kWidth, int height = kHeight) {
        ImGui::SetCurrentContext(ui.context);
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = ImVec2(-1, -1);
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
    // The built-in graph display (highlighted regions, frequency labels) while a case runs.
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
    static testing::DemoUi& sharedUi() {
        static testing::DemoUi shared{kWidth, kHeight};
        return shared;
    }
    testing::DemoUi& ui = sharedUi();
    UiRasterizer rasterizer{0};
};

TEST_F(InputPagePicture, MatchesGoldenPicture) {
    InputCorrectionTab& t = open();
    t.createPreset();
    t.renamePreset(0, "Podcast voice");
    using T = EQFilterType;
    t.editedChain().bands() = {{T::HighPass, 80.0f, 0.0f, 0.7f, true},
                               {T::Peaking, 250.0f, -4.0f, 1.2f, true},
                               {T::HighShelf, 6000.0f, 3.0f, 0.7f, true}};
    t.editedChain().humRemoval().enabled = true;
    t.moveStage(2, 0);  // the gate first
    t.editedChain().responseStale() = true;
    std::vector<uint8_t> rgba;
    for (int i = 0; i < 3; ++i) rgba = render();  // children settle their sizes
    EXPECT_EQ(t.editedChain().stageTiles()[0].title, "GATE");
    expectMatchesGoldenPicture(rgba, kWidth, kHeight,
                               std::filesystem::path(ZEMB_TEST_DATA_DIR) / "input_correction_page.png");
}

// The smallest program window leaves the page 988 x 500: the presets column keeps its minimum, the
// tiles scroll, and the graph keeps its room with whole labels.
TEST_F(InputPagePicture, AtTheSmallestWindowEveryPartKeepsItsRoom) {
    InputCorrectionTab& t = open();
    t.createPreset();
    t.editedChain().bands() = {{EQFilterType::Peaking, 250.0f, -4.0f, 1.2f, true}};
    t.editedChain().responseStale() = true;
    constexpr int kSmallW = 988, kSmallH = 500;
    std::vector<uint8_t> rgba;
    for (int i = 0; i < 3; ++i) rgba = render(kSmallW, kSmallH);
    expectMatchesGoldenPicture(rgba, kSmallW, kSmallH,
                               std::filesystem::path(ZEMB_TEST_DATA_DIR) / "input_correction_minimum_size.png");
}

}  // namespace
}  // namespace zemb::test

// The Input Correction page at the program's first window size (1280 x 800, a page of 1280 x 676
// under the title and tab bars) with the soundboard: every tile and text fits without scrolling
// sideways, the long status and warning lines are drawn whole, and the page matches its picture;
// regenerate it with
//   ZEMB_UPDATE_GOLDEN=1 ./build/test/tests/tabs/input_correction/test_input_correction --gtest_filter='InputFirstWindow*'
// and look at tests/tabs/input_correction/data/input_correction_first_window.png before committing it.
#include <imgui.h>

#include "demo_frame.hpp"
#include "golden_picture.hpp"
#include "graph/graph_display_json.hpp"
#include "graph/graph_display_settings.hpp"
#include "page_fit.hpp"
#include "raster_rgba.hpp"
#include "tab_fixture.hpp"
#include "tabs/input_correction/edited_chain.hpp"

namespace zemb::test {
namespace first_window_page_test_cases {

constexpr int kPageWidth = 1280, kPageHeight = 676;

class InputFirstWindow : public InputTabTest {
protected:
    std::vector<uint8_t> render() {
        ImGui::SetCurrentContext(ui.context);
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = ImVec2(-1, -1);
        io.DisplaySize = ImVec2(kPageWidth, kPageHeight);
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(kPageWidth, kPageHeight));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::Begin("input", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        tab->render(float(kPageWidth), float(kPageHeight), true, true);
        ImGui::End();
        ImGui::PopStyleVar();
        ImGui::Render();
        rasterizer.render(*ImGui::GetDrawData(), 1, 1, kPageWidth, kPageHeight, ui.atlas);
        return rasterizerRgba(rasterizer, kPageWidth, kPageHeight);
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
    static testing::DemoUi& sharedUi() {
        static testing::DemoUi shared{kPageWidth, kPageHeight};
        return shared;
    }
    testing::DemoUi& ui = sharedUi();
    UiRasterizer rasterizer{0};
};

TEST_F(InputFirstWindow, EveryTileAndTextFitsAndThePageMatchesItsPicture) {
    withSoundboard = true;
    InputCorrectionTab& t = open();
    t.createPreset();
    t.renamePreset(0, "Podcast voice");
    t.editedChain().bands() = {{EQFilterType::Peaking, 250.0f, -4.0f, 1.2f, true}};
    t.editedChain().humRemoval().enabled = true;
    backend->publishResult = false;  // the microphone does not take the chain
    t.publishRuntime();
    t.editedChain().responseStale() = true;
    std::vector<uint8_t> rgba;
    for (int i = 0; i < 3; ++i) rgba = render();  // children settle their sizes
    const PageFit fit = checkPageFit(kPageWidth, kPageHeight);
    EXPECT_TRUE(fit.problems.empty()) << fit.describe();
    EXPECT_TRUE(fit.drewWhole("Input correction is not active; input APO needs verification."));

    // Two rows of tiles and the graph's room do not fit 676 px: the second row (the gate and the
    // soundboard) is reached by scrolling the tiles down, and shows whole there.
    ASSERT_EQ(scrollToEnd("##ic_tiles"), 1);
    render();
    render();
    const PageFit scrolled = checkPageFit(kPageWidth, kPageHeight);
    EXPECT_TRUE(scrolled.problems.empty()) << scrolled.describe();
    EXPECT_TRUE(scrolled.drewWhole("This microphone doesn't run Tallomir, so others won't hear clips"));
    EXPECT_TRUE(scrolled.drewWhole("Hysteresis"));
    expectMatchesGoldenPicture(rgba, kPageWidth, kPageHeight,
                               std::filesystem::path(ZEMB_TEST_DATA_DIR) / "input_correction_first_window.png");
    ASSERT_EQ(scrollToEnd("##ic_tiles"), 1);
    for (int i = 0; i < 2; ++i) rgba = render();
    expectMatchesGoldenPicture(rgba, kPageWidth, kPageHeight,
                               std::filesystem::path(ZEMB_TEST_DATA_DIR) / "input_correction_first_window_scrolled.png");
}

}  // namespace first_window_page_test_cases
}  // namespace zemb::test

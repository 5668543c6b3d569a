// The System EQ page at the program's first window size (1280 x 800, a page of 1280 x 676 under the
// title and tab bars): every tile is on the page without scrolling sideways, no text is cut, and the
// page matches its picture;
// regenerate it with
//   ZEMB_UPDATE_GOLDEN=1 ./build/test/tests/tabs/system_eq/test_system_eq --gtest_filter='SystemEqFirstWindow*'
// and look at tests/tabs/system_eq/data/system_eq_first_window.png before committing it.
#include <imgui.h>

#include "demo_frame.hpp"
#include "golden_picture.hpp"
#include "graph/graph_display_json.hpp"
#include "graph/graph_display_settings.hpp"
#include "page_fit.hpp"
#include "page_window_frame.hpp"
#include "system_eq_test_support.hpp"
#include "ui/theme.hpp"
#include "ui/theme_state.hpp"

namespace zemb::test {
namespace first_window_page_test_cases {

constexpr int kPageWidth = 1280, kPageHeight = 676;

class SystemEqFirstWindow : public ::testing::Test {
protected:
    void SetUp() override {
        setCurrentTheme(currentTheme(), Theme{});
        before = graphDisplaySettings();
        GraphDisplaySettings display;
        loadGraphDisplaySettings(builtInGraphDisplayDocument(), display);
        setGraphDisplaySettings(display);
        using T = EQFilterType;
        writeProfile(section, "Studio Monitors",
                     {presetNamed("Warm", {{T::LowShelf, 105, 4.5f, 0.7f}, {T::Peaking, 2400, 3.0f, 1.8f},
                                           {T::Peaking, 6200, -5.0f, 4.0f}},
                                  -4.5f)});
        tab = fixture.make();
        tab->selectProfile(0, true);
        tab->selectPreset(0);
    }
    void TearDown() override { setGraphDisplaySettings(before); }

    std::vector<uint8_t> render() {
        ImGui::SetCurrentContext(ui.context);
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = ImVec2(-1, -1);
        io.DisplaySize = ImVec2(kPageWidth, kPageHeight);
        drawPageWindow({"system_eq", ImVec2(float(kPageWidth), float(kPageHeight)), true},
                       [&] { tab->render(float(kPageWidth), float(kPageHeight)); });
        return rasterizedFrame(ui, rasterizer, kPageWidth, kPageHeight);
    }

    static testing::DemoUi& sharedUi() {
        static testing::DemoUi shared{kPageWidth, kPageHeight};
        return shared;
    }

    GraphDisplaySettings before;
    TemporaryFolder folder{"system-eq-first-window"};
    std::filesystem::path section = folder.path() / "System EQ";
    SystemEqTabFixture fixture{section};
    std::unique_ptr<SystemEQTab> tab;
    testing::DemoUi& ui = sharedUi();
    UiRasterizer rasterizer{0};
};

TEST_F(SystemEqFirstWindow, EveryTileIsOnThePageAndThePageMatchesItsPicture) {
    std::vector<uint8_t> rgba;
    for (int i = 0; i < 5; ++i) rgba = render();  // children and the strip settle their sizes
    const PageFit fit = checkPageFit(kPageWidth, kPageHeight);
    EXPECT_TRUE(fit.problems.empty()) << fit.describe();
    for (const char* text : {"CHANNELCORRECTION", "EQBANDS", "Preamp"})
        EXPECT_TRUE(fit.drewWhole(text)) << "not drawn whole: " << text;
    expectMatchesGoldenPicture(rgba, kPageWidth, kPageHeight,
                               std::filesystem::path(ZEMB_TEST_DATA_DIR) / "system_eq_first_window.png");

    // One column of tiles beside the stored sidebar: the others (noise, convolution and the other
    // effects) are reached by scrolling the strip down, and show whole there.
    ASSERT_EQ(scrollToEnd("##system_eq_tile_strip"), 1);
    for (int i = 0; i < 3; ++i) rgba = render();  // the tiles shown now settle their sizes
    const PageFit scrolled = checkPageFit(kPageWidth, kPageHeight);
    EXPECT_TRUE(scrolled.problems.empty()) << scrolled.describe();
    for (const char* text : {"OTHEREFFECTS", "CROSSFEED/STEREO"})
        EXPECT_TRUE(scrolled.drewWhole(text)) << "not drawn whole: " << text;
    expectMatchesGoldenPicture(rgba, kPageWidth, kPageHeight,
                               std::filesystem::path(ZEMB_TEST_DATA_DIR) / "system_eq_first_window_scrolled.png");
}

}  // namespace first_window_page_test_cases
}  // namespace zemb::test

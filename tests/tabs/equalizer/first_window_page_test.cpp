// The Equalizer page at the program's first window size (1280 x 800, a page of 1280 x 676 under the
// title and tab bars): its four tiles are all on the page without scrolling sideways, every text is
// whole, and the page matches its picture; regenerate it with
//   ZEMB_UPDATE_GOLDEN=1 ./build/test/tests/tabs/equalizer/test_equalizer --gtest_filter='EqualizerFirstWindow*'
// and look at tests/tabs/equalizer/data/equalizer_first_window.png before committing it.
#include "equalizer_test_support.hpp"

#include <imgui.h>

#include "demo_frame.hpp"
#include "fixture_curves.hpp"
#include "golden_picture.hpp"
#include "page_fit.hpp"
#include "page_window_frame.hpp"

#include "graph/graph_display_json.hpp"
#include "ui/theme.hpp"
#include "ui/theme_state.hpp"
#include "tabs/equalizer/reviewer/target_list.hpp"
#include "tabs/equalizer/rows/row_list.hpp"
#include "tabs/equalizer/rows/row_operations.hpp"

namespace zemb::test {
namespace first_window_page_test_cases {

constexpr int kPageWidth = 1280, kPageHeight = 676;

class EqualizerFirstWindow : public EqualizerTabTest {
protected:
    void SetUp() override {
        EqualizerTabTest::SetUp();
        GraphDisplaySettings display;
        loadGraphDisplaySettings(builtInGraphDisplayDocument(), display);
        setGraphDisplaySettings(display);
        setCurrentTheme(currentTheme(), Theme{});
        ImGui::SetCurrentContext(ui.context);
        tab = makeTab();
        const FixtureCurve first = readFixtureCurve("akg-k701");
        const FixtureCurve target = readFixtureCurve("target-harman-over-ear-2018");
        equalizer::addMeasurement(*tab, testMeasurement("gen:k701", "AKG K701", first.hz, first.db), false);
        tab->rowList().measurements()[0].colorRgba = 0x3CB4F0FFu;
        equalizer::selectMeasurement(*tab, 0);
        EqualizerTab::TargetEntry custom;
        custom.name = "Harman over-ear 2018";
        custom.freqsHz = target.hz;
        custom.levels = target.db;
        tab->targetList().targets().push_back(custom);
        EqualizerTab::TargetEntry reviewer = custom;
        reviewer.name = "Reviewer's own target";
        reviewer.reviewerId = "reviewer:own";
        reviewer.visible = false;
        tab->targetList().targets().push_back(reviewer);
        using T = EQFilterType;
        tab->profile.activePreset()->bands = {{T::LowShelf, 105, 4.5f, 0.7f}, {T::Peaking, 2400, 3.0f, 1.8f}};
    }

    std::vector<uint8_t> render() {
        ImGui::SetCurrentContext(ui.context);
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = ImVec2(-1, -1);
        io.DisplaySize = ImVec2(kPageWidth, kPageHeight);
        drawPageWindow(
            {"##page", ImVec2(float(kPageWidth), float(kPageHeight)), false, PageWindow::Padding::WindowOnly},
            [&] { tab->render(float(kPageWidth), float(kPageHeight)); });
        return rasterizedFrame(ui, rasterizer, kPageWidth, kPageHeight);
    }

    static testing::DemoUi& sharedUi() {
        static testing::DemoUi shared{kPageWidth, kPageHeight};
        return shared;
    }
    testing::DemoUi& ui = sharedUi();
    UiRasterizer rasterizer{0};
    std::unique_ptr<EqualizerTab> tab;
};

TEST_F(EqualizerFirstWindow, EveryTileIsOnThePageAndThePageMatchesItsPicture) {
    std::vector<uint8_t> rgba;
    for (int i = 0; i < 3; ++i) rgba = render();  // children settle their sizes
    const PageFit fit = checkPageFit(kPageWidth, kPageHeight);
    EXPECT_TRUE(fit.problems.empty()) << fit.describe();
    for (const char* text : {"AUTOEQ", "EQBANDS", "TARGETS", "REVIEWERTARGETS", "Reviewer'sowntarget"})
        EXPECT_TRUE(fit.drewWhole(text)) << "not drawn whole: " << text;
    expectMatchesGoldenPicture(rgba, kPageWidth, kPageHeight,
                               std::filesystem::path(ZEMB_TEST_DATA_DIR) / "equalizer_first_window.png");
}

}  // namespace first_window_page_test_cases
}  // namespace zemb::test

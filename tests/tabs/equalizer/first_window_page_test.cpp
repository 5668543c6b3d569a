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

#include "built_in_graph_display.hpp"
#include "ui/theme.hpp"
#include "ui/theme_state.hpp"
#include "tabs/equalizer/graph/graph_ui_state.hpp"
#include "tabs/equalizer/lists/row_marks.hpp"
#include "tabs/equalizer/reviewer/target_list.hpp"
#include "tabs/equalizer/rows/row_list.hpp"
#include "tabs/equalizer/rows/row_operations.hpp"
#include "widgets/curve_editor.hpp"

namespace zemb::test {
namespace first_window_page_test_cases {

// The page of `kPageWidth` x `kPageHeight` px with a measurement, two targets and two bands.
template <int kPageWidth, int kPageHeight>
class EqualizerPageAt : public EqualizerTabTest {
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
        io.MousePos = mouse;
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
    ImVec2 mouse{-1, -1};
};

constexpr int kPageWidth = 1280, kPageHeight = 676;
class EqualizerFirstWindow : public EqualizerPageAt<kPageWidth, kPageHeight> {};
// The program's smallest window, 988 x 500, leaves the page 986 x 377 (its frame takes a pixel on
// either side).
class EqualizerSmallestWindow : public EqualizerPageAt<986, 377> {};

TEST_F(EqualizerFirstWindow, EveryTileIsOnThePageAndThePageMatchesItsPicture) {
    std::vector<uint8_t> rgba;
    for (int i = 0; i < 3; ++i) rgba = render();  // children settle their sizes
    const PageFit fit = checkPageFit(kPageWidth, kPageHeight);
    EXPECT_TRUE(fit.problems.empty()) << fit.describe();
    for (const char* text : {"AUTOEQ", "EQBANDS", "TARGETS", "REVIEWERTARGETS", "Reviewer'sowntarget", "Precise",
                             "Shelves"})
        EXPECT_TRUE(fit.drewWhole(text)) << "not drawn whole: " << text;
    // The Equalizer's auto preamp is the preamp menu's: the AutoEQ settings have no pill for it.
    EXPECT_FALSE(fit.drewWhole("Auto preamp"));
    expectMatchesGoldenPicture(rgba, kPageWidth, kPageHeight,
                               std::filesystem::path(ZEMB_TEST_DATA_DIR) / "equalizer_first_window.png");
}

// A right click on a custom target opens its editor with every row the program gives it (the
// temporary-target button among them); the first opening is sized before anything was measured,
// and the editor still shows its last row, "Delete", whole, at the first window size.
TEST_F(EqualizerFirstWindow, TheTargetEditorShowsItsDeleteButtonWhole) {
    tab->graphUi().editor.temporaryTargets.addTarget = [](const std::string&, const ComparisonTarget&) {
        return true;
    };
    widgets::curveEditorHeights = {};
    for (int i = 0; i < 3; ++i) render();
    const PageFit page = checkPageFit(kPageWidth, kPageHeight);
    // The target list is drawn after the graph's legend, which names the target too.
    const auto row = std::find_if(page.lines.rbegin(), page.lines.rend(), [](const DrawnLine& l) {
        return l.text == "Harmanover";
    });
    ASSERT_NE(row, page.lines.rend());
    mouse = ImVec2((row->left + row->right) / 2, (row->top + row->bottom) / 2);
    render();
    ImGui::GetIO().MouseDown[ImGuiMouseButton_Right] = true;
    render();
    ImGui::GetIO().MouseDown[ImGuiMouseButton_Right] = false;
    mouse = ImVec2(-1, -1);
    std::vector<uint8_t> rgba;
    for (int i = 0; i < 3; ++i) rgba = render();  // a popup shows from its second frame
    ASSERT_TRUE(tab->rowMarks().curveEditorOpen());
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    ASSERT_FALSE(g.OpenPopupStack.empty());
    const ImGuiWindow* popup = g.OpenPopupStack.back().Window;
    const ImGuiWindow* body = nullptr;
    for (const ImGuiWindow* w : g.Windows) {
        const bool named = std::string_view(w->Name).find("##curve_editor_body") != std::string_view::npos;
        if (w->WasActive && w->ParentWindow == popup && named) body = w;
    }
    ASSERT_TRUE(body);
    EXPECT_LE(body->ContentSize.y, body->InnerRect.GetHeight() + 0.5f)
        << "the editor's rows reach " << body->ContentSize.y - body->InnerRect.GetHeight()
        << " px below what it shows";
    // The editor beside the target list, its delete button whole.
    expectMatchesGoldenPicture(rgba, kPageWidth, kPageHeight,
                               std::filesystem::path(ZEMB_TEST_DATA_DIR) / "equalizer_target_editor.png");
}

// At the smallest window every control is whole, or lies in a view whose scroll bar reaches it
// (the tiles' strip scrolls sideways): first as the page opens, then with every view scrolled
// down to its end.
TEST_F(EqualizerSmallestWindow, EveryControlIsWholeOrReachedByAScrollBar) {
    constexpr int kWidth = 986, kHeight = 377;
    constexpr const char* kStrip = "##eq_tile_strip";
    for (int i = 0; i < 3; ++i) render();
    EXPECT_EQ(unreachableControls(kWidth, kHeight, kStrip), "") << "as the page opens";
    scrollToEnd("");
    for (int i = 0; i < 2; ++i) render();
    EXPECT_EQ(unreachableControls(kWidth, kHeight, kStrip), "") << "scrolled to the ends";
}

}  // namespace first_window_page_test_cases
}  // namespace zemb::test

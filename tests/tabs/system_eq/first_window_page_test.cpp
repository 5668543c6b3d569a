// The System EQ page at the program's first window size (1280 x 800, a page of 1280 x 676 under the
// title and tab bars): the four tiles stand in one row, the strip's scroll bar brings the last of
// them into view, no window reaches where it should not, the bands tile's title reads whole, and
// the page matches its pictures;
// regenerate it with
//   ZEMB_UPDATE_GOLDEN=1 ./build/test/tests/tabs/system_eq/test_system_eq --gtest_filter='SystemEqFirstWindow*'
// and look at tests/tabs/system_eq/data/system_eq_first_window.png (and the other pictures the
// cases name) before committing it.
#include <imgui.h>

#include <sstream>

#include "demo_frame.hpp"
#include "golden_picture.hpp"
#include "minimal_backend.hpp"
#include "built_in_graph_display.hpp"
#include "graph/graph_display_settings.hpp"
#include "page_fit.hpp"
#include "page_window_frame.hpp"
#include "system_eq_test_support.hpp"
#include "tile_title.hpp"
#include "ui/theme.hpp"
#include "ui/theme_state.hpp"

namespace zemb::test {
namespace first_window_page_test_cases {

// The page of `kPageWidth` x `kPageHeight` px with one profile and its preset.
template <int kPageWidth, int kPageHeight>
class SystemEqPageAt : public ::testing::Test {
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

    // With `picture` false the page is drawn only (no picture).
    std::vector<uint8_t> render(ImVec2 mouse = ImVec2(-1, -1), bool down = false, bool picture = true) {
        ImGui::SetCurrentContext(ui.context);
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = mouse;
        io.MouseDown[0] = down;
        io.DisplaySize = ImVec2(kPageWidth, kPageHeight);
        drawPageWindow({"system_eq", ImVec2(float(kPageWidth), float(kPageHeight)), true},
                       [&] { tab->render(float(kPageWidth), float(kPageHeight)); });
        if (!picture) return {};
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

class SystemEqFirstWindow : public SystemEqPageAt<1280, 676> {};
// The program's smallest window, 988 x 500, leaves the page 986 x 377 (its frame takes a pixel on
// either side).
class SystemEqSmallestWindow : public SystemEqPageAt<986, 377> {};

ImGuiWindow* shownWindow(const std::string& fragment) {
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (w->WasActive && page_fit_detail::windowName(w).rfind(fragment, 0) == 0) return w;
    return nullptr;
}

// What a frame's fit says of the page's layout: windows scrolling or reaching where they should not.
// (Letters that the tiles' own rows cut at their least width are the tiles' matter.)
std::string layoutProblems(const PageFit& fit) {
    std::string out;
    for (const std::string& problem : fit.problems)
        if (problem.find(" is cut") == std::string::npos) out += "\n  " + problem;
    return out;
}

constexpr const char* kStrip = "##system_eq_tile_strip";

TEST_F(SystemEqFirstWindow, TheTilesStandInOneRowThatTheStripScrollsSideways) {
    constexpr int kPageWidth = 1280, kPageHeight = 676;
    std::vector<uint8_t> rgba;
    for (int i = 0; i < 5; ++i) rgba = render();  // children and the strip settle their sizes
    const PageFit fit = checkPageFit(kPageWidth, kPageHeight, kStrip);
    EXPECT_EQ(layoutProblems(fit), "");
    for (const char* text : {"CHANNELCORRECTION", "EQBANDS"})
        EXPECT_TRUE(fit.drewWhole(text)) << "not drawn whole: " << text;
    expectMatchesGoldenPicture(rgba, kPageWidth, kPageHeight,
                               std::filesystem::path(ZEMB_TEST_DATA_DIR) / "system_eq_first_window.png");
    // The bands tile is at its narrowest here: its header's controls leave the title readable.
    const ImGuiWindow* bands = shownWindow("##bands_tile");
    ASSERT_NE(bands, nullptr);
    EXPECT_EQ(whatHidesTileTitle(fit, bands, "EQBANDS", [&](ImVec2 at) { render(at, false, false); }), "");

    // One row, in the strip's order, the tiles that do not fit lying to the right of its view.
    ImGuiWindow* strip = shownWindow(kStrip);
    ASSERT_NE(strip, nullptr);
    float left = -1.0f;
    for (const char* id : {"##bands_tile", "##noise_tile", "##convolution_tile", "##additional_processing_tile"}) {
        const ImGuiWindow* tile = shownWindow(id);
        ASSERT_NE(tile, nullptr) << id;
        EXPECT_FLOAT_EQ(tile->Pos.y, strip->Pos.y) << id;
        EXPECT_GT(tile->Pos.x, left) << id;
        left = tile->Pos.x;
    }
    EXPECT_GT(left, strip->InnerRect.Max.x) << "the last tile starts out of view";
    ASSERT_GT(strip->ScrollMax.x, 0.0f);

    // The user drags the strip's scroll bar to its right end.
    const ImRect bar = ImGui::GetWindowScrollbarRect(strip, ImGuiAxis_X);
    const ImVec2 grab(bar.Min.x + 4.0f, bar.GetCenter().y);
    render(grab, false);
    render(grab, true);
    render(ImVec2(bar.Max.x + 40.0f, grab.y), true);
    render(ImVec2(bar.Max.x + 40.0f, grab.y), false);
    for (int i = 0; i < 3; ++i) rgba = render();  // the tiles shown now settle their sizes
    strip = shownWindow(kStrip);
    ASSERT_NE(strip, nullptr);
    EXPECT_FLOAT_EQ(strip->Scroll.x, strip->ScrollMax.x);
    const ImGuiWindow* last = shownWindow("##additional_processing_tile");
    ASSERT_NE(last, nullptr);
    EXPECT_LE(last->Rect().Max.x, strip->InnerRect.Max.x + 0.5f) << "the last tile is in view whole";
    const PageFit scrolled = checkPageFit(kPageWidth, kPageHeight, kStrip);
    EXPECT_EQ(layoutProblems(scrolled), "");
    for (const char* text : {"OTHEREFFECTS", "CROSSFEED/STEREO"})
        EXPECT_TRUE(scrolled.drewWhole(text)) << "not drawn whole: " << text;
    expectMatchesGoldenPicture(rgba, kPageWidth, kPageHeight,
                               std::filesystem::path(ZEMB_TEST_DATA_DIR) / "system_eq_first_window_scrolled.png");
}

// A preset named with a symbol reads in the list as it was written; a character that no font holds
// shows the replacement mark, not a "?" the user would take for part of the name.
TEST_F(SystemEqFirstWindow, APresetNamedWithASymbolReadsAsWrittenInTheList) {
    writeProfile(section, "Studio Monitors", {presetNamed("Warm"), presetNamed("Snow \u2603 \u96EA?")});
    tab = fixture.make();
    tab->selectProfile(0, true);
    for (int i = 0; i < 5; ++i) render(ImVec2(-1, -1), false, false);
    const PageFit fit = checkPageFit(1280, 676, kStrip);
    EXPECT_TRUE(fit.drewWhole("Snow \u2603 \uFFFD?")) << fit.allText();
}

// The output's audio service stopped: the APPLY tile's status line tells what to do about it, whole.
TEST_F(SystemEqFirstWindow, TheStoppedServicesStatusLineIsReadWhole) {
    constexpr int kPageWidth = 1280, kPageHeight = 676;
    class StoppedService : public MinimalBackend {
    public:
        std::string describeOutputStatus(const std::string&) override {
            return "Tallomir CEFX attached; the audio service stopped";
        }
        std::vector<AudioEndpointEntry> listOutputEndpoints() override {
            return {{"{speakers}", "Speakers", "Active", 1, true}};
        }
        // The rate under Apply stands level with the status line, as on a user's machine.
        EndpointDeviceFormat queryEndpointDeviceFormat(const std::string&) override {
            return {true, 48000, 32, true, 2};
        }
    };
    tab = fixture.make(std::make_shared<StoppedService>());
    tab->selectProfile(0, true);
    tab->selectPreset(0);
    for (int i = 0; i < 2; ++i) render();
    // The strip as it opens, whatever an earlier case of this UI context scrolled it to.
    ImGuiWindow* strip = shownWindow(kStrip);
    ASSERT_NE(strip, nullptr);
    ImGui::SetScrollX(strip, 0.0f);
    std::vector<uint8_t> rgba;
    for (int i = 0; i < 5; ++i) rgba = render();
    const PageFit fit = checkPageFit(kPageWidth, kPageHeight, kStrip);
    EXPECT_TRUE(fit.drewWhole("Not configured - service stopped; Apply to restart")) << fit.allText();
    expectMatchesGoldenPicture(rgba, kPageWidth, kPageHeight,
                               std::filesystem::path(ZEMB_TEST_DATA_DIR) / "system_eq_first_window_stopped.png");

    // After an Apply in the session its outcome stays as a second line, and the first one then stands
    // level with the rate under Apply: it is still read to its end.
    tab->statusText.set("Active - Tallomir APO (EFX)");
    // The program's wider font as this one: a column that holds the line across its whole width but
    // not beside the rate.
    const std::string headline = "Not configured - service stopped; Apply to restart";
    tab->pageViews().profileColW = ImGui::CalcTextSize(headline.c_str()).x +
                                   2.0f * widgets::panelPadding(currentTheme().theme()) + 4.0f;
    for (int i = 0; i < 3; ++i) render();
    const PageFit twoLines = checkPageFit(kPageWidth, kPageHeight, kStrip);
    EXPECT_TRUE(twoLines.drewWhole("Active - Tallomir APO (EFX)")) << twoLines.allText();
    EXPECT_TRUE(twoLines.drewWhole("Not configured - service stopped; Apply to restart")) << twoLines.allText();
}

// At the smallest window every control is whole, or lies in a view whose scroll bar reaches it:
// first as the page opens, then with the strip and every tile scrolled to their ends.
TEST_F(SystemEqSmallestWindow, EveryControlIsWholeOrReachedByAScrollBar) {
    constexpr int kWidth = 986, kHeight = 377;
    // The bands table lets a gain's plus lose ink in its narrowest column, the gain's colour
    // saying the sign; every other letter counts.
    const auto unreachableControls = [](float width, float height, const std::string& strip) {
        std::string problems = test::unreachableControls(width, height, strip), kept;
        std::istringstream lines(problems);
        for (std::string line; std::getline(lines, line);)
            if (!line.empty() && line.find("a letter '+'") == std::string::npos) kept += "\n" + line;
        return kept;
    };
    for (int i = 0; i < 5; ++i) render(ImVec2(-1, -1), false, false);
    EXPECT_EQ(unreachableControls(kWidth, kHeight, kStrip), "") << "as the page opens";
    ImGuiWindow* strip = shownWindow(kStrip);
    ASSERT_NE(strip, nullptr);
    ImGui::SetScrollX(strip, strip->ScrollMax.x);
    for (const char* tile : {"##bands", "##noise", "##convolution", "##additional"}) scrollToEnd(tile);
    for (int i = 0; i < 3; ++i) render(ImVec2(-1, -1), false, false);
    EXPECT_EQ(unreachableControls(kWidth, kHeight, kStrip), "") << "scrolled to the ends";
}

}  // namespace first_window_page_test_cases
}  // namespace zemb::test

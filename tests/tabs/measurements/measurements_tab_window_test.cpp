// The Measurements page in a window of the display (Xvfb in the test run) drawn by the software
// renderer: the lists become a drop target once drawn, a divider drag is remembered in
// layout.json, and the preview draws the selected measurement's curve.
#include <gtest/gtest.h>

#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstring>
#include <fstream>

#include "golden_picture.hpp"
#include "graph/graph_display_settings.hpp"
#include "measurements_tab_rig.hpp"
#include "platform/file_manager.hpp"
#include "page_fit.hpp"
#include "tab_window.hpp"
#include "ui/font_roles.hpp"
#include "ui/imgui_compat.hpp"
#include "ui/theme_state.hpp"
#include "ui/ui_renderer.hpp"
#include "widgets/widget_style.hpp"

// The software GL driver's threads crash the leak checker's pass at exit; the tab's own memory
// is checked by the tests without a window.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace zemb {
namespace {

constexpr int kWidth = test::TabWindow::kWidth, kHeight = test::TabWindow::kHeight;
using test::TabWindow;

TEST(MeasurementsTabWindow, DrawsListsRemembersADividerDragAndPreviewsTheSelection) {
    static const bool videoUp = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    if (!videoUp) GTEST_SKIP() << "no display: " << SDL_GetError();
    test::TabRig rig;
    rig.addFile("a.txt", "Alpha", 6.0f);
    rig.addFile("b.txt", "Bravo", -3.0f);
    auto& tab = rig.open();
    rig.settle();
    TabWindow window;
    std::string error;
    ASSERT_TRUE(window.open(error)) << error;

    const float gap = scalePx(4);
    const PanePair main = splitPanes(tab.pageGeometry().layout().libraryRatio, PageSplits::main(kWidth, gap));
    const PanePair detail =
        splitPanes(1.0f - tab.pageGeometry().layout().previewRatio, PageSplits::detailColumn(kHeight, gap));
    const float previewTop = detail.first + gap;

    EXPECT_FALSE(tab.acceptsDropAt(10, kHeight - 10));
    window.frame(tab, ImVec2(-1, -1), false);
    EXPECT_TRUE(tab.pageGeometry().dropRectValid());
    EXPECT_TRUE(
        tab.acceptsDropAt(tab.pageGeometry().dropRect().minX, tab.pageGeometry().dropRect().maxY));  // borders count
    EXPECT_TRUE(tab.acceptsDropAt(10, kHeight - 10));                                 // the local list's corner
    EXPECT_FALSE(tab.acceptsDropAt(kWidth - 10, 10));                                 // the detail column
    EXPECT_EQ(window.curvePixels(main.first + gap, previewTop, kWidth, kHeight), 0);  // "No preview"

    // The main divider dragged 80 pixels to the right.
    const ImVec2 grip(main.first + gap / 2, kHeight / 2.0f);
    window.frame(tab, grip, false);
    window.frame(tab, grip, true);
    window.frame(tab, ImVec2(grip.x + 80, grip.y), true);
    window.frame(tab, ImVec2(grip.x + 80, grip.y), false);
    EXPECT_EQ(splitPanes(tab.pageGeometry().layout().libraryRatio, PageSplits::main(kWidth, gap)).first,
              main.first + 80);
    const auto saved = nlohmann::json::parse(std::ifstream(rig.general() / "layout.json"));
    EXPECT_EQ(saved["version"], 2);
    EXPECT_EQ(saved["libraryRatio"].get<float>(), tab.pageGeometry().layout().libraryRatio);
    // A new tab over the same folder opens with the dragged layout.
    const float dragged = tab.pageGeometry().layout().libraryRatio;
    rig.open();
    EXPECT_EQ(rig.tab->pageGeometry().layout().libraryRatio, dragged);

    // Selecting a local entry draws its curve in the preview.
    auto& reopened = *rig.tab;
    rig.settle();
    const auto rows = reopened.searchEntries(0, "", "");
    ASSERT_EQ(rows.size(), 2u);
    reopened.applyRowClick(0, rows, 0, int(rows[0]), false, false);
    window.frame(reopened, ImVec2(-1, -1), false);
    const PanePair moved = splitPanes(reopened.pageGeometry().layout().libraryRatio, PageSplits::main(kWidth, gap));
    EXPECT_GT(window.curvePixels(moved.first + gap, previewTop, kWidth, kHeight), 50);
}

// A web page in the detail panel shares the column with the preview as the stored ratio says.
TEST(MeasurementsTabWindow, AWebPageInTheDetailPanelKeepsTheStoredPreviewHeight) {
    static const bool videoUp = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    if (!videoUp) GTEST_SKIP() << "no display: " << SDL_GetError();
    test::TabRig rig;
    auto& tab = rig.open();
    rig.settle();
    TabWindow window;
    std::string error;
    ASSERT_TRUE(window.open(error)) << error;
    tab.detailWebPage().setWebPage({"DB", "https://db.example/"}, -1);
    window.frame(tab, ImVec2(-1, -1), false);
    window.frame(tab, ImVec2(-1, -1), false);

    const PanePair detail =
        splitPanes(1.0f - tab.pageGeometry().layout().previewRatio, PageSplits::detailColumn(kHeight, scalePx(4)));
    const ImGuiWindow* top = nullptr;
    for (const ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (std::strstr(w->Name, "##measurement_detail_top") != nullptr) top = w;
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->Size.y, detail.first);
}

// A highlighted frequency region lies on the preview's plot, under the curve, as it does on the
// other graphs: the plot's background is filled first.
TEST(MeasurementsTabWindow, TheHighlightedRegionShowsOnThePreviewsPlot) {
    static const bool videoUp = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    if (!videoUp) GTEST_SKIP() << "no display: " << SDL_GetError();
    GraphLabelSettings& labels = graphDisplaySettings().labels;
    const GraphLabelSettings kept = labels;
    labels.regions = {FrequencyRegion{"Probe", 200.0f, 2000.0f, packRegionColor(0, 255, 0, 255), true}};
    labels.opacity = 1.0f;
    labels.reducedMode = false;
    test::TabRig rig;
    rig.addFile("a.txt", "Alpha", 6.0f);
    auto& tab = rig.open();
    rig.settle();
    TabWindow window;
    std::string error;
    ASSERT_TRUE(window.open(error)) << error;
    const auto rows = tab.searchEntries(0, "", "");
    ASSERT_EQ(rows.size(), 1u);
    tab.applyRowClick(0, rows, 0, int(rows[0]), false, false);
    window.frame(tab, ImVec2(-1, -1), false);
    window.frame(tab, ImVec2(-1, -1), false);
    labels = kept;

    const ImGuiWindow* preview = nullptr;
    for (const ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (std::strstr(w->Name, "##measurement_preview") != nullptr) preview = w;
    ASSERT_NE(preview, nullptr);
    const std::vector<uint8_t> rgba = window.rgba();
    ASSERT_FALSE(rgba.empty());
    int green = 0;
    for (int y = int(preview->Pos.y); y < int(preview->Pos.y + preview->Size.y); ++y)
        for (int x = int(preview->Pos.x); x < int(preview->Pos.x + preview->Size.x); ++x) {
            const uint8_t* p = &rgba[(std::size_t(y) * kWidth + x) * 4];
            green += p[1] > 120 && p[0] < 90 && p[2] < 90;
        }
    EXPECT_GT(green, 1000) << "the region is not drawn on the plot";
}

// A double click on a local row hands the file to the desktop's opener; the status line says
// "Opened <name>" only once the opener has taken it, and "Could not open local file" when the
// opener refuses it (there is no application for the file, or it is gone).
TEST(MeasurementsTabWindow, ADoubleClickedRowSaysWhatTheOpenerAnswered) {
    static const bool videoUp = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    if (!videoUp) GTEST_SKIP() << "no display: " << SDL_GetError();
    std::mutex mutex;
    std::condition_variable woken;
    int wakes = 0;
    const auto wake = [&] {
        std::lock_guard lock(mutex);
        ++wakes;
        woken.notify_all();
    };
    for (const bool opens : {false, true}) {
        SCOPED_TRACE(opens ? "the opener takes the file" : "the opener refuses the file");
        test::TabRig rig;
        rig.addFile("a.txt", "Alpha", 6.0f);
        rig.openings = std::make_shared<platform::DesktopOpenings>(wake, opens ? "/bin/true" : "/bin/false");
        auto& tab = rig.open();
        rig.settle();
        TabWindow window;
        std::string error;
        ASSERT_TRUE(window.open(error)) << error;
        window.frame(tab, ImVec2(-1, -1), false);

        // The row under the pointer, found as the user finds it: by pointing down the local list.
        const auto& drop = tab.pageGeometry().dropRect();
        ImVec2 row(drop.minX + 40, -1);
        for (float y = drop.minY; y < drop.maxY && row.y < 0; y += 8) {
            window.frame(tab, ImVec2(row.x, y), false);
            if (tab.detailFocus().hoveredRow() == rig.indexOf("local:a.txt")) row.y = y;
        }
        ASSERT_GE(row.y, 0.0f);
        const int before = [&] {
            std::lock_guard lock(mutex);
            return wakes;
        }();
        for (const bool down : {true, false, true}) window.frame(tab, row, down);
        ASSERT_EQ(rig.opened.size(), 1u);
        EXPECT_NE(tab.statusLine().text(), "Opened Alpha");  // no frame has taken the answer yet
        {
            std::unique_lock lock(mutex);
            ASSERT_TRUE(woken.wait_for(lock, std::chrono::seconds(60), [&] { return wakes > before; }));
        }
        window.frame(tab, row, false);
        EXPECT_EQ(tab.statusLine().text(), opens ? "Opened Alpha" : "Could not open local file");
    }
}

// At the program's smallest window (988 x 500, a page of 988 x 376 px under the title and tab bars
// and above the status bar) the preview's frequency labels end inside the tile, and
// muted notes ("2 local / 2 selected", "No indexed measurements.", "Preview: normalized average") are drawn in
// the lifted colour, never in the theme's bare disabled-text colour (about 2:1 on the panels).
TEST(MeasurementsTabWindow, AtTheSmallestWindowLabelsFitAndMutedNotesRead) {
    static const bool videoUp = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    if (!videoUp) GTEST_SKIP() << "no display: " << SDL_GetError();
    test::TabRig rig;
    rig.addFile("a.txt", "Alpha", 6.0f);
    rig.addFile("b.txt", "Bravo", -3.0f);
    auto& tab = rig.open();
    rig.settle();
    TabWindow window(988, 376);
    std::string error;
    ASSERT_TRUE(window.open(error)) << error;
    Theme theme = currentTheme().theme();
    theme.searchFieldHint = 0xff8c8d8eu;  // the search hints share the disabled colour by default
    setCurrentTheme(currentTheme(), theme);
    // Frequency labels under the preview's plot, as the program's shipped display settings give.
    const GraphDisplaySettings shipped = graphDisplaySettings();
    GraphDisplaySettings labelled = shipped;
    labelled.frequencyAxis.labels = {{20.0f, 1, true}, {200.0f, 1, true}, {2000.0f, 1, true}, {20000.0f, 1, true}};
    setGraphDisplaySettings(labelled);
    struct Restore {
        GraphDisplaySettings settings;
        ~Restore() { setGraphDisplaySettings(settings); }
    } restore{shipped};
    // Both selected: the detail says so (no machine-dependent path in the picture), the preview
    // draws their average.
    const auto rows = tab.searchEntries(0, "", "");
    ASSERT_EQ(rows.size(), 2u);
    tab.applyRowClick(0, rows, 0, int(rows[0]), false, false);
    tab.applyRowClick(0, rows, 1, int(rows[1]), false, true);
    window.frame(tab, ImVec2(-1, -1), false);
    window.frame(tab, ImVec2(-1, -1), false);

    const ImGuiWindow* preview = nullptr;
    for (const ImGuiWindow* w : GImGui->Windows)
        if (std::strstr(w->Name, "##measurement_preview") != nullptr) preview = w;
    ASSERT_NE(preview, nullptr);
    // Whatever the preview draws (the labels under the plot the lowest of it) stays inside the tile.
    float lowest = 0;
    for (const ImDrawVert& v : preview->DrawList->VtxBuffer) lowest = std::max(lowest, v.pos.y);
    EXPECT_LE(lowest, preview->Pos.y + preview->Size.y + 1.0f) << "a label is cut by the tile's edge";

    std::size_t bare = 0, lifted = 0;
    const uint32_t muted = widgets::mutedTextColor();
    const ImDrawData* data = ImGui::GetDrawData();
    for (int i = 0; i < data->CmdListsCount; ++i)
        for (const ImDrawVert& v : data->CmdLists[i]->VtxBuffer) {
            bare += v.col == theme.textDisabled;
            lifted += v.col == muted;
        }
    EXPECT_EQ(bare, 0u);
    EXPECT_GT(lifted, 0u);

    const std::vector<uint8_t> pixels = window.rgba();
    ASSERT_FALSE(pixels.empty());
    test::expectMatchesGoldenPicture(pixels, 988, 376,
                                     std::filesystem::path(ZEMB_TEST_DATA_DIR) / "measurements_minimum_size.png");
}

// At the program's first window (1280 x 800, a page of 1280 x 676 px) every part of the page is on
// it without scrolling sideways and no text is cut; the page matches its picture.
TEST(MeasurementsTabWindow, AtTheFirstWindowEveryPartFitsAndReads) {
    static const bool videoUp = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    if (!videoUp) GTEST_SKIP() << "no display: " << SDL_GetError();
    test::TabRig rig;
    rig.addFile("a.txt", "Alpha", 6.0f);
    rig.addFile("b.txt", "Bravo", -3.0f);
    auto& tab = rig.open();
    rig.settle();
    constexpr int kPageWidth = 1280, kPageHeight = 676;
    TabWindow window(kPageWidth, kPageHeight);
    std::string error;
    ASSERT_TRUE(window.open(error)) << error;
    const auto rows = tab.searchEntries(0, "", "");
    ASSERT_EQ(rows.size(), 2u);
    tab.applyRowClick(0, rows, 0, int(rows[0]), false, false);
    tab.applyRowClick(0, rows, 1, int(rows[1]), false, true);
    window.frame(tab, ImVec2(-1, -1), false);
    window.frame(tab, ImVec2(-1, -1), false);
    const test::PageFit fit = test::checkPageFit(kPageWidth, kPageHeight);
    EXPECT_TRUE(fit.problems.empty()) << fit.describe();
    test::expectMatchesGoldenPicture(window.rgba(), kPageWidth, kPageHeight,
                                     std::filesystem::path(ZEMB_TEST_DATA_DIR) / "measurements_first_window.png");
}

// Typing into the global search clears both list searches; the lists then show its hits.
TEST(MeasurementsTabWindow, TypingAGlobalSearchClearsTheListSearches) {
    static const bool videoUp = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    if (!videoUp) GTEST_SKIP() << "no display: " << SDL_GetError();
    test::TabRig rig;
    rig.addFile("a.txt", "Alpha", 1.0f);
    rig.addFile("b.txt", "Bravo", 1.0f);
    auto& tab = rig.open();
    rig.settle();
    TabWindow window;
    std::string error;
    ASSERT_TRUE(window.open(error)) << error;
    std::strcpy(tab.listSearch().localSearchText(), "alp");
    std::strcpy(tab.listSearch().indexedSearchText(), "web");

    const ImVec2 field(60, 8);
    window.frame(tab, field, false);
    window.frame(tab, field, true);
    window.frame(tab, field, false);
    window.type('b');
    window.frame(tab, field, false);
    EXPECT_STREQ(tab.listSearch().globalSearchText(), "b");
    EXPECT_STREQ(tab.listSearch().localSearchText(), "");
    EXPECT_STREQ(tab.listSearch().indexedSearchText(), "");
    EXPECT_EQ(rig.names(tab.searchEntries(0, tab.listSearch().localSearchText(), tab.listSearch().globalSearchText())),
              (std::vector<std::string>{"Bravo"}));
}

}  // namespace
}  // namespace zemb

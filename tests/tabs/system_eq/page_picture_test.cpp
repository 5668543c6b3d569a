// The System EQ page drawn by the software rasterizer: two profiles, the second selected with a
// three-band preset and an edited one, no backend. The picture must match the stored one (as
// golden_picture.hpp compares them); after an intended change of the look, regenerate it with
//   ZEMB_UPDATE_GOLDEN=1 ./build/test/tests/tabs/system_eq/test_system_eq --gtest_filter='SystemEqPagePicture*'
// which writes tests/tabs/system_eq/data/system_eq_page.png and fails the run, so that the new
// picture is looked at before it is committed.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <future>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "demo_frame.hpp"
#include "golden_picture.hpp"
#include "minimal_backend.hpp"
#include "graph/graph_display_settings.hpp"
#include "page_fit.hpp"
#include "page_window_frame.hpp"
#include "storage/json_files.hpp"
#include "system_eq_test_support.hpp"
#include "tile_title.hpp"
#include "ui/fonts.hpp"
#include "tabs/system_eq/autoeq/autoeq_runs.hpp"
#include "tabs/system_eq/model/correction_list.hpp"
#include "tabs/system_eq/model/profile_library.hpp"
#include "tabs/system_eq/runtime/test_signal.hpp"
#include "tabs/system_eq/tiles/resonance_analysis.hpp"
#include "tabs/system_eq/views/graph_panel_state.hpp"
#include "tabs/system_eq/views/page_views.hpp"
#include "ui/font_roles.hpp"
#include "ui/theme.hpp"
#include "ui/theme_state.hpp"
#include "widgets/autoeq_settings_editor.hpp"
#include "widgets/band_table.hpp"
#include "widgets/context_menu.hpp"
#include "widgets/graph_screenshot_window.hpp"
#include "widgets/graph_toolbar.hpp"
#include "widgets/widget_style.hpp"
#include "tabs/system_eq/endpoint/output_endpoint.hpp"
#include "tabs/system_eq/runtime/runtime_publisher.hpp"
#include "tabs/system_eq/model/profile_editing.hpp"
#include "tabs/system_eq/curves/graph_curves.hpp"
#include "tabs/system_eq/state/edit_marks.hpp"

namespace zemb::test {
namespace {

constexpr int kWidth = 1280, kHeight = 720;

class SystemEqPagePicture : public ::testing::Test {
protected:
    void SetUp() override {
        setCurrentTheme(currentTheme(), Theme{});
        using T = EQFilterType;
        writeProfile(section, "Daily Headphones", {presetNamed("Flat")});
        writeProfile(section, "Studio Monitors",
                     {presetNamed("Warm", {{T::LowShelf, 105, 4.5f, 0.7f}, {T::Peaking, 2400, 3.0f, 1.8f},
                                           {T::Peaking, 6200, -5.0f, 4.0f}},
                                  -4.5f),
                      presetNamed("Bright", {{T::HighShelf, 8000, 3.0f, 0.7f}})});
        tab = fixture.make();
        tab->selectProfile(1, true);
        tab->selectPreset(0);
        tab->library().selectedBand() = 1;
    }

    // `width` other than the page's draws the page only (no picture); 0 is `pageWidth`.
    std::vector<uint8_t> render(ImVec2 mouse = ImVec2(-1, -1), bool down = false, int width = 0) {
        if (width == 0) width = pageWidth;
        ImGui::SetCurrentContext(ui.context);
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = mouse;
        io.MouseDown[0] = down;
        drawPageWindow({"system_eq", ImVec2(float(width), float(kHeight)), true},
                       [&] { tab->render(float(width), float(kHeight)); });
        if (width != kWidth || !rasterize) return {};
        return rasterizedFrame(ui, rasterizer, kWidth, kHeight);
    }

    // The page once the tile strip has settled at the height its tiles ask for, then the same page
    // while the theme editor points at the font `role`.
    std::pair<std::vector<uint8_t>, std::vector<uint8_t>> renderWithFontPointedAt(int role) {
        for (int i = 0; i < 4; ++i) render();
        auto plain = render();
        widgets::highlightedFontRole() = role;
        auto marked = render();
        widgets::highlightedFontRole() = -1;
        return {std::move(plain), std::move(marked)};
    }

    // Where the pointer finds the item of that identifier in the window, moving from `from` by
    // `step` (at most 160 steps); (-1, -1) when it never does. Styled buttons are "##sb_" + label.
    ImVec2 findItem(const ImGuiWindow* window, const std::string& id, ImVec2 from, ImVec2 step) {
        const ImGuiID item = const_cast<ImGuiWindow*>(window)->GetID(id.c_str());
        rasterize = false;  // only where the pointer lands is looked at
        ImVec2 found(-1, -1);
        for (int i = 0; i < 160 && found.x < 0; ++i) {
            const ImVec2 at(from.x + step.x * float(i), from.y + step.y * float(i));
            render(at);
            if (ImGui::GetCurrentContext()->HoveredId == item) found = at;
        }
        rasterize = true;
        return found;
    }

    // A control in the bands tile's header, found from the header's right end leftwards.
    ImVec2 findHeaderControl(const ImGuiWindow* tile, const std::string& id) {
        // The strip first settles at the height its tiles ask for, which moves the header.
        rasterize = false;
        for (int i = 0; i < 4; ++i) render();
        rasterize = true;
        return findItem(
            tile, id,
            ImVec2(tile->Pos.x + tile->Size.x - 2.0f, tile->Pos.y + std::round(widgets::tileHeaderHeight() / 2)),
            ImVec2(-2.0f, 0.0f));
    }

    static testing::DemoUi& sharedUi() {
        static testing::DemoUi shared{kWidth, kHeight};
        return shared;
    }

    TemporaryFolder folder{"system-eq-page"};
    std::filesystem::path section = folder.path() / "System EQ";
    SystemEqTabFixture fixture{section};
    std::unique_ptr<SystemEQTab> tab;
    testing::DemoUi& ui = sharedUi();
    UiRasterizer rasterizer{0};
    bool rasterize = true;
    int pageWidth = kWidth;
};

TEST_F(SystemEqPagePicture, MatchesGoldenPicture) {
    tab->library().activeProfile()->presets[1].bands[0].gainDb = 4.0f;  // "Bright" edited: marked unsaved
    tab->editMarks().markPresetEdited(tab->library().activeProfile()->presets[1]);
    ChannelCorrection correction;
    correction.name = "Balance";
    correction.preamp = -1.0f;
    correction.leftBands = {{EQFilterType::Peaking, 3000, 1.5f, 2.0f}};
    tab->library().activeProfile()->channelCorrections = {correction};
    tab->pageViews().expandedCorrection = 0;
    // What the noise tile, the resonance panel and another tab lay over the graph.
    tab->testSignal().setRegions({{180.0f, 420.0f}});
    ResonanceResult resonance;
    resonance.frequencyHz = 3400.0f;
    resonance.widthHz = 300.0f;
    resonance.confidence = 0.8f;
    resonance.kept = 1;
    tab->resonance().takeResults({resonance});
    ComparisonTarget target;
    target.measurement.name = "Room target";
    target.measurement.frequencies = {20.0f, 200.0f, 2000.0f, 20000.0f};
    target.measurement.levelsDb = {6.0f, 3.0f, 0.0f, -6.0f};
    ASSERT_TRUE(tab->addTemporaryTarget(tab->library().activeProfile()->id, target));
    render();  // the first frame lays out the child windows
    const auto rgba = render();
    EXPECT_FALSE(tab->curves().curvesDirty());
    ASSERT_EQ(tab->curves().presetResponse().size(), tab->curves().frequencyGrid().size());
    expectMatchesGoldenPicture(rgba, kWidth, kHeight, std::filesystem::path(ZEMB_TEST_DATA_DIR) / "system_eq_page.png");
}

}  // namespace
}  // namespace zemb::test

namespace zemb::test {
namespace {

// The profile editor is drawn on the page without disturbing it and stays open until closed.
TEST_F(SystemEqPagePicture, TheProfileEditorOpensOnThePage) {
    tab->profileEditing().openProfileEditor(0, 40.0f, 80.0f);
    render();
    render();
    EXPECT_TRUE(tab->pageViews().profileEditor.open);
    EXPECT_FALSE(tab->pageViews().profileEditor.justOpened);
    tab->library().profiles().erase(
        tab->library().profiles().begin());  // its profile went away elsewhere: the editor closes
    render();
    EXPECT_FALSE(tab->pageViews().profileEditor.open);
}

}  // namespace
}  // namespace zemb::test

namespace zemb::test {
namespace {

// At the narrowest tile (250 px, as a 1296-wide page gives it beside the stored sidebar) nothing
// on the bands tile runs past its right edge: the Preamp field gives way to its label.
TEST_F(SystemEqPagePicture, TheNarrowestBandsTileHoldsThePreampLabel) {
    render(ImVec2(-1, -1), false, 1296);
    render(ImVec2(-1, -1), false, 1296);
    const ImGuiWindow* tile = nullptr;
    for (const ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
        const std::string_view name = window->Name;  // ".../##bands_tile_<id>", not its rows' child
        const std::size_t at = name.find("##bands_tile");
        if (at != std::string_view::npos && name.find('/', at) == std::string_view::npos) tile = window;
    }
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(tile->Size.x, 250.0f);
    EXPECT_LE(tile->ContentSize.x, tile->Size.x + 0.5f);
}

}  // namespace
}  // namespace zemb::test

namespace zemb::test {
namespace {

// The Apply button stands at the foot of the profiles column, in the "APPLY" tile; a click that
// cannot start anything says why on the page's status.
TEST_F(SystemEqPagePicture, TheApplyButtonSaysWhyItCannotStart) {
    render();
    render();
    const system_eq::TileRect button = tab->pageViews().applyButtonRect;
    ASSERT_TRUE(button.valid);
    EXPECT_GT(button.y0, kHeight - 120.0f);
    EXPECT_LT(button.y1, float(kHeight));
    EXPECT_LT(button.x1, float(kWidth) / 2);
    const ImVec2 centre((button.x0 + button.x1) / 2, (button.y0 + button.y1) / 2);
    const auto click = [&] {
        render(centre, false);
        render(centre, true);
        render(centre, false);
    };
    tab->publisher().setEndpointHeldByMeasurement(true);
    click();
    EXPECT_EQ(tab->statusText.text(), "The measurement suite is using this endpoint");
    tab->publisher().setEndpointHeldByMeasurement(false);
    click();
    EXPECT_EQ(tab->statusText.text(), "Select an output endpoint");
    EXPECT_FALSE(tab->outputEndpoint().endpointTaskBusy());
    render();
}

}  // namespace
}  // namespace zemb::test

namespace zemb::test {
namespace {

// The drawn child window whose own name (the last part of ImGui's "parent/child_id" path) is `id`.
const ImGuiWindow* childWindow(std::string_view id) {
    for (const ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
        std::string_view name = window->Name;
        name = name.substr(name.rfind('/') == std::string_view::npos ? 0 : name.rfind('/') + 1);
        if (name.size() > id.size() && name.substr(0, id.size()) == id && name[id.size()] == '_' && window->Active)
            return window;
    }
    return nullptr;
}

// The part of the page's picture that a child window covers, compared with a stored picture.
void expectWindowMatchesPicture(const std::vector<uint8_t>& rgba, std::string_view id, const char* picture) {
    const ImGuiWindow* window = childWindow(id);
    ASSERT_NE(window, nullptr) << id;
    const int x0 = int(window->Pos.x), y0 = int(window->Pos.y), w = int(window->Size.x), h = int(window->Size.y);
    ASSERT_TRUE(x0 >= 0 && y0 >= 0 && w > 0 && h > 0 && x0 + w <= kWidth && y0 + h <= kHeight);
    std::vector<uint8_t> crop(std::size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        std::copy_n(rgba.begin() + (std::size_t(y0 + y) * kWidth + x0) * 4, std::size_t(w) * 4,
                    crop.begin() + std::size_t(y) * w * 4);
    expectMatchesGoldenPicture(crop, w, h, std::filesystem::path(ZEMB_TEST_DATA_DIR) / picture);
}

// The sidebar: the profiles column (profiles over the APPLY tile), a 4 px divider, then the detail
// column with the channel corrections over the presets, each as tall as the stored sizes allow.
TEST_F(SystemEqPagePicture, TheSidebarHoldsItsColumnsInOrder) {
    tab->pageViews().profileColW = 350.0f;
    tab->pageViews().correctionH = 200.0f;
    render();
    render();
    const ImGuiWindow* sidebar = childWindow("##system_eq_sidebar");
    const ImGuiWindow* column = childWindow("##profiles_column");
    const ImGuiWindow* profiles = childWindow("##profiles_tile");
    const ImGuiWindow* apply = childWindow("##system_eq_apply_bar");
    const ImGuiWindow* detail = childWindow("##profile_detail_column");
    const ImGuiWindow* corrections = childWindow("##corrections_panel");
    const ImGuiWindow* presets = childWindow("##presets_panel");
    for (const ImGuiWindow* window : {sidebar, column, profiles, apply, detail, corrections, presets})
        ASSERT_NE(window, nullptr);
    EXPECT_EQ(column->ParentWindow, sidebar);
    EXPECT_EQ(profiles->ParentWindow, column);
    EXPECT_EQ(apply->ParentWindow, column);
    EXPECT_EQ(detail->ParentWindow, sidebar);
    EXPECT_EQ(corrections->ParentWindow, detail);
    EXPECT_EQ(presets->ParentWindow, detail);

    const float H = sidebar->Size.y;
    EXPECT_EQ(column->Pos.x, sidebar->Pos.x);
    EXPECT_EQ(column->Size.x, 350.0f);
    EXPECT_EQ(column->Size.y, H);
    EXPECT_EQ(profiles->Pos.x, column->Pos.x);
    EXPECT_EQ(profiles->Pos.y, column->Pos.y);
    EXPECT_EQ(profiles->Size.x, 350.0f);
    EXPECT_EQ(apply->Pos.y, profiles->Pos.y + profiles->Size.y);  // the APPLY tile at the column's foot
    EXPECT_EQ(apply->Pos.y + apply->Size.y, column->Pos.y + H);
    EXPECT_GE(apply->Size.y, 122.0f);

    EXPECT_EQ(detail->Pos.x, column->Pos.x + 350.0f + 4.0f);
    EXPECT_EQ(detail->Pos.y, sidebar->Pos.y);
    EXPECT_EQ(detail->Size.x, sidebar->Size.x - 350.0f - 4.0f);
    EXPECT_EQ(detail->Size.y, H);
    EXPECT_EQ(corrections->Pos.x, detail->Pos.x);
    EXPECT_EQ(corrections->Pos.y, detail->Pos.y);
    EXPECT_EQ(corrections->Size.x, detail->Size.x);
    EXPECT_EQ(corrections->Size.y, 200.0f);
    EXPECT_EQ(presets->Pos.y, corrections->Pos.y + 200.0f + 4.0f);
    EXPECT_EQ(presets->Pos.y + presets->Size.y, detail->Pos.y + H);
}

// Stored sizes out of range are clamped for the frame only: the profiles column keeps 240 px for
// the detail column, the corrections keep 100 px for the presets and never go below 80 px.
TEST_F(SystemEqPagePicture, TheSidebarClampsStoredSizesWithoutStoringThem) {
    const auto sizes = [&] {
        render();
        render();
        return std::pair(childWindow("##profiles_column")->Size.x, childWindow("##corrections_panel")->Size.y);
    };
    tab->pageViews().profileColW = 5000.0f;
    tab->pageViews().correctionH = 5000.0f;
    const auto [wide, tall] = sizes();
    const ImGuiWindow* sidebar = childWindow("##system_eq_sidebar");
    EXPECT_EQ(wide, sidebar->Size.x - 4.0f - 240.0f);
    EXPECT_EQ(tall, sidebar->Size.y - 4.0f - 100.0f);
    tab->pageViews().profileColW = 10.0f;
    tab->pageViews().correctionH = 10.0f;
    const auto [narrow, low] = sizes();
    EXPECT_EQ(narrow, 320.0f);
    EXPECT_EQ(low, 80.0f);
    EXPECT_EQ(tab->pageViews().profileColW, 10.0f);
    EXPECT_EQ(tab->pageViews().correctionH, 10.0f);
}

// Dragging a divider moves its size by the mouse's travel and writes the layout in each frame it
// moved, so that the file holds the size the page shows all through the drag.
TEST_F(SystemEqPagePicture, DraggingTheSidebarDividersStoresAndSavesTheirSizes) {
    tab->pageViews().profileColW = 350.0f;
    tab->pageViews().correctionH = 200.0f;
    render();
    render();
    const auto stored = [&](const char* key) {
        return std::filesystem::exists(tab->layoutPath()) ? readJsonFile(tab->layoutPath()).value(key, 0.0f) : 0.0f;
    };
    const auto drag = [&](const char* key, ImVec2 from, ImVec2 by, float start) {
        render(from, false);
        render(from, true);
        render(ImVec2(from.x + by.x / 2, from.y + by.y / 2), true);
        EXPECT_EQ(stored(key), start + (by.x + by.y) / 2) << key << " halfway";
        render(ImVec2(from.x + by.x, from.y + by.y), true);
        EXPECT_EQ(stored(key), start + by.x + by.y) << key << " at the end of the drag";
        render(ImVec2(from.x + by.x, from.y + by.y), false);
    };
    const ImGuiWindow* column = childWindow("##profiles_column");
    drag("profileColW", ImVec2(column->Pos.x + 352.0f, column->Pos.y + 40.0f), ImVec2(30.0f, 0.0f), 350.0f);
    EXPECT_EQ(tab->pageViews().profileColW, 380.0f);
    const ImGuiWindow* corrections = childWindow("##corrections_panel");
    ASSERT_EQ(corrections->Size.y, 200.0f);
    drag("correctionH", ImVec2(corrections->Pos.x + 40.0f, corrections->Pos.y + 202.0f), ImVec2(0.0f, -50.0f),
         200.0f);
    EXPECT_EQ(tab->pageViews().correctionH, 150.0f);
    const nlohmann::json layout = readJsonFile(tab->layoutPath());
    EXPECT_EQ(layout.value("profileColW", 0.0f), 380.0f) << layout.dump();
    EXPECT_EQ(layout.value("correctionH", 0.0f), 150.0f) << layout.dump();
}

}  // namespace
}  // namespace zemb::test

namespace zemb::test {
namespace {

// The profiles tile of a long list: the search field with its query, the matching rows with the
// selected one marked, and the row being renamed kept in sight. Compared cut out of the page, so
// that a change elsewhere on the page leaves this picture as it is.
TEST_F(SystemEqPagePicture, TheProfilesTileOfALongListMatchesItsPicture) {
    for (int i = 0; i < 49; ++i) {
        Profile copy = tab->library().profiles()[0];
        copy.id += "-" + std::to_string(i);
        copy.name = "Headphones " + std::to_string(i + 1);
        copy.measurementRig = i % 3 == 0 ? RigFamily::Iec711 : i % 3 == 1 ? RigFamily::Bk5128 : RigFamily::Unknown;
        tab->library().profiles().push_back(copy);
    }
    tab->selectProfile(12, false);
    std::snprintf(tab->pageViews().profileSearch.query, sizeof tab->pageViews().profileSearch.query, "%s", "phones 1");
    tab->startProfileRename(40);
    render();
    render();
    const auto rgba = render();
    expectWindowMatchesPicture(rgba, "##profiles_tile", "system_eq_profiles_tile.png");
}

}  // namespace
}  // namespace zemb::test

namespace zemb::test {
namespace {

// Where the output goes over 0 dB (the preset's +7 dB bell with no preamp to pay for it) the
// Result is drawn again in the clip colour; pointing at the bands tile turns the Result into a
// heat gradient by the equalizer's own gain.
TEST_F(SystemEqPagePicture, TheResultShowsItsClipStretchAndTurnsToHeatOverTheBandsTile) {
    Preset& warm = tab->library().activeProfile()->presets[0];
    warm.preamp = 0.0f;
    warm.bands[1].gainDb = 7.0f;
    tab->curves().setCurvesDirty(true);
    render();
    render();
    expectWindowMatchesPicture(render(), "##system_eq_graph", "system_eq_graph_clip.png");

    const ImGuiWindow* tile = childWindow("##bands_tile");
    ASSERT_NE(tile, nullptr);
    const ImVec2 inTile(tile->Pos.x + tile->Size.x / 2, tile->Pos.y + tile->Size.y - 6.0f);
    render(inTile);
    render(inTile);
    EXPECT_TRUE(tab->pageViews().bandsTileHovered);
    expectWindowMatchesPicture(render(inTile), "##system_eq_graph", "system_eq_graph_heat.png");
}

namespace page_picture_test_cases {

// A row or column of the picture's pixels, from (x0, y0) to (x1, y1) inclusive.
struct PixelLine {
    const char* side;
    int x0, y0, x1, y1;
    int size() const { return (x1 - x0 + 1) * (y1 - y0 + 1); }
    // How many of its pixels `match(x, y)` accepts.
    template <class Match>
    int count(const Match& match) const {
        int matched = 0;
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) matched += match(x, y) ? 1 : 0;
        return matched;
    }
};

}  // namespace page_picture_test_cases

// The theme's graph padding is filled on every side of the plot: left, right, below, and in the
// strip of the padding between the toolbar and the plot.
TEST_F(SystemEqPagePicture, TheGraphPaddingIsFilledOnEverySideOfThePlot) {
    Theme theme;
    theme.graphPadding = 12.0f;
    theme.graphPaddingBg = 0xFF00C000u;  // opaque green
    setCurrentTheme(currentTheme(), theme);
    for (int i = 0; i < 4; ++i) render();  // the tile strip settles at the height its tiles ask for
    const auto rgba = render();
    const ImGuiWindow* graph = childWindow("##system_eq_graph");
    ASSERT_NE(graph, nullptr);
    const GraphPlotRect plot = tab->pageViews().graphPanel->plot;
    const int left = int(graph->Pos.x + plot.x), top = int(graph->Pos.y + plot.y);
    const int right = int(graph->Pos.x + plot.x + plot.width), bottom = int(graph->Pos.y + plot.y + plot.height);
    const auto green = [&](int x, int y) {
        const std::size_t at = (std::size_t(y) * kWidth + std::size_t(x)) * 4;
        return rgba[at] < 20 && rgba[at + 1] > 180 && rgba[at + 2] < 20;
    };
    // A line of pixels inside each strip, clear of labels and titles.
    const page_picture_test_cases::PixelLine strips[] = {
        {"above", left + 4, top - 2, right - 4, top - 2},
        {"left", int(graph->Pos.x) + 2, top + 4, int(graph->Pos.x) + 2, bottom - 4},
        {"right", right + 3, top + 4, right + 3, bottom - 4},
        {"below", left + 4, int(graph->Pos.y + graph->Size.y) - 3, right - 4, int(graph->Pos.y + graph->Size.y) - 3},
    };
    for (const auto& strip : strips) EXPECT_EQ(strip.count(green), strip.size()) << strip.side;
}

// While the theme editor points at the axis-title font, "Level (dB)" left of the plot gets a label
// backdrop 2 px across and 4 px along the turned text beyond it.
TEST_F(SystemEqPagePicture, TheLevelTitleHasABackdropWhileItsFontIsPointedAt) {
    const auto [plain, marked] = renderWithFontPointedAt(int(FontRole::graphAxisTitle));
    const ImGuiWindow* graph = childWindow("##system_eq_graph");
    ASSERT_NE(graph, nullptr);
    const int plotLeft = int(graph->Pos.x + tab->pageViews().graphPanel->plot.x);
    int x0 = kWidth, y0 = kHeight, x1 = -1, y1 = -1;
    for (int y = int(graph->Pos.y); y < int(graph->Pos.y + graph->Size.y); ++y)
        for (int x = int(graph->Pos.x); x < plotLeft; ++x) {
            const std::size_t at = (std::size_t(y) * kWidth + std::size_t(x)) * 4;
            if (std::equal(&plain[at], &plain[at] + 3, &marked[at])) continue;
            x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
        }
    const ImVec2 title = widgets::measureFontRoleText(int(FontRole::graphAxisTitle), "Level (dB)");
    ASSERT_GE(x1, 0) << "no backdrop";
    EXPECT_NEAR(y1 - y0 + 1, title.x + 8.0f, 2.0f);  // the title runs upwards
    EXPECT_NEAR(x1 - x0 + 1, title.y + 4.0f, 2.0f);
}

// The graph is framed like the tiles below it: its four edges carry the tile border.
TEST_F(SystemEqPagePicture, TheGraphHasATileBorderOnEveryEdge) {
    Theme theme;
    theme.outlineColor = 0xFF20D0F0u;  // opaque, and nowhere else in the graph
    setCurrentTheme(currentTheme(), theme);
    for (int i = 0; i < 4; ++i) render();  // the tile strip settles at the height its tiles ask for
    const auto rgba = render();
    const ImGuiWindow* graph = childWindow("##system_eq_graph");
    ASSERT_NE(graph, nullptr);
    const auto border = [&](int x, int y) {
        const std::size_t at = (std::size_t(y) * kWidth + std::size_t(x)) * 4;
        return rgba[at] == 0xF0 && rgba[at + 1] == 0xD0 && rgba[at + 2] == 0x20;
    };
    const int left = int(std::round(graph->Pos.x)), top = int(std::round(graph->Pos.y));
    const int right = int(std::round(graph->Pos.x + graph->Size.x)) - 1;
    const int bottom = int(std::round(graph->Pos.y + graph->Size.y)) - 1;
    const page_picture_test_cases::PixelLine edges[] = {{"top", left + 2, top, right - 2, top},
                                                        {"bottom", left + 2, bottom, right - 2, bottom},
                                                        {"left", left, top + 2, left, bottom - 2},
                                                        {"right", right, top + 2, right, bottom - 2}};
    for (const auto& edge : edges) EXPECT_EQ(edge.count(border), edge.size()) << edge.side;
}

// The title row above the plot (the profile's name, the preset's) is set in the header font: while
// the theme editor points at that font each text gets its label backdrop, 4 px beyond the text on
// either side and 2 px above and below; the preset's ends 8 px inside the plot's right edge, and
// the profile's name is left out where it would not stay 12 px clear of the toolbar.
TEST_F(SystemEqPagePicture, TheTitleRowHasBackdropsWhileTheHeaderFontIsPointedAt) {
    struct Case {
        const char* name;
        float sidebarWidth;
        bool nameShown;
    };
    const Case cases[] = {{"wide graph", 564.0f, true}, {"narrow graph, the name beside the toolbar", 780.0f, false}};
    for (const Case& k : cases) {
        tab->pageViews().sidebarW = k.sidebarWidth;
        const auto [plain, marked] = renderWithFontPointedAt(int(FontRole::header));
        const ImGuiWindow* graph = childWindow("##system_eq_graph");
        ASSERT_NE(graph, nullptr);
        const GraphPlotRect plot = tab->pageViews().graphPanel->plot;
        const int plotLeft = int(graph->Pos.x + plot.x), plotRight = int(graph->Pos.x + plot.x + plot.width);
        const int plotTop = int(graph->Pos.y + plot.y);
        // The columns above the plot that the backdrops change, in runs from the left.
        std::vector<bool> changedColumn(std::size_t(kWidth), false);
        int y0 = kHeight, y1 = -1;
        for (int y = int(graph->Pos.y); y < plotTop; ++y)
            for (int x = plotLeft; x < plotRight; ++x) {
                const std::size_t at = (std::size_t(y) * kWidth + std::size_t(x)) * 4;
                if (std::equal(&plain[at], &plain[at] + 3, &marked[at])) continue;
                changedColumn[std::size_t(x)] = true;
                y0 = std::min(y0, y), y1 = std::max(y1, y);
            }
        struct Run {
            int x0, x1;
        };
        std::vector<Run> runs;
        for (int x = plotLeft; x < plotRight; ++x) {
            if (!changedColumn[std::size_t(x)]) continue;
            if (runs.empty() || runs.back().x1 != x - 1)
                runs.push_back({x, x});
            else
                runs.back().x1 = x;
        }
        ASSERT_EQ(runs.size(), k.nameShown ? 2u : 1u) << k.name;
        const ImVec2 name = widgets::measureFontRoleText(int(FontRole::header), "Studio Monitors");
        const ImVec2 preset = widgets::measureFontRoleText(int(FontRole::header), "Warm");
        if (k.nameShown) {
            EXPECT_NEAR(runs[0].x1 - runs[0].x0 + 1, name.x + 8.0f, 2.0f) << k.name;
        }
        EXPECT_NEAR(runs.back().x1 - runs.back().x0 + 1, preset.x + 8.0f, 2.0f) << k.name;
        EXPECT_NEAR(runs.back().x1 + 1, plotRight - 8 + 4, 1.0f) << k.name;
        EXPECT_NEAR(y1 - y0 + 1, preset.y + 4.0f, 2.0f) << k.name;
    }
}

// A band's handle is cut at the plot's edge like its curve: with the band at 20 Hz, on the plot's
// left edge, nothing of it shows left of the plot.
TEST_F(SystemEqPagePicture, ABandHandleAtThePlotsEdgeStaysInsideThePlot) {
    const auto drawnWithFirstBandAt = [&](float hz) {
        tab->library().activeProfile()->presets[0].bands[0].freqHz = hz;
        tab->curves().setCurvesDirty(true);
        for (int i = 0; i < 4; ++i) render();
        return render();
    };
    const auto inside = drawnWithFirstBandAt(1000.0f);
    const auto atEdge = drawnWithFirstBandAt(20.0f);
    const ImGuiWindow* graph = childWindow("##system_eq_graph");
    ASSERT_NE(graph, nullptr);
    const int plotLeft = int(graph->Pos.x + tab->pageViews().graphPanel->plot.x);
    int changed = 0;
    for (int y = int(graph->Pos.y); y < int(graph->Pos.y + graph->Size.y); ++y)
        for (int x = int(graph->Pos.x); x < plotLeft; ++x) {
            const std::size_t at = (std::size_t(y) * kWidth + std::size_t(x)) * 4;
            changed += std::equal(&inside[at], &inside[at] + 3, &atEdge[at]) ? 0 : 1;
        }
    EXPECT_EQ(changed, 0) << "pixels of the handle left of the plot";
}

// Switching profiles morphs the Result and the handles from the old preset's bands to the new
// one's: halfway through, the picture shows the bands between the two, and at the end the new set.
TEST_F(SystemEqPagePicture, AProfileSwitchMorphsTheBandsHalfwayThenSettles) {
    tab->selectProfile(0, true);
    render();
    render();
    tab->selectProfile(1, true);
    tab->selectPreset(0);
    render();  // the morph starts at this frame's time
    const system_eq::GraphPanelState& graph = *tab->pageViews().graphPanel;
    EXPECT_TRUE(graph.morph.animating);
    fixture.time += graph.morph.duration / 2.0f;
    expectWindowMatchesPicture(render(), "##system_eq_graph", "system_eq_graph_morph.png");
    EXPECT_TRUE(graph.morph.animating);
    fixture.time += graph.morph.duration;
    render();
    EXPECT_FALSE(graph.morph.animating);
    EXPECT_EQ(graph.morph.targetBands.size(), 3u);
}

// A profile measurement falling from 8 dB at 20 Hz to -8 dB at 20 kHz.
std::shared_ptr<Measurement> rampMeasurement() {
    auto measurement = std::make_shared<Measurement>();
    measurement->name = "Ramp";
    measurement->frequencies = {20.0f, 200.0f, 2000.0f, 20000.0f};
    measurement->levelsDb = {8.0f, 4.0f, 0.0f, -8.0f};
    return measurement;
}

// With "Measurement Comp." on, a temporary target is flattened like the measurement: a target
// shaped as the measurement lies on 0 dB beside the flattened measurement.
TEST_F(SystemEqPagePicture, ATemporaryTargetFollowsTheMeasurementCompensation) {
    const std::shared_ptr<Measurement> measurement = rampMeasurement();
    tab->curves().setProfileMeasurement(measurement);
    tab->curves().setCurvesDirty(true);
    ComparisonTarget target;
    target.measurement.name = "Shaped like the measurement";
    target.measurement.frequencies = measurement->frequencies;
    target.measurement.levelsDb = measurement->levelsDb;
    ASSERT_TRUE(tab->addTemporaryTarget(tab->library().activeProfile()->id, target));
    render();
    tab->curves().setMeasurementCompensation(true);
    for (int i = 0; i < 3; ++i) {
        fixture.time += 1.0;  // the compensation has eased in
        render();
    }
    EXPECT_EQ(tab->curves().flatBlend().progress, 1.0f);
    expectWindowMatchesPicture(render(), "##system_eq_graph", "system_eq_graph_compensated_target.png");
}

// While an AutoEQ run fits, the target it fits to is drawn dashed over the graph.
TEST_F(SystemEqPagePicture, ARunningAutoEQShowsItsTarget) {
    tab->curves().setProfileMeasurement(rampMeasurement());
    tab->curves().setCurvesDirty(true);
    render();
    fixture.time += 1.0;  // the measurement has eased in from the flat line
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    tab->autoEQRuns().setRunFit([released](auto, auto, auto, const AutoEQSettings&) {
        released.wait();
        return std::vector<EQBand>{};
    });
    auto target = std::make_shared<Measurement>();
    target->name = "Tilted target";
    target->frequencies = {20.0f, 20000.0f};
    target->levelsDb = {6.0f, -6.0f};
    ASSERT_TRUE(tab->autoEQRuns().startAutoEQRun(target));
    render();
    const auto rgba = render();
    EXPECT_TRUE(tab->autoEQRuns().run().active);
    release.set_value();
    tab->autoEQRuns().waitForRunFit();
    expectWindowMatchesPicture(rgba, "##system_eq_graph", "system_eq_graph_autoeq_target.png");
}

// The marks lie under the curves: a test-signal region dragged out on the plot tints the plot but
// not the measurement crossing it.
TEST_F(SystemEqPagePicture, MarksAndOverlaysLieUnderTheCurvesAndTheLegendOnTop) {
    Theme theme;
    theme.measurementLineOpacity = 1.0f;  // an opaque curve shows nothing of what lies under it
    theme.measurementLineWidth = 4.0f;
    setCurrentTheme(currentTheme(), theme);
    tab->selectProfile(0, true);  // "Flat": no Result over the measurement
    auto measurement = std::make_shared<Measurement>();
    measurement->name = "Level";
    measurement->frequencies = {20.0f, 20000.0f};
    measurement->levelsDb = {6.0f, 6.0f};
    tab->curves().setProfileMeasurement(measurement);
    tab->curves().setCurvesDirty(true);
    render();
    fixture.time += 1.0;  // the measurement has eased in from the flat line
    render();
    const ImGuiWindow* window = childWindow("##system_eq_graph");
    ASSERT_NE(window, nullptr);
    const system_eq::GraphPanelState& graph = *tab->pageViews().graphPanel;
    const GraphViewport& view = graph.view.viewport;
    const auto xOf = [&](float hz) {
        return window->Pos.x + graph.plot.x + graph.plot.width * std::log(hz / view.minHz) / std::log(view.maxHz / view.minHz);
    };
    const auto yOf = [&](float db) {
        return window->Pos.y + graph.plot.y + (view.maxDb - db) / (view.maxDb - view.minDb) * graph.plot.height;
    };
    const auto pixel = [](const std::vector<uint8_t>& rgba, float x, float y) {
        const std::size_t at = (std::size_t(std::lround(y)) * kWidth + std::size_t(std::lround(x))) * 4;
        return std::vector<uint8_t>(rgba.begin() + at, rgba.begin() + at + 3);
    };
    const auto before = render();

    // A left drag well below the curve, from 500 Hz to 4 kHz, makes the region.
    render(ImVec2(xOf(500.0f), yOf(-12.0f)), true);
    render(ImVec2(xOf(4000.0f), yOf(-12.0f)), true);
    render(ImVec2(xOf(4000.0f), yOf(-12.0f)), false);
    ASSERT_EQ(tab->testSignal().regions().size(), 1u);
    const auto after = render();
    EXPECT_NE(pixel(before, xOf(1000.0f), yOf(-6.0f)), pixel(after, xOf(1000.0f), yOf(-6.0f))) << "the region shows";
    for (const float hz : {700.0f, 1000.0f, 2000.0f}) {
        SCOPED_TRACE(hz);
        EXPECT_EQ(pixel(before, xOf(hz), yOf(6.0f)), pixel(after, xOf(hz), yOf(6.0f))) << "the curve is on top";
    }
    expectWindowMatchesPicture(after, "##system_eq_graph", "system_eq_graph_marks_under_curves.png");
}

// "+ Band" on a correction side adds a 1 kHz bell, selects it and writes the profile at once; the
// tile's title names the side.
TEST_F(SystemEqPagePicture, PlusBandOnACorrectionSideAddsABellAndSavesAtOnce) {
    ChannelCorrection correction;
    correction.name = "Balance";
    correction.leftBands = {{EQFilterType::Peaking, 3000, 1.5f, 2.0f}};
    tab->library().activeProfile()->channelCorrections = {correction};
    tab->corrections().selectCorrection(0);
    tab->library().correctionSide() = 0;
    tab->editMarks().flushPendingSave();
    render();
    render();
    const ImGuiWindow* tile = childWindow("##bands_tile");
    ASSERT_NE(tile, nullptr);
    const ImVec2 at = findHeaderControl(tile, "##sb_add_band");
    ASSERT_GE(at.x, 0.0f);
    render(at, true);
    render(at, false);
    render();
    const std::vector<EQBand>& left = tab->library().activeProfile()->channelCorrections[0].leftBands;
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[1].type, EQFilterType::Peaking);
    EXPECT_EQ(left[1].freqHz, 1000.0f);
    EXPECT_EQ(left[1].gainDb, 0.0f);
    EXPECT_EQ(left[1].q, 1.0f);
    EXPECT_TRUE(left[1].enabled);
    EXPECT_EQ(tab->library().selectedBand(), 1);
    EXPECT_FALSE(tab->editMarks().profileDirty());
}

// "Sort" puts the stored bands in ascending frequency and leaves the selected index as it was.
TEST_F(SystemEqPagePicture, SortOrdersTheBandsByFrequencyAndKeepsTheSelectedIndex) {
    std::vector<EQBand>& bands = tab->library().activePreset()->bands;
    std::reverse(bands.begin(), bands.end());
    render();
    render();
    const ImGuiWindow* tile = childWindow("##bands_tile");
    ASSERT_NE(tile, nullptr);
    const ImVec2 at = findHeaderControl(tile, "##sb_Sort##sort_bands");
    ASSERT_GE(at.x, 0.0f);
    render(at, true);
    render(at, false);
    ASSERT_EQ(bands.size(), 3u);
    EXPECT_EQ(bands[0].freqHz, 105.0f);
    EXPECT_EQ(bands[1].freqHz, 2400.0f);
    EXPECT_EQ(bands[2].freqHz, 6200.0f);
    EXPECT_EQ(tab->library().selectedBand(), 1);
}

// The preamp field wears the clip colour while the output goes over 0 dB; its right-click menu's
// "Recalculate preamp" sets the preamp that keeps the preset's peak at 0 dB.
TEST_F(SystemEqPagePicture, ThePreampFieldShowsTheHeadroomAndRecalculatesThePreamp) {
    Preset& warm = tab->library().activeProfile()->presets[0];
    warm.preamp = 0.0f;
    render();
    render();
    const ImGuiWindow* tile = childWindow("##bands_tile");
    ASSERT_NE(tile, nullptr);
    const std::uint32_t clip = currentTheme().theme().graphClip;
    const auto clipVertices = [&] {
        return std::count_if(tile->DrawList->VtxBuffer.begin(), tile->DrawList->VtxBuffer.end(),
                             [&](const ImDrawVert& v) { return v.col == clip; });
    };
    EXPECT_GT(clipVertices(), 0);

    const ImVec2 at = findHeaderControl(tile, "##system_preamp");
    ASSERT_GE(at.x, 0.0f);
    std::vector<std::string> offered;
    widgets::MenuContinuation answer;
    widgets::setContextMenuHandler([&](std::span<const widgets::MenuItem> items, widgets::MenuContinuation next) {
        for (const widgets::MenuItem& item : items) offered.push_back(item.label);
        answer = std::move(next);
    });
    ImGui::GetIO().MouseDown[ImGuiMouseButton_Right] = true;
    render(at);
    ImGui::GetIO().MouseDown[ImGuiMouseButton_Right] = false;
    render(at);
    widgets::setContextMenuHandler({});
    EXPECT_EQ(offered, std::vector<std::string>{"Recalculate preamp"});
    ASSERT_TRUE(answer);
    answer(widgets::kPreampMenuRecalculate);
    render(at);
    const std::vector<float>& response = tab->curves().presetResponse();
    const float peak = *std::max_element(response.begin(), response.end());
    EXPECT_NEAR(tab->library().activePreset()->preamp, std::floor(-peak * 10.0f + 0.0001f) / 10.0f, 1e-5f);
    EXPECT_LT(tab->library().activePreset()->preamp, -4.0f);
    render(at);
    tile = childWindow("##bands_tile");
    EXPECT_EQ(clipVertices(), 0);  // the peak sits at 0 dB now
}

// The active correction's preamp adds to what the output carries while corrections are switched
// on: a preset 0.5 dB under 0 dB with a correction of +2 dB wears the clip colour. Switched off,
// the output carries none of the correction, so the field keeps its plain colour.
TEST_F(SystemEqPagePicture, TheActiveCorrectionsPreampCountsInThePreampFieldsHeadroomOnlyWhileOn) {
    for (const bool correctionsOn : {true, false}) {
        SCOPED_TRACE(correctionsOn ? "corrections on" : "corrections off");
        render();
        const std::vector<float>& response = tab->curves().presetResponse();
        tab->library().activePreset()->preamp = -*std::max_element(response.begin(), response.end()) - 0.5f;
        ChannelCorrection correction;
        correction.name = "Balance";
        correction.preamp = 2.0f;
        tab->library().activeProfile()->channelCorrections = {correction};
        tab->corrections().selectCorrection(0);
        tab->library().correctionEnabled() = correctionsOn;
        tab->curves().setCurvesDirty(true);
        render();
        render();
        const ImGuiWindow* tile = childWindow("##bands_tile");
        ASSERT_NE(tile, nullptr);
        const std::uint32_t clip = currentTheme().theme().graphClip;
        EXPECT_EQ(std::count_if(tile->DrawList->VtxBuffer.begin(), tile->DrawList->VtxBuffer.end(),
                                [&](const ImDrawVert& v) { return v.col == clip; }) > 0,
                  correctionsOn);
    }
}

// "Screenshot" in the graph's toolbar opens the screenshot window on the selected profile's graph, its
// temporary targets as they are drawn.
TEST_F(SystemEqPagePicture, TheScreenshotButtonOpensTheScreenshotWindowOnTheProfile) {
    Theme theme;
    theme.targetLineOpacity = 0.6f;
    setCurrentTheme(currentTheme(), theme);
    ComparisonTarget target;
    target.measurement.name = "Room target";
    target.measurement.frequencies = {20.0f, 20000.0f};
    target.measurement.levelsDb = {3.0f, -3.0f};
    ASSERT_TRUE(tab->addTemporaryTarget(tab->library().activeProfile()->id, target));
    tab->library().activePreset()->name.clear();
    render();
    render();
    const ImGuiWindow* graph = childWindow("##system_eq_graph");
    ASSERT_NE(graph, nullptr);
    const ImVec2 at = findItem(
        graph, "##sb_Screenshot##graph_screenshot",
        ImVec2(graph->Pos.x + graph->Size.x - 4.0f, graph->Pos.y + std::round(widgets::graphToolbarHeight()) / 2.0f),
        ImVec2(-8.0f, 0.0f));
    ASSERT_GE(at.x, 0.0f);
    widgets::graphScreenshotWindowState().open = false;
    render(at, true);
    render(at, false);
    const widgets::GraphScreenshotWindowState& window = widgets::graphScreenshotWindowState();
    EXPECT_TRUE(window.open);
    EXPECT_EQ(window.source.id, "system-eq:" + tab->library().activeProfile()->id);
    EXPECT_EQ(window.source.title, "Studio Monitors");
    EXPECT_EQ(window.source.bands.size(), 3u);
    EXPECT_EQ(window.source.eqLabel, "");  // the unnamed preset's result is captured unnamed
    // The temporary target comes as drawn: in the target colour at the target lines' opacity.
    ASSERT_EQ(window.source.curves.size(), 1u);
    EXPECT_EQ(window.source.curves[0].name, "Temporary: Room target");
    EXPECT_EQ(window.source.curves[0].color, (theme.graphTarget & 0x00FFFFFFu) | (153u << 24));
    widgets::graphScreenshotWindowState().open = false;
}

}  // namespace
}  // namespace zemb::test

namespace zemb::test {
namespace {

// The bands tile in its frame: more bands than the compact threshold give compact rows, each row
// in the colour of the highlighted frequency region its band lies in, and neighbouring rows of one
// region join their number chips.
TEST_F(SystemEqPagePicture, TheBandsTileFramesCompactRowsInTheirRegionsColours) {
    const GraphDisplaySettings saved = graphDisplaySettings();
    graphDisplaySettings().labels.regions = {{"Bass", 20.0f, 250.0f, packRegionColor(200, 60, 40, 90)},
                                             {"Presence", 2000.0f, 6000.0f, packRegionColor(40, 180, 90, 255)}};
    std::vector<EQBand>& bands = tab->library().activePreset()->bands;
    bands.clear();
    for (int i = 0; i < 22; ++i)
        bands.push_back({EQFilterType::Peaking, 30.0f * std::pow(1.35f, float(i)), float(i % 7) - 3.0f,
                         1.0f + 0.1f * float(i), i % 5 != 0});
    tab->curves().setCurvesDirty(true);
    render();
    render();
    const auto rgba = render();
    graphDisplaySettings() = saved;
    const ImGuiWindow* rows = childWindow("##system_band_rows");
    ASSERT_NE(rows, nullptr);
    const float compactRow = widgets::bandTableLayout(1, rows->Size.x).rowHeight;
    EXPECT_LT(compactRow, widgets::bandTableLayout(0, rows->Size.x).rowHeight);
    EXPECT_EQ(rows->ContentSize.y, 22 * compactRow);
    const std::uint32_t bass = packRegionColor(200, 60, 40, 255);
    EXPECT_TRUE(std::any_of(rows->DrawList->VtxBuffer.begin(), rows->DrawList->VtxBuffer.end(),
                            [&](const ImDrawVert& v) { return v.col == bass; }));
    expectWindowMatchesPicture(rgba, "##bands_tile", "system_eq_bands_tile.png");
}

// The preset's preamp is a 58 px field in the tile's header; "Preamp" stands left of it, and
// pointing at either tells the graph the preamp is pointed at.
TEST_F(SystemEqPagePicture, ThePreampFieldAndItsLabelSitInTheHeader) {
    pageWidth = 2400;  // the widest tiles: room for the label
    render();
    render();
    const ImGuiWindow* tile = childWindow("##bands_tile");
    ASSERT_NE(tile, nullptr);
    const ImVec2 at = findHeaderControl(tile, "##system_preamp");
    ASSERT_GE(at.x, 0.0f);
    EXPECT_LT(at.y, tile->Pos.y + widgets::tileHeaderHeight());
    EXPECT_TRUE(tab->pageViews().preampHovered);
    const ImGuiID field = const_cast<ImGuiWindow*>(tile)->GetID("##system_preamp");
    rasterize = false;
    const auto edge = [&](float step) {
        ImVec2 p = at;
        while (render(p), ImGui::GetCurrentContext()->HoveredId == field) p.x += step;
        return p.x;
    };
    const float left = edge(-1.0f) + 1.0f, right = edge(1.0f);
    EXPECT_EQ(right - left, 58.0f);
    // Left of the field, past the gap, lies the label.
    const ImVec2 label(left - widgets::tileHeaderButtonGap() - 10.0f, at.y);
    render(label);
    render(label);
    EXPECT_EQ(ImGui::GetCurrentContext()->HoveredId, 0u);
    EXPECT_TRUE(tab->pageViews().preampHovered);
    render(ImVec2(left - 120.0f, at.y));
    EXPECT_FALSE(tab->pageViews().preampHovered);
}

}  // namespace
}  // namespace zemb::test

namespace zemb::test {
namespace {

// At the narrowest tile the "Preamp" label gives way rather than lie over the tile's title; the
// field stays.
TEST_F(SystemEqPagePicture, AtTheNarrowestTileThePreampLabelLeavesTheTitleClear) {
    for (int i = 0; i < 6; ++i) render(ImVec2(-1, -1), false, 1296);  // the strip settles at its height
    const ImGuiWindow* tile = childWindow("##bands_tile");
    ASSERT_NE(tile, nullptr);
    ASSERT_EQ(tile->Size.x, 250.0f);
    const float headerMiddle = tile->Pos.y + std::round(widgets::tileHeaderHeight() / 2);
    const ImVec2 onTitle(tile->Pos.x + 30.0f, headerMiddle);  // within "EQ BANDS"
    render(onTitle, false, 1296);
    render(onTitle, false, 1296);
    EXPECT_FALSE(tab->pageViews().preampHovered);
    const ImGuiID field = const_cast<ImGuiWindow*>(tile)->GetID("##system_preamp");
    bool fieldFound = false;
    for (float x = tile->Pos.x + tile->Size.x - 2.0f; x > tile->Pos.x && !fieldFound; x -= 2.0f) {
        render(ImVec2(x, headerMiddle), false, 1296);
        fieldFound = ImGui::GetCurrentContext()->HoveredId == field;
    }
    EXPECT_TRUE(fieldFound);
}

// Whatever width the strip gives the bands tile, its title stands whole in the header: the header's
// controls give up room rather than lie over it, for a preset (with its preamp field) and for
// either side of a correction, also with a section-header font the user made larger (22 pt bold).
TEST_F(SystemEqPagePicture, TheBandsTilesTitleStaysWholeAtEveryTileWidth) {
    const std::array<ImFont*, kFontRoleCount> themeFonts = roleFonts();
    const struct ThemeFontsBack {
        std::array<ImFont*, kFontRoleCount> fonts;
        ~ThemeFontsBack() { setRoleFonts(fonts); }
    } fontsBack{themeFonts};
    std::array<ImFont*, kFontRoleCount> largerHeader = themeFonts;
    largerHeader[int(FontRole::sectionHeader)] = themeFonts[int(FontRole::header)];
    ASSERT_NE(largerHeader[int(FontRole::sectionHeader)], nullptr);
    ChannelCorrection correction;
    correction.name = "Balance";
    correction.leftBands = {{EQFilterType::Peaking, 3000, 1.5f, 2.0f}};
    correction.rightBands = {{EQFilterType::Peaking, 4000, -1.5f, 2.0f}};
    tab->library().activeProfile()->channelCorrections = {correction};
    tab->corrections().selectCorrection(0);
    rasterize = false;
    const struct {
        std::int32_t side;
        const char* title;
    } edited[] = {{-1, "EQBANDS"}, {0, "LCORRECTION"}, {1, "RCORRECTION"}};
    float narrowest = 1e9f, widest = 0.0f;
    for (const bool larger : {false, true}) {
        setRoleFonts(larger ? largerHeader : themeFonts);
        for (const auto& what : edited)
            for (const int width : {1296, 1940, 2100, 2260, 2400}) {
                SCOPED_TRACE(std::string(what.title) + " on a page " + std::to_string(width) + " wide" +
                             (larger ? ", larger header font" : ""));
                tab->library().correctionSide() = what.side;
                for (int i = 0; i < 4; ++i) render(ImVec2(-1, -1), false, width);  // the strip settles
                const ImGuiWindow* tile = childWindow("##bands_tile");
                ASSERT_NE(tile, nullptr);
                narrowest = std::min(narrowest, tile->Size.x);
                widest = std::max(widest, tile->Size.x);
                const PageFit fit = checkPageFit(float(width), float(kHeight), "##system_eq_tile_strip");
                EXPECT_EQ(whatHidesTileTitle(fit, tile, what.title, [&](ImVec2 at) { render(at, false, width); }), "")
                    << "on a tile " << tile->Size.x << " px wide";
            }
    }
    EXPECT_EQ(narrowest, 250.0f);
    EXPECT_EQ(widest, 400.0f);
}

}  // namespace
}  // namespace zemb::test

namespace zemb::test {
namespace {

// Whether `line` ends in the number `text` (not in a longer number whose first digits were cut).
bool endsInNumber(const std::string& line, const std::string& text) {
    if (line.size() < text.size() || line.compare(line.size() - text.size(), text.size(), text) != 0) return false;
    if (line.size() == text.size()) return true;
    const char before = line[line.size() - text.size() - 1];
    return !std::isdigit(static_cast<unsigned char>(before)) && before != '.';
}

// At the narrowest tile a Q of 100 (the most the graph's wheel gives) reads as 100 with fewer
// decimals rather than as its last digits "00.00"; a Q of 30 gives up its last decimal rather than
// part of its first digit, and one that fits keeps both.
TEST_F(SystemEqPagePicture, TheNarrowestBandsTileShowsEveryQWhole) {
    std::vector<EQBand>& bands = tab->library().activeProfile()->presets[0].bands;
    ASSERT_EQ(bands.size(), 3u);
    bands[0].q = 100.0f;
    bands[1].q = 30.0f;
    bands[2].q = 1.0f;
    rasterize = false;
    for (int i = 0; i < 4; ++i) render(ImVec2(-1, -1), false, 1296);  // the strip settles
    const ImGuiWindow* tile = childWindow("##bands_tile");
    ASSERT_NE(tile, nullptr);
    ASSERT_EQ(tile->Size.x, 250.0f);
    const PageFit fit = checkPageFit(1296.0f, float(kHeight), "##system_eq_tile_strip");
    // The text of each row below the tile's header, its pieces (a cell draws its unit first) read
    // from left to right.
    std::vector<DrawnLine> pieces;
    for (const DrawnLine& line : fit.lines)
        if (line.left >= tile->Pos.x && line.right <= tile->Pos.x + tile->Size.x &&
            line.top >= tile->Pos.y + widgets::tileHeaderHeight() && line.bottom <= tile->Pos.y + tile->Size.y)
            pieces.push_back(line);
    std::sort(pieces.begin(), pieces.end(), [](const DrawnLine& a, const DrawnLine& b) { return a.top < b.top; });
    std::vector<std::vector<DrawnLine>> grouped;  // pieces that overlap vertically share a row
    float rowBottom = -1e9f;
    for (const DrawnLine& piece : pieces) {
        if (grouped.empty() || piece.top >= rowBottom) grouped.emplace_back();
        grouped.back().push_back(piece);
        rowBottom = std::max(grouped.back().size() == 1 ? piece.bottom : rowBottom, piece.bottom);
    }
    std::vector<std::string> rows;
    for (std::vector<DrawnLine>& row : grouped) {
        std::sort(row.begin(), row.end(), [](const DrawnLine& a, const DrawnLine& b) { return a.left < b.left; });
        rows.emplace_back();
        for (const DrawnLine& piece : row) rows.back() += piece.text;
    }
    std::string read;
    for (const std::string& row : rows) read += " \"" + row + "\"";
    const struct {
        float q;
        std::vector<std::string> shown;  // any of these
    } cases[] = {{100.0f, {"100.0", "100"}}, {30.0f, {"30.00", "30.0"}}, {1.0f, {"1.00"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE("Q " + std::to_string(c.q));
        const bool found = std::any_of(rows.begin(), rows.end(), [&](const std::string& row) {
            return std::any_of(c.shown.begin(), c.shown.end(),
                               [&](const std::string& text) { return endsInNumber(row, text); });
        });
        EXPECT_TRUE(found) << "the rows read" << read;
    }
    // No digit or minus is cut (the type column's letters and a plus may be, at this width).
    for (const std::string& problem : fit.problems) {
        const std::size_t quote = problem.find("a letter '");
        const char letter = quote == std::string::npos ? 0 : problem[quote + 10];
        EXPECT_FALSE(std::isdigit(static_cast<unsigned char>(letter)) || letter == '-') << problem;
    }
}

}  // namespace
}  // namespace zemb::test


namespace zemb::test {
namespace {

// One output whose attached object hears no playing stream, at 48 kHz.
class UnheardOutputBackend : public MinimalBackend {
public:
    std::vector<AudioEndpointEntry> listOutputEndpoints() override {
        return {{"{speakers}", "Speakers", "", 0, true}};
    }
    std::string describeOutputStatus(const std::string&) override {
        return "Tallomir EFX attached; a playing stream is not connected to the EQ";
    }
    EndpointDeviceFormat queryEndpointDeviceFormat(const std::string&) override {
        EndpointDeviceFormat format;
        format.valid = true;
        format.sampleRate = 48000;
        return format;
    }
};

// A status headline too long for the APPLY tile, with a second line under it, ends before the
// sample rate under the Apply button instead of running over it.
TEST_F(SystemEqPagePicture, ALongStatusLineEndsBeforeTheSampleRate) {
    tab = fixture.make(std::make_shared<UnheardOutputBackend>());
    ASSERT_EQ(tab->outputEndpoint().endpointId(), "{speakers}");
    tab->statusText.set("Tallomir W.1.3");
    rasterize = false;
    render();
    render();
    const PageFit fit = checkPageFit(float(kWidth), float(kHeight));
    const auto rate = std::find_if(fit.lines.begin(), fit.lines.end(),
                                   [](const DrawnLine& line) { return line.text == "48kHz"; });
    ASSERT_NE(rate, fit.lines.end());
    EXPECT_TRUE(fit.drewWhole("Not configured - a playing") && fit.drewWhole("Tallomir W.1.3"));
    // A line of text is read back in pieces where its letters overlap; no piece may touch the rate.
    for (const DrawnLine& line : fit.lines) {
        const bool level = line.top < rate->bottom && rate->top < line.bottom;
        const bool across = line.left < rate->right && rate->left < line.right;
        EXPECT_TRUE(&line == &*rate || !(level && across))
            << "\"" << line.text << "\" spans x " << line.left << " to " << line.right << ", over \"48 kHz\" at x "
            << rate->left << " to " << rate->right;
    }
}

}  // namespace
}  // namespace zemb::test

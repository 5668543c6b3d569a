// The System EQ graph in real frames: a mouse wheel's notch over a band's handle retunes the band's
// Q; two fingers on a touchpad there move the view and leave the band (and so the system's sound)
// alone.
#include <imgui.h>
#include <imgui_internal.h>

#include <string_view>

#include "graph/band_handles.hpp"
#include "headless_ui_context.hpp"
#include "page_frames.hpp"
#include "system_eq_test_support.hpp"
#include "tabs/system_eq/model/profile_library.hpp"
#include "tabs/system_eq/views/graph_panel_state.hpp"
#include "tabs/system_eq/views/page_views.hpp"
#include "touchpad_scroll.hpp"
#include "ui/theme_state.hpp"

namespace zemb {
namespace {

using test::peak;
using test::presetNamed;

class SystemEqGraphWheel : public ::testing::Test {
protected:
    void SetUp() override {
        setCurrentTheme(currentTheme(), Theme{});
        test::writeProfile(section, "Phones", {presetNamed("Main", {peak(1000, 6)})});
        tab = fixture.make();
        tab->selectProfile(0, false);
        for (int i = 0; i < 3; ++i) page.frame();
    }

    HeadlessUiContext ui;
    test::ScopedWheelRecord wheelRecord;
    test::WithoutRoleFonts plainFonts;
    test::TemporaryFolder folder{"system-eq-graph-wheel"};
    std::filesystem::path section = folder.path() / "System EQ";
    test::SystemEqTabFixture fixture{section};
    std::unique_ptr<SystemEQTab> tab;
    test::PageFrames page{tab};
};

TEST_F(SystemEqGraphWheel, ATouchpadScrollOverABandPansTheViewAndKeepsTheBand) {
    ASSERT_TRUE(tab->pageViews().graphPanel);
    const system_eq::GraphPanelState& graph = *tab->pageViews().graphPanel;
    const EQBand& band = tab->library().activePreset()->bands[0];
    const BandOverlayStyle style = system_eq::graphBandStyle(*tab, graph);
    // The plot lies in the graph's own child window.
    ImVec2 origin(0, 0);
    for (const ImGuiWindow* window : ImGui::GetCurrentContext()->Windows)
        if (std::string_view(window->Name).find("##system_eq_graph") != std::string_view::npos) origin = window->Pos;
    // The handle, found down the band's column as the pointer finds it.
    const float x = origin.x + bandHandleX(graph.plot, graph.view.viewport, band);
    for (float y = origin.y + graph.plot.y; y < origin.y + graph.plot.y + graph.plot.height; y += 2.0f) {
        page.pointer(ImVec2(x, y), false);
        if (tab->pageViews().hoveredBand == 0) break;
    }
    ASSERT_EQ(tab->pageViews().hoveredBand, 0);
    const GraphViewport before = graph.view.viewport;

    test::wheelNotch(1.0f);
    page.frame();
    const float retuned = tab->library().activePreset()->bands[0].q;
    EXPECT_NE(retuned, 1.0f);
    EXPECT_EQ(graph.view.viewport.maxDb, before.maxDb);

    page.frame();
    test::touchpadScroll(-0.4f, 1.4f);
    page.frame();
    EXPECT_EQ(tab->library().activePreset()->bands[0].q, retuned);
    const GraphViewport panned = graph.view.viewport;
    EXPECT_NE(panned.maxDb, before.maxDb) << "the levels move";
    EXPECT_NEAR(panned.maxDb - panned.minDb, before.maxDb - before.minDb, 1e-3f) << "nothing zooms";
}

}  // namespace
}  // namespace zemb

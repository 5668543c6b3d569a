// The System EQ graph in whole page frames: what a desktop drag over the plot shows, what the
// plot does with measurements dropped on it and how the Result looks beside the correction sides.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include "headless_ui_context.hpp"
#include "native_ui/drag_drop/drag_items.hpp"
#include "native_ui/drag_drop/os_drops.hpp"
#include "page_frames.hpp"
#include "system_eq_test_support.hpp"
#include "tabs/system_eq/curves/graph_curves.hpp"
#include "tabs/system_eq/model/correction_list.hpp"
#include "tabs/system_eq/model/profile_library.hpp"
#include "tabs/system_eq/views/page_views.hpp"
#include "ui/theme_state.hpp"

namespace zemb {
namespace graph_page_test_cases {

using DragDrop::DragItem;
using DragDrop::ItemType;
using test::peak;
using test::presetNamed;

class SystemEqGraphPage : public ::testing::Test {
protected:
    void SetUp() override {
        setCurrentTheme(currentTheme(), Theme{});
        test::writeProfile(section, "Phones", {presetNamed("Main", {peak(1000, 6)})});
        tab = fixture.make();
        tab->selectProfile(0, false);
        for (int i = 0; i < 3; ++i) page.frame();
    }
    void TearDown() override {
        DragDrop::clearOsDragHover();
        DragDrop::clearDrag();
    }

    // The vertices of the graph's window drawn in `colour` in the last frame.
    static std::size_t graphVertices(std::uint32_t colour) {
        const ImGuiWindow* graph = test::PageFrames::window("##system_eq_graph");
        if (!graph) return 0;
        return static_cast<std::size_t>(std::count_if(graph->DrawList->VtxBuffer.begin(),
                                                      graph->DrawList->VtxBuffer.end(),
                                                      [&](const ImDrawVert& v) { return v.col == colour; }));
    }
    ImVec2 plotCentre() const {
        const system_eq::DropRect& plot = tab->pageViews().dropTargets.graph;
        return ImVec2((plot.x0 + plot.x1) * 0.5f, (plot.y0 + plot.y1) * 0.5f);
    }

    HeadlessUiContext ui;
    test::WithoutRoleFonts plainFonts;
    test::TemporaryFolder folder{"system-eq-graph-page"};
    std::filesystem::path section = folder.path() / "System EQ";
    test::SystemEqTabFixture fixture{section};
    std::unique_ptr<SystemEQTab> tab;
    test::PageFrames page{tab};
};

// While files dragged from the file manager hover the plot, the plot wears the selection
// rectangle that tells where they will land; over another place of the page, or with no desktop
// drag at all, it does not.
TEST_F(SystemEqGraphPage, ADesktopDragOverThePlotMarksThePlot) {
    const std::uint32_t fill = (currentTheme().theme().accent & 0x00FFFFFFu) | (62u << 24);
    const ImVec2 centre = plotCentre();
    ASSERT_GT(centre.x, 0.0f);
    struct Case {
        const char* name;
        bool dragging;
        ImVec2 at;
        bool marked;
    };
    const system_eq::DropRect& plot = tab->pageViews().dropTargets.graph;
    const Case cases[] = {
        {"no desktop drag", false, centre, false},
        {"over the plot", true, centre, true},
        {"on the plot's corner", true, ImVec2(plot.x0, plot.y0), true},
        {"beside the plot", true, ImVec2(plot.x0 - 40.0f, centre.y), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // What the window's drop events leave for the frame: a drag of files at a point.
        DragDrop::clearOsDragHover();
        if (c.dragging) DragDrop::setOsDragHover(c.at.x, c.at.y);
        page.frame();
        EXPECT_EQ(graphVertices(fill) > 0, c.marked);
    }
}

// A measurement dragged from the measurements onto the plot with no profile to take it does
// nothing: nothing is added, and the page's status says nothing of it.
TEST_F(SystemEqGraphPage, AMeasurementDroppedOnThePlotWithoutAProfileChangesNothing) {
    tab.reset();
    std::filesystem::remove_all(section);
    tab = fixture.make();  // a first start: no profile yet
    for (int i = 0; i < 3; ++i) page.frame();
    ASSERT_FALSE(tab->library().isProfileIndex(tab->library().selectedProfile()));
    const std::string statusBefore = tab->statusText.text();
    const std::size_t profilesBefore = tab->library().profiles().size();
    page.dropAt({DragItem(ItemType::Measurement, (folder.path() / "HD600.txt").string())}, plotCentre());
    EXPECT_EQ(tab->statusText.text(), statusBefore);
    EXPECT_EQ(tab->library().profiles().size(), profilesBefore);
    EXPECT_EQ(tab->library().selectedProfile(), -1);
}

// The Result steps back (to 22 % of its opacity) only while correction sides are drawn over it,
// and keeps its over-level stretches in the clip colour at the same opacity; a side edited whose
// correction changes nothing draws no side, and the Result stays as it is.
TEST_F(SystemEqGraphPage, TheResultStepsBackOnlyBehindDrawnSidesAndKeepsItsOverLevelStretches) {
    const Theme& theme = currentTheme().theme();
    const auto colour = [&](std::uint32_t rgb, float dimming) {
        const float opacity = std::clamp(theme.compensatedLineOpacity, 0.0f, 1.0f) * dimming;
        return (rgb & 0x00FFFFFFu) | (static_cast<std::uint32_t>(opacity * 255.0f) << 24);
    };
    ChannelCorrection plain, louder;
    plain.name = "Nothing";
    louder.name = "Louder";
    louder.preamp = 2.0f;
    louder.leftBands = {peak(300, 3)};
    struct Case {
        const char* name;
        const ChannelCorrection* correction;
        std::int32_t editedSide;
        float dimming;
        bool overLevel;
    };
    const Case cases[] = {
        {"no side edited", nullptr, -1, 1.0f, true},
        {"an edited side that changes nothing", &plain, 0, 1.0f, false},
        {"an edited side that is drawn", &louder, 0, 0.22f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Profile& profile = *tab->library().activeProfile();
        profile.channelCorrections.clear();
        if (c.correction) profile.channelCorrections = {*c.correction};
        tab->corrections().selectCorrection(c.correction ? 0 : -1);
        if (c.editedSide >= 0) tab->corrections().editCorrectionSide(0, c.editedSide);
        ASSERT_EQ(tab->library().editingCorrection(), c.editedSide >= 0);
        tab->curves().setCurvesDirty(true);
        for (int i = 0; i < 2; ++i) page.frame();
        const float other = c.dimming == 1.0f ? 0.22f : 1.0f;
        EXPECT_GT(graphVertices(colour(theme.graphResult, c.dimming)), 0u);
        EXPECT_EQ(graphVertices(colour(theme.graphResult, other)), 0u);
        EXPECT_EQ(graphVertices(colour(theme.graphClip, c.dimming)) > 0, c.overLevel);
        if (c.editedSide >= 0) tab->corrections().editCorrectionSide(0, c.editedSide);  // back to the preset
    }
}

}  // namespace graph_page_test_cases
}  // namespace zemb

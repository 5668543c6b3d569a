#include "tab_bar.hpp"
#include "native_ui/drag_drop/drag_items.hpp"
#include "ui/font_roles.hpp"
#include "ui/theme.hpp"
#include "ui/theme_state.hpp"
#include "widgets/widget_style.hpp"

#include "headless_ui_context.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>

namespace zemb {
namespace {

void addPages(TabBar& bar, std::initializer_list<const char*> ids) {
    for (const char* id : ids) bar.addTab(id, id, [](float, float, bool) {});
}

Theme animatedTheme(float seconds = 0.28f, int easing = 0) {
    Theme theme;
    theme.animationsEnabled = true;
    theme.tabSwitchEnabled = true;
    theme.reducedAnimations = false;
    theme.tabSwitchSeconds = seconds;
    theme.tabSwitchEasing = easing;
    return theme;
}

TEST(TabBar, EmptyBarHasNoActiveTab) {
    TabBar bar;
    EXPECT_EQ(bar.activeTabId(), "");
    EXPECT_EQ(bar.indexOf("equalizer"), -1);
}

TEST(TabBar, PendingSelectionWaitsForItsTab) {
    TabBar bar;
    addPages(bar, {"equalizer"});
    bar.selectById("measurements", "equalizer");
    EXPECT_EQ(bar.activeTabId(), "equalizer");
    bar.addTab("system_eq", "System EQ", [](float, float, bool) {});
    EXPECT_EQ(bar.activeTabId(), "equalizer");
    bar.addTab("measurements", "Measurements", [](float, float, bool) {});
    EXPECT_EQ(bar.activeTabId(), "measurements");
    EXPECT_FALSE(bar.isSliding());  // selected without a slide
    EXPECT_EQ(bar.displayPos(), 2.0f);
}

TEST(TabBar, SelectIgnoresInvalidIndicesButCancelsAPendingId) {
    TabBar bar;
    addPages(bar, {"equalizer", "system_eq"});
    bar.selectById("input_corr", "system_eq");
    EXPECT_EQ(bar.selectedIndex(), 1);
    bar.select(1);  // already selected
    bar.select(-1);
    bar.select(2);
    EXPECT_EQ(bar.selectedIndex(), 1);
    bar.addTab("input_corr", "Input Correction", [](float, float, bool) {});
    EXPECT_EQ(bar.activeTabId(), "system_eq");  // the pending id was cancelled
}

TEST(TabBar, SlideFollowsTheThemesDurationAndEasing) {
    TabBar bar;
    addPages(bar, {"a", "b", "c", "d"});
    // select() reads the process-wide theme; the update gets the theme explicitly.
    setCurrentTheme(currentTheme(), animatedTheme());
    bar.select(2);
    ASSERT_TRUE(bar.isSliding());
    const Theme linear = animatedTheme(0.0f, -3);  // 0 s lasts 0.01 s; easing -3 is linear
    bar.update(0.005f, linear);
    EXPECT_NEAR(bar.slide().current, 1.0f, 1e-4);
    bar.update(0.005f, linear);
    EXPECT_FALSE(bar.isSliding());
    EXPECT_EQ(bar.slide().current, 2.0f);
    // A long slide stops at once when animations are switched off.
    bar.select(0);
    ASSERT_TRUE(bar.isSliding());
    Theme off = animatedTheme(5.0f);
    off.animationsEnabled = false;
    bar.update(0.016f, off);
    EXPECT_FALSE(bar.isSliding());
    EXPECT_EQ(bar.slide().current, 0.0f);
}

TEST(TabBar, OnlyTheUsersReducedAnimationsStopsSlides) {
    TabBar bar;
    Theme theme = animatedTheme();
    EXPECT_TRUE(bar.animatedSwitching(theme));
    // The desktop's preference is kept beside the theme; the slide follows the user's own switch.
    theme.systemReducedAnimations = true;
    EXPECT_TRUE(bar.animatedSwitching(theme));
    theme.reducedAnimations = true;
    EXPECT_FALSE(bar.animatedSwitching(theme));
    Theme kept;
    kept.keepBehaviourSettingsFrom(theme);
    EXPECT_TRUE(kept.systemReducedAnimations);
}

TEST(TabBar, UnderlineSettlesExactlySoTheProgramCanSleep) {
    TabBar bar;
    addPages(bar, {"a", "b", "c", "d"});
    bar.jumpTo(3);
    bar.select(0);
    const Theme theme = animatedTheme();
    for (int i = 0; i < 400 && bar.displayPos() != 0.0f; ++i) bar.update(1.0f / 60.0f, theme);
    EXPECT_EQ(bar.displayPos(), 0.0f);
    EXPECT_FALSE(bar.isSliding());
}

TEST(TabBar, ProgressIsClampedAndKeptPerTab) {
    TabBar bar;
    addPages(bar, {"a", "b"});
    bar.setTabProgress("b", true, 1.7f);
    EXPECT_EQ(bar.tabProgress("b").fraction, 1.0f);
    bar.setTabProgress("b", true, -2.0f);
    EXPECT_EQ(bar.tabProgress("b").fraction, 0.0f);
    EXPECT_FALSE(bar.tabProgress("a").active);
}

TEST(TabBar, EasingCurves) {
    EXPECT_FLOAT_EQ(applyEasing(0.5f, 0), 0.5f);
    EXPECT_FLOAT_EQ(applyEasing(0.25f, 1), 0.25f * 0.25f * (3.0f - 0.5f));
    EXPECT_FLOAT_EQ(applyEasing(0.5f, 2), 0.75f);
    EXPECT_FLOAT_EQ(applyEasing(0.5f, 7), 0.75f);  // clamped to ease out
    EXPECT_FLOAT_EQ(applyEasing(0.5f, -3), 0.5f);  // clamped to linear
    EXPECT_FLOAT_EQ(applyEasing(1.5f, 1), 1.0f);
}

// Four pages of 200 px in an 800 px window, drawn frame by frame with the pointer where the test
// puts it; each frame's draw list is kept.
class TabStrip {
public:
    TabStrip() {
        setCurrentTheme(currentTheme(), Theme{});
        addPages(bar, {"equalizer", "system_eq", "measurements", "input_corr"});
    }
    ~TabStrip() {
        DragDrop::clearDrag();
        widgets::highlightedFontRole() = -1;
    }

    // The pointer over the middle of tab `index` (a point above the strip for -1).
    void frame(int index, float seconds) {
        ImGuiIO& io = ImGui::GetIO();
        io.DeltaTime = seconds;
        io.MousePos = index < 0 ? ImVec2(400, 590) : ImVec2(100.0f + 200.0f * static_cast<float>(index), 10);
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(800, 600));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::Begin("main", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
        ImGui::PopStyleVar();
        bar.update(seconds, currentTheme().theme());
        bar.drawImGui(800, 600);
        const ImDrawList* list = ImGui::GetWindowDrawList();
        vertices.assign(list->VtxBuffer.begin(), list->VtxBuffer.end());
        ImGui::End();
        ImGui::Render();
    }

    // Whether the last frame drew any vertex of this colour within the strip's columns [x0, x1).
    bool drew(ImU32 colour, float x0, float x1) const {
        return std::any_of(vertices.begin(), vertices.end(), [&](const ImDrawVert& v) {
            return v.col == colour && v.pos.x >= x0 && v.pos.x < x1 && v.pos.y < 60.0f;
        });
    }

    TabBar bar;
    std::vector<ImDrawVert> vertices;

private:
    HeadlessUiContext ui_;
};

// A drag resting on another tab opens it after 0.22 s: moving to a third tab starts the count
// again, the selected tab never counts, and a hovered tab shows the drop highlight.
TEST(TabBarDrag, RestingADragOnAnotherTabOpensIt) {
    TabStrip strip;
    strip.frame(-1, 0.016f);
    const Theme& theme = currentTheme().theme();
    const ImU32 highlight = (theme.accent & 0x00FFFFFFu) | (0x78u << 24);
    DragDrop::beginItemDrag({DragDrop::ItemType::Measurement, "meas:left"});

    strip.frame(0, 0.1f);  // over the selected tab: no count, no highlight
    strip.frame(0, 0.3f);
    EXPECT_EQ(strip.bar.activeTabId(), "equalizer");
    EXPECT_FALSE(strip.drew(highlight, 0, 800));

    strip.frame(2, 0.1f);  // onto "measurements"
    EXPECT_TRUE(strip.drew(highlight, 400, 600));
    EXPECT_FALSE(strip.drew(highlight, 0, 400));
    strip.frame(2, 0.1f);
    strip.frame(1, 0.1f);  // 0.2 s on it, then onto "system_eq": the count starts again
    strip.frame(1, 0.1f);
    strip.frame(1, 0.1f);
    EXPECT_EQ(strip.bar.activeTabId(), "equalizer") << "0.2 s on the new tab";
    strip.frame(1, 0.05f);
    EXPECT_EQ(strip.bar.activeTabId(), "system_eq");

    // Without a drag, resting on a tab does nothing.
    DragDrop::clearDrag();
    for (int i = 0; i < 4; ++i) strip.frame(3, 0.1f);
    EXPECT_EQ(strip.bar.activeTabId(), "system_eq");
    EXPECT_FALSE(strip.drew(highlight, 0, 800));
}

// While the theme editor points at the tab font role, every tab's text takes the highlight colour.
TEST(TabBarDrag, TheTabRoleHighlightColoursEveryTab) {
    TabStrip strip;
    const ImU32 highlight = Theme::accentTextColor(currentTheme().theme());
    // The underline under the first tab may share the colour (its right edge ends at 200 px): the
    // other three tell.
    strip.frame(-1, 0.016f);
    EXPECT_FALSE(strip.drew(highlight, 201, 800));
    widgets::highlightedFontRole() = static_cast<int>(FontRole::tab);
    strip.frame(-1, 0.016f);
    for (int i = 1; i < 4; ++i)
        EXPECT_TRUE(strip.drew(highlight, 200.0f * static_cast<float>(i) + 1, 200.0f * static_cast<float>(i + 1))) << i;
}

}  // namespace
}  // namespace zemb

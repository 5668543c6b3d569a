#include "app.hpp"
#include "pixel_scale.hpp"
#include "tools_menu.hpp"
#include "widgets/widget_style.hpp"
#include "window_chrome.hpp"

#include "headless_ui_context.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

namespace zemb {
namespace {

void expectRect(const ChromeRect& r, float x, float y, float w, float h) {
    EXPECT_FLOAT_EQ(r.x, x);
    EXPECT_FLOAT_EQ(r.y, y);
    EXPECT_FLOAT_EQ(r.width, w);
    EXPECT_FLOAT_EQ(r.height, h);
}

// The status bar is a tile header's height, so it grows with a larger body font.
TEST(WindowChrome, TheStatusBarIsATileHeaderHigh) {
    HeadlessUiContext ui;
    ImGui::GetIO().FontGlobalScale = 2.5f;
    ImGui::NewFrame();
    EXPECT_GT(widgets::tileHeaderHeight(), scalePx(26.0f));
    EXPECT_EQ(statusBarHeight(), widgets::tileHeaderHeight());
    ImGui::EndFrame();
}

TEST(WindowChrome, LayoutAtScaleOneInA1280By800Window) {
    const WindowChrome c = WindowChrome::layout(1280, 800, 1.0f, 26.0f, 1.0f, 0, 0, {});
    EXPECT_FLOAT_EQ(c.border, 1);
    EXPECT_FLOAT_EQ(c.edge, 6);
    expectRect(c.titleBar, 1, 1, 1278, 34);
    expectRect(c.menuBar, 1, 35, 1278, 24);
    EXPECT_FLOAT_EQ(c.bodyTop, 59);
    expectRect(c.statusBar, 1, 773, 1278, 26);
    EXPECT_FLOAT_EQ(c.bodyBottom, 773);
    expectRect(c.closeButton, 1233, 1, 46, 34);
    EXPECT_FLOAT_EQ(c.maximizeButton.x, 1187);
    EXPECT_FLOAT_EQ(c.minimizeButton.x, 1141);
    expectRect(c.titleText, 9, 1, 136, 34);
    // Unmeasured labels use their fallbacks; measured ones get 12 px padding on each side.
    expectRect(c.settingsButton, 1, 35, 78, 24);
    expectRect(c.updatesButton, 79, 35, 150, 24);
    expectRect(c.feedbackButton, 229, 35, 110, 24);
    const WindowChrome m = WindowChrome::layout(1280, 800, 1.0f, 26.0f, 1.0f, 0, 0, {50.4f, 0, 80});
    EXPECT_FLOAT_EQ(m.settingsButton.width, 74);
    EXPECT_FLOAT_EQ(m.updatesButton.width, 150);
    EXPECT_FLOAT_EQ(m.feedbackButton.width, 104);
}

TEST(WindowChrome, TheUpdatesMenuOpensUnderTheMenuRowNotOverItsLabels) {
    const WindowChrome c = WindowChrome::layout(1280, 800, 1.0f, 26.0f, 1.0f, 0, 0, {});
    const ChromePoint at = menuAnchorBelow(c.updatesButton);
    EXPECT_FLOAT_EQ(at.x, c.updatesButton.x);
    EXPECT_GE(at.y, c.menuBar.y + c.menuBar.height);
    // Whatever its size, a menu opened there leaves every label of the row uncovered.
    for (const ChromeRect* label : {&c.settingsButton, &c.updatesButton, &c.feedbackButton})
        EXPECT_LE(label->y + label->height, at.y);
}

TEST(WindowChrome, LayoutEdgeCases) {
    // A window 40 px high: no room for the status bar.
    const WindowChrome low = WindowChrome::layout(800, 40, 1.0f, 26.0f, 1.0f, 0, 0, {});
    EXPECT_FLOAT_EQ(low.statusBar.height, 0);
    EXPECT_FLOAT_EQ(low.statusBar.y, 59);
    EXPECT_FLOAT_EQ(low.bodyTop, low.bodyBottom);
    // Border from the outline width, or from the scale when none is given.
    EXPECT_FLOAT_EQ(WindowChrome::layout(800, 600, 1, 0, 7.0f, 0, 0, {}).border, 4);
    EXPECT_FLOAT_EQ(WindowChrome::layout(800, 600, 1, 0, 0.4f, 0, 0, {}).border, 1);
    EXPECT_FLOAT_EQ(WindowChrome::layout(800, 600, 2.0f, 0, 0, 0, 0, {}).border, 2);
    // Scales below 0.5 use 0.5.
    const WindowChrome tiny = WindowChrome::layout(800, 600, 0.3f, 0, 1, 0, 0, {});
    EXPECT_FLOAT_EQ(tiny.titleBar.height, 17);
    EXPECT_FLOAT_EQ(tiny.updatesButton.width, 75);
    // The origin moves rectangles and the body edges, not the sizes.
    const WindowChrome moved = WindowChrome::layout(1280, 800, 1.0f, 26.0f, 1.0f, 100, 50, {});
    expectRect(moved.closeButton, 1333, 51, 46, 34);
    EXPECT_FLOAT_EQ(moved.bodyTop, 109);
    EXPECT_FLOAT_EQ(moved.width, 1280);
}

struct HitCase {
    const char* name;
    float x, y;
    bool maximized, overUi;
    ChromeZone zone;
};

class WindowChromeHitTest : public ::testing::TestWithParam<HitCase> {};

TEST_P(WindowChromeHitTest, MapsPointsToZones) {
    const HitCase& h = GetParam();
    const WindowChrome c = WindowChrome::layout(1280, 800, 1.0f, 26.0f, 1.0f, 0, 0, {});
    EXPECT_EQ(c.hitTest(h.x, h.y, h.maximized, h.overUi), h.zone);
}

INSTANTIATE_TEST_SUITE_P(
    Zones, WindowChromeHitTest,
    ::testing::Values(HitCase{"top_left_corner", 2, 2, false, false, ChromeZone::ResizeTopLeft},
                      HitCase{"top_right_corner", 1277, 3, false, false, ChromeZone::ResizeTopRight},
                      HitCase{"bottom_left_corner", 0, 799, false, false, ChromeZone::ResizeBottomLeft},
                      HitCase{"bottom_right_corner", 1279, 795, false, false, ChromeZone::ResizeBottomRight},
                      HitCase{"top_edge", 600, 5, false, false, ChromeZone::ResizeTop},
                      HitCase{"bottom_edge", 600, 794, false, false, ChromeZone::ResizeBottom},
                      HitCase{"left_edge", 3, 400, false, false, ChromeZone::ResizeLeft},
                      HitCase{"right_edge", 1274, 400, false, false, ChromeZone::ResizeRight},
                      HitCase{"edge_even_over_ui", 3, 400, false, true, ChromeZone::ResizeLeft},
                      HitCase{"left_edge_when_maximized_is_client", 3, 400, true, false, ChromeZone::Client},
                      HitCase{"title_bar_drags", 600, 20, false, false, ChromeZone::Caption},
                      HitCase{"title_bar_under_popup_is_ui", 600, 20, false, true, ChromeZone::Client},
                      HitCase{"close_button_never_drags", 1250, 20, false, false, ChromeZone::Client},
                      HitCase{"minimize_button", 1150, 20, false, false, ChromeZone::Client},
                      HitCase{"settings_button", 20, 45, false, false, ChromeZone::Client},
                      HitCase{"free_menu_row_drags", 600, 45, false, false, ChromeZone::Caption},
                      HitCase{"border_above_title_when_maximized", 600, 0, true, false, ChromeZone::Caption},
                      HitCase{"body_is_client", 600, 400, false, false, ChromeZone::Client},
                      HitCase{"status_bar_is_client", 600, 780, false, false, ChromeZone::Client}),
    [](const auto& info) { return std::string(info.param.name); });

struct ScaleCase {
    float scale, px, expected;
};

class ScalePxTable : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(ScalePxTable, RoundsHalvesAwayAndKeepsThinLines) {
    const ScaleCase& c = GetParam();
    setInterfaceScale(c.scale);
    EXPECT_FLOAT_EQ(scalePx(c.px), c.expected) << "scale " << c.scale << " px " << c.px;
    setInterfaceScale(1.0f);
}

INSTANTIATE_TEST_SUITE_P(Lengths, ScalePxTable,
                         ::testing::Values(ScaleCase{1.0f, 0.4f, 1.0f}, ScaleCase{1.0f, -0.2f, -1.0f},
                                           ScaleCase{1.0f, 2.5f, 3.0f}, ScaleCase{1.0f, -2.5f, -3.0f},
                                           ScaleCase{1.0f, 0.0f, 0.0f}, ScaleCase{1.25f, 4.0f, 5.0f},
                                           ScaleCase{1.25f, 6.0f, 8.0f}, ScaleCase{0.5f, 3.0f, 2.0f},
                                           ScaleCase{0.5f, 1.0f, 1.0f}, ScaleCase{2.0f, 0.2f, 1.0f}));

TEST(ToolsMenu, ListsShownEntriesAndMarksThoseNotInReleases) {
    const ToolMenuEntry entries[] = {
        {{1}, "Hidden", true, false}, {{2}, "Probe", false, true}, {{3}, "Export", true, true}};
    const auto items = toolsMenuEntries(entries);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].label, "Probe (not in releases)");
    EXPECT_EQ(items[0].identity[0], 2);
    EXPECT_EQ(items[1].label, "Export");
    EXPECT_TRUE(toolsMenuEntries(programTools()).empty());
}

TEST(WindowChrome, TheToolsEntryFollowsGiveFeedbackOnlyWhileToolsAreListed) {
    // No tools: the row has no Tools entry, and the place after "Give feedback" drags the window.
    const WindowChrome none = WindowChrome::layout(1280, 800, 1.0f, 26.0f, 1.0f, 0, 0, {});
    EXPECT_FLOAT_EQ(none.toolsButton.width, 0);
    EXPECT_EQ(none.hitTest(345, 45, false, false), ChromeZone::Caption);
    // Tools listed: the entry is measured like the other labels and takes its own clicks.
    const WindowChrome listed = WindowChrome::layout(1280, 800, 1.0f, 26.0f, 1.0f, 0, 0, {0, 0, 0, 37});
    expectRect(listed.toolsButton, 339, 35, 61, 24);
    EXPECT_EQ(listed.hitTest(345, 45, false, false), ChromeZone::Client);
    EXPECT_EQ(listed.hitTest(405, 45, false, false), ChromeZone::Caption);
}

// The header's Tools entry as the pointer uses it: one frame of the header window per call.
class ToolsEntry : public ::testing::Test {
protected:
    bool frame(std::span<const ToolMenuEntry> entries, const ChromeRect& button, ImVec2 pointer, bool down) {
        ImGuiIO& io = ImGui::GetIO();
        io.DeltaTime = 1.0f / 60.0f;
        io.MousePos = pointer;
        io.MouseDown[0] = down;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(800, 60));
        ImGui::Begin("##window_header", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
        drawToolsMenu(entries, button, ImGui::GetWindowPos());
        const bool open = ImGui::IsPopupOpen("##tools_menu");
        ImGui::End();
        ImGui::Render();
        return open;
    }
    bool click(std::span<const ToolMenuEntry> entries, const ChromeRect& button, ImVec2 at) {
        frame(entries, button, at, false);
        frame(entries, button, at, true);
        frame(entries, button, at, false);
        return frame(entries, button, at, false);
    }

    HeadlessUiContext ui;
    const ToolMenuEntry entries[2] = {{{7}, "Probe", false, true}, {{8}, "Hidden", true, false}};
};

TEST_F(ToolsEntry, OpensTheListedToolsUnderItsLabelAndClosesOnAChoice) {
    const ChromeRect button{339, 35, 61, 24};
    ASSERT_TRUE(click(entries, button, ImVec2(360, 45)));
    const ImGuiWindow* menu = GImGui->OpenPopupStack.back().Window;
    ASSERT_NE(menu, nullptr);
    EXPECT_FLOAT_EQ(menu->Pos.x, 339);
    EXPECT_FLOAT_EQ(menu->Pos.y, 59);
    // One shown entry, so one line of items, as wide as its label with the release note.
    EXPECT_LT(menu->ContentSize.y, 1.5f * ImGui::GetTextLineHeightWithSpacing());
    EXPECT_GE(menu->ContentSize.x, ImGui::CalcTextSize("Probe (not in releases)").x);
    // The item is enabled: choosing it closes the menu.
    const ImVec2 item(menu->Pos.x + 20, menu->Pos.y + menu->WindowPadding.y + 4);
    EXPECT_FALSE(click(entries, button, item));
}

TEST_F(ToolsEntry, AnEmptyEntryDrawsNothingToClick) {
    EXPECT_FALSE(click(entries, ChromeRect{339, 35, 0, 0}, ImVec2(339, 35)));
    EXPECT_FALSE(click(entries, ChromeRect{339, 35, 0, 0}, ImVec2(345, 40)));
}

}  // namespace
}  // namespace zemb

#include "tab_bar.hpp"
#include "ui/theme.hpp"
#include "ui/theme_state.hpp"

#include <gtest/gtest.h>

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

TEST(TabBar, TheSystemsPreferenceStopsSlidesWithoutChangingTheUsersChoice) {
    TabBar bar;
    Theme theme = animatedTheme();
    EXPECT_TRUE(bar.animatedSwitching(theme));
    theme.systemReducedAnimations = true;
    EXPECT_FALSE(bar.animatedSwitching(theme));
    EXPECT_FALSE(theme.reducedAnimations);  // the user's own switch, as saved, is untouched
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

}  // namespace
}  // namespace zemb

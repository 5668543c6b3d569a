#include "native_ui/window_placement.hpp"

#include <gtest/gtest.h>

namespace native_ui {
namespace {

DisplayMonitor monitor(const char* name, ScreenRect bounds, ScreenRect work, bool primary) {
    return {name, bounds, work, primary};
}

TEST(WindowPlacement, FirstStartOpensMaximisedWithACentredDefault) {
    const DisplayMonitor monitors[] = {monitor("DP-1", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, true)};
    const PlacementPlan plan = initialPlacement(std::nullopt, monitors, 1280, 800);
    EXPECT_EQ(plan.rect, (ScreenRect{320, 120, 1600, 920}));
    EXPECT_TRUE(plan.maximized);
    EXPECT_EQ(plan.maximizedArea, (ScreenRect{0, 0, 1920, 1040}));
    // A default larger than the work area is shrunk to it at its top-left corner.
    const PlacementPlan big = initialPlacement(std::nullopt, monitors, 4000, 3000);
    EXPECT_EQ(big.rect, (ScreenRect{0, 0, 1920, 1040}));
}

TEST(WindowPlacement, SavedPlacementChoosesItsMonitor) {
    const DisplayMonitor monitors[] = {monitor("A", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, true),
                                       monitor("B", {1920, 0, 3840, 1080}, {1920, 0, 3840, 1080}, false)};
    // The named monitor wins even when the rectangle lies on the other one.
    SavedWindowPlacement saved{{100, 100, 900, 700}, false, "B"};
    PlacementPlan plan = initialPlacement(saved, monitors, 1280, 800);
    EXPECT_EQ(plan.rect, (ScreenRect{1920, 100, 2720, 700}));
    EXPECT_FALSE(plan.maximized);
    // A monitor that is gone: the largest overlap decides.
    saved = {{3000, 100, 3500, 600}, true, "gone"};
    plan = initialPlacement(saved, monitors, 1280, 800);
    EXPECT_EQ(plan.maximizedArea, (ScreenRect{1920, 0, 3840, 1080}));
    EXPECT_TRUE(plan.maximized);
    // No overlap at all: the primary monitor; a rectangle larger than it is shrunk.
    saved = {{-5000, -5000, -1000, -1000}, false, ""};
    plan = initialPlacement(saved, monitors, 1280, 800);
    EXPECT_EQ(plan.rect, (ScreenRect{0, 0, 1920, 1040}));
}

TEST(WindowPlacement, EmptyWorkAreaAndNoMonitors) {
    const DisplayMonitor noWork[] = {monitor("A", {0, 0, 800, 600}, {0, 0, 0, 0}, false)};
    EXPECT_EQ(initialPlacement(std::nullopt, noWork, 1280, 800).maximizedArea, (ScreenRect{0, 0, 800, 600}));
    const PlacementPlan none = initialPlacement(std::nullopt, {}, 1280, 800);
    EXPECT_EQ(none.rect, (ScreenRect{0, 0, 1280, 800}));
    EXPECT_TRUE(none.maximized);
    const SavedWindowPlacement saved{{5, 6, 700, 800}, false, "x"};
    const PlacementPlan kept = initialPlacement(saved, {}, 1280, 800);
    EXPECT_EQ(kept.rect, saved.rect);
    EXPECT_FALSE(kept.maximized);
}

TEST(WindowPlacement, FitAndOverlapHelpers) {
    EXPECT_EQ(fitRectToArea(1800, 1000, 400, 300, {0, 0, 1920, 1080}), (ScreenRect{1520, 780, 1920, 1080}));
    EXPECT_EQ(fitRectToArea(-50, -50, 0, 0, {0, 0, 100, 100}), (ScreenRect{0, 0, 1, 1}));
    EXPECT_EQ(overlapArea({0, 0, 10, 10}, {5, 5, 20, 20}), 25);
    EXPECT_EQ(overlapArea({0, 0, 10, 10}, {10, 0, 20, 10}), 0);
}

TEST(WindowPlacement, TrackerWithoutARectangleSavesNothing) {
    WindowPlacement tracker;
    EXPECT_FALSE(tracker.snapshot(nullptr));
    tracker.capture(nullptr);
    EXPECT_FALSE(tracker.normalRect());
    EXPECT_FALSE(restoreWindowPlacement(nullptr, PlacementPlan{{0, 0, 10, 10}, false, {}}));
}

}  // namespace
}  // namespace native_ui

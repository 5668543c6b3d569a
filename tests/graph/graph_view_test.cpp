/*
 * Checks how pointer and wheel input moves the visible frequency and level range of a graph. Most
 * cases build a pointer frame over a fixed plot, hand it to the navigator and compare the viewport
 * it leaves behind; the limits are tested by calling the zoom, pan and clamp steps directly.
 * Frequency works on a logarithmic scale, so spans are compared in decades and the middle of a
 * range is its geometric mean. A drag needs several frames through the same navigator, which
 * remembers it between calls.
 */
#include "graph/graph_view.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace zemb {
namespace {

const GraphPlotRect kPlot{100.0f, 50.0f, 600.0f, 300.0f};

// The pointer rests at (400, 200), the middle of the plot, so a zoom from here shrinks both sides
// of the range evenly.
GraphPointerFrame centreFrame() {
    GraphPointerFrame f;
    f.windowHovered = true;
    f.x = kPlot.x + kPlot.width / 2;
    f.y = kPlot.y + kPlot.height / 2;
    return f;
}

// One notch scales each span by 0.88: three decades become 2.64 and 20 dB either side becomes
// 17.6. The centre, the square root of 20 * 20000, stays at 632.5 Hz.
TEST(GraphView, WheelNotchZoomsBothAxesAroundThePointer) {
    GraphView view;
    GraphViewNavigator nav;
    GraphPointerFrame f = centreFrame();
    f.wheel.vertical = 1.0f;
    ASSERT_TRUE(nav.handleInput(f, {}, kPlot, view));
    EXPECT_NEAR(view.viewport.minHz, 30.27f, 0.05f);
    EXPECT_NEAR(view.viewport.maxHz, 13214.0f, 5.0f);
    EXPECT_NEAR(std::sqrt(view.viewport.minHz * view.viewport.maxHz), 632.5f, 0.5f);  // the anchor stays
    EXPECT_NEAR(std::log10(view.viewport.maxHz / view.viewport.minHz), 2.64f, 1e-4f);
    EXPECT_NEAR(view.viewport.minDb, -17.6f, 1e-4f);
    EXPECT_NEAR(view.viewport.maxDb, 17.6f, 1e-4f);

    GraphView big;
    f.wheel.vertical = 10.0f;  // counts as 4 notches
    nav.handleInput(f, {}, kPlot, big);
    EXPECT_NEAR(big.viewport.maxDb, 20.0f * std::pow(0.88f, 4.0f), 1e-4f);
}

TEST(GraphView, WheelVariants) {
    // The wheel values are horizontal, vertical, Ctrl, Shift and touchpad, in that order.
    struct Case {
        GraphWheelInput wheel;
        bool frequencyZoomed, levelsZoomed, frequencyMoved, levelsMoved;
    };
    const Case cases[] = {
        {{0, 1, true, false, false}, true, false, false, false},  // Ctrl: frequency only
        {{0, 1, true, true, false}, false, true, false, false},   // Ctrl + Shift: level only
        {{0, 1, true, false, true}, true, false, false, false},   // a pinch acts as Ctrl
        {{1, 1, false, false, true}, false, false, true, true},   // touchpad scroll pans, never zooms
    };
    for (const Case& c : cases) {
        GraphView view;
        view.viewport = {100, 1000, -10, 10};
        GraphViewNavigator nav;
        GraphPointerFrame f = centreFrame();
        f.wheel = c.wheel;
        nav.handleInput(f, {}, kPlot, view);
        // The view starts exactly one decade wide, so a span other than 1 means the frequency axis
        // was zoomed.
        const float span = std::log10(view.viewport.maxHz / view.viewport.minHz);
        EXPECT_EQ(std::fabs(span - 1.0f) > 1e-4f, c.frequencyZoomed);
        EXPECT_EQ(std::fabs(view.viewport.maxDb - view.viewport.minDb - 20.0f) > 1e-4f, c.levelsZoomed);
        // A zoom shifts the edges too, so an edge counts as moved only when its span has not
        // changed.
        EXPECT_EQ(!c.frequencyZoomed && std::fabs(view.viewport.minHz - 100.0f) > 1e-2f, c.frequencyMoved);
        EXPECT_EQ(!c.levelsZoomed && std::fabs(view.viewport.minDb + 10.0f) > 1e-4f, c.levelsMoved);
    }
    // A horizontal wheel pans even with zoom switched off; a held drag button silences the wheel.
    GraphViewSettings noZoom;
    noZoom.zoom.enabled = false;
    GraphView view;
    view.viewport = {100, 1000, -10, 10};
    GraphViewNavigator nav;
    GraphPointerFrame f = centreFrame();
    f.wheel = {-1, 1, false, false, false};
    EXPECT_TRUE(nav.handleInput(f, noZoom, kPlot, view));
    // One horizontal step pans by a tenth of the visible span: a tenth of a decade takes 100 Hz to
    // about 125.9 Hz.
    EXPECT_NEAR(view.viewport.minHz, 100.0f * std::pow(10.0f, 0.1f), 0.01f);
    EXPECT_EQ(view.viewport.maxDb, 10.0f);
    f.down[static_cast<int>(GraphMouseButton::Middle)] = true;
    const GraphViewport before = view.viewport;
    EXPECT_FALSE(nav.handleInput(f, {}, kPlot, view));
    EXPECT_EQ(view.viewport.minHz, before.minHz);

    EXPECT_TRUE(graphWheelActive({0, 1, false, false, false}));
    EXPECT_FALSE(graphWheelActive({0, 1, true, false, false}));
    EXPECT_FALSE(graphWheelActive({0, 1, false, false, true}));
    EXPECT_FALSE(graphWheelActive({1, 0, false, false, false}));
}

TEST(GraphView, LimitsAndPans) {
    GraphView view;
    view.viewport = {1000, 1100, -10, 10};  // under a quarter octave already
    // 1000 to 1100 Hz is about 0.14 octave, so zooming in further leaves the frequency range
    // alone.
    GraphViewNavigator::zoomAround(view, kPlot, 400, 200, 0.5f, 1.0f);
    EXPECT_EQ(view.viewport.minHz, 1000.0f);
    view.viewport = {20, 20000, -90, 90};
    // Doubling would give 180 dB either side; the levels stop at 100, and the frequencies already
    // fill their range.
    GraphViewNavigator::zoomAround(view, kPlot, 400, 200, 2.0f, 2.0f);
    EXPECT_NEAR(view.viewport.minHz, 20.0f, 1e-3f);
    EXPECT_NEAR(view.viewport.maxHz, 20000.0f, 0.1f);
    EXPECT_EQ(view.viewport.minDb, -100.0f);
    EXPECT_EQ(view.viewport.maxDb, 100.0f);

    view.viewport = {200, 20000, -10, 10};
    view.panFrequency(1.0f);  // already at the top
    EXPECT_EQ(view.viewport.maxHz, 20000.0f);
    view.panFrequency(-4.0f);
    // Four steps of a tenth of the two-decade span make 0.8 decade.
    EXPECT_NEAR(std::log10(view.viewport.minHz), std::log10(200.0f) - 0.8f, 1e-4f);
    view.panFrequency(-4.0f);  // larger than the room below: stops at the edge
    // Only about 0.2 decade is left below, so the pan is cut short and the view keeps its
    // two-decade width.
    EXPECT_NEAR(view.viewport.minHz, 20.0f, 1e-3f);
    EXPECT_NEAR(view.viewport.maxHz, 2000.0f, 0.1f);
    view.panLevels(4.0f);
    EXPECT_NEAR(view.viewport.maxDb, 18.0f, 1e-4f);

    view.viewport = {500, 100, 5, 5};
    GraphViewNavigator::clampView(view);
    // Reversed bounds are repaired from the lower one: 500 Hz gives an upper bound of 506 Hz.
    EXPECT_EQ(view.viewport.maxHz, 500.0f * 1.01f + 1.0f);
    view.viewport = {30000, 40000, 5, 5};
    GraphViewNavigator::clampView(view);
    EXPECT_EQ(view.viewport.minHz, 20000.0f);
    // The lower bound is held at 20000 Hz first and the upper one is derived from it, which puts
    // it at 20201 Hz.
    EXPECT_EQ(view.viewport.maxHz, 20000.0f * 1.01f + 1.0f);
    EXPECT_EQ(view.viewport.maxDb, 6.0f);
}

TEST(GraphView, DragsFollowThePointerUntilReleased) {
    GraphView view;
    view.viewport = {100, 10000, -10, 10};
    GraphViewNavigator nav;
    const int right = static_cast<int>(GraphMouseButton::Right);
    const int middle = static_cast<int>(GraphMouseButton::Middle);

    GraphPointerFrame f = centreFrame();
    f.x = 10;  // outside the plot: no pan starts
    f.clicked[right] = f.down[right] = true;
    nav.handleInput(f, {}, kPlot, view);
    EXPECT_FALSE(nav.panActive);

    f = centreFrame();
    f.clicked[right] = f.down[right] = true;
    nav.handleInput(f, {}, kPlot, view);
    ASSERT_TRUE(nav.panActive);
    // The click flag belongs to the frame of the press; afterwards only the held button keeps the
    // drag going.
    f.clicked[right] = false;
    f.x += 300;  // half the plot to the right: a decade lower
    f.y = 900;   // far below the plot, still followed
    EXPECT_TRUE(nav.handleInput(f, {}, kPlot, view));
    // A full decade lower would be 10 to 1000 Hz; the view stops at 20 Hz and keeps its width.
    EXPECT_NEAR(view.viewport.minHz, 20.0f, 1e-3f);  // cut at the constraint
    EXPECT_NEAR(view.viewport.maxHz, 2000.0f, 0.1f);
    // The pointer went from y 200 to 900, which is 700 px at 20 dB per 300 px, or about 46.7 dB.
    EXPECT_NEAR(view.viewport.maxDb, 10.0f + 20.0f / 300.0f * 700.0f, 1e-3f);  // dragging down shows higher levels
    f.down[right] = false;
    f.released[right] = true;
    nav.handleInput(f, {}, kPlot, view);
    EXPECT_FALSE(nav.panActive);

    view.viewport = {100, 10000, -10, 10};
    f = centreFrame();
    f.clicked[middle] = f.down[middle] = true;
    nav.handleInput(f, {}, kPlot, view);
    f.clicked[middle] = false;
    f.x += 50;  // wander, then end 120 px right of the start
    nav.handleInput(f, {}, kPlot, view);
    f.x += 70;
    nav.handleInput(f, {}, kPlot, view);
    // Ending 120 px to the right halves the span from two decades to one, around the unchanged
    // centre of 1000 Hz.
    EXPECT_NEAR(std::log10(view.viewport.maxHz / view.viewport.minHz), 1.0f, 1e-4f);
    EXPECT_NEAR(std::sqrt(view.viewport.minHz * view.viewport.maxHz), 1000.0f, 0.1f);
}

TEST(GraphView, ButtonsAndModifiers) {
    EXPECT_EQ(graphMouseButton(0), GraphMouseButton::Left);
    EXPECT_EQ(graphMouseButton(2), GraphMouseButton::Middle);
    EXPECT_EQ(graphMouseButton(7), GraphMouseButton::Right);
    // The first argument holds the required modifier bits, the second those held: extra held bits
    // do no harm, a missing one fails.
    EXPECT_TRUE(graphModifiersHeld(0, 0));
    EXPECT_TRUE(graphModifiersHeld(1, 3));
    EXPECT_FALSE(graphModifiersHeld(3, 1));
}

// Every graph reads one record for the whole process, made once even when two threads ask first.
TEST(GraphViewSettingsTest, OneProcessWideRecordWithTheDefaultBindings) {
    // Each thread writes only its own slot, and both are joined before the addresses are compared.
    const GraphViewSettings* seen[2] = {};
    std::thread a([&] { seen[0] = &defaultGraphViewSettings(); });
    std::thread b([&] { seen[1] = &defaultGraphViewSettings(); });
    a.join();
    b.join();
    EXPECT_EQ(seen[0], seen[1]);
    const GraphViewSettings& s = defaultGraphViewSettings();
    EXPECT_EQ(s.zoom.enabled, 1);
    EXPECT_EQ(s.zoom.invertY, 0);
    EXPECT_EQ(s.zoom.mods, 0);
    EXPECT_EQ(s.pan.button, 1);
    EXPECT_EQ(s.zoomDrag.button, 2);
}

}  // namespace
}  // namespace zemb

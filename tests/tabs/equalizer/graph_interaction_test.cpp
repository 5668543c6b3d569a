// The Equalizer graph's input as tables: one frame of pointer, keys and wheel over a known plot
// (x 50..950, y 20..420, 20 Hz..20 kHz, +20..-20 dB), and what it does to the bands, the hover and
// the view.
#include "equalizer_test_support.hpp"
#include "tabs/equalizer/graph/graph_ui_state.hpp"
#include "tabs/equalizer/undo/undo_steps.hpp"
#include "tabs/equalizer/state/state_file.hpp"

#include <cmath>

#include "tabs/equalizer/graph/graph_interaction.hpp"
#include "tabs/equalizer/graph/graph_panel_state.hpp"
#include "tabs/equalizer/autoeq/autoeq_state.hpp"
#include "tabs/equalizer/graph/graph_view_state.hpp"
#include "tabs/equalizer/lists/row_marks.hpp"
#include "tabs/equalizer/rows/row_list.hpp"
#include "tabs/equalizer/tiles/band_marks.hpp"
#include "tabs/equalizer/rows/row_operations.hpp"

namespace zemb::test {
namespace {

using equalizer::GraphPointerInput;

// Feeds hand-made pointer frames to applyGraphInput and checks the bands, the hover and the view.
// SetUp puts one attached row at +5 dB and one 0 dB band at 1 kHz on a plot with 10 px to the dB
// and 300 px to the decade, and it fills in the curves that drawing would leave behind, since
// picking works on those. Several tests call SetUp again for each case to start from a fresh tab.
// A press is a click frame, a drag a run of held frames, and a release a frame without buttons.
class GraphInteraction : public EqualizerTabTest {
protected:
    void SetUp() override {
        EqualizerTabTest::SetUp();
        tab = makeTab();
        equalizer::addMeasurement(*tab, testMeasurement("gen:a", "A", {20.0f, 20000.0f}, {5.0f, 5.0f}), false);
        equalizer::selectMeasurement(*tab, 0);
        preset().bands = {EQBand{EQFilterType::Peaking, 1000.0f, 0.0f, 1.0f, true}};
        auto& g = state().geometry;
        g = {50.0f, 20.0f, 900.0f, 400.0f, kDefaultGraphViewport};
        // Has to come after the row is added, because it makes one drawn flag and one curve for
        // each row in the list.
        shownCurves(5.0f);
    }
    equalizer::GraphPanelState& state() { return tab->graphUi().panel; }
    Preset& preset() { return *tab->profile.activePreset(); }
    // What the draw leaves behind: the attached curve as shown (the base of the bands) and row 0 drawn.
    void shownCurves(float attachedDb) {
        // The curves need one level for each point of the display grid.
        const std::size_t n = tab->graphView().displayGrid().size();
        state().resultDisplay.displayed.levels.assign(n, attachedDb);
        state().rowDrawn.assign(tab->rowList().measurements().size(), 1);
        for (auto& row : tab->rowList().measurements()) {
            row.display.displayed.onDisplayGrid = true;
            row.display.displayed.levels.assign(n, attachedDb);
        }
    }
    // A hovering pointer with no button down. uiIdle keeps its default, which the busy cases turn
    // off.
    static GraphPointerInput at(float x, float y) {
        GraphPointerInput in;
        in.pointer.windowHovered = true;
        in.pointer.x = x;
        in.pointer.y = y;
        return in;
    }
    // On the frame of the press a button is both clicked and down; on the frames after it, held
    // gives down alone.
    static GraphPointerInput click(float x, float y) {
        GraphPointerInput in = at(x, y);
        in.pointer.clicked[0] = in.pointer.down[0] = true;
        return in;
    }
    static GraphPointerInput held(float x, float y) {
        GraphPointerInput in = at(x, y);
        in.pointer.down[0] = true;
        return in;
    }
    equalizer::GraphInputOutcome frame(const GraphPointerInput& in) {
        return equalizer::applyGraphInput(*tab, state(), in);
    }
    // Positions go through the panel's own geometry, so a test that changes the viewport has to
    // change the geometry before it calls these.
    float x(float hz) const { return tab->graphUi().panel.geometry.xOf(hz); }
    float y(float db) const { return tab->graphUi().panel.geometry.yOf(db); }

    std::unique_ptr<EqualizerTab> tab;
};

TEST_F(GraphInteraction, ClicksSelectAddOrDeselectBands) {
    // At 10 px to the dB, 0.8 dB is 8 px and still on the handle, 1.1 dB is 11 px and still at the
    // curve, and 1.2 dB is 12 px and already too far.
    struct Case {
        const char* name;
        float hz, db;  // where the click lands
        std::size_t bands;
        std::int32_t selected;
        bool dragging;
    };
    // The handle of the 0 dB band stands on the attached curve at +5 dB.
    const std::vector<Case> cases = {
        {"on the handle", 1000.0f, 5.0f, 1, 0, true},
        {"within the handle's radius", 1000.0f, 5.0f - 8.0f / 10.0f, 1, 0, true},
        {"near the attached curve adds a band", 200.0f, 5.0f + 1.1f, 2, 1, true},
        {"12 px from the curve adds nothing", 200.0f, 5.0f + 1.2f, 1, -1, false},
        {"far from everything", 200.0f, -15.0f, 1, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Band 0 starts selected, so the -1 of the missing clicks shows a real deselection.
        tab->bandMarks().selectedBand() = 0;
        frame(click(x(c.hz), y(c.db)));
        EXPECT_EQ(preset().bands.size(), c.bands);
        EXPECT_EQ(tab->bandMarks().selectedBand(), c.selected);
        EXPECT_EQ(tab->bandMarks().bandDragActive(), c.dragging);
        if (c.bands == 2) {
            const EQBand& added = preset().bands[1];
            EXPECT_EQ(added.type, EQFilterType::Peaking);
            EXPECT_NEAR(added.freqHz, 200.0f, 0.5f);
            // The click is at 6.1 dB and the base at 5, which leaves a gain of 1.1 dB.
            EXPECT_NEAR(added.gainDb, 1.1f, 1e-3f);  // added on the curve, then already following the pointer
            EXPECT_EQ(added.q, 1.0f);
            EXPECT_TRUE(tab->graphView().curvesDirty());
        }
    }
}

TEST_F(GraphInteraction, WithoutAnAttachedCurveThePendingHandleFollowsTheZeroLine) {
    tab->rowList().measurements().clear();
    tab->rowList().attachedMeasIdx() = -1;
    // Run again for the empty list: the base moves to 0 dB and no drawn flags remain.
    shownCurves(0.0f);
    frame(at(x(300.0f), y(0.0f) + 11.0f));
    EXPECT_TRUE(state().pendingShown);
    EXPECT_NEAR(state().pendingHz, 300.0f, 0.5f);
    // The handle snaps to the line, though the pointer is 11 px, or 1.1 dB, below it.
    EXPECT_EQ(state().pendingDb, 0.0f);
    EXPECT_EQ(tab->rowMarks().graphPickedRow(), -1);
    // 5 dB is 50 px from the line, well out of reach.
    frame(at(x(300.0f), y(5.0f)));
    EXPECT_FALSE(state().pendingShown);
}

TEST_F(GraphInteraction, DraggingAHandleMovesItsBandWithinTheView) {
    // The press is at the centre of the handle, so no grab distance enters the gains below.
    frame(click(x(1000.0f), y(5.0f)));
    ASSERT_TRUE(tab->bandMarks().bandDragActive());
    struct Step {
        float px, py;
        float hz, gain;
    };
    // The gain is the pointer's level less the base of 5 dB: 11 - 5 = 6 and -1 - 5 = -6. In the
    // last step the pointer is held at 20 kHz and +20 dB, so the gain is 20 - 5 = 15.
    const std::vector<Step> steps = {
        {x(2000.0f), y(11.0f), 2000.0f, 6.0f},
        {x(500.0f), y(-1.0f), 500.0f, -6.0f},
        {x(100000.0f), y(40.0f), 20000.0f, 15.0f},  // beyond the view: held at its edges
    };
    for (const Step& s : steps) {
        frame(held(s.px, s.py));
        EXPECT_NEAR(preset().bands[0].freqHz, s.hz, s.hz * 1e-3f);
        EXPECT_NEAR(preset().bands[0].gainDb, s.gain, 0.05f);
        EXPECT_EQ(preset().bands[0].q, 1.0f);
    }
    // Cleared after the last move, so the dirty flag below belongs to the release alone.
    tab->stateFile().markSaved();
    frame(at(x(500.0f), y(0.0f)));
    EXPECT_FALSE(tab->bandMarks().bandDragActive());
    EXPECT_TRUE(tab->stateFile().dirty());
}

TEST_F(GraphInteraction, KeysWheelAndRightClickOnAHoveredBand) {
    struct Case {
        const char* name;
        std::function<void(GraphPointerInput&)> input;
        std::size_t bands;
        bool enabled;
        float q;
        bool viewChanged;
    };
    // A wheel notch multiplies or divides Q by 1.15, so two down from 1.0 give 1 / 1.15 / 1.15,
    // about 0.756. The wheel must not zoom while the pointer is on a band.
    const std::vector<Case> cases = {
        {"right click deletes", [](GraphPointerInput& in) { in.pointer.clicked[1] = true; }, 0, true, 1.0f, false},
        {"Delete when idle deletes", [](GraphPointerInput& in) { in.deletePressed = true; }, 0, true, 1.0f, false},
        {"Delete while busy keeps",
         [](GraphPointerInput& in) {
             in.deletePressed = true;
             in.uiIdle = false;
         },
         1, true, 1.0f, false},
        {"Space when idle toggles", [](GraphPointerInput& in) { in.spacePressed = true; }, 1, false, 1.0f, false},
        {"Space while busy keeps",
         [](GraphPointerInput& in) {
             in.spacePressed = true;
             in.uiIdle = false;
         },
         1, true, 1.0f, false},
        {"a wheel notch up raises Q", [](GraphPointerInput& in) { in.pointer.wheel.vertical = 1.0f; }, 1, true, 1.15f,
         false},
        {"two notches down lower Q", [](GraphPointerInput& in) { in.pointer.wheel.vertical = -2.0f; }, 1, true,
         1.0f / 1.15f / 1.15f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        GraphPointerInput in = at(x(1000.0f), y(5.0f));
        c.input(in);
        const GraphViewport before = tab->graphView().viewport();
        const auto outcome = frame(in);
        // Has to stop the test on a wrong count, because the next lines read band 0.
        ASSERT_EQ(preset().bands.size(), c.bands);
        if (c.bands) {
            EXPECT_EQ(preset().bands[0].enabled, c.enabled);
            EXPECT_NEAR(preset().bands[0].q, c.q, 1e-5f);
        }
        EXPECT_EQ(outcome.viewChanged, c.viewChanged);
        EXPECT_EQ(tab->graphView().viewport().minHz, before.minHz);
    }
}

TEST_F(GraphInteraction, QStaysWithinItsRangeAndTheWheelElsewhereZooms) {
    preset().bands[0].q = 11.5f;
    GraphPointerInput in = at(x(1000.0f), y(5.0f));
    in.pointer.wheel.vertical = 3.0f;
    frame(in);
    // Three notches would give 11.5 x 1.15 x 1.15 x 1.15, about 17.5; Q stops at 12.
    EXPECT_EQ(preset().bands[0].q, 12.0f);

    in = at(x(100.0f), y(-10.0f));
    // At 100 Hz and -10 dB the pointer is 150 px below the curve, so no band takes the wheel.
    in.pointer.wheel.vertical = 1.0f;
    const auto outcome = frame(in);
    EXPECT_TRUE(outcome.viewChanged);
    EXPECT_GT(tab->graphView().viewport().minHz, 20.0f);  // zoomed in about the pointer
    EXPECT_LT(tab->graphView().viewport().maxHz, 20000.0f);
}

TEST_F(GraphInteraction, DoubleClickResetsTheViewUnlessAHandleOrPendingHandleIsUnderThePointer) {
    struct Case {
        const char* name;
        float hz, db;
        bool reset;
    };
    const std::vector<Case> cases = {
        {"empty plot", 100.0f, -15.0f, true},
        {"outside the plot", 100.0f, -30.0f, true},
        {"on a handle", 1000.0f, 5.0f, false},
        {"by the curve", 100.0f, 5.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Differs from the default in all four limits, so a reset shows in each of them.
        tab->graphView().viewport() = {100.0f, 5000.0f, -40.0f, 30.0f};
        // The geometry has to get the same view before x and y are used, or the pointer would miss
        // the handle and the curve.
        state().geometry.viewport = tab->graphView().viewport();
        GraphPointerInput in = at(x(c.hz), y(c.db));
        in.doubleClicked = true;
        frame(in);
        const bool reset = tab->graphView().viewport().minHz == 20.0f &&
                           tab->graphView().viewport().maxHz == 20000.0f &&
                           tab->graphView().viewport().minDb == -20.0f && tab->graphView().viewport().maxDb == 20.0f;
        EXPECT_EQ(reset, c.reset);
    }
}

// Smoothing or normalisation moves the attached row's shown curve away from the bands' base: the
// pending handle sits on the curve the user sees, and the band it adds lifts the base to it.
TEST_F(GraphInteraction, ThePendingHandleSitsOnTheAttachedRowsShownCurve) {
    // Row 0 is the attached row. Only its shown curve moves, and the result curve stays at 5 dB.
    tab->rowList().measurements()[0].display.displayed.levels.assign(tab->graphView().displayGrid().size(),
                                                   8.0f);  // shown; the base stays 5
    frame(at(x(300.0f), y(5.0f)));
    // The pointer is on the base, but 3 dB or 30 px from the curve that is shown.
    EXPECT_FALSE(state().pendingShown);
    frame(at(x(300.0f), y(8.0f) + 11.0f));
    EXPECT_TRUE(state().pendingShown);
    EXPECT_NEAR(state().pendingDb, 8.0f, 1e-4f);
    EXPECT_EQ(tab->rowMarks().graphPickedRow(), 0);
    frame(click(x(300.0f), y(8.0f)));
    ASSERT_EQ(preset().bands.size(), 2u);
    // From the base at 5 to the shown 8 dB takes a gain of 3 dB; a gain of 0 would leave the new
    // band below the click.
    EXPECT_NEAR(preset().bands[1].gainDb, 3.0f, 1e-3f);
    // A row not drawn this frame leaves the handle on the base.
    SetUp();
    state().rowDrawn.assign(tab->rowList().measurements().size(), 0);
    frame(at(x(300.0f), y(5.0f)));
    EXPECT_TRUE(state().pendingShown);
    EXPECT_NEAR(state().pendingDb, 5.0f, 1e-4f);
}

TEST_F(GraphInteraction, ThePointerNearACurveHighlightsTheNearestRowButNeverAFolder) {
    equalizer::addMeasurement(*tab, testMeasurement("gen:b", "B", {20.0f, 20000.0f}, {0.0f, 0.0f}), false);
    equalizer::addMeasurement(*tab, testMeasurement("gen:c", "C", {20.0f, 20000.0f}, {0.0f, 0.0f}), false);
    // Needed again now that there are three rows, so that each has a drawn flag and a curve.
    shownCurves(-10.0f);
    tab->rowList().measurements()[1].display.displayed.levels.assign(tab->graphView().displayGrid().size(), -12.0f);
    // Puts the bands' base back at +5 dB, about 150 px above the pointer, so the handle of band 0
    // takes no part.
    state().resultDisplay.displayed.levels.assign(tab->graphView().displayGrid().size(), 5.0f);
    struct Case {
        const char* name;
        float db;
        std::int32_t folderRow;
        std::int32_t hovered;
    };
    // At -10.2 dB rows 0 and 2 are both 2 px away and row 1 is 18 px, so the tie goes to row 2, or
    // to row 0 once row 2 is a folder. At -11.8 dB row 1 is 2 px away. At -17 dB even row 1 is 50
    // px off.
    const std::vector<Case> cases = {
        {"nearest, the later row on a tie", -10.2f, -1, 2},
        {"nearest", -11.8f, -1, 1},
        {"a folder row is passed over", -10.2f, 2, 0},
        {"too far", -17.0f, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (auto& row : tab->rowList().measurements()) row.folderRole = MeasurementOrigin::None;
        if (c.folderRow >= 0) tab->rowList().measurements()[c.folderRow].folderRole = MeasurementOrigin::Folder;
        // The cases share one tab, so the hover of the case before is cleared first.
        tab->rowMarks().hoverThisFrame() = {};
        tab->rowMarks().graphHoverRow() = -1;
        frame(at(x(200.0f), y(c.db)));
        EXPECT_EQ(tab->rowMarks().graphHoverRow(), c.hovered);
        EXPECT_EQ(tab->rowMarks().hoverThisFrame().kind, c.hovered >= 0 ? 1 : 0);
        EXPECT_EQ(tab->rowMarks().hoverThisFrame().index, c.hovered);
    }
}

// The pick itself is made by the drawn ring (GraphPanelPicture); here the ring keeps the click from the graph.
TEST_F(GraphInteraction, ShiftOpensTheTypeRingOnTheHoveredBandAndTheRingTakesTheClick) {
    GraphPointerInput in = at(x(1000.0f), y(5.0f));
    // 2 is the Shift bit of the modifiers.
    in.pointer.modifiers = 2;
    frame(in);
    ASSERT_EQ(tab->bandMarks().typeRingBand(), 0);
    // Slice 1 (LS) lies clockwise after the top one, up and to the right of the handle.
    const float angle = -1.5707963f + 6.2831853f / 7.0f;
    in = click(x(1000.0f) + 60.0f * std::cos(angle), y(5.0f) + 60.0f * std::sin(angle));
    // Shift stays down, as the ring closes without it. The click is about 47 px right of the
    // handle and 37 px above it.
    in.pointer.modifiers = 2;
    frame(in);
    EXPECT_EQ(preset().bands[0].freqHz, 1000.0f);
    EXPECT_EQ(preset().bands.size(), 1u);  // the click did not add a band
    EXPECT_FALSE(tab->bandMarks().bandDragActive());

    in = at(x(1000.0f), y(5.0f));
    in.pointer.modifiers = 2;
    frame(in);
    EXPECT_EQ(tab->bandMarks().typeRingBand(), 0);
    // The pointer has not moved, so it is the missing modifier that closes the ring.
    frame(at(x(1000.0f), y(5.0f)));  // Shift released
    EXPECT_EQ(tab->bandMarks().typeRingBand(), -1);
}

TEST_F(GraphInteraction, NoBandInputWhileFittingWhileTheEqIsHiddenOrWithoutAPreset) {
    struct Case {
        const char* name;
        std::function<void(EqualizerTab&, equalizer::GraphPanelState&)> setup;
    };
    const std::vector<Case> cases = {
        {"fit running", [](EqualizerTab& t, auto&) { t.autoEQState().autoEQRun().active = true; }},
        {"attached row hidden", [](EqualizerTab&, auto& s) { s.eqHidden = true; }},
        {"no active preset", [](EqualizerTab& t, auto&) { t.profile.presets.clear(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Counted before the case's setup runs, because one case removes the presets.
        const std::size_t bands = tab->profile.presets.empty() ? 0 : preset().bands.size();
        c.setup(*tab, state());
        // These two clicks would otherwise start a drag on the handle and add a band at the curve.
        frame(click(x(1000.0f), y(5.0f)));
        frame(click(x(200.0f), y(5.0f)));
        EXPECT_EQ(tab->bandMarks().hoveredBand(), -1);
        EXPECT_FALSE(tab->bandMarks().bandDragActive());
        EXPECT_FALSE(state().pendingShown);
        // With the presets cleared there is no active one, and preset() would dereference null.
        if (tab->profile.activePreset()) {
            EXPECT_EQ(preset().bands.size(), bands);
        }
        // On the handle the wheel would change Q; with the band input off it falls to the view
        // instead.
        GraphPointerInput wheel = at(x(1000.0f), y(5.0f));
        wheel.pointer.wheel.vertical = 1.0f;
        EXPECT_TRUE(frame(wheel).viewChanged);  // the view still zooms
    }
}

TEST_F(GraphInteraction, ABandDragIsOneUndoStepOnceSettled) {
    // Stands for the end of a frame: the test clock moves on, then the undo tracking looks at the
    // bands.
    const auto track = [&](double seconds) {
        time_ += seconds;
        tab->trackEqUndo(false);
    };
    // Lets the tracking see the untouched band before the press, the state that undo has to return
    // to.
    track(1.0);
    frame(click(x(1000.0f), y(5.0f)));
    track(0.016);
    for (int i = 1; i <= 30; ++i) {
        // Thirty moves end at 4000 Hz and 11 dB, which is a gain of 6 dB over the base.
        frame(held(x(1000.0f + 100.0f * i), y(5.0f + 0.2f * i)));
        track(0.5);  // slower than the settle time: the drag still counts as one interaction
    }
    frame(at(x(4000.0f), y(11.0f)));
    track(0.016);
    // The button is up, but 0.016 s is too short for the change to count as settled.
    EXPECT_EQ(tab->undoSteps().undoCount(), 0u);
    track(0.4);
    ASSERT_EQ(tab->undoSteps().undoCount(), 1u);
    // A copy, since undo changes the band that preset() refers to.
    const EQBand moved = preset().bands[0];
    EXPECT_NEAR(moved.freqHz, 4000.0f, 4.0f);
    // false undoes and true does it again; the redo has to restore the very frequency the drag
    // ended on.
    tab->applyUndoShortcut(false);
    EXPECT_EQ(preset().bands[0].freqHz, 1000.0f);
    EXPECT_EQ(preset().bands[0].gainDb, 0.0f);
    tab->applyUndoShortcut(true);
    EXPECT_EQ(preset().bands[0].freqHz, moved.freqHz);
}

}  // namespace
}  // namespace zemb::test

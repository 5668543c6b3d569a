/*
 * Drives the tab's undo history by editing the active preset directly and running the tracking
 * once per simulated frame on a hand-moved clock. Tracking compares the preset with the last state
 * it knew. A difference becomes a step once it has rested for a while, and a running drag or fit
 * holds it back. A step brings back the preset and the attached measurement. Deleting rows with
 * undo pushes a step of its own at once, without waiting for a frame.
 */
#include "equalizer_test_support.hpp"
#include "tabs/equalizer/undo/undo_steps.hpp"
#include "tabs/equalizer/state/state_file.hpp"
#include "tabs/equalizer/autoeq/autoeq_state.hpp"
#include "tabs/equalizer/rows/row_list.hpp"
#include "tabs/equalizer/tiles/band_marks.hpp"
#include "tabs/equalizer/rows/row_operations.hpp"

namespace zemb::test {
namespace {

class EqualizerUndo : public EqualizerTabTest {
protected:
    void SetUp() override {
        // Must come first: it sets the platform root and creates its folder before the tab is
        // built.
        EqualizerTabTest::SetUp();
        tab = makeTab();
        for (const char* name : {"A", "B", "C"}) {
            equalizer::addMeasurement(
                *tab, testMeasurement(std::string("gen:") + name, name, {20.0f, 20000.0f}, {0.0f, 0.0f}), false);
        }
        equalizer::selectMeasurement(*tab, 0);
        // Lets tracking see the unedited preset, so that a test's first edit has a state to be
        // compared with.
        frame();
    }
    // Dereferences the active preset unchecked, so a test must not call this while
    // activePresetIndex is -1.
    Preset& preset() { return *tab->profile.activePreset(); }
    // One frame of the tab's undo tracking, `seconds` after the previous one.
    void frame(double seconds = 0.0, bool force = false) {
        // Time moves before tracking runs, so the call already sees the new time.
        time_ += seconds;
        tab->trackEqUndo(force);
    }
    // An index of -1 turns into a huge unsigned value and at() throws, so the test fails instead
    // of reading outside the list.
    std::string attachedName() {
        return tab->rowList().measurements().at(tab->rowList().attachedMeasIdx()).measurement->name;
    }
    // Being a member of the derived class, it is destroyed before the base's clock value and
    // folder, which its environment uses.
    std::unique_ptr<EqualizerTab> tab;
};

TEST_F(EqualizerUndo, PresetEditsBecomeOneStepOnceSettled) {
    struct Case {
        const char* name;
        std::function<void(Preset&)> edit;
        std::size_t steps;
    };
    const std::vector<Case> cases = {
        {"gain",
         [](Preset& p) {
             p.bands.push_back(EQBand{EQFilterType::Peaking, 1000.0f, 3.0f, 1.0f, true});
         },
         1},
        {"preamp", [](Preset& p) { p.preamp = -2.0f; }, 1},
        {"name", [](Preset& p) { p.name = "Renamed"; }, 1},
        {"id only", [](Preset& p) { p.id = "other"; }, 0},
        {"convolution only", [](Preset& p) { p.convolution.enabled = !p.convolution.enabled; }, 0},
        {"change and back", [](Preset& p) { p.preamp += 0.0f; }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one tab whose history grows, so each compares with the count at its own
        // start.
        const std::size_t before = tab->undoSteps().undoCount();
        c.edit(preset());
        frame(0.016);
        frame(0.2);
        EXPECT_EQ(tab->undoSteps().undoCount(), before);  // not settled yet
        EXPECT_NEAR(lastFrameRequest_, c.steps ? 0.35 : lastFrameRequest_, 1e-9);
        // The edit was first seen two frames ago. It is still pending 0.2 s after that and
        // recorded at 0.4 s, so the settle time lies between the two.
        frame(0.2);
        EXPECT_EQ(tab->undoSteps().undoCount(), before + c.steps);
    }
}

TEST_F(EqualizerUndo, UndoRestoresTheBeforeSnapshotAndRedoTheAfter) {
    preset().id = "kept-id";  // not compared, but restored with the step's snapshot
    // Takes the new id into the known state without making a step.
    frame(1.0);
    preset().bands = {EQBand{}};
    preset().bands[0].gainDb = 4.0f;
    tab->bandMarks().selectedBand() = 0;
    frame(0.5);
    // The first frame notices the edit; this one finds it unchanged half a second later and
    // records it.
    frame(0.5);
    ASSERT_EQ(tab->undoSteps().undoCount(), 1u);
    preset().id = "changed-id";
    tab->applyUndoShortcut(false);
    EXPECT_TRUE(preset().bands.empty());
    EXPECT_EQ(preset().id, "kept-id");
    // Undo empties the band list, so a selection of band 0 would point past its end.
    EXPECT_EQ(tab->bandMarks().selectedBand(), -1);
    EXPECT_TRUE(tab->stateFile().dirty());
    EXPECT_EQ(tab->autoEQState().autoEQFlash(), 1.0f);
    frame(1.0);
    EXPECT_EQ(tab->undoSteps().undoCount(), 0u);  // the restoration is no edit of its own
    tab->applyUndoShortcut(true);
    ASSERT_EQ(preset().bands.size(), 1u);
    EXPECT_EQ(preset().bands[0].gainDb, 4.0f);
}

TEST_F(EqualizerUndo, UndoWithinTheSettleTimeRevertsExactlyTheLastEdit) {
    preset().preamp = -1.0f;
    frame(0.5);
    frame(0.5);
    preset().preamp = -6.0f;
    frame(0.1);
    // The change to -6 is only 0.1 s old and has no step yet. Undo has to record it first and then
    // go back to -1; otherwise it would undo the earlier edit and redo could not return -6.
    tab->applyUndoShortcut(false);
    EXPECT_EQ(preset().preamp, -1.0f);
    tab->applyUndoShortcut(true);
    EXPECT_EQ(preset().preamp, -6.0f);
    EXPECT_EQ(tab->undoSteps().undoCount(), 2u);
}

TEST_F(EqualizerUndo, DragsAndFitsAreOneStepAfterTheyEnd) {
    tab->bandMarks().bandDragActive() = true;
    for (int i = 0; i < 120; ++i) {
        preset().preamp = -0.05f * i;
        frame(1.0 / 60.0);
    }
    // The preamp went from 0 to -5.95 over two seconds and now rests for another, long enough to
    // settle, yet the active drag keeps it from being recorded.
    frame(1.0);
    EXPECT_EQ(tab->undoSteps().undoCount(), 0u);
    tab->bandMarks().bandDragActive() = false;
    // No time passes here. The last change is already old enough, so the end of the drag alone
    // releases the step.
    frame(0.0);
    EXPECT_EQ(tab->undoSteps().undoCount(), 1u);

    tab->autoEQState().autoEQRun().active = true;  // a fit in flight
    preset().bands.resize(5);
    frame(0.016);
    frame(2.0);
    EXPECT_EQ(tab->undoSteps().undoCount(), 1u);
    tab->autoEQState().autoEQRun().active = false;
    frame(0.0);
    EXPECT_EQ(tab->undoSteps().undoCount(), 2u);
}

TEST_F(EqualizerUndo, AttachingIsNoStepButTravelsWithOne) {
    equalizer::selectMeasurement(*tab, 2);
    frame(1.0);
    frame(1.0);
    EXPECT_EQ(tab->undoSteps().undoCount(), 0u);
    preset().preamp = -3.0f;
    frame(1.0);
    frame(1.0);
    // Changes only the attachment. Undoing the preamp edit brings back C, which was attached when
    // that edit was recorded.
    equalizer::selectMeasurement(*tab, 1);
    tab->applyUndoShortcut(false);
    EXPECT_EQ(attachedName(), "C");

    // A step whose measurement is gone keeps the current selection.
    tab->applyUndoShortcut(true);
    // With false no deletion step is pushed, so the preamp edit stays the next one to undo.
    equalizer::deleteMeasurements(*tab, {2}, false);
    equalizer::selectMeasurement(*tab, 0);
    tab->applyUndoShortcut(false);
    EXPECT_EQ(attachedName(), "A");
}

TEST_F(EqualizerUndo, WithoutAPresetNothingIsRecordedOrApplied) {
    preset().preamp = -1.0f;
    // Forcing records the edit in the same frame that first sees it.
    frame(1.0, true);
    ASSERT_EQ(tab->undoSteps().undoCount(), 1u);
    tab->profile.activePresetIndex = -1;
    frame(1.0);
    frame(1.0, true);
    // There is a step to undo but no active preset to write to. Back at index 0, the preset still
    // has -1.
    tab->undoSteps().undo();
    tab->profile.activePresetIndex = 0;
    EXPECT_EQ(preset().preamp, -1.0f);
}

TEST_F(EqualizerUndo, HistoryKeepsTheLastHundredSteps) {
    for (int i = 1; i <= 101; ++i) {
        preset().preamp = static_cast<float>(-i);
        frame(0.5);
        frame(0.5);
    }
    // Of 101 steps the oldest falls out. Undoing the newest goes from -101 to -100, so the recent
    // end is intact.
    EXPECT_EQ(tab->undoSteps().undoCount(), 100u);
    tab->applyUndoShortcut(false);
    EXPECT_EQ(preset().preamp, -100.0f);
}

TEST_F(EqualizerUndo, DeletedMeasurementsComeBackInPlaceAndGoAgain) {
    equalizer::selectMeasurement(*tab, 1);
    tab->rowList().flatMeasurementIdx() = 2;
    // Index 7 lies outside the three rows and is passed over. The two valid rows leave in one
    // step, the attachment moves from B to A, and the flat index that pointed at C becomes -1.
    equalizer::deleteMeasurements(*tab, {1, 2, 7}, true);
    ASSERT_EQ(tab->rowList().measurements().size(), 1u);
    EXPECT_EQ(attachedName(), "A");
    EXPECT_EQ(tab->rowList().flatMeasurementIdx(), -1);
    ASSERT_EQ(tab->undoSteps().undoCount(), 1u);
    EXPECT_EQ(readSnapshot()["measurements"].size(), 1u);  // written at once

    tab->undoSteps().undo();
    ASSERT_EQ(tab->rowList().measurements().size(), 3u);
    EXPECT_EQ(tab->rowList().measurements()[1].measurement->name, "B");
    EXPECT_EQ(tab->rowList().measurements()[2].measurement->name, "C");
    EXPECT_EQ(attachedName(), "B");
    EXPECT_EQ(tab->rowList().flatMeasurementIdx(), 2);

    // Redo finds the rows by their measurement even after they moved.
    std::swap(tab->rowList().measurements()[0], tab->rowList().measurements()[2]);
    // The order is now C, B, A. Removing indices 1 and 2 again would leave C, while matching by
    // measurement leaves A.
    tab->undoSteps().redo();
    ASSERT_EQ(tab->rowList().measurements().size(), 1u);
    EXPECT_EQ(tab->rowList().measurements()[0].measurement->name, "A");
    tab->undoSteps().undo();
    EXPECT_EQ(tab->rowList().measurements().size(), 3u);

    equalizer::deleteMeasurements(*tab, {0}, false);
    EXPECT_EQ(tab->undoSteps().redoCount(), 1u);  // a deletion without undo pushes nothing
}

}  // namespace
}  // namespace zemb::test

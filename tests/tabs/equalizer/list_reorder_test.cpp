// Reordering of the measurement and target lists and deleting bands.
#include "equalizer_test_support.hpp"
#include "tabs/equalizer/frame/frame_state.hpp"
#include "tabs/equalizer/state/state_file.hpp"
#include "tabs/equalizer/lists/reorder.hpp"
#include "tabs/equalizer/lists/row_marks.hpp"
#include "tabs/equalizer/reviewer/target_list.hpp"
#include "tabs/equalizer/rows/row_list.hpp"
#include "tabs/equalizer/tiles/band_marks.hpp"
#include "tabs/equalizer/rows/row_operations.hpp"
#include "tabs/equalizer/drag/curve_imports.hpp"
#include "tabs/equalizer/lists/list_interactions.hpp"

namespace zemb::test {
namespace {

// The insert row is a gap counted in the old order, before the moved rows are taken out. In the
// first case row 5 goes to gap 2, ahead of old row 2, and the rest keep their order.
TEST(ReorderBlocks, MovedRowsTravelAsOneBlockBeforeTheInsertRow) {
    // `order` lists old indices by new position: with rows 1 and 2 of five moved to gap 5 it reads
    // 0, 3, 4, 1, 2.
    struct Case {
        std::int32_t count;
        std::vector<std::int32_t> moved;
        std::int32_t insertAt;
        std::vector<std::int32_t> order;
    } cases[] = {
        {7, {5}, 2, {0, 1, 5, 2, 3, 4, 6}},
        {4, {1}, 4, {0, 2, 3, 1}},
        {4, {1}, 1, {0, 1, 2, 3}},  // its own gap
        {4, {1}, 2, {0, 1, 2, 3}},  // the gap after it
        {5, {1, 2}, 5, {0, 3, 4, 1, 2}},
        {5, {3, 4}, 0, {3, 4, 0, 1, 2}},
        {3, {0}, 99, {1, 2, 0}},  // clamped to the end
        {3, {2}, -5, {2, 0, 1}},
        {0, {}, 0, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(equalizer::computeReorder(c.count, c.moved, c.insertAt), c.order) << c.count << " at " << c.insertAt;
}

// Five rows, A to E, whose order names() gives back as one string.
class ListReorder : public EqualizerTabTest {
protected:
    void SetUp() override {
        EqualizerTabTest::SetUp();
        tab = makeTab();
        for (const char* name : {"A", "B", "C", "D", "E"})
            equalizer::addMeasurement(
                *tab, testMeasurement(std::string("id:") + name, name, {20.0f, 200.0f}, {0.0f, 0.0f}), false);
    }
    // Leaves the same pending fields a finished drag would and applies them at once. `to` is a gap
    // in the order before the move.
    void drop(std::int32_t from, std::int32_t to, bool targets = false) {
        tab->frameUi().pendingReorderFrom = from;
        tab->frameUi().pendingReorderTo = to;
        tab->frameUi().pendingReorderTargets = targets;
        equalizer::applyPendingReorder(*tab);
    }
    std::string names() const {
        std::string out;
        for (const auto& row : tab->rowList().measurements()) out += row.measurement->name;
        return out;
    }
    std::unique_ptr<EqualizerTab> tab;
};

TEST_F(ListReorder, DroppedRowsMoveAndHeldRowsFollow) {
    // Two held indices, E at 4 and B at 1. Moving E to gap 1 puts it at 1 and pushes B to 2, so
    // each index has to change to stay on its row.
    equalizer::selectMeasurement(*tab, 4);
    tab->rowList().flatMeasurementIdx() = 1;
    drop(4, 1);
    EXPECT_EQ(names(), "AEBCD");
    EXPECT_EQ(tab->rowList().attachedMeasIdx(), 1);
    EXPECT_EQ(tab->rowList().flatMeasurementIdx(), 2);
    // -1 means no move is waiting; applying one clears it.
    EXPECT_EQ(tab->frameUi().pendingReorderFrom, -1);
    EXPECT_TRUE(tab->stateFile().dirty());

    // Clears the mark left by the first move, so the next check sees only what the second drop
    // does.
    tab->stateFile().markSaved();
    drop(2, 2);  // its own gap: same order, still saved
    EXPECT_EQ(names(), "AEBCD");
    EXPECT_TRUE(tab->stateFile().dirty());

    drop(9, 0);  // a row that is gone
    EXPECT_EQ(names(), "AEBCD");
}

TEST_F(ListReorder, FoldersMoveWholeAndDropsInsideThemLandBefore) {
    ASSERT_TRUE(equalizer::groupAsFolder(*tab, {3, 4}, 2, "folder"));  // C heads D (left) and E (right)
    // Row 4 is E, a channel inside the folder, yet dragging it takes C, D and E along as one
    // block.
    drop(4, 0);
    EXPECT_EQ(names(), "CDEAB");
    drop(3, 1);  // A dropped on the gap before D, inside the folder: lands before C
    EXPECT_EQ(names(), "ACDEB");
}

TEST_F(ListReorder, TargetsMoveAndTheCurveEditorStaysOnItsTarget) {
    for (const char* name : {"T1", "T2", "T3"})
        equalizer::addTargetCurve(*tab, ResponseCurve{name, {20.0f, 200.0f}, {0.0f, 1.0f}});
    ASSERT_EQ(tab->targetList().targets().size(), 4u);
    // Index 3 is T3, since the list already starts with Flat. The editor must follow it to 0.
    tab->rowMarks().curveEditorTarget() = 3;
    drop(3, 0, true);
    EXPECT_EQ(tab->targetList().targets()[0].name, "T3");
    EXPECT_EQ(tab->targetList().targets()[1].name, "Flat");
    EXPECT_EQ(tab->rowMarks().curveEditorTarget(), 0);
    // The indices 3 and 0 would fit the measurement list as well, so this shows that the flag kept
    // the move to the targets.
    EXPECT_EQ(names(), "ABCDE");
}

TEST_F(ListReorder, DeletingABandKeepsTheOtherBandIndicesOnTheirBands) {
    Preset& preset = *tab->profile.activePreset();
    for (int i = 0; i < 6; ++i)
        preset.bands.push_back(EQBand{EQFilterType::Peaking, 100.0f * float(i + 1), 1.0f, 1.0f, true});
    // One index on each side of band 2 and one on it: 4 drops to 3, 1 stays, and the hovered band,
    // being the deleted one, becomes -1. A drag in progress ends.
    tab->bandMarks().selectedBand() = 4;
    tab->bandMarks().hoveredBand() = 2;
    tab->bandMarks().typeRingBand() = 1;
    tab->bandMarks().bandDragActive() = true;
    ASSERT_TRUE(equalizer::deleteBand(*tab, 2));
    EXPECT_EQ(preset.bands.size(), 5u);
    EXPECT_EQ(tab->bandMarks().selectedBand(), 3);
    EXPECT_EQ(tab->bandMarks().hoveredBand(), -1);
    EXPECT_EQ(tab->bandMarks().typeRingBand(), 1);
    EXPECT_FALSE(tab->bandMarks().bandDragActive());
    // Five bands are left, so 5 is one past the end. Without an active preset even index 0 is
    // refused.
    EXPECT_FALSE(equalizer::deleteBand(*tab, 5));
    EXPECT_FALSE(equalizer::deleteBand(*tab, -1));
    tab->profile.activePresetIndex = -1;
    EXPECT_FALSE(equalizer::deleteBand(*tab, 0));
}

}  // namespace
}  // namespace zemb::test

// The band table's and preset section's edits of the active preset: new bands, edited rows held at
// the table's limits, deletions with every band index remapped, the preamp, and the preset file a
// drag carries. Edits in place become "EQ change" steps through the tab's undo tracker.
#include <algorithm>
#include <cmath>
#include <limits>

#include "equalizer_test_support.hpp"
#include "tabs/equalizer/undo/undo_steps.hpp"
#include "tabs/equalizer/state/state_file.hpp"

#include "built_in_graph_display.hpp"
#include "graph/graph_display_settings.hpp"
#include "tabs/equalizer/tiles/band_edits.hpp"
#include "tabs/equalizer/autoeq/autoeq_state.hpp"
#include "tabs/equalizer/tiles/band_marks.hpp"
#include "tabs/equalizer/lists/list_interactions.hpp"

namespace zemb::test {
namespace {

using namespace zemb::equalizer;

// Each test gets its own tab with an active preset. SetUp runs trackEqUndo once before a test
// touches that preset, so the tracker has already seen the untouched bands when the first edit
// comes.
class BandTable : public EqualizerTabTest {
protected:
    void SetUp() override {
        EqualizerTabTest::SetUp();
        tab = makeTab();
        ASSERT_NE(tab->profile.activePreset(), nullptr);
        tab->trackEqUndo(false);
    }
    // Dereferences the active preset without a check, relying on the assertion in SetUp. A test
    // that sets activePresetIndex to -1 must not call this afterwards.
    Preset& preset() { return *tab->profile.activePreset(); }
    // Bands edited in place reach the undo history through trackEqUndo, which goes by the
    // fixture's clock. Two passes half a second apart let it look once at the changed preset and
    // once more when nothing has changed since; call this before reading undoCount.
    void settle() {
        time_ += 0.5;
        tab->trackEqUndo(false);
        time_ += 0.5;
        tab->trackEqUndo(false);
    }
    std::unique_ptr<EqualizerTab> tab;
};

TEST_F(BandTable, NewBandsAreAppendedAsDefaultPeakingBands) {
    preset().bands.clear();
    ASSERT_TRUE(addDefaultBand(*tab));
    ASSERT_TRUE(addDefaultBand(*tab));
    ASSERT_EQ(preset().bands.size(), 2u);
    for (const EQBand& band : preset().bands) {
        EXPECT_EQ(band.type, EQFilterType::Peaking);
        EXPECT_EQ(band.freqHz, 1000.0f);
        EXPECT_EQ(band.gainDb, 0.0f);
        EXPECT_EQ(band.q, 1.0f);
        EXPECT_TRUE(band.enabled);
    }
    EXPECT_TRUE(tab->stateFile().dirty());
    EXPECT_EQ(bandCountLabel(*tab), "2b");
}

TEST_F(BandTable, EditedRowsAreHeldAtTheTableLimits) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        BandRowEdit edit;
        EQBand expected;
    };
    // Edit fields are type index, frequency, gain, Q and the switch. Out-of-range values go to the
    // nearest limit: 5 Hz becomes 20, -250 dB becomes -100 and Q 0 becomes 0.1, while type index
    // -4 becomes the first type and 12 the last. A NaN needs its own handling, since it compares
    // false with both limits and would slip through a plain clamp.
    const std::vector<Case> cases = {
        {"inside", {2, 250.0f, -3.5f, 0.7f, false}, {EQFilterType::HighShelf, 250.0f, -3.5f, 0.7f, false}},
        {"low", {-4, 5.0f, -250.0f, 0.0f, true}, {EQFilterType::Peaking, 20.0f, -100.0f, 0.1f, true}},
        {"high", {12, 96000.0f, 150.0f, 40.0f, true}, {EQFilterType::BandPass, 20000.0f, 100.0f, 10.0f, true}},
        {"not a number keeps the value", {0, nan, nan, nan, true}, {EQFilterType::Peaking, 1000.0f, 0.0f, 1.0f, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting each case from a default band is what gives the NaN case its expected values:
        // 1000 Hz, 0 dB and Q 1 are the defaults left in place.
        preset().bands = {EQBand{}};
        ASSERT_TRUE(applyBandRowEdit(*tab, 0, c.edit));
        const EQBand& band = preset().bands[0];
        EXPECT_EQ(band.type, c.expected.type);
        EXPECT_EQ(band.freqHz, c.expected.freqHz);
        EXPECT_EQ(band.gainDb, c.expected.gainDb);
        EXPECT_EQ(band.q, c.expected.q);
        EXPECT_EQ(band.enabled, c.expected.enabled);
    }
    // With one band in the preset, index 1 is just past the end and -1 is the value used for no
    // band. Both are refused with false.
    EXPECT_FALSE(applyBandRowEdit(*tab, 1, {}));
    EXPECT_FALSE(applyBandRowEdit(*tab, -1, {}));
}

TEST_F(BandTable, RowsAreListedByFrequencyAndSameFrequenciesBothShow) {
    const std::vector<EQBand> bands = {{EQFilterType::Peaking, 5000.0f},
                                       {EQFilterType::Peaking, 100.0f},
                                       {EQFilterType::Peaking, 1000.0f},
                                       {EQFilterType::Peaking, 1000.0f}};
    // The result holds indexes into the unsorted bands, so row k shows bands[order[k]] and the
    // preset's own order is left alone. Here 100 Hz at index 1 comes first and 5000 Hz at index 0
    // last.
    const std::vector<std::int32_t> order = bandsByFrequency(bands);
    ASSERT_EQ(order.size(), 4u);
    EXPECT_EQ(order[0], 1);
    EXPECT_EQ(order[3], 0);
    // Bands 2 and 3 are both at 1000 Hz and may come in either order. What counts is that both are
    // present, which a container keyed by frequency would not give.
    EXPECT_TRUE((order[1] == 2 && order[2] == 3) || (order[1] == 3 && order[2] == 2));
}

// Rows show their band's frequency region as the graph's handles do: its colour made opaque and its
// label, light grey and no label outside every region, and rows of one colour grouped.
TEST_F(BandTable, RowsTakeTheColourAndLabelOfTheirFrequencyRegion) {
    // The first region has alpha 90 and the second 255, so the expected colours show that a row's
    // colour is made opaque whatever the region's own alpha is.
    GraphLabelSettings labels;
    labels.regions = {{"Bass", 20.0f, 250.0f, packRegionColor(200, 40, 40, 90)},
                      {"Presence", 2000.0f, 6000.0f, packRegionColor(40, 200, 40, 255)}};
    const std::vector<EQBand> bands = {{EQFilterType::Peaking, 3000.0f, 1.0f, 1.0f, true},
                                       {EQFilterType::Peaking, 60.0f, 1.0f, 1.0f, true},
                                       {EQFilterType::Peaking, 1000.0f, 1.0f, 1.0f, true},
                                       {EQFilterType::Peaking, 120.0f, 1.0f, 1.0f, true},
                                       {EQFilterType::Peaking, 250.0f, 1.0f, 1.0f, true}};
    const std::vector<std::int32_t> order = bandsByFrequency(bands);  // 60, 120, 250, 1000, 3000 Hz
    // Looks come in row order, not band order. The order here is {1, 3, 4, 2, 0}, so looks[0]
    // belongs to the 60 Hz band at index 1 and looks[4] to the 3000 Hz band at index 0.
    const std::vector<BandRowLook> looks = bandRowLooks(bands, order, labels);
    ASSERT_EQ(looks.size(), 5u);
    const std::uint32_t bass = packRegionColor(200, 40, 40, 255), grey = 0xFFB4B4B4u;
    struct Row {
        std::uint32_t color;
        const char* label;
        bool above, below;
    };
    // The join flags compare neighbouring rows by colour. The two bass rows join each other, the
    // grey rows at 250 and 1000 Hz join each other although neither has a region, and the last row
    // stands alone.
    const Row expected[] = {{bass, "Bass", false, true},
                            {bass, "Bass", true, false},
                            {grey, "", false, true},  // 250 Hz is the region's upper end, outside it
                            {grey, "", true, false},
                            {packRegionColor(40, 200, 40, 255), "Presence", false, false}};
    for (std::size_t k = 0; k < looks.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(looks[k].color, expected[k].color);
        EXPECT_EQ(looks[k].regionLabel, expected[k].label);
        EXPECT_EQ(looks[k].joinsAbove, expected[k].above);
        EXPECT_EQ(looks[k].joinsBelow, expected[k].below);
    }
    // The shipped display settings have regions, and a band inside the first one takes its look.
    GraphDisplaySettings shipped;
    ASSERT_TRUE(loadGraphDisplaySettings(builtInGraphDisplayDocument(), shipped));
    ASSERT_FALSE(shipped.labels.regions.empty());
    const FrequencyRegion& first = shipped.labels.regions.front();
    // The band sits on the region's lower end, which counts as inside, unlike the upper end. The
    // maximum keeps it at or above 20 Hz, the table's lowest frequency, if the region starts
    // lower.
    const std::vector<EQBand> one = {{EQFilterType::Peaking, std::max(first.minHz, 20.0f), 1.0f, 1.0f, true}};
    const BandRowLook look = bandRowLooks(one, {0}, shipped.labels).front();
    EXPECT_EQ(look.color, first.color | 0xFF000000u);
    EXPECT_EQ(look.regionLabel, first.label);
}

TEST_F(BandTable, DeletingABandRemapsEveryBandIndex) {
    preset().bands = {EQBand{}, EQBand{}, EQBand{}, EQBand{}};
    // The four marks cover the possible cases when band 1 of 0 to 3 is deleted: 3 and 2 lie after
    // it and drop by one, 1 is the deleted band and becomes -1, and 0 lies before it and stays. A
    // drag in progress ends, since its band may have moved or gone.
    tab->bandMarks().selectedBand() = 3;
    tab->bandMarks().highlightedBand() = 1;
    tab->bandMarks().hoveredBand() = 2;
    tab->bandMarks().ctrlPeekBand() = 0;
    tab->bandMarks().bandDragActive() = true;
    ASSERT_TRUE(equalizer::deleteBand(*tab, 1));
    EXPECT_EQ(preset().bands.size(), 3u);
    EXPECT_EQ(tab->bandMarks().selectedBand(), 2);
    EXPECT_EQ(tab->bandMarks().highlightedBand(), -1);
    EXPECT_EQ(tab->bandMarks().hoveredBand(), 1);
    EXPECT_EQ(tab->bandMarks().ctrlPeekBand(), 0);
    EXPECT_FALSE(tab->bandMarks().bandDragActive());
    // Three bands are left, so index 3, valid before the deletion, is now one past the end.
    EXPECT_FALSE(equalizer::deleteBand(*tab, 3));
}

TEST_F(BandTable, RowClicksToggleTheSelection) {
    preset().bands = {EQBand{}, EQBand{}};
    toggleBandSelection(*tab, 1);
    EXPECT_EQ(tab->bandMarks().selectedBand(), 1);
    toggleBandSelection(*tab, 0);
    EXPECT_EQ(tab->bandMarks().selectedBand(), 0);
    toggleBandSelection(*tab, 0);
    EXPECT_EQ(tab->bandMarks().selectedBand(), -1);
}

TEST_F(BandTable, TableEditsUndoAndRedoAsOneStep) {
    preset().bands = {EQBand{EQFilterType::Peaking, 1000.0f, 2.0f, 1.0f, true}};
    // Settling first keeps the assignment of the starting band out of the step under test. The
    // count is read after that, so exactly one more step must come from the gain edit.
    settle();
    const std::size_t before = tab->undoSteps().undoCount();
    // The edit is filled from the band's current values and then only its gain is changed, so
    // type, frequency, Q and switch go back as they were.
    BandRowEdit edit = bandRowEdit(preset().bands[0]);
    edit.gainDb = 6.5f;
    ASSERT_TRUE(applyBandRowEdit(*tab, 0, edit));
    settle();
    ASSERT_EQ(tab->undoSteps().undoCount(), before + 1);
    // False undoes and true redoes, so the gain goes from 6.5 back to 2.0 and then to 6.5 again.
    tab->applyUndoShortcut(false);
    EXPECT_EQ(preset().bands.at(0).gainDb, 2.0f);
    tab->applyUndoShortcut(true);
    EXPECT_EQ(preset().bands.at(0).gainDb, 6.5f);
}

TEST_F(BandTable, PreampIsClampedAndItsMenuRecalculatesOrSwitchesAutomatic) {
    ASSERT_TRUE(setPresetPreamp(*tab, 150.0f));
    EXPECT_EQ(preset().preamp, 100.0f);
    ASSERT_TRUE(setPresetPreamp(*tab, -250.0f));
    EXPECT_EQ(preset().preamp, -100.0f);

    preset().bands = {EQBand{EQFilterType::Peaking, 1000.0f, 6.0f, 1.0f, true}};
    tab->autoEQState().autoPreampEnabled() = true;
    // Choice 2 is a toggle that changes the state's flag and the setting together. Switching off
    // leaves the preamp at the -100 dB set by the clamp check above.
    applyPreampMenuChoice(*tab, 2);  // off: nothing else changes
    EXPECT_FALSE(tab->autoEQState().autoPreampEnabled());
    EXPECT_FALSE(tab->autoEQState().autoEQSettings().autoPreamp);
    EXPECT_EQ(preset().preamp, -100.0f);
    applyPreampMenuChoice(*tab, 2);  // on: the preamp follows the bands at once
    EXPECT_TRUE(tab->autoEQState().autoEQSettings().autoPreamp);
    const float automatic = preset().preamp;
    // One peaking band of +6 dB needs about -6 dB of preamp to cancel its boost. The range from -7
    // to -5 leaves room for how the peak of the response is found.
    EXPECT_LT(automatic, -5.0f);
    EXPECT_GT(automatic, -7.0f);
    // A preamp set by hand stands until choice 1 recalculates it from the bands, which have not
    // changed, so the earlier automatic value must come back.
    preset().preamp = 3.0f;
    applyPreampMenuChoice(*tab, 1);
    EXPECT_FLOAT_EQ(preset().preamp, automatic);
}

TEST_F(BandTable, ThePresetLeavesAsATextFileNamedAfterIt) {
    preset().name = "Bass Boost";
    preset().bands = {EQBand{EQFilterType::LowShelf, 105.0f, 6.0f, 0.7f, true}};
    auto file = presetDragFile(*tab);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->fileName, "Bass Boost.txt");
    EXPECT_EQ(file->type, DragDrop::ItemType::PresetFile);
    EXPECT_NE(file->contents.find("Preamp"), std::string::npos);
    preset().name.clear();
    EXPECT_EQ(presetDragFile(*tab)->fileName, "EQ Preset.txt");
    // Without an active preset there is no file, no band can be added and the count label is empty
    // rather than "0b".
    tab->profile.activePresetIndex = -1;
    EXPECT_FALSE(presetDragFile(*tab));
    EXPECT_FALSE(addDefaultBand(*tab));
    EXPECT_EQ(bandCountLabel(*tab), "");
}

}  // namespace
}  // namespace zemb::test

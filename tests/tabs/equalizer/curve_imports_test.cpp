/*
 * Feeds frequency curves, target files, a measurement and a ready-made preset into a fresh tab,
 * then checks the rows, targets and active preset that result. The target tests also look at what
 * reaches disk, either in the targets file itself or by building a second tab on the same section
 * folder. Two of the tests pass input that must be refused as well, so a false return is checked
 * beside the true ones.
 */
#include "equalizer_test_support.hpp"
#include "tabs/equalizer/reviewer/target_list.hpp"
#include "tabs/equalizer/rows/row_list.hpp"
#include "tabs/equalizer/drag/curve_imports.hpp"

namespace zemb::test {
namespace {

using equalizer::TargetEntry;

using CurveImports = EqualizerTabTest;

TEST_F(CurveImports, CurvesBecomeRowsAndTargets) {
    auto tab = makeTab();
    // Two frequencies against one level are refused. The generated row is found at index 0 below,
    // so the refused curve took no place there.
    EXPECT_FALSE(tab->importResponseCurve({"Bad", {20.0f, 200.0f}, {1.0f}}, false));
    ASSERT_TRUE(tab->importResponseCurve({"", {20.0f, 20000.0f}, {1.0f, 2.0f}}, false));
    EXPECT_EQ(tab->rowList().measurements().at(0).measurement->name, "Generated Measurement");
    EXPECT_TRUE(tab->rowList().measurements()[0].measurement->id.starts_with("generated:curve:"));
    EXPECT_FALSE(tab->rowList().measurements()[0].measurement->calibrationEligible) << "the user's own curve";
    EXPECT_EQ(tab->rowList().measurements()[0].measurement->conversionNote, "Authored result");

    ASSERT_TRUE(equalizer::addTargetCurve(*tab, {"Mine", {20.0f, 20000.0f}, {0.0f, 1.0f}}));
    ASSERT_TRUE(equalizer::addTargetCurve(*tab, {"Mine", {20.0f, 20000.0f}, {5.0f, 5.0f}}));  // replaces the local one
    ASSERT_TRUE(equalizer::addTargetCurve(*tab, {"Flat", {20.0f, 20000.0f}, {5.0f, 5.0f}}));  // the stock row stays
    // Three accepted calls leave two entries. None of the curves passed above has 512 points, so
    // index 0 holds none of them as given, while index 1 holds 5, 5 and not the 0, 1 of the first
    // call.
    ASSERT_EQ(tab->targetList().targets().size(), 2u);
    EXPECT_EQ(tab->targetList().targets()[0].levels.size(), 512u);
    EXPECT_EQ(tab->targetList().targets()[1].levels, (std::vector<float>{5.0f, 5.0f}));
    EXPECT_EQ(readJsonFile(section() / "Targets" / "targets.json").size(), 2u);  // written at once

    writeFile(folder_.path() / "Harman-ish.txt", "20 4\n1000 0\n20000 -6\n");
    EXPECT_TRUE(equalizer::addTargetFile(*tab, folder_.path() / "Harman-ish.txt"));
    EXPECT_FALSE(equalizer::addTargetFile(*tab, folder_.path() / "missing.txt"));
    // The name is the file name without its extension, and the missing file added nothing behind
    // it.
    EXPECT_EQ(tab->targetList().targets().back().name, "Harman-ish");
}

// A measurement shown converted for its source becomes a target with the samples as authored, so
// preparing the target (now and after a restart) converts them once, not twice.
TEST_F(CurveImports, ATargetFromAConvertedMeasurementKeepsItsAuthoredSamples) {
    auto m = testMeasurement("gen:src", "Sourced", {20.0f, 1000.0f, 20000.0f}, {3.0f, 1.0f, -2.0f});
    m->sourceUrl = "https://reviews.test/";
    m->rig = "B&K 5128";
    m->calibrationEligible = true;
    // These differ from the levels 3, 1, -2 at the same frequencies, so the checks below can tell
    // which samples the target took.
    m->rawSpl = {0.0f, 0.0f, 0.0f};
    {
        // The scope ends this tab before a second one opens the same folder, so the second can
        // know the target only from what was saved.
        auto tab = makeTab();
        ASSERT_TRUE(equalizer::addTargetFromMeasurement(*tab, *m));
        const TargetEntry& added = tab->targetList().targets().back();
        EXPECT_EQ(added.name, "Sourced");
        EXPECT_EQ(added.sourceUrl, m->sourceUrl);
        EXPECT_EQ(added.authoredLevels(), m->rawSpl);
        // Preparing may finish later, so a ticket other than 0 is accepted as well as a finished
        // conversion and the check does not depend on timing.
        EXPECT_TRUE(added.converted || added.pendingTicket != 0);  // prepared like every target
    }
    auto again = makeTab();
    ASSERT_EQ(again->targetList().targets().back().name, "Sourced");
    EXPECT_EQ(again->targetList().targets().back().authoredLevels(), m->rawSpl);

    // Without usable raw samples the levels are the authored ones.
    m->name = "Plain";
    // One raw sample cannot match three frequencies, so the target falls back to 3, 1, -2 from
    // levelsDb.
    m->rawSpl = {0.0f};
    ASSERT_TRUE(equalizer::addTargetFromMeasurement(*again, *m));
    EXPECT_EQ(again->targetList().targets().back().authoredLevels(), m->levelsDb);
}

TEST_F(CurveImports, SystemEqPresetReplacesTheActivePresetAndCancelsAFit) {
    auto tab = makeTab();
    // With no preset and an index of -1 the load has nothing to overwrite and must create and
    // activate a preset itself.
    tab->profile.presets.clear();
    tab->profile.activePresetIndex = -1;
    Preset preset;
    preset.preamp = -4.0f;
    preset.bands = {EQBand{}, EQBand{}};
    // The same preset is refused without a measurement and accepted with one.
    EXPECT_FALSE(tab->loadSystemEqPreset(nullptr, preset));
    ASSERT_TRUE(tab->loadSystemEqPreset(testMeasurement("gen:p", "P", {20.0f, 20000.0f}, {0.0f, 0.0f}), preset));
    ASSERT_NE(tab->profile.activePreset(), nullptr);
    EXPECT_EQ(tab->profile.activePreset()->id, "preset_0");
    EXPECT_EQ(tab->profile.activePreset()->name, "System EQ");
    EXPECT_EQ(tab->profile.activePreset()->bands.size(), 2u);
    EXPECT_EQ(tab->rowList().attachedMeasIdx(), 0);
    EXPECT_FALSE(tab->isAutoEQRunning());
}

}  // namespace
}  // namespace zemb::test

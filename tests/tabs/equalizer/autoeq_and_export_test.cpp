/*
 * Tests the equalizer tab's commands without a window: reading dragged-row texts, running an
 * automatic fit, clearing the preset, and exporting presets and measurements. The tab cases share
 * one fixture, which holds a tab with one measurement and a stub in place of the real fitter, so
 * results are known in advance. A fit starts with a drop or a direct start, works in a task, and
 * reaches the preset through per-frame updates that the cases drive by hand. An export goes the
 * same way: the dialog's answer is scripted first, the export opens the chooser, and a later pump
 * collects the answer and writes the file.
 */
#include "dialog_answers.hpp"
#include "equalizer_test_support.hpp"
#include "tabs/equalizer/export/export_chooser.hpp"
#include "tabs/equalizer/state/state_file.hpp"

#include "tabs/equalizer/drag/row_drag_text.hpp"
#include "platform/faults.hpp"
#include "tabs/equalizer/export/export_files.hpp"
#include "tabs/equalizer/autoeq/autoeq_state.hpp"
#include "tabs/equalizer/graph/graph_view_state.hpp"
#include "tabs/equalizer/rows/row_list.hpp"
#include "tabs/equalizer/rows/row_curves.hpp"
#include "tabs/equalizer/rows/row_operations.hpp"
#include "tabs/equalizer/autoeq/autoeq_in_tab.hpp"
#include "tabs/equalizer/export/tab_exports.hpp"

namespace zemb::test {
namespace {

// Each case gets a fresh tab whose row 0 is a three-point measurement with differing channels and
// a 1 dB offset. The stub fit gives one peaking band of 4 dB at 2000 Hz whatever curves it
// receives, so cases can check exact bands; a case that needs another result replaces the stub
// before starting the run.
class TabCommands : public EqualizerTabTest {
protected:
    void SetUp() override {
        EqualizerTabTest::SetUp();
        tab = makeTab();
        auto m = testMeasurement("gen:phone", "Phone", {20.0f, 1000.0f, 20000.0f}, {6.0f, 0.0f, -6.0f});
        m->rightLevelsDb = {5.0f, 0.0f, -5.0f};
        equalizer::addMeasurement(*tab, m, false);
        tab->rowList().measurements()[0].offsetDb = 1.0f;
        tab->autoEQState().autoEQRun().fit = [](std::span<const float>, std::span<const float>, std::span<const float>,
                                                const AutoEQSettings&) {
            return std::vector<EQBand>{EQBand{EQFilterType::Peaking, 2000.0f, 4.0f, 1.0f, true}};
        };
    }
    // Frames until the run has ended (the fit's result is awaited, not polled).
    void runToEnd() {
        // The task is waited on only while it is valid, because an update made before this call
        // may already have taken its result, and waiting on an empty future is undefined.
        if (tab->autoEQState().autoEQRun().task.valid()) tab->autoEQState().autoEQRun().task.wait();
        // The cap of 1000 frames of 0.05 s, 50 s of animation time, turns a run that never ends
        // into a failure instead of a hang. The assertion after it leaves only this helper; the
        // calling case goes on.
        for (int frame = 0; frame < 1000 && tab->isAutoEQRunning(); ++frame) equalizer::updateAutoEQRun(*tab, 0.05f);
        ASSERT_FALSE(tab->isAutoEQRunning());
    }
    // Scripts a single answer, wrapped in a one-element array, so a case calls this before each
    // export it starts.
    void answerDialog(const nlohmann::json& answer) {
        zemb::test::scriptDialogAnswers(folder_.path() / "machine", nlohmann::json::array({answer}));
    }
    std::unique_ptr<EqualizerTab> tab;
};

TEST(RowDragText, OneStrictParserForBothPrefixes) {
    using namespace equalizer;
    EXPECT_EQ(parseRowDragText(measurementDragText(7), kMeasurementDragPrefix), 7);
    EXPECT_EQ(parseAnyRowDragText(targetDragText(0)), 0);
    // The largest 32-bit signed index is still accepted; 2147483648 in the list below is one past
    // it and must be refused rather than wrap round.
    EXPECT_EQ(parseAnyRowDragText("eq-meas:2147483647"), 2147483647);
    for (const char* bad : {"eq-meas:7x", "eq-meas:", "eq-meas:-1", "eq-meas:+1", "eq-meas: 1", "eq-meas:2147483648",
                            "eq-target:1.0", "other:1"})
        EXPECT_FALSE(parseAnyRowDragText(bad)) << bad;
    // A well-formed text is still refused when its prefix is not the one asked for.
    EXPECT_FALSE(parseRowDragText("eq-target:1", kMeasurementDragPrefix));
}

TEST_F(TabCommands, DroppingAMeasurementOnFlatFitsAndNamesThePreset) {
    // Hidden first, so that the visibility check after the drop proves the drop itself shows the
    // row. The two default bands likewise make the single fitted band a visible replacement.
    tab->rowList().measurements()[0].visible = false;
    tab->profile.activePreset()->bands = {EQBand{}, EQBand{}};
    EXPECT_FALSE(equalizer::dropCurveOnRow(*tab, "eq-meas:0x", 0, false));
    // The same text is accepted on row 0 just below, so it is the row index alone that gets this
    // drop refused.
    EXPECT_FALSE(equalizer::dropCurveOnRow(*tab, "eq-meas:0", 5, false));
    ASSERT_TRUE(equalizer::dropCurveOnRow(*tab, "eq-meas:0", 0, false));
    EXPECT_TRUE(tab->rowList().measurements()[0].visible);
    EXPECT_EQ(tab->rowList().attachedMeasIdx(), 0);
    EXPECT_EQ(tab->profile.activePreset()->name, "Flat");
    // The left levels 6, 0 and -6 each plus the 1 dB offset give 7, 1 and -5.
    EXPECT_EQ(tab->autoEQState().autoEQRun().measurement.spl,
              (std::vector<float>{7.0f, 1.0f, -5.0f}));        // offset applied
    EXPECT_FALSE(equalizer::dropCurveOnRow(*tab, "eq-meas:0", 0, false));  // input is locked while it runs
    // A frame of no length may find the fit still working or already done; runToEnd copes with
    // both.
    equalizer::updateAutoEQRun(*tab, 0.0f);
    runToEnd();
    const Preset& preset = *tab->profile.activePreset();
    ASSERT_EQ(preset.bands.size(), 1u);
    EXPECT_EQ(preset.bands[0].gainDb, 4.0f);
    EXPECT_LT(preset.preamp, -3.0f);  // the automatic preamp keeps the boost under 0 dB
    EXPECT_EQ(tab->autoEQState().autoEQFlash(), 1.0f);
    EXPECT_EQ(readSnapshot()["preset"]["name"], "Flat");  // the end is written at once
}

// A fit that finds no EQ best takes the preset's bands away as it animates and saves it so.
TEST_F(TabCommands, AFitWithoutBandsFlattensThePresetUnderItsNewName) {
    tab->autoEQState().autoEQRun().fit = [](std::span<const float>, std::span<const float>, std::span<const float>,
                                            const AutoEQSettings&) { return std::vector<EQBand>{}; };
    // The old name and band are there to be replaced: an empty fit must still rename the preset
    // and clear it, and must not count as an error.
    tab->profile.activePreset()->name = "Old";
    tab->profile.activePreset()->bands = {EQBand{EQFilterType::Peaking, 500.0f, 3.0f, 1.0f, true}};
    ASSERT_TRUE(equalizer::dropCurveOnRow(*tab, "eq-meas:0", 0, false));
    runToEnd();
    const Preset& preset = *tab->profile.activePreset();
    EXPECT_EQ(preset.name, "Flat");
    EXPECT_TRUE(preset.bands.empty());
    EXPECT_TRUE(tab->autoEQState().autoEQRun().error.empty());
    EXPECT_TRUE(readSnapshot()["preset"]["bands"].empty());
}

// The run rebuilds the curves itself: no frame of it leaves them dirty for the graph (which would
// flash the tile and mark the state dirty every frame); the tile flashes once, at the end.
TEST_F(TabCommands, TheRunsFramesLeaveTheCurvesCleanAndFlashOnlyAtTheEnd) {
    // Saved mark and flash are reset here so that nothing left from the setup can be mistaken for
    // the run's doing.
    tab->stateFile().markSaved();
    tab->autoEQState().autoEQFlash() = 0.0f;
    ASSERT_TRUE(
        equalizer::startAutoEQ(*tab, equalizer::adjustedCurve(*tab, 0), equalizer::adjustedTargetCurve(*tab, 0)));
    EXPECT_FALSE(tab->graphView().curvesDirty());
    tab->autoEQState().autoEQRun().task.wait();
    int frames = 0;
    for (; frames < 1000 && tab->isAutoEQRunning(); ++frames) {
        equalizer::updateAutoEQRun(*tab, 0.05f);
        EXPECT_FALSE(tab->graphView().curvesDirty()) << "frame " << frames;
        // The frame that ends the run is left out of these checks, since the flash is set to 1 in
        // it.
        if (tab->isAutoEQRunning()) {
            EXPECT_EQ(tab->autoEQState().autoEQFlash(), 0.0f) << "frame " << frames;
            EXPECT_FALSE(tab->stateFile().dirty()) << "frame " << frames;
        }
    }
    // With at least three frames, the checks for a run still in progress were made at least twice.
    EXPECT_GT(frames, 2);
    ASSERT_FALSE(tab->isAutoEQRunning());
    EXPECT_EQ(tab->autoEQState().autoEQFlash(), 1.0f);
    EXPECT_EQ(tab->profile.activePreset()->bands.size(), 1u);
}

TEST_F(TabCommands, FitIsCancelledWhenThePresetGoesAndClearEqEmptiesThePreset) {
    ASSERT_TRUE(
        equalizer::startAutoEQ(*tab, equalizer::adjustedCurve(*tab, 0), equalizer::adjustedTargetCurve(*tab, 0)));
    // Clearing is refused while a fit runs; the same call succeeds further down once the run is
    // gone.
    EXPECT_FALSE(equalizer::clearEq(*tab));
    // An index of -1 leaves no active preset to receive the bands, and the next update ends the
    // run.
    tab->profile.activePresetIndex = -1;
    equalizer::updateAutoEQRun(*tab, 0.05f);
    EXPECT_FALSE(tab->isAutoEQRunning());
    tab->profile.activePresetIndex = 0;
    tab->profile.activePreset()->bands = {EQBand{}};
    ASSERT_TRUE(equalizer::clearEq(*tab));
    EXPECT_TRUE(tab->profile.activePreset()->bands.empty());
    EXPECT_TRUE(tab->profile.activePreset()->name.empty());
    EXPECT_TRUE(tab->stateFile().dirty());
    // A curve without points is refused before the preset is renamed, so the name emptied by
    // clearEq stays empty.
    EXPECT_FALSE(equalizer::startAutoEQ(*tab, {"empty", {}, {}}, equalizer::adjustedTargetCurve(*tab, 0)));
    EXPECT_TRUE(tab->profile.activePreset()->name.empty());
}

TEST(ExportNames, OfferedFileNames) {
    using equalizer::exportFileName;
    using equalizer::presetExportFileName;
    // Measurement names get an underscore for each forbidden character, while preset names further
    // down lose theirs altogether.
    EXPECT_EQ(exportFileName("Left/Right: take 2"), "Left_Right_ take 2.txt");
    EXPECT_EQ(exportFileName("..."), "measurement.txt");
    EXPECT_EQ(exportFileName(""), "measurement.txt");
    EXPECT_EQ(exportFileName("report.txt"), "report.txt");
    // The extension check is case-sensitive, so .TXT does not count and .txt is added.
    EXPECT_EQ(exportFileName("report.TXT"), "report.TXT.txt");
    EXPECT_EQ(presetExportFileName("Bass<Boost>?"), "BassBoost.txt");
    // A name of dots alone and an empty name fall back to different file names for presets; for
    // measurements both give the same one.
    EXPECT_EQ(presetExportFileName("..."), "eq_preset.txt");
    EXPECT_EQ(presetExportFileName(""), "EQ Preset.txt");
}

TEST_F(TabCommands, ExportsWriteTheChosenFileAndReportFailures) {
    tab->profile.activePreset()->preamp = -3.0f;
    tab->profile.activePreset()->bands = {EQBand{EQFilterType::LowShelf, 105.0f, 2.5f, 0.7f, true}};
    const std::filesystem::path presetFile = folder_.path() / "preset.txt";
    answerDialog({{"paths", {presetFile.string()}}});
    equalizer::exportPreset(*tab);
    EXPECT_TRUE(tab->exports().chooserOpen());
    // The pump returns true when a file was written and false for a cancel and a failure alike;
    // the status text tells those two apart, being empty after a cancel.
    EXPECT_TRUE(equalizer::pumpExport(*tab, false));  // the answer is collected on a frame
    EXPECT_FALSE(tab->exports().chooserOpen());
    EXPECT_EQ(tab->status.text(), "Exported to " + presetFile.string());
    EXPECT_NE(readAll(presetFile).find("Preamp: -3.0 dB"), std::string::npos) << readAll(presetFile);

    answerDialog({{"cancel", true}});
    equalizer::exportPreset(*tab);
    EXPECT_FALSE(equalizer::pumpExport(*tab, false));
    EXPECT_EQ(tab->status.text(), "");

    const std::filesystem::path measurementFile = folder_.path() / "phone.txt";
    answerDialog({{"paths", {measurementFile.string()}}});
    EXPECT_TRUE(equalizer::exportMeasurement(*tab, 0));
    EXPECT_TRUE(equalizer::pumpExport(*tab, false));
    const std::string text = readAll(measurementFile);
    EXPECT_NE(text.find("1000"), std::string::npos) << text;
    // With the offset, the right channel's last level would be -5 + 1 = -4 and the left's is -6 +
    // 1 = -5, so a column starting with -4 would betray the right channel.
    EXPECT_EQ(text.find("\t-4"), std::string::npos);  // the right channel is not written
    EXPECT_EQ(tab->channelCorrectionStatus.text(), "Exported " + measurementFile.string());

    // The folder named missing is never created, so opening the file fails. Measurement and preset
    // exports report this in their own separate status lines.
    answerDialog({{"paths", {(folder_.path() / "missing" / "x.txt").string()}}});
    EXPECT_TRUE(equalizer::exportMeasurement(*tab, 0));
    EXPECT_FALSE(equalizer::pumpExport(*tab, false));
    EXPECT_EQ(tab->channelCorrectionStatus.text(), "Export failed: could not open the file for writing.");
    answerDialog({{"paths", {(folder_.path() / "missing" / "x.txt").string()}}});
    equalizer::exportPreset(*tab);
    EXPECT_FALSE(equalizer::pumpExport(*tab, false));
    EXPECT_EQ(tab->status.text(), "Export failed: could not open the file for writing.");
}

// An export replaces the chosen file whole: one that fails while writing leaves the old file as it
// was, and a successful one leaves no temporary file beside it.
TEST_F(TabCommands, AnExportThatFailsLeavesTheOldFileWhole) {
    const std::filesystem::path presetFile = folder_.path() / "kept.txt";
    writeFile(presetFile, "Preamp: -1.0 dB\n");
    // The trailing star lets the pattern also match a temporary name that begins with kept.txt.
    // The next two exports fail under this fault and the third goes through.
    ASSERT_TRUE(platform::scriptFault(platform::fault::write, "*/kept.txt*", 112, 2));
    answerDialog({{"paths", {presetFile.string()}}});
    equalizer::exportPreset(*tab);
    EXPECT_FALSE(equalizer::pumpExport(*tab, false));  // the answer is collected on a frame
    EXPECT_EQ(tab->status.text(), "Export failed while writing the file.");
    answerDialog({{"paths", {presetFile.string()}}});
    EXPECT_TRUE(equalizer::exportMeasurement(*tab, 0));
    EXPECT_FALSE(equalizer::pumpExport(*tab, false));
    // Checked after both failed exports, one of a preset and one of a measurement, so neither path
    // may touch the old contents.
    EXPECT_EQ(readAll(presetFile), "Preamp: -1.0 dB\n");

    answerDialog({{"paths", {presetFile.string()}}});
    equalizer::exportPreset(*tab);
    EXPECT_TRUE(equalizer::pumpExport(*tab, false));
    EXPECT_EQ(tab->status.text(), "Exported to " + presetFile.string());
    EXPECT_NE(readAll(presetFile), "Preamp: -1.0 dB\n");
    for (const auto& entry : std::filesystem::directory_iterator(folder_.path()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

}  // namespace
}  // namespace zemb::test

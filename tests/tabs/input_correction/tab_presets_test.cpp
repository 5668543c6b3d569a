/*
 * Takes the tab through its preset operations on a scripted backend and checks the library, the
 * edited chain, the undo steps and the published chains against one another. Edits are written
 * straight into the edited chain, and a state pass follows before a test asks about unsaved
 * changes, saving or undo. Where undo is involved, frames() is used instead, because it also moves
 * the hand-driven clock that lets an edit settle into a step. Calling open() a second time in the
 * same folder plays the part of a restart.
 */
#include <fstream>

#include "storage/json_files.hpp"
#include "tab_fixture.hpp"
#include "tabs/input_correction/edited_chain.hpp"
#include "tabs/input_correction/preset_library.hpp"
#include "widgets/undo_history.hpp"

namespace zemb::test {
namespace {

TEST_F(InputTabTest, PresetsKeepChainBindingAndSelectionAcrossARestart) {
    std::filesystem::create_directories(startingChainPath().parent_path());
    // The file has to exist before open(). It lists three stages, so three tiles are expected, in
    // the file's order: 3 is the gate and 0 the equalizer.
    std::ofstream(startingChainPath()) << R"({"schema": 1, "stageOrder": [3, 0, 2], "preampDb": 2})";
    InputCorrectionTab& t = open();
    ASSERT_EQ(t.editedChain().stageTiles().size(), 3u);
    EXPECT_EQ(t.editedChain().stageTiles()[0].title, "GATE");
    EXPECT_EQ(t.editedChain().stageTiles()[1].title, "EQUALIZER");
    EXPECT_EQ(t.editedChain().preampDb(), 2.0f);
    EXPECT_EQ(t.selectedDeviceId(), "{mic-a}");  // the default microphone

    t.createPreset();
    t.createPreset();  // Mic A is taken: the second goes to the first free microphone
    ASSERT_EQ(t.presetLibrary().presets().size(), 2u);
    EXPECT_EQ(t.presetLibrary().presets()[1].name, "Preset 2");
    EXPECT_EQ(t.presetLibrary().presets()[1].deviceId, "{mic-b}");
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_TRUE(t.presetLibrary().presets()[1].id.rfind("icp-", 0) == 0);

    t.editedChain().bands().push_back(EQBand{EQFilterType::Peaking, 120.0f, -6.0f, 2.0f, true});
    t.statePass(true, true);
    EXPECT_TRUE(t.isPresetDirty(1));
    // The first save has an edit to write and reports 1. The second finds nothing left to save and
    // reports 2.
    EXPECT_EQ(t.saveForShortcut().status, 1);
    EXPECT_EQ(t.saveForShortcut().status, 2);
    EXPECT_FALSE(t.isPresetDirty(1));

    // A rename of a preset with unsaved edits stores the name, not the edits.
    t.editedChain().bands()[0].gainDb = -9.0f;
    t.statePass(true, true);
    t.renamePreset(1, "Podcast");
    // Copied as a string because the next open() destroys the library that holds the id.
    const std::string podcastId = t.presetLibrary().presets()[1].id;

    // open() destroys the first tab before it builds this one, so the reference t must not be used
    // from here on.
    InputCorrectionTab& again = open();
    ASSERT_EQ(again.presetLibrary().presets().size(), 2u);
    EXPECT_EQ(again.presetLibrary().selectedPresetIndex(), 1);
    EXPECT_EQ(again.presetLibrary().presets()[1].name, "Podcast");
    EXPECT_EQ(again.presetLibrary().presets()[1].id, podcastId);
    ASSERT_EQ(again.editedChain().bands().size(), 1u);
    // -6 dB is what the shortcut saved. The -9 dB edit lived only in the first tab's chain and
    // went with it.
    EXPECT_EQ(again.editedChain().bands()[0].gainDb, -6.0f);
    EXPECT_EQ(again.selectedDeviceId(), "{mic-b}");
    EXPECT_EQ(again.presetLibrary().livePresetByDevice().at("{mic-b}"), podcastId);
    EXPECT_EQ(again.editedChain().stageTiles()[0].title, "GATE");
    // Selecting at start-up publishes the preset's chain to its microphone.
    ASSERT_FALSE(backend->publications.empty());
    // The fixture points backend at the newest one made, so these publications come from the
    // second tab's start-up.
    EXPECT_EQ(backend->publications.back().endpointId, "{mic-b}");
    EXPECT_EQ(backend->publications.back().preset.bands.size(), 1u);
}

TEST_F(InputTabTest, CtrlSReportsNothingSavedAndFailedWrites) {
    InputCorrectionTab& t = open();
    EXPECT_EQ(t.saveForShortcut().status, 2);  // no preset
    t.createPreset();
    t.editedChain().preampDb() = 3.0f;
    t.statePass(true, true);
    // The presets file's folder becomes a file: the write fails.
    std::filesystem::remove_all(presetsPath().parent_path());
    std::ofstream(presetsPath().parent_path()) << "x";
    const InputSaveShortcutResult failed = t.saveForShortcut();
    // Status 3 means a failed write, and the subject names what could not be written.
    EXPECT_EQ(failed.status, 3);
    EXPECT_EQ(failed.subject, "the preset");
}

// The answers are 0 to save, 1 to drop the changes and 2 to stay. Each is given while the selected
// preset has an unsaved preamp edit.
TEST_F(InputTabTest, SwitchingWithUnsavedChangesAsksAndEachAnswerDoesItsPart) {
    InputCorrectionTab& t = open();
    t.createPreset();
    t.createPreset();
    t.selectPreset(0);
    t.editedChain().preampDb() = 5.0f;
    t.statePass(true, true);
    ASSERT_TRUE(t.isPresetDirty(0));

    t.requestPresetSwitch(0);  // the selected one: reloaded without a prompt
    EXPECT_FALSE(t.presetLibrary().switchPromptArmed());
    EXPECT_EQ(t.editedChain().preampDb(), 0.0f);
    // The reload dropped the 5 dB edit, so it is made again for the prompts below.
    t.editedChain().preampDb() = 5.0f;
    t.statePass(true, true);

    t.requestPresetSwitch(1);
    ASSERT_TRUE(t.presetLibrary().switchPromptArmed());
    t.resolvePendingSwitch(2);  // Cancel
    EXPECT_EQ(t.presetLibrary().selectedPresetIndex(), 0);
    EXPECT_EQ(t.editedChain().preampDb(), 5.0f);

    // Cancel left the 5 dB edit unsaved on the first preset, so the same request can be answered
    // again without a new edit.
    t.requestPresetSwitch(1);
    t.resolvePendingSwitch(1);  // Don't save: only the chain goes back
    EXPECT_EQ(t.presetLibrary().selectedPresetIndex(), 1);
    EXPECT_EQ(t.presetLibrary().presets()[0].preampDb, 0.0f);
    EXPECT_FALSE(t.isPresetDirty(0));

    t.editedChain().preampDb() = -4.0f;
    t.statePass(true, true);
    t.requestPresetSwitch(0);
    t.resolvePendingSwitch(0);  // Save
    EXPECT_EQ(t.presetLibrary().selectedPresetIndex(), 0);
    // Looked up by id among the saved copies, which shows that the -4 dB was really saved and is
    // not just in the list.
    EXPECT_EQ(t.presetLibrary().savedPresetCopies().at(t.presetLibrary().presets()[1].id).preampDb, -4.0f);
}

TEST_F(InputTabTest, UndoFollowsTheEditedPresetAndSkipsDeletedOnes) {
    InputCorrectionTab& t = open();
    t.createPreset();
    t.createPreset();
    t.selectPreset(0);
    // Passes before the edit let the tab take in the newly selected preset, so the step starts
    // from its 0 dB.
    frames(0.1);
    t.editedChain().preampDb() = 6.0f;
    frames(0.5);  // settles into one step
    EXPECT_EQ(t.undoSteps().undoCount(), 1u);

    // A change under 0.0005 dB marks the preset but records nothing.
    t.editedChain().preampDb() = 6.0004f;
    frames(0.5);
    EXPECT_EQ(t.undoSteps().undoCount(), 1u);
    EXPECT_TRUE(t.isPresetDirty(0));

    t.selectPreset(1);
    frames(0.1);
    t.editedChain().postAmpDb() = -2.0f;
    frames(0.5);
    // Both presets' edits sit in one history, so undo can cross from one preset to the other.
    ASSERT_EQ(t.undoSteps().undoCount(), 2u);
    ASSERT_TRUE(t.undo());  // B's edit
    EXPECT_EQ(t.editedChain().postAmpDb(), 0.0f);
    ASSERT_TRUE(t.undo());  // A's edit: A is selected again, its chain as before the step
    EXPECT_EQ(t.presetLibrary().selectedPresetIndex(), 0);
    EXPECT_EQ(t.editedChain().preampDb(), 0.0f);
    ASSERT_TRUE(t.redo());
    // The tolerance accepts both 6.0 and 6.0004, as the tiny change never became a step of its
    // own.
    EXPECT_NEAR(t.editedChain().preampDb(), 6.0f, 1e-3);

    t.deletePreset(0);
    // Read after the deletion, which may itself change the edited chain; only the undo that
    // follows must leave it alone.
    const float kept = t.editedChain().preampDb();
    t.undo();  // the step's preset is gone: nothing happens
    EXPECT_EQ(t.presetLibrary().presets().size(), 1u);
    EXPECT_EQ(t.editedChain().preampDb(), kept);
}

// Stage edits are steps like any other: a moved stage, a stage switched off and a stage's setting
// come back one by one, and what is published follows each step.
TEST_F(InputTabTest, UndoStepsBackThroughStageMovesSwitchesAndSettings) {
    InputCorrectionTab& t = open();
    t.createPreset();
    frames(0.1);
    const auto order = [&] {
        std::vector<std::int32_t> stages;
        for (const auto& tile : t.editedChain().stageTiles()) stages.push_back(tile.stage);
        return stages;
    };
    const std::vector<std::int32_t> first = order();
    ASSERT_EQ(first, (std::vector<std::int32_t>{InputStageBands, InputStageCompressor, InputStageGate}));
    ASSERT_TRUE(t.editedChain().gate().enabled);
    const float threshold = t.editedChain().gate().thresholdDb;

    ASSERT_TRUE(t.moveStage(0, t.editedChain().stageTiles().size()));  // the equalizer to the end
    // Each edit gets its own half second to settle, so three edits make three steps.
    frames(0.5);
    const std::vector<std::int32_t> moved = order();
    t.toggleStage(InputStageGate);
    frames(0.5);
    t.editedChain().gate().thresholdDb = -30.0f;
    frames(0.5);
    ASSERT_EQ(t.undoSteps().undoCount(), 3u);

    // Steps come back newest first: the threshold, then the switch, then the move. After this one
    // the gate is still off.
    ASSERT_TRUE(t.undo());
    EXPECT_EQ(t.editedChain().gate().thresholdDb, threshold);
    EXPECT_FALSE(t.editedChain().gate().enabled);
    ASSERT_TRUE(t.undo());
    EXPECT_TRUE(t.editedChain().gate().enabled);
    EXPECT_EQ(order(), moved);
    ASSERT_TRUE(t.undo());
    EXPECT_EQ(order(), first);
    EXPECT_EQ(backend->publications.back().preset.stageOrder, first);
    // The history is empty now, so creating the preset was not recorded as a step.
    EXPECT_FALSE(t.undo());

    for (int i = 0; i < 3; ++i) ASSERT_TRUE(t.redo());
    EXPECT_EQ(order(), moved);
    EXPECT_FALSE(t.editedChain().gate().enabled);
    EXPECT_EQ(t.editedChain().gate().thresholdDb, -30.0f);
    EXPECT_EQ(backend->publications.back().preset.stageOrder, moved);
}

TEST_F(InputTabTest, BindingAMicrophoneTakesItFromItsPresetAndBypassesTheOldOne) {
    InputCorrectionTab& t = open();
    t.createPreset();  // on Mic A, live there
    t.createPreset();  // on Mic B
    // Cleared so that the first entry below is the first thing selectDevice publishes.
    backend->publications.clear();
    t.selectDevice(0);  // preset 2 takes Mic A
    EXPECT_EQ(t.presetLibrary().presets()[0].deviceId, "");
    EXPECT_TRUE(t.presetLibrary().presets()[0].noDevice);
    EXPECT_EQ(t.statusLine.lastLogged(), "Input correction runtime published.");
    EXPECT_EQ(t.presetLibrary().livePresetByDevice().at("{mic-a}"), t.presetLibrary().presets()[1].id);
    // The count may be higher; what matters is that the old microphone is bypassed first and the
    // new one goes live last.
    ASSERT_GE(backend->publications.size(), 2u);
    EXPECT_EQ(backend->publications[0].endpointId, "{mic-b}");  // the preset left Mic B
    EXPECT_TRUE(backend->publications[0].bypass);
    EXPECT_EQ(backend->publications.back().endpointId, "{mic-a}");
    EXPECT_FALSE(backend->publications.back().bypass);

    backend->publications.clear();
    t.selectDevice(0);  // already there: nothing at all
    EXPECT_TRUE(backend->publications.empty());

    t.selectNoDevice();
    EXPECT_EQ(t.selectedDeviceId(), "");
    EXPECT_EQ(t.deviceDisplayName(), "None");

    // No device is selected any more, so the microphone in the message is the name passed in here.
    t.releaseDeviceFromPreset(1, "Mic A");
    EXPECT_EQ(t.statusLine.text(), "Mic A moved here from Preset 2, which is now set to None.");
}

TEST_F(InputTabTest, DuplicateIsNamedInsertedAndGetsAFreeMicrophone) {
    InputCorrectionTab& t = open();
    t.createPreset();
    t.duplicatePreset(0);
    ASSERT_EQ(t.presetLibrary().presets().size(), 2u);
    EXPECT_EQ(t.presetLibrary().presets()[1].name, "Preset 1 copy");
    EXPECT_EQ(t.presetLibrary().presets()[1].deviceId, "{mic-b}");
    EXPECT_EQ(t.presetLibrary().selectedPresetIndex(), 1);
    t.duplicatePreset(0);
    t.duplicatePreset(0);  // every microphone taken
    // A copy goes in right after its source, so index 1 is the newest. The original has Mic A, the
    // first two copies take B and C, and the third finds none.
    EXPECT_TRUE(t.presetLibrary().presets()[1].noDevice);
}

TEST_F(InputTabTest, ADamagedLibraryIsReportedAndLeftForTheUser) {
    std::filesystem::create_directories(presetsPath().parent_path());
    // Well-formed JSON, but the name is a number where text belongs.
    std::ofstream(presetsPath()) << R"({"schema": 1, "presets": [{"id": "a", "name": 5}]})";
    InputCorrectionTab& t = open();
    EXPECT_TRUE(t.presetLibrary().presets().empty());
    EXPECT_NE(t.statusLine.text().find("Could not read the input correction presets"), std::string::npos);
    t.createPreset();  // works in memory, never over the damaged file
    std::ifstream in(presetsPath());
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    // The text is matched with its handwritten spacing, which shows the file is still as the test
    // wrote it.
    EXPECT_NE(text.find("\"name\": 5"), std::string::npos);
}

}  // namespace
}  // namespace zemb::test

/*
 * Runs a whole System EQ tab on a temporary folder and checks what it keeps in memory against what
 * it writes to disk. A typical case writes profiles through the store, opens a tab, edits the
 * model directly, raises the matching edit mark and then lets a save, switch or undo act on it.
 * Without the mark the tab is not told of the edit, so the order of edit, mark and action matters.
 * Time moves only when a case advances the fixture's clock, which makes the waits for saving and
 * undo exact. Opening a second tab on the same folder stands for a restart and shows what really
 * reached the files.
 */
#include <cmath>
#include <fstream>
#include <iterator>

#include "storage/kept_aside_documents.hpp"
#include "logging/logger.hpp"
#include "platform/faults.hpp"
#include "scoped_environment.hpp"
#include "storage/json_files.hpp"
#include "system_eq_presets/profile_folders.hpp"
#include "system_eq_test_support.hpp"
#include "tabs/system_eq/model/profile_library.hpp"
#include "tabs/system_eq/state/layout_document.hpp"
#include "tabs/system_eq/undo/undo_steps.hpp"
#include "tabs/system_eq/runtime/runtime_publisher.hpp"
#include "tabs/system_eq/views/page_views.hpp"
#include "tabs/system_eq/shell/application_hooks.hpp"
#include "tabs/system_eq/model/profile_measurements.hpp"
#include "tabs/system_eq/model/preset_list.hpp"
#include "tabs/system_eq/curves/graph_curves.hpp"
#include "tabs/system_eq/state/edit_marks.hpp"

namespace zemb {
namespace {

using test::peak;
using test::presetNamed;

// The order of the members matters: section is built from folder and fixture from section, and
// members are initialised in the order they are declared. On the way out the folder goes last.
class SystemEqTabState : public ::testing::Test {
protected:
    test::TemporaryFolder folder{"system-eq-state"};
    std::filesystem::path section = folder.path() / "System EQ";
    test::SystemEqTabFixture fixture{section};
};

TEST_F(SystemEqTabState, AFirstStartWritesTheConfigurationAndSelectsNothing) {
    auto tab = fixture.make();
    EXPECT_TRUE(std::filesystem::exists(section / "General" / "config.json"));
    EXPECT_TRUE(tab->layoutReadOk());
    EXPECT_TRUE(tab->publisher().publishPending());
    EXPECT_EQ(tab->library().activeProfile(), nullptr);
    EXPECT_EQ(tab->library().activePreset(), nullptr);
    EXPECT_EQ(tab->library().activeBands(), nullptr);
    // The fixture passes a null backend unless told otherwise, and the tab has to start and report
    // that instead of failing.
    EXPECT_EQ(tab->statusText.text(), "No Tallomir backend");

    // Without a profile the marks still draw and publish; the settings are still written.
    tab->publisher().setPublishPending(false);
    // Start-up leaves these flags raised, so both are lowered first; otherwise the checks below
    // would pass without the mark doing anything.
    tab->curves().setCurvesDirty(false);
    tab->editMarks().markBandsEdited(true);
    EXPECT_TRUE(tab->curves().curvesDirty());
    EXPECT_TRUE(tab->publisher().publishPending());
    tab->editMarks().markProfileEdited(true);
    // There is no profile to write, so even a save-now mark must not leave one waiting for a save
    // that could never finish.
    EXPECT_FALSE(tab->editMarks().profileDirty());
    tab->editMarks().markSettingsEdited();
    EXPECT_TRUE(tab->editMarks().settingsSavePending());
    EXPECT_FALSE(tab->editMarks().profileDirty());
}

// Two levels of refusal are told apart. A bad value for one key leaves that key at its default and
// the document still counts as accepted; a document of the wrong kind or version is refused whole
// and none of its keys are taken.
TEST_F(SystemEqTabState, LayoutKeysFollowTheirRules) {
    struct Case {
        const char* document;
        float scale;
        bool accepted;
        float sidebarW, bottomH;
        int presetSort, slope;
    };
    // Sizes are stored without the display scale and multiplied when read: at 1.5, a stored 800
    // becomes 1200 and 231 becomes 346.5, rounded to 347. A slope of 24.0 or 36 falls back to 48,
    // while 96 is taken. With layoutVersion 2 even the valid sidebarW of 900 is ignored, so the
    // width stays 780.
    const Case cases[] = {
        {R"({"bottomH":230.3})", 1.0f, true, 780, 0, 0, 48},
        {R"({"bottomH":231})", 1.0f, true, 780, 231, 0, 48},
        {R"({"bottomH":231,"sidebarW":800})", 1.5f, true, 1200, 347, 0, 48},
        {R"({"sidebarW":"wide"})", 1.0f, true, 780, 0, 0, 48},
        {R"({"noiseFilterSlopeDbPerOctave":24.0})", 1.0f, true, 780, 0, 0, 48},
        {R"({"noiseFilterSlopeDbPerOctave":96})", 1.0f, true, 780, 0, 0, 96},
        {R"({"noiseFilterSlopeDbPerOctave":36,"presetSort":5})", 1.0f, true, 780, 0, 0, 48},
        {R"({"presetSort":2,"layoutVersion":1})", 1.0f, true, 780, 0, 2, 48},
        {R"({"sidebarW":900,"layoutVersion":2})", 1.0f, false, 780, 0, 0, 48},
        {R"([1,2])", 1.0f, false, 780, 0, 0, 48},
    };
    for (const Case& c : cases) {
        // A new layout for each case, so a key the document does not set shows its default and not
        // a value left by the case before.
        SystemEqLayout layout;
        EXPECT_EQ(applyLayoutDocument(nlohmann::json::parse(c.document), c.scale, layout), c.accepted) << c.document;
        EXPECT_FLOAT_EQ(layout.sidebarW, c.sidebarW) << c.document;
        EXPECT_FLOAT_EQ(layout.bottomH, c.bottomH) << c.document;
        EXPECT_EQ(layout.presetSort, c.presetSort) << c.document;
        EXPECT_EQ(layout.noiseFilterSlope, c.slope) << c.document;
    }
    // Written at scale 1.5, read back at 1.5: the same sizes.
    SystemEqLayout layout;
    layout.sidebarW = 1200;
    SystemEqLayout back;
    // Writing has to divide by the same scale that reading multiplies by: 1200 at 1.5 is stored as
    // 800 and comes back as 1200. Otherwise the panel would grow with every restart.
    ASSERT_TRUE(applyLayoutDocument(layoutDocument(layout, 1.5f), 1.5f, back));
    EXPECT_FLOAT_EQ(back.sidebarW, 1200);
}

// The profiles are written out of order on purpose. Sorted by name, Beta is at index 1, and its
// own remembered preset is index 1 as well, which is why selecting it shows preset B.
TEST_F(SystemEqTabState, ProfilesAreSortedAndTheRememberedOneIsSelectedAgain) {
    test::writeProfile(section, "Zeta", {presetNamed("A")});
    const std::string beta = test::writeProfile(section, "Beta", {presetNamed("A"), presetNamed("B")}, 1);
    test::writeProfile(section, "Alpha", {presetNamed("A")});
    {
        // The block closes this tab before the next one opens, so the selection can only have come
        // back through the files.
        auto tab = fixture.make();
        ASSERT_EQ(tab->library().profiles().size(), 3u);
        EXPECT_EQ(tab->library().profiles()[0].name, "Alpha");
        EXPECT_EQ(tab->library().profiles()[2].name, "Zeta");
        EXPECT_EQ(tab->library().activeProfile()->name, "Alpha");  // nothing remembered: the first
        tab->selectProfile(1, true);
        EXPECT_EQ(tab->library().activePreset()->name, "B");
    }
    auto tab = fixture.make();
    ASSERT_NE(tab->library().activeProfile(), nullptr);
    EXPECT_EQ(tab->library().activeProfile()->id, beta);
    EXPECT_EQ(tab->library().activePreset()->name, "B");

    // A remembered profile that is gone falls back to the first by name.
    std::filesystem::remove_all(section / "Profiles" / "Beta");
    // The tab above still holds Beta in memory; only a tab that reads the folder afresh notices
    // that the profile is gone.
    auto again = fixture.make();
    EXPECT_EQ(again->library().activeProfile()->name, "Alpha");
}

// The mark follows the difference from the last written content, not the fact that an edit took
// place. Against a stored gain of 3.0, a value of 3.0004 counts as unchanged, 3.001 counts as an
// edit, and going back to 3.0003 clears the mark again.
TEST_F(SystemEqTabState, UnsavedMarksFollowTheContentWithinTheTolerance) {
    test::writeProfile(section, "Phones", {presetNamed("Main", {peak(1000, 3)})});
    auto tab = fixture.make();
    Preset& preset = *tab->library().activePreset();
    preset.bands[0].gainDb += 0.0004f;
    tab->editMarks().markBandsEdited(false);
    EXPECT_FALSE(tab->editMarks().isPresetUnsaved(preset));
    preset.bands[0].gainDb = 3.001f;
    tab->editMarks().markBandsEdited(false);
    EXPECT_TRUE(tab->editMarks().isPresetUnsaved(preset));
    preset.bands[0].gainDb = 3.0003f;
    tab->editMarks().markBandsEdited(false);
    EXPECT_FALSE(tab->editMarks().isPresetUnsaved(preset));
    // Every ordered comparison with NaN is false, so a plain check for a difference above the
    // tolerance would take NaN for unchanged. It has to count as an edit.
    preset.bands[0].gainDb = std::nanf("");
    tab->editMarks().markBandsEdited(false);
    EXPECT_TRUE(tab->editMarks().isPresetUnsaved(preset));

    // A preset added since the last write has no baseline: any edit marks it unsaved.
    const std::int32_t added = tab->presetList().addPreset("Fresh");
    // Looked up by the returned index because adding to the vector may move its elements; the
    // reference named preset must not be used after this point.
    Preset& fresh = tab->library().activeProfile()->presets[static_cast<std::size_t>(added)];
    tab->editMarks().markPresetEdited(fresh);
    EXPECT_TRUE(tab->editMarks().isPresetUnsaved(fresh));
    // A band edit while a correction side is edited saves the profile at once.
    tab->library().activeProfile()->channelCorrections.push_back({"L/R", 0.0f, {peak(100, 1)}, {peak(100, -1)}});
    // Correction 0 with side 1 selects its right bands, so activeBands points into the correction
    // and not into the preset. Side 2 selects neither channel, and the preset's bands become
    // active again even though the correction index is still set.
    tab->library().activeProfile()->activeCorrectionIndex = 0;
    tab->library().correctionSide() = 1;
    ASSERT_TRUE(tab->library().editingCorrection());
    EXPECT_EQ(tab->library().activeBands(), &tab->library().activeProfile()->channelCorrections[0].rightBands);
    // Lowered first, so that the mark below is what raises it.
    tab->editMarks().setSaveNow(false);
    tab->editMarks().markBandsEdited(true);
    EXPECT_TRUE(tab->editMarks().saveNow());
    tab->library().correctionSide() = 2;
    EXPECT_EQ(tab->library().activeBands(), &tab->library().activePreset()->bands);
}

TEST_F(SystemEqTabState, EditsAreWrittenOnceAfterTheyRestAndTheIdleProgramIsWoken) {
    test::writeProfile(section, "Phones", {presetNamed("Main", {peak(1000, 3)})});
    auto tab = fixture.make();
    const auto presetFile = section / "Profiles" / "Phones" / "Presets" / "Main.txt";
    ASSERT_TRUE(std::filesystem::exists(presetFile));
    const auto writtenAt = [&] { return std::filesystem::last_write_time(presetFile); };
    const auto before = writtenAt();

    tab->library().activePreset()->preamp = -4.0f;
    tab->editMarks().markProfileEdited(false);
    fixture.time += 0.6;
    tab->editMarks().markProfileEdited(false);
    fixture.time += 0.9;
    tab->editMarks().flushPendingSave();
    EXPECT_TRUE(tab->editMarks().profileDirty());  // 0.9 s after the second edit
    ASSERT_FALSE(fixture.frameRequests.empty());
    // The remaining wait is 1.0 - 0.9 = 0.1 s. The tab has to ask for that frame itself, because
    // an idle program draws none and the edit would stay unwritten until the next input.
    EXPECT_NEAR(fixture.frameRequests.back(), 0.1, 1e-9);
    fixture.time += 0.1;
    tab->editMarks().flushPendingSave();
    EXPECT_FALSE(tab->editMarks().profileDirty());
    EXPECT_NE(writtenAt(), before);

    // save-now writes at the next frame.
    tab->library().activePreset()->preamp = -5.0f;
    // The clock is not moved here: the true flag skips the second of rest, and the very next flush
    // writes.
    tab->editMarks().markProfileEdited(true);
    tab->editMarks().flushPendingSave();
    EXPECT_FALSE(tab->editMarks().profileDirty());

    // A settings edit writes config.json once, a second later.
    const auto config = section / "General" / "config.json";
    // With the file removed, its mere existence later proves a write, and its absence after the
    // first flush proves that settings wait for their second too.
    std::filesystem::remove(config);
    tab->library().config().swapChannels = true;
    tab->editMarks().markSettingsEdited();
    tab->editMarks().flushPendingSave();
    EXPECT_FALSE(std::filesystem::exists(config));
    fixture.time += 1.0;
    tab->editMarks().flushPendingSave();
    EXPECT_TRUE(std::filesystem::exists(config));
    EXPECT_FALSE(tab->editMarks().settingsSavePending());
    // Read through the store's own reader into a fresh configuration, so the value comes from the
    // file and not from the tab's memory.
    SystemEqConfig read;
    ASSERT_TRUE(readSystemEqConfig(config, read));
    EXPECT_TRUE(read.swapChannels);

    // Ctrl+S: an edited preset is saved (1), then there is nothing to save (2).
    tab->library().activePreset()->preamp = -6.0f;
    tab->editMarks().markPresetEdited(*tab->library().activePreset());
    // The status tells the caller what to say: 1 when something was written, 2 when nothing was
    // pending and 3 when a write failed, in which case the subject names what was not saved.
    EXPECT_EQ(tab->saveForShortcut().status, 1);
    EXPECT_FALSE(tab->editMarks().isPresetUnsaved(*tab->library().activePreset()));
    EXPECT_EQ(tab->saveForShortcut().status, 2);
}

// Ctrl+S saves what is pending for the preset in use, the profile and config.json, and nothing
// else; each failure is logged with its own text and answered with what could not be saved.
TEST_F(SystemEqTabState, CtrlSSavesOnlyWhatIsPendingForThePresetInUse) {
    // This tab lives only until the end of the statement, so it is gone before the profile is
    // written and the next tab opens.
    EXPECT_EQ(fixture.make()->saveForShortcut().status, 2);  // no profile
    test::writeProfile(section, "Phones", {presetNamed("One", {peak(1000, 3)}), presetNamed("Two", {peak(500, 1)})});
    auto tab = fixture.make();
    ASSERT_EQ(tab->library().activePreset()->name, "One");
    const auto presets = section / "Profiles" / "Phones" / "Presets";
    const auto config = section / "General" / "config.json";

    // Nothing pending: nothing is written.
    std::filesystem::remove(presets / "One.txt");
    // Both files are deleted while nothing is pending. A save that wrote anyway would bring them
    // back, which a check of the status alone would not reveal.
    std::filesystem::remove(config);
    EXPECT_EQ(tab->saveForShortcut().status, 2);
    EXPECT_FALSE(std::filesystem::exists(presets / "One.txt"));
    EXPECT_FALSE(std::filesystem::exists(config));

    // An edit of another preset is not pending for Ctrl+S and stays unsaved.
    Preset& two = tab->library().activeProfile()->presets[1];
    // The edit is made in memory to the preset that is not in use: 5.0 here against 1.0 on disk.
    // The rest of the case relies on this difference staying in place.
    two.bands[0].gainDb = 5.0f;
    tab->editMarks().markPresetEdited(two);
    EXPECT_EQ(tab->saveForShortcut().status, 2);
    EXPECT_TRUE(tab->editMarks().isPresetUnsaved(tab->library().activeProfile()->presets[1]));

    // The preset in use is written; the other one as it was last saved.
    tab->library().activePreset()->bands[0].gainDb = -2.0f;
    tab->editMarks().markPresetEdited(*tab->library().activePreset());
    // Saving writes the profile as a whole, so preset Two has to go out from its last saved
    // content. If the values in memory were used, Ctrl+S on One would quietly save the unfinished
    // edit of Two as well.
    const SystemEQTab::SaveShortcutResult saved = tab->saveForShortcut();
    EXPECT_EQ(saved.status, 1);
    EXPECT_FALSE(tab->editMarks().isPresetUnsaved(*tab->library().activePreset()));
    EXPECT_TRUE(tab->editMarks().isPresetUnsaved(tab->library().activeProfile()->presets[1]));
    EXPECT_FALSE(tab->editMarks().profileDirty());
    {
        // Opened beside the first tab to read the disk: One now has the new -2.0, while Two still
        // has 1.0 although the first tab shows 5.0.
        auto reopened = fixture.make();
        EXPECT_FLOAT_EQ(reopened->library().activeProfile()->presets[0].bands[0].gainDb, -2.0f);
        EXPECT_FLOAT_EQ(reopened->library().activeProfile()->presets[1].bands[0].gainDb, 1.0f);
    }

    // Pending settings are written to config.json by Ctrl+S itself.
    tab->library().config().swapChannels = true;
    tab->editMarks().markSettingsEdited();
    // Lowering the profile's mark leaves the settings as the one thing pending, so a status of 1
    // can only come from writing config.json.
    tab->editMarks().setProfileDirty(false);
    EXPECT_EQ(tab->saveForShortcut().status, 1);
    EXPECT_FALSE(tab->editMarks().settingsSavePending());
    SystemEqConfig read;
    ASSERT_TRUE(readSystemEqConfig(config, read));
    EXPECT_TRUE(read.swapChannels);

    const std::filesystem::path log = folder.path() / "zembroline.log";
    ASSERT_TRUE(LogSink::instance().open({log}));
    // Returns the lines written since a file size noted before the action, so the exact line
    // counts below are not disturbed by earlier messages.
    const auto logLines = [&](std::uintmax_t from) {
        std::ifstream in(log);
        in.seekg(static_cast<std::streamoff>(from));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    };

    // config.json cannot be replaced: its own text.
    std::filesystem::remove(config);
    // A folder with something inside it stands where the file belongs. Unlike an empty folder or a
    // plain file, it cannot be replaced or removed in one step, so the write is sure to fail.
    std::filesystem::create_directories(config / "in-the-way");
    tab->library().config().swapChannels = false;
    tab->editMarks().markSettingsEdited();
    auto from = std::filesystem::file_size(log);
    const SystemEQTab::SaveShortcutResult settingsFailed = tab->saveForShortcut();
    EXPECT_EQ(settingsFailed.status, 3);
    EXPECT_EQ(settingsFailed.subject, "the System EQ settings");
    auto lines = logLines(from);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("ERROR"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("system-eq"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("Ctrl+S could not save " + config.string()), std::string::npos) << lines[0];
    // The mark stays up after a failure, so a later save tries again instead of losing the change.
    EXPECT_TRUE(tab->editMarks().settingsSavePending());

    // The profile cannot be written: its own text, and config.json is not tried.
    tab->library().profileStore().reset();
    // The store is gone, so the profile has nothing to be written through. The settings are still
    // pending from the step before and their path is still blocked: a second attempt would add a
    // second log line, and the count of one proves that saving stops at the profile.
    tab->library().activePreset()->bands[0].gainDb = -3.0f;
    tab->editMarks().markPresetEdited(*tab->library().activePreset());
    from = std::filesystem::file_size(log);
    const SystemEQTab::SaveShortcutResult profileFailed = tab->saveForShortcut();
    EXPECT_EQ(profileFailed.status, 3);
    EXPECT_EQ(profileFailed.subject, "the profile");
    lines = logLines(from);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("ERROR"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("Ctrl+S could not save profile 'Phones'"), std::string::npos) << lines[0];
    // A failed save must not move the baseline, or the edit would look saved and could be lost
    // without a question.
    EXPECT_TRUE(tab->editMarks().isPresetUnsaved(*tab->library().activePreset()));
}

TEST_F(SystemEqTabState, SwitchingAwayFromAnEditedPresetKeepsWhatEachAnswerSays) {
    test::writeProfile(section, "Phones", {presetNamed("One", {peak(1000, 3)}), presetNamed("Two")});
    auto tab = fixture.make();
    // Touches the first band of the preset in use. Preset Two has no bands, so this may only be
    // called while One is active.
    const auto edit = [&](float gain) {
        tab->library().activePreset()->bands[0].gainDb = gain;
        tab->editMarks().markBandsEdited(false);
    };
    edit(6.0f);
    // True means the switch is held back until an answer arrives; false means it has already taken
    // place. A caller that gets true must follow it with answerPresetSwitch.
    EXPECT_TRUE(tab->presetList().requestPresetSwitch(1));  // asks
    tab->presetList().answerPresetSwitch(system_eq::PresetList::SwitchAnswer::Cancel);
    EXPECT_EQ(tab->library().activePreset()->name, "One");
    EXPECT_FLOAT_EQ(tab->library().activePreset()->bands[0].gainDb, 6.0f);
    EXPECT_TRUE(tab->editMarks().isPresetUnsaved(*tab->library().activePreset()));

    ASSERT_TRUE(tab->presetList().requestPresetSwitch(1));
    // Discarding puts preset One back to its last saved gain of 3.0, dropping the 6.0 in memory,
    // before preset Two takes over.
    tab->presetList().answerPresetSwitch(system_eq::PresetList::SwitchAnswer::Discard);
    EXPECT_EQ(tab->library().activePreset()->name, "Two");
    EXPECT_FLOAT_EQ(tab->library().activeProfile()->presets[0].bands[0].gainDb, 3.0f);

    // Selecting directly does not ask. One is clean after the discard, so no edit is at stake
    // here.
    tab->selectPreset(0);
    edit(-2.0f);
    ASSERT_TRUE(tab->presetList().requestPresetSwitch(1));
    tab->presetList().answerPresetSwitch(system_eq::PresetList::SwitchAnswer::Save);
    EXPECT_EQ(tab->library().activePreset()->name, "Two");
    EXPECT_FALSE(tab->editMarks().isPresetUnsaved(tab->library().activeProfile()->presets[0]));
    // Closed before reopening, so both the saved gain and the remembered preset have to come from
    // disk.
    tab.reset();
    auto reopened = fixture.make();
    EXPECT_FLOAT_EQ(reopened->library().activeProfile()->presets[0].bands[0].gainDb, -2.0f);
    EXPECT_EQ(reopened->library().activePreset()->name, "Two");

    // An unedited preset switches without asking.
    EXPECT_FALSE(reopened->presetList().requestPresetSwitch(0));
    EXPECT_EQ(reopened->library().activePreset()->name, "One");

    // A Save that cannot write is logged and the switch still happens; the edits stay in memory,
    // marked unsaved.
    const std::filesystem::path log = folder.path() / "zembroline.log";
    ASSERT_TRUE(LogSink::instance().open({log}));
    const std::uintmax_t from = std::filesystem::exists(log) ? std::filesystem::file_size(log) : 0;
    reopened->library().activePreset()->bands[0].gainDb = 4.0f;
    reopened->editMarks().markBandsEdited(false);
    // Taking the store away makes the save fail. The request itself still has to ask, since the
    // edit of One is unsaved whether or not it can be written.
    reopened->library().profileStore().reset();
    const std::string statusBefore = reopened->statusText.text();
    ASSERT_TRUE(reopened->presetList().requestPresetSwitch(1));
    reopened->presetList().answerPresetSwitch(system_eq::PresetList::SwitchAnswer::Save);
    EXPECT_EQ(reopened->library().activePreset()->name, "Two");
    const Preset& kept = reopened->library().activeProfile()->presets[0];
    EXPECT_FLOAT_EQ(kept.bands[0].gainDb, 4.0f);
    EXPECT_TRUE(reopened->editMarks().isPresetUnsaved(kept));
    EXPECT_EQ(reopened->statusText.text(), statusBefore) << "logged, not shown";
    std::ifstream in(log);
    in.seekg(static_cast<std::streamoff>(from));
    const std::string logged((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(logged.find("ERROR"), std::string::npos) << logged;
    EXPECT_NE(logged.find("system-eq"), std::string::npos) << logged;
    EXPECT_NE(logged.find("Could not save preset 'One'"), std::string::npos) << logged;
}

// A saved document the tab cannot read is kept aside as "<name>.corrupt-<time>" with its bytes,
// the defaults are used, the object keeps what it runs, and the log says so in one line.
TEST_F(SystemEqTabState, ADamagedDocumentIsKeptAsideTheDefaultsUsedAndLoggedOnce) {
    struct Case {
        const char* file;
        const char* content;
    };
    // The cases cover three kinds of unreadable document: JSON that breaks off, a layout version
    // the tab does not know, and valid JSON of the wrong shape. All of them must end in the same
    // way, with the original bytes kept.
    const Case cases[] = {
        {"layout.json", "{\"sidebarW\": 900,"},
        {"layout.json", "{\"layoutVersion\": 7, \"sidebarW\": 900}"},  // another version's: not overwritten
        {"config.json", "{\"crossfeed\": "},
        {"config.json", "[1, 2]"},
    };
    const std::filesystem::path log = folder.path() / "zembroline.log";
    ASSERT_TRUE(LogSink::instance().open({log}));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.content);
        // Each case starts from an empty section, because a file kept aside by the case before
        // would upset the count of one. The log lies outside the section and stays open
        // throughout.
        std::filesystem::remove_all(section);
        test::writeProfile(section, "Phones", {presetNamed("Main")});
        std::filesystem::create_directories(section / "General");
        std::ofstream(section / "General" / c.file) << c.content;
        // A starting response is named and present: an unread configuration does not take it in.
        std::ofstream(section / "General" / "starting_convolution.json") << R"({"schema": 1, "response": "Room"})";
        std::filesystem::create_directories(section / "Convolution responses");
        std::ofstream(section / "Convolution responses" / "Room.wav") << "ir";
        // Noted just before the tab opens, so only the lines of this start are searched.
        const auto logged = std::filesystem::file_size(log);
        auto tab = fixture.make();
        // A damaged start differs from a first start, which does leave a publication pending.
        // Publishing defaults over settings that could not be read would change what the user
        // hears without being asked.
        EXPECT_FALSE(tab->publisher().publishPending());  // the object keeps what it runs until the first change
        EXPECT_FLOAT_EQ(tab->pageViews().sidebarW, 780.0f);
        EXPECT_FALSE(tab->library().config().convolution.enabled);
        if (std::string_view(c.file) == "config.json") {
            EXPECT_TRUE(tab->library().config().convolution.sourcePath.empty())
                << tab->library().config().convolution.sourcePath;
        }
        std::vector<std::filesystem::path> keptAside;
        for (const auto& entry : std::filesystem::directory_iterator(section / "General"))
            if (entry.path().filename().string().starts_with(std::string(c.file) + ".corrupt-"))
                keptAside.push_back(entry.path());
        ASSERT_EQ(keptAside.size(), 1u);
        std::ifstream kept(keptAside[0]);
        // The bytes are compared in full, so the user can still repair the document by hand.
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), c.content);

        std::ifstream in(log);
        in.seekg(static_cast<std::streamoff>(logged));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            if (line.find(c.file) != std::string::npos) lines.push_back(line);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("WARN"), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find("kept aside as " + keptAside[0].filename().string()), std::string::npos) << lines[0];

        if (std::string_view(c.file) == "layout.json") {
            // Selecting the profile already replaced the file with a current one.
            const nlohmann::json written = readJsonFile(section / "General" / "layout.json");
            // The two documents part ways here. Selecting a profile saves the layout, so
            // layout.json already exists again with version 1, while config.json has had no edit
            // and must still be absent.
            EXPECT_EQ(written.value("layoutVersion", 0), 1);
        } else {
            EXPECT_FALSE(std::filesystem::exists(section / "General" / "config.json"));  // not rewritten at start
        }
    }
    // The program tells the kept-aside documents once its window is up; no window here, so they are
    // taken now and no later case's window tells them.
    EXPECT_EQ(storage::takeKeptAsideDocuments().size(), std::size(cases));
}

// A config.json that exists but cannot be opened is neither damaged nor missing: it stays where
// it is, untouched, the defaults are used and published, and nothing is logged as unreadable.
TEST_F(SystemEqTabState, AConfigurationThatCannotBeOpenedIsLeftInPlace) {
    const std::filesystem::path general = section / "General";
    const std::filesystem::path log = folder.path() / "zembroline.log";
    ASSERT_TRUE(LogSink::instance().open({log}));
    // The scripted faults are kept in faults.json below the folder this variable names, so the
    // variable has to be set and the folder made before the fault is scripted.
    test::ScopedEnvironment root("ZEMB_PLATFORM_ROOT", (folder.path() / "platform").string());
    std::filesystem::create_directories(folder.path() / "platform");
    ASSERT_TRUE(platform::scriptFault(platform::fault::open, "*/General/config.json", 5));
    // The stored swapChannels differs from the default, so finding false in the tab shows that the
    // defaults are in use and the file was not read after all.
    const std::string content = R"({"swapChannels": true, "convolution": {"enabled": true}})";
    std::filesystem::create_directories(general);
    std::ofstream(general / "config.json") << content;
    const auto logged = std::filesystem::file_size(log);

    auto tab = fixture.make();
    EXPECT_TRUE(tab->publisher().publishPending());
    EXPECT_FALSE(tab->library().config().swapChannels);
    // Ends the fault before the file is looked at again. The content must match byte for byte,
    // which rules out both a rewrite with defaults and a partial one.
    std::filesystem::remove(folder.path() / "platform" / "faults.json");
    std::ifstream in(general / "config.json");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), content);
    for (const auto& entry : std::filesystem::directory_iterator(general))
        EXPECT_FALSE(entry.path().filename().string().starts_with("config.json.corrupt-")) << entry.path();
    std::ifstream lines(log);
    lines.seekg(static_cast<std::streamoff>(logged));
    for (std::string line; std::getline(lines, line);) EXPECT_EQ(line.find("config.json"), std::string::npos) << line;
}

// A layout.json that cannot be written is skipped without a word; the layout in memory stays.
TEST_F(SystemEqTabState, ALayoutFileThatCannotBeWrittenIsSkippedSilently) {
    const std::filesystem::path log = folder.path() / "zembroline.log";
    ASSERT_TRUE(LogSink::instance().open({log}));
    test::writeProfile(section, "Phones", {presetNamed("Main")});
    auto tab = fixture.make();
    std::filesystem::remove(section / "General" / "layout.json");
    // The path is now a folder, which a file write cannot replace. The tab was opened first, so
    // its own start-up save is over and only the explicit save below runs into it.
    std::filesystem::create_directories(section / "General" / "layout.json");  // a folder where the file goes
    const auto logged = std::filesystem::file_size(log);
    tab->pageViews().sidebarW = 640.0f;
    tab->saveLayout();
    EXPECT_FLOAT_EQ(tab->pageViews().sidebarW, 640.0f);
    EXPECT_TRUE(std::filesystem::is_directory(section / "General" / "layout.json"));
    std::ifstream lines(log);
    lines.seekg(static_cast<std::streamoff>(logged));
    for (std::string line; std::getline(lines, line);) EXPECT_EQ(line.find("layout.json"), std::string::npos) << line;
}

// layout.json holds the JSON text alone: two-space indentation, keys in order, no final newline.
TEST_F(SystemEqTabState, TheLayoutFileEndsWithItsClosingBrace) {
    test::writeProfile(section, "Phones", {presetNamed("Main")});
    auto tab = fixture.make();
    // A width other than the default 780 makes the save write something the start-up layout did
    // not hold.
    tab->pageViews().sidebarW = 640.0f;
    tab->saveLayout();
    std::ifstream file(section / "General" / "layout.json", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '}');
    // Parsing and printing the text again must give the same bytes. That one comparison covers the
    // indentation, the key order and the number format, and would show a single extra newline.
    EXPECT_EQ(text, nlohmann::json::parse(text).dump(2));
}

// A preset file of a profile's Presets folder that the import refuses is shown on screen once the
// program can show it, with its reason, and stays in the folder.
TEST_F(SystemEqTabState, ARefusedPresetFileIsShownOnScreenWithItsReason) {
    test::writeProfile(section, "Phones", {presetNamed("Main")});
    std::filesystem::path presets;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(section))
        if (entry.is_directory() && entry.path().filename() == "Presets") presets = entry.path();
    ASSERT_FALSE(presets.empty());
    // Dropped straight into the folder, past the store, as a user would copy it in. It has to be
    // there before the tab opens, because the folder is read at start.
    std::ofstream(presets / "graphic.txt") << "Preamp: -4 dB\nGraphicEQ: 20 -3; 25 -2; 31 -1\n";
    auto tab = fixture.make();
    std::vector<SystemEQTab::ImportFeedback> shown;
    // The handler can only be set once the tab exists, after the folder has been read. The refusal
    // therefore has to wait inside the tab until a frame can deliver it, and the second
    // updateRuntime checks that it is not delivered twice.
    tab->hooks().importFeedbackHandler = [&](const SystemEQTab::ImportFeedback& f) { shown.push_back(f); };
    tab->updateRuntime();
    tab->updateRuntime();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].kind, 2);
    EXPECT_NE(shown[0].text.find("\"graphic.txt\""), std::string::npos) << shown[0].text;
    EXPECT_NE(shown[0].text.find("GraphicEQ lines are not read"), std::string::npos) << shown[0].text;
    EXPECT_TRUE(std::filesystem::exists(presets / "graphic.txt"));
}

// The White Line is what the listener hears: the profile's measurement plus the preset's bands
// (the preamp left out), on the page's grid.
TEST_F(SystemEqTabState, TheWhiteLineIsTheMeasurementPlusThePresetsBands) {
    test::writeProfile(section, "Phones", {presetNamed("Warm", {peak(1000, 3)}, -6.0f), presetNamed("Flat")});
    auto tab = fixture.make();
    auto measurement = std::make_shared<Measurement>();
    measurement->id = "phones";
    measurement->name = "Phones";
    measurement->frequencies = {20.0f, 1000.0f, 20000.0f};
    // Level at 2 dB up to 1 kHz and 4 dB at the top, so the two ends of the curve can be told
    // apart and the expected sums stay simple.
    measurement->levelsDb = {2.0f, 2.0f, 4.0f};
    ASSERT_TRUE(tab->profileMeasurements().assignMeasurementToProfile(0, measurement));

    const ResponseCurve flat = tab->curves().whiteLineCurve(0, 1);  // no bands: the measurement alone
    EXPECT_EQ(flat.name, "Phones - Flat White Line");
    ASSERT_EQ(flat.freqsHz, tab->curves().frequencyGrid());
    ASSERT_EQ(flat.spl.size(), flat.freqsHz.size());
    EXPECT_NEAR(flat.spl.front(), 2.0f, 1e-4f);
    EXPECT_NEAR(flat.spl.back(), 4.0f, 1e-4f);
    // At 1 kHz the measurement's 2 dB plus the 3 dB band gives 5 dB. If the preset's -6 dB preamp
    // were counted, the result would be -1 dB. At 20 Hz the band has faded out and the
    // measurement's 2 dB remains.
    const ResponseCurve warm = tab->curves().whiteLineCurve(0, 0);
    for (std::size_t i = 0; i < warm.freqsHz.size(); ++i)
        if (std::abs(warm.freqsHz[i] - 1000.0f) < 10.0f) { EXPECT_NEAR(warm.spl[i], 5.0f, 0.05f) << warm.freqsHz[i]; }
    EXPECT_NEAR(warm.spl.front(), 2.0f, 0.05f);

    // One preset past the end, one profile past the end and a negative profile index. Each must
    // give an empty curve instead of reading outside the vectors.
    for (const auto& [profile, preset] : {std::pair{0, 2}, std::pair{1, 0}, std::pair{-1, 0}}) {
        const ResponseCurve none = tab->curves().whiteLineCurve(profile, preset);
        EXPECT_TRUE(none.name.empty() && none.freqsHz.empty() && none.spl.empty());
    }
    // Sent only where the application took it, and never empty.
    std::vector<std::string> sent;
    // No handler is set yet, so this send has nowhere to go and must simply do nothing. The send
    // of preset 5 has a handler but no such preset; only the last of the three calls may arrive.
    tab->presetList().sendWhiteLineToEqualizer(0);
    tab->hooks().curveToEqualizer = [&](const ResponseCurve& curve) { sent.push_back(curve.name); };
    tab->presetList().sendWhiteLineToEqualizer(5);
    tab->presetList().sendWhiteLineToEqualizer(0);
    EXPECT_EQ(sent, (std::vector<std::string>{"Phones - Warm White Line"}));
}

// A profile folder whose list names a preset file that is not there, or one outside the folder:
// the page shows the presets it has, reads nothing outside, and a save writes nothing there.
TEST_F(SystemEqTabState, APresetListedButMissingOrOutsideTheFolderIsLeftOut) {
    const std::filesystem::path secret = folder.path() / "secret.txt";
    const std::string secretText = "Preamp: -9 dB\nFilter 1: ON PK Fc 100 Hz Gain 9 dB Q 1\n";
    // The entries include a bare name with no file behind it, a path that climbs out of the
    // profile folder and an absolute path. The last two point at a file that really exists, so
    // leaving them out must depend on where they lead and not on whether the file is found.
    const std::string cases[] = {"gone.txt", "../../../secret.txt", secret.string(), "Presets/../../x.txt"};
    for (const std::string& listed : cases) {
        SCOPED_TRACE(listed);
        std::filesystem::remove_all(section);
        std::ofstream(secret) << secretText;
        test::writeProfile(section, "Phones", {presetNamed("Main", {peak(1000, 3)})});
        const std::filesystem::path manifestPath = profilesRoot(section) / "Phones" / "profile.json";
        nlohmann::json manifest = readJsonFile(manifestPath);
        ASSERT_TRUE(manifest.contains("presets")) << manifest.dump();
        // Added to the manifest by hand, since the store would not write such an entry. It is also
        // named as the active preset, so the tab has to fall back to Main instead of keeping a
        // selection that leads nowhere.
        manifest["presets"].push_back({{"file", listed}, {"name", "Listed"}});
        manifest["activePresetFile"] = listed;
        std::ofstream(manifestPath) << manifest.dump();

        auto tab = fixture.make();
        ASSERT_NE(tab->library().activeProfile(), nullptr);
        ASSERT_EQ(tab->library().activeProfile()->presets.size(), 1u);
        ASSERT_NE(tab->library().activePreset(), nullptr);
        EXPECT_EQ(tab->library().activePreset()->name, "Main");
        tab->library().activePreset()->preamp = -1.0f;
        // The save is where an accepted path would do harm: it would overwrite the outside file.
        // The manifest is written anew from the presets in memory, so the stray entry disappears
        // and one remains.
        tab->editMarks().saveActiveProfile(true);
        tab.reset();

        std::ifstream in(secret);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), secretText);
        EXPECT_FALSE(std::filesystem::exists(section / "x.txt"));
        EXPECT_EQ(readJsonFile(manifestPath)["presets"].size(), 1u);
        // The profile is still fully usable after the stray entry is dropped: the preamp edit made
        // above comes back from disk.
        EXPECT_FLOAT_EQ(fixture.make()->library().activePreset()->preamp, -1.0f);
    }
}

// Other sorts before Phones and is therefore active at first, so the case also shows that
// receiving a preset selects the profile it went to.
TEST_F(SystemEqTabState, PresetsSentToAProfileArriveNamedUniquelyAndWritten) {
    const std::string id = test::writeProfile(section, "Phones", {presetNamed("Sent Preset")});
    test::writeProfile(section, "Other", {presetNamed("X")});
    auto tab = fixture.make();
    ASSERT_EQ(tab->library().activeProfile()->name, "Other");
    // The name comes from the last argument and not from the preset itself. When it is empty, Sent
    // Preset is used, and as the profile already has one by that name the new one becomes Sent
    // Preset (2).
    EXPECT_TRUE(tab->presetList().addPresetToProfile(id, presetNamed("ignored", {peak(200, -2)}), ""));
    EXPECT_EQ(tab->library().activeProfile()->name, "Phones");
    EXPECT_EQ(tab->library().activePreset()->name, "Sent Preset (2)");
    EXPECT_FALSE(tab->editMarks().isPresetUnsaved(*tab->library().activePreset()));
    // An unknown id is refused with false; no profile is made for it. A new profile comes only
    // from an empty id given to storeIncomingPreset.
    EXPECT_FALSE(tab->presetList().addPresetToProfile("no-such-profile", presetNamed("x"), "x"));
    tab.reset();
    auto reopened = fixture.make();
    ASSERT_EQ(reopened->library().activeProfile()->presets.size(), 2u);
    EXPECT_EQ(reopened->library().activeProfile()->presets[1].name, "Sent Preset (2)");
    EXPECT_FLOAT_EQ(reopened->library().activeProfile()->presets[1].bands.at(0).gainDb, -2.0f);
}

// A preset sent for a new profile makes one: named after the measurement that came with it, else
// numbered like "+ New"; the measurement becomes the profile's.
TEST_F(SystemEqTabState, APresetSentForANewProfileMakesOneNamedAfterItsMeasurement) {
    test::writeProfile(section, "Phones", {presetNamed("Main")});
    auto tab = fixture.make();
    auto measurement = std::make_shared<Measurement>();
    measurement->name = "HD 600";
    measurement->frequencies = {20.0f, 1000.0f, 20000.0f};
    measurement->levelsDb = {1.0f, 2.0f, 3.0f};
    ASSERT_TRUE(tab->storeIncomingPreset("", presetNamed("x", {peak(200, -2)}), "Fitted", measurement));
    ASSERT_EQ(tab->library().profiles().size(), 2u);
    EXPECT_EQ(tab->library().activeProfile()->name, "HD 600");
    EXPECT_EQ(tab->library().activePreset()->name, "Fitted");
    // A stored id, not just a curve in memory, ties the measurement to the profile and lets it be
    // found again after a restart.
    EXPECT_FALSE(tab->library().activeProfile()->measurementId.empty());
    ASSERT_TRUE(tab->storeIncomingPreset("", presetNamed("y"), "Plain", nullptr));
    // Two profiles exist by now and no measurement came along to give a name, so the number is 3.
    EXPECT_EQ(tab->library().activeProfile()->name, "Profile 3");
    tab.reset();
    auto reopened = fixture.make();
    ASSERT_EQ(reopened->library().profiles().size(), 3u);
}

// The graph's Result is the profile's measurement plus the preset: right after a Send as after a
// restart, never the preset's curve alone until the program starts again.
TEST_F(SystemEqTabState, TheResultOfASentPresetIsTheMeasurementPlusThePresetBeforeAndAfterARestart) {
    test::writeProfile(section, "Phones", {presetNamed("Main")});
    auto tab = fixture.make();
    auto measurement = std::make_shared<Measurement>();
    measurement->name = "HD 600";
    measurement->frequencies = {20.0f, 1000.0f, 20000.0f};
    measurement->levelsDb = {4.0f, -2.0f, 6.0f};
    ASSERT_TRUE(tab->storeIncomingPreset("", presetNamed("x", {peak(200, -2)}), "Fitted", measurement));
    ASSERT_TRUE(tab->curves().profileMeasurement()) << "the graph shows the measurement that came with the preset";
    // The curves are rebuilt on request, so each check does this first; without it the vectors
    // would still hold the state before the send.
    tab->curves().rebuildResponseCurves();
    const std::vector<float> shownAtOnce = tab->curves().measurementCurve();
    const std::vector<float> eqAtOnce = tab->curves().presetResponse();
    ASSERT_EQ(shownAtOnce.size(), tab->curves().frequencyGrid().size());
    EXPECT_NEAR(shownAtOnce.front(), 4.0f, 1e-4f);

    // The page sent to another existing profile shows that profile's new measurement at once too.
    measurement->levelsDb = {1.0f, 1.0f, 1.0f};
    // Remembers the profile made by the first send. The second send addresses it by id, with the
    // levels now flat at 1 dB, so the first point must move from 4 to 1 if the new measurement
    // replaces the old one.
    const std::string sentId = tab->library().activeProfile()->id;
    ASSERT_TRUE(tab->storeIncomingPreset(sentId, presetNamed("z", {peak(200, -2)}), "Again", measurement));
    tab->curves().rebuildResponseCurves();
    EXPECT_NEAR(tab->curves().measurementCurve().front(), 1.0f, 1e-4f);
    const std::vector<float> shownBefore = tab->curves().measurementCurve();
    tab.reset();

    auto reopened = fixture.make();
    ASSERT_EQ(reopened->library().activeProfile()->id, sentId);
    ASSERT_TRUE(reopened->curves().profileMeasurement());
    reopened->curves().rebuildResponseCurves();
    ASSERT_EQ(reopened->curves().measurementCurve().size(), shownBefore.size());
    // Compared point by point, so the restart has to restore the full curve and not just its first
    // value.
    for (std::size_t i = 0; i < shownBefore.size(); ++i)
        ASSERT_NEAR(reopened->curves().measurementCurve()[i], shownBefore[i], 1e-4f) << reopened->curves().frequencyGrid()[i];
    EXPECT_EQ(eqAtOnce.size(), reopened->curves().presetResponse().size());
}

TEST_F(SystemEqTabState, ABandEditUndoesAfterItSettles) {
    test::writeProfile(section, "Phones", {presetNamed("Main", {peak(1000, 3)})});
    auto tab = fixture.make();
    // The first call has nothing to compare with and only takes the state as the starting point.
    // An edit made before it would become part of that state and could not be undone.
    tab->undoSteps().trackUndo(false, false);
    tab->library().activePreset()->bands[0].gainDb = 7.0f;
    tab->editMarks().markBandsEdited(false);
    tab->undoSteps().trackUndo(false, true);  // dragging: no step yet
    // Once the drag has ended and the clock has moved on by a second, the change counts as
    // settled. The whole drag gives one step, however many frames it lasted.
    fixture.time += 1.0;
    tab->undoSteps().trackUndo(false, false);
    EXPECT_EQ(tab->undoSteps().undoCount(), 1u);
    ASSERT_TRUE(tab->undoSteps().undo());
    EXPECT_FLOAT_EQ(tab->library().activePreset()->bands[0].gainDb, 3.0f);
    // Undo restores the gain of 3.0 that is also on disk, so the unsaved mark has to go out as
    // well; it follows the content and not the history.
    EXPECT_FALSE(tab->editMarks().isPresetUnsaved(*tab->library().activePreset()));
    ASSERT_TRUE(tab->undoSteps().redo());
    EXPECT_FLOAT_EQ(tab->library().activePreset()->bands[0].gainDb, 7.0f);
    // The processing snapshot undoes the effects.
    fixture.time += 1.0;
    // Lets the redone state settle before the crossfeed changes, so that the next step holds the
    // effect alone and undoing it leaves the band as it is.
    tab->undoSteps().trackUndo(false, false);
    tab->library().config().crossfeed.amount = 0.4f;
    fixture.time += 1.0;
    tab->undoSteps().trackUndo(false, false);
    ASSERT_TRUE(tab->undoSteps().undo());
    EXPECT_FLOAT_EQ(tab->library().config().crossfeed.amount, 0.0f);
}

TEST_F(SystemEqTabState, RoundingNoiseAndDerivedValuesRecordNoUndoStep) {
    test::writeProfile(section, "Phones", {presetNamed("Main", {peak(1000, 3)})});
    auto tab = fixture.make();
    tab->library().activeProfile()->channelCorrections.push_back({"L/R", 0.0f, {peak(100, 1)}, {peak(100, -1)}});
    // Set before the first trackUndo, together with the correction, so both belong to the starting
    // state and neither is taken for an edit.
    tab->library().config().convolution.renderedPath = "rendered-1.wav";
    tab->undoSteps().trackUndo(false, false);
    // Drag noise in a correction and what the program derives for the convolution are no edit.
    tab->library().activeProfile()->channelCorrections[0].leftBands[0].gainDb += 0.0004f;
    // Every numeric edit here stays below the 0.001 tolerance. The rendered path and the three
    // latencies change by real amounts but are results of the processing: a step for them would
    // make the user press undo with nothing visible happening.
    tab->library().activeProfile()->channelCorrections[0].preamp = 0.0003f;
    tab->library().config().convolution.renderedPath = "rendered-2.wav";
    tab->library().config().convolution.latencyMs = 21.0f;
    tab->library().config().convolution.irLatencyMs = 5.0f;
    tab->library().config().convolution.engineLatencyMs = 16.0f;
    tab->library().config().convolution.wet -= 0.0004f;
    tab->library().config().additionalProcessing.pitchCents = 0.0002f;
    fixture.time += 1.0;
    tab->undoSteps().trackUndo(false, false);
    tab->undoSteps().trackUndo(true, false);
    EXPECT_EQ(tab->undoSteps().undoCount(), 0u);
    // A real change of the correction is still one step, and restoring it is not another.
    tab->library().activeProfile()->channelCorrections[0].leftBands[0].gainDb = 2.0f;
    // The change is tracked twice, a second apart: the first pass can see it and the second finds
    // it at rest. The count of exactly one shows that the second pass does not record it again.
    fixture.time += 1.0;
    tab->undoSteps().trackUndo(false, false);
    fixture.time += 1.0;
    tab->undoSteps().trackUndo(false, false);
    ASSERT_EQ(tab->undoSteps().undoCount(), 1u);
    ASSERT_TRUE(tab->undoSteps().undo());
    // The restored gain may be 1.0 or carry the 0.0004 of drag noise from before, since neither
    // makes a step; hence the tolerance of 0.001.
    EXPECT_NEAR(tab->library().activeProfile()->channelCorrections[0].leftBands[0].gainDb, 1.0f, 0.001f);
    fixture.time += 1.0;
    tab->undoSteps().trackUndo(false, false);
    // Restoring a state changes the model just as an edit does. If tracking took it for one, each
    // undo would add a new step and the history could never be walked back.
    EXPECT_EQ(tab->undoSteps().undoCount(), 0u);
}

// Undoing back into another profile switches without saving first: the profile left behind is
// written with its presets as last saved, and an unsaved preset edit stays in memory, unsaved.
TEST_F(SystemEqTabState, UndoingIntoAnotherProfileLeavesTheOtherPresetsEditUnsaved) {
    test::writeProfile(section, "A", {presetNamed("Main", {peak(1000, 3)})});
    test::writeProfile(section, "B", {presetNamed("Other", {peak(500, 3)})});
    auto tab = fixture.make();
    // Looks the profile up by name each time, so the case does not depend on where sorting puts
    // it. A missing name gives -1, which must not be used as an index.
    const auto indexOf = [&](const std::string& name) {
        for (std::size_t i = 0; i < tab->library().profiles().size(); ++i)
            if (tab->library().profiles()[i].name == name) return static_cast<std::int32_t>(i);
        return -1;
    };
    tab->selectProfile(indexOf("A"), false);
    // A snapshot taken in A also remembers its profile, so applying it later from B has to switch
    // profiles as well as restore values.
    const SystemEQTab::EqUndoState inA = tab->currentEqUndoState();
    tab->selectProfile(indexOf("B"), false);
    tab->library().activePreset()->bands[0].gainDb = 9.0f;
    tab->editMarks().markBandsEdited(false);
    // B now carries two kinds of change: an unsaved preset edit and a change of the profile
    // itself. The second makes the profile due for writing, and the switch must write it without
    // taking the preset's 9.0 along.
    tab->library().activeProfile()->channelCorrections.push_back({"L/R", 0.0f, {peak(100, 1)}, {peak(100, -1)}});
    tab->editMarks().markProfileEdited(false);

    tab->applyEqUndoState(inA);
    EXPECT_EQ(tab->library().activeProfile()->name, "A");
    const Profile& left = tab->library().profiles()[static_cast<std::size_t>(indexOf("B"))];
    EXPECT_FLOAT_EQ(left.presets[0].bands[0].gainDb, 9.0f);
    // A store of its own reads the folder again, so the checks below see the files while the tab
    // still holds the 9.0 in memory.
    SystemEqProfileBridge store(section);
    int found = 0;
    for (const Profile& stored : store.loadAll()) {
        if (stored.name != "B") continue;
        ++found;
        EXPECT_EQ(stored.channelCorrections.size(), 1u) << "the profile's own change is written";
        EXPECT_FLOAT_EQ(stored.presets[0].bands[0].gainDb, 3.0f) << "the preset is written as last saved";
    }
    // Without this count the checks inside the loop would be skipped unnoticed if B had
    // disappeared from disk.
    EXPECT_EQ(found, 1);
    // Coming back to B must not make the edit look saved: the baseline is still the 3.0 on disk.
    tab->selectProfile(indexOf("B"), false);
    EXPECT_TRUE(tab->editMarks().isPresetUnsaved(*tab->library().activePreset()));
}

}  // namespace
}  // namespace zemb

namespace zemb {
namespace {

TEST_F(SystemEqTabState, APresetRenamedInItsRowIsWrittenAndAnEmptiedNameKeepsTheOld) {
    test::writeProfile(section, "Phones", {test::presetNamed("Main"), test::presetNamed("Bass")});
    auto tab = fixture.make();
    tab->presetList().startPresetRename(1);
    EXPECT_STREQ(tab->pageViews().renameBuffer, "Bass");
    // Emptying the buffer is what clearing the text field does. Committing then has to end the
    // rename without giving the preset a blank name.
    tab->pageViews().renameBuffer[0] = '\0';
    tab->presetList().commitPresetRename();
    EXPECT_EQ(tab->library().activeProfile()->presets[1].name, "Bass");
    tab->presetList().startPresetRename(1);
    // The size comes from the buffer itself, so a longer name would be cut off and still end in a
    // null.
    std::snprintf(tab->pageViews().renameBuffer, sizeof tab->pageViews().renameBuffer, "%s", "Bass boost");
    tab->presetList().commitPresetRename();
    EXPECT_EQ(tab->pageViews().renamingPreset, -1);
    // The clock has not moved since the commit, so this flush can only write if the rename asked
    // to be saved at once.
    tab->editMarks().flushPendingSave();
    // Closed first, so that the new name has to come from disk and not from a tab that is still
    // open.
    tab.reset();
    tab = fixture.make();
    EXPECT_EQ(tab->library().activeProfile()->presets[1].name, "Bass boost");
}

}  // namespace
}  // namespace zemb

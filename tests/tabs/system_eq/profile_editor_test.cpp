// The profile operations behind the "PROFILE" popup: each is written at once and survives a
// restart; the export goes through the recorded file chooser of the sandbox machine.
#include <cstdlib>
#include <fstream>

#include "backend_sandbox.hpp"
#include "dialog_answers.hpp"
#include "measurements/measurement_text.hpp"
#include "system_eq_test_support.hpp"
#include "tabs/system_eq/model/profile_library.hpp"
#include "tabs/system_eq/model/text_exports.hpp"
#include "tabs/system_eq/runtime/runtime_publisher.hpp"
#include "tabs/system_eq/model/profile_editing.hpp"
#include "tabs/system_eq/model/correction_list.hpp"
#include "tabs/system_eq/shell/application_hooks.hpp"
#include "tabs/system_eq/curves/graph_curves.hpp"
#include "tabs/system_eq/state/edit_marks.hpp"

namespace zemb {
namespace {

using test::presetNamed;

// Drives the profile edits of a system EQ tab (delete, duplicate, rename, colour, measurement,
// export) against profile folders in a temporary directory. The test class writes three profiles
// and builds a tab over them; a test then edits through profileEditing() and reads the result from
// library(), curves() or the status text. Where storage matters, the tab is destroyed and another
// is made over the same folder, so the second read comes from disk. Exports need a fixed order:
// script the dialog answers, start the export, poll it, then check.
Measurement measurementNamed(const std::string& name) {
    Measurement measurement;
    measurement.id = "m-" + name;
    measurement.name = name;
    measurement.frequencies = {20.0f, 1000.0f, 20000.0f};
    measurement.levelsDb = {1.0f, 2.0f, 3.0f};
    return measurement;
}

class SystemEqProfileEditor : public test::BackendSandboxTest {
protected:
    void SetUp() override {
        BackendSandboxTest::SetUp();
        section = temporary_->path() / "System EQ";
        fixture = std::make_unique<test::SystemEqTabFixture>(section);
        // Written before the tab is made, so it loads them as existing profiles; the tests rely on
        // the indices Alpha 0, Bravo 1, Charlie 2.
        for (const char* name : {"Alpha", "Bravo", "Charlie"}) test::writeProfile(section, name, {presetNamed("Main")});
        tab = fixture->make();
    }
    void TearDown() override {
        ::unsetenv(native_ui::kScriptedDialogsVariable);
        // The tab goes before the base class tears down the sandbox it was working in.
        tab.reset();
        BackendSandboxTest::TearDown();
    }
    std::vector<std::string> names(const SystemEQTab& t) const {
        std::vector<std::string> out;
        for (const Profile& p : t.library().profiles()) out.push_back(p.name);
        return out;
    }
    // Replaces the tab member, so references taken from the old tab's library are dangling after
    // this call. The old tab is destroyed first, so two tabs never share the folder.
    std::vector<std::string> namesAfterRestart() {
        tab.reset();
        tab = fixture->make();
        return names(*tab);
    }

    std::filesystem::path section;
    // Declared before the tab, so that it is destroyed after it.
    std::unique_ptr<test::SystemEqTabFixture> fixture;
    std::unique_ptr<SystemEQTab> tab;
};

TEST_F(SystemEqProfileEditor, DeletingSelectsTheRowThatTookItsPlaceOrTheNewLast) {
    struct Case {
        std::int32_t removed;
        std::vector<std::string> left;
        std::string selected;
    };
    int folder = 0;
    // Removing index 1 moves Charlie up into index 1, which stays selected; removing index 2
    // leaves no such row, so the selection falls back to index 1, Bravo.
    for (const Case& c : {Case{1, {"Alpha", "Charlie"}, "Charlie"}, Case{2, {"Alpha", "Bravo"}, "Bravo"}}) {
        // A folder for each case, because the deletion is written to disk and the next case needs
        // all three profiles again.
        section = temporary_->path() / ("case " + std::to_string(++folder));
        fixture = std::make_unique<test::SystemEqTabFixture>(section);
        for (const char* name : {"Alpha", "Bravo", "Charlie"}) test::writeProfile(section, name, {presetNamed("Main")});
        tab = fixture->make();
        tab->selectProfile(c.removed, false);
        tab->profileEditing().deleteProfile(c.removed);
        EXPECT_EQ(names(*tab), c.left);
        ASSERT_TRUE(tab->library().activeProfile());
        EXPECT_EQ(tab->library().activeProfile()->name, c.selected);
        EXPECT_EQ(namesAfterRestart(), c.left);
    }
    while (!tab->library().profiles().empty()) tab->profileEditing().deleteProfile(0);
    // With no profile left the index is -1 and the id is empty, rather than either keeping its
    // last value.
    EXPECT_EQ(tab->library().selectedProfile(), -1);
    EXPECT_TRUE(tab->library().selectedProfileId().empty());
    EXPECT_FALSE(tab->curves().profileMeasurement());
    EXPECT_TRUE(namesAfterRestart().empty());
}

TEST_F(SystemEqProfileEditor, DuplicatesAreNamedCopyWithNewIdsAndWritten) {
    tab->profileEditing().duplicateProfile(0);
    tab->profileEditing().duplicateProfile(0);
    // Duplicating selects the new copy, so this index leads to an "Alpha Copy" and the next call
    // yields "Alpha Copy Copy".
    const std::int32_t copy = tab->library().selectedProfile();
    tab->profileEditing().duplicateProfile(copy);
    std::vector<std::string> all = names(*tab);
    // Names are not made unique: both copies of Alpha carry the same one, and only the ids tell
    // profiles apart.
    EXPECT_EQ(std::count(all.begin(), all.end(), "Alpha Copy"), 2);
    EXPECT_EQ(std::count(all.begin(), all.end(), "Alpha Copy Copy"), 1);
    EXPECT_EQ(tab->library().activeProfile()->name, "Alpha Copy Copy");
    EXPECT_NE(tab->library().activeProfile()->id, tab->library().profiles()[0].id);
    all = namesAfterRestart();
    EXPECT_EQ(std::count(all.begin(), all.end(), "Alpha Copy"), 2);
    EXPECT_EQ(all.size(), 6u);
}

TEST_F(SystemEqProfileEditor, RenameAndColourAreWrittenAtOnceAndOnlyTheRenameMarksTheSelectedProfile) {
    tab->selectProfile(0, false);
    // Cleared so that the check below sees only the effect of the refused rename and the colour
    // change.
    tab->publisher().setPublishPending(false);
    tab->profileEditing().renameProfile(0, "");  // an emptied field keeps the old name
    EXPECT_EQ(tab->library().profiles()[0].name, "Alpha");
    tab->profileEditing().setProfileColor(1, 0x3366CCFFu);  // not the selected profile
    EXPECT_FALSE(tab->editMarks().profileDirty());
    EXPECT_FALSE(tab->publisher().publishPending());
    // Channels are rounded to the nearest value and alpha is kept: 0x33 is 51, giving 15.3 and so
    // 0x0F; 0x66 gives 30.6 and so 0x1F; 0xCC gives 61.2 and so 0x3D.
    EXPECT_EQ(tab->library().profiles()[1].thumbnailColorB, 0x0F1F3DFFu);  // each channel times 0.3
    tab->profileEditing().renameProfile(0, "Aardvark");
    EXPECT_TRUE(tab->editMarks().profileDirty());
    tab->editMarks().flushPendingSave();
    EXPECT_EQ(namesAfterRestart(), (std::vector<std::string>{"Aardvark", "Bravo", "Charlie"}));
    // The tab is now the one made by the restart, so this is the colour read back from disk.
    EXPECT_EQ(tab->library().profiles()[1].thumbnailColorA, 0x3366CCFFu);
}

TEST_F(SystemEqProfileEditor, ClearingTheMeasurementEmptiesTheCurveAndIsWritten) {
    tab->selectProfile(0, false);
    ASSERT_TRUE(tab->library().profileStore()->assignProfileMeasurement(*tab->library().activeProfile(),
                                                                        measurementNamed("Phones")));
    // The measurement was assigned through the store directly; selecting the profile again comes
    // before the curves are expected to show it.
    tab->selectProfile(0, false);
    ASSERT_TRUE(tab->curves().profileMeasurement());
    tab->profileEditing().clearProfileMeasurement(0);
    EXPECT_FALSE(tab->curves().profileMeasurement());
    // A cleared curve still has one value for each grid frequency, all 0 dB, rather than being an
    // empty vector.
    EXPECT_EQ(tab->curves().measurementCurve(), std::vector<float>(tab->curves().frequencyGrid().size(), 0.0f));
    // Called only to rebuild the tab from disk; the names are not needed.
    namesAfterRestart();
    EXPECT_TRUE(tab->library().profiles()[0].measurementId.empty());
}

TEST_F(SystemEqProfileEditor, ExportProposesASafeNameAndWritesTheChosenFile) {
    EXPECT_EQ(tab->profileEditing().profileMeasurementExport(0).failure, "No measurement is assigned to this profile.");
    // An index beyond the three profiles gets its own message, distinct from a profile without a
    // measurement.
    EXPECT_EQ(tab->profileEditing().profileMeasurementExport(7).failure, "No profile selected.");
    struct Case {
        const char* name;
        const char* proposed;
    };
    // The first name loses its colon, slash and question mark; the second has only dots and a
    // space left after that, so the name falls back to "preset".
    for (const Case& c : {Case{"HD 600: L/R?", "HD 600 LR.txt"}, Case{"*?. ..", "preset.txt"}}) {
        ASSERT_TRUE(tab->library().profileStore()->assignProfileMeasurement(tab->library().profiles()[1],
                                                                            measurementNamed(c.name)));
        EXPECT_EQ(tab->profileEditing().profileMeasurementExport(1).fileName, c.proposed);
    }

    const std::filesystem::path chosen = temporary_->path() / "exported.txt";
    // One answer for each export, used in order: the first picks a file, the second cancels.
    test::scriptDialogAnswers(root(), nlohmann::json::array({{{"paths", {chosen.string()}}}, {{"cancel", true}}}));
    ASSERT_TRUE(tab->profileEditing().startProfileMeasurementExport(1));
    tab->textExports().pollTextExport(true);
    EXPECT_EQ(tab->statusText.text(), "Exported measurement to " + chosen.string());
    const std::shared_ptr<Measurement> written = loadMeasurementFileDefaults(chosen);
    ASSERT_TRUE(written);
    // The levels are the same for any name passed to the helper, so "x" serves as well as the
    // assigned name.
    EXPECT_EQ(written->levelsDb, measurementNamed("x").levelsDb);

    // Emptied so that the first export's message cannot be mistaken for one from the cancelled
    // export.
    tab->statusText.set("");
    ASSERT_TRUE(tab->profileEditing().startProfileMeasurementExport(1));
    tab->textExports().pollTextExport(true);
    EXPECT_EQ(tab->statusText.text(), "");  // cancelled: nothing said

    // A channel correction's export is reported as a toast, not on the status line.
    std::vector<SystemEQTab::ImportFeedback> toasts;
    tab->hooks().importFeedbackHandler = [&](const SystemEQTab::ImportFeedback& f) { toasts.push_back(f); };
    tab->corrections().createCorrection();
    const std::filesystem::path correction = temporary_->path() / "correction.txt";
    test::scriptDialogAnswers(root(), nlohmann::json::array({{{"paths", {correction.string()}}}}));
    ASSERT_TRUE(tab->corrections().startCorrectionExport(0));
    tab->textExports().pollTextExport(true);
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].kind, 1);
    EXPECT_EQ(toasts[0].text, "Exported channel correction.");
    // Still the empty text set before the cancelled export, so the correction export wrote nothing
    // here.
    EXPECT_EQ(tab->statusText.text(), "");
    EXPECT_TRUE(std::filesystem::exists(correction));
}

}  // namespace
}  // namespace zemb

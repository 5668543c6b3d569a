// The channel corrections of a profile: the active one after deletions, swapping, the preamp
// fit and the exported text; each operation is written with the profile.
#include <fstream>
#include <map>
#include <sstream>

#include "autoeq/curve_math.hpp"
#include "storage/json_files.hpp"
#include "system_eq_test_support.hpp"
#include "tabs/system_eq/model/profile_library.hpp"
#include "tabs/system_eq/runtime/runtime_publisher.hpp"
#include "tabs/system_eq/views/page_views.hpp"
#include "tabs/system_eq/shell/application_hooks.hpp"
#include "tabs/system_eq/model/correction_list.hpp"
#include "tabs/system_eq/curves/graph_curves.hpp"
#include "tabs/system_eq/state/edit_marks.hpp"

namespace zemb {
namespace {

using test::peak;
using test::presetNamed;

// Every test starts from its own temporary section folder, holding a profile "Phones" with one
// preset and three new corrections. Calling fixture.make() again over the same folder plays a
// restart: what the new page shows has been read back from disk, so tests change things on one
// page and check them on the next.
class SystemEqCorrections : public ::testing::Test {
protected:
    // The profile is written before the page is made, because the page loads its profiles from the
    // folder. The corrections then get indexes 0 to 2.
    void SetUp() override {
        test::writeProfile(section, "Phones", {presetNamed("Main")});
        tab = fixture.make();
        for (int i = 0; i < 3; ++i) tab->corrections().createCorrection();
    }
    // Copies the names, so the result outlives a replaced page. It needs an active profile, as the
    // pointer is not checked.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const ChannelCorrection& c : tab->library().activeProfile()->channelCorrections) out.push_back(c.name);
        return out;
    }
    // The order of these members matters: each is built from the one before, and destruction runs
    // backwards, so the page goes before the folder it works in.
    test::TemporaryFolder folder{"system-eq-corrections"};
    std::filesystem::path section = folder.path() / "System EQ";
    test::SystemEqTabFixture fixture{section};
    std::unique_ptr<SystemEQTab> tab;
};

TEST_F(SystemEqCorrections, DeletingKeepsTheActiveCorrectionWhereTheRulesSay) {
    struct Case {
        std::int32_t active;
        std::int32_t removed;
        std::int32_t activeAfter;
        std::int32_t sideAfter;
    };
    // Each pass refills the list to three and removes one. Removing the active 1 leaves index 1 to
    // the correction that moves up, while removing the active 2 falls back to 1; both leave the
    // side at -1. Removing 0 shifts the active 2 down to 1, and removing 2 leaves the active 0
    // alone; in both the same correction stays active, so its edited side stays too.
    for (const Case& c : {Case{1, 1, 1, -1}, Case{2, 2, 1, -1}, Case{2, 0, 1, 0}, Case{0, 2, 0, 0}}) {
        while (tab->library().activeProfile()->channelCorrections.size() < 3) tab->corrections().createCorrection();
        tab->corrections().selectCorrection(c.active);
        tab->library().correctionSide() = 0;
        tab->corrections().deleteCorrection(c.removed);
        EXPECT_EQ(tab->library().activeProfile()->activeCorrectionIndex, c.activeAfter) << c.active << " " << c.removed;
        // The index stored in the profile and the page's own selection have to agree.
        EXPECT_EQ(tab->library().selectedCorrection(), c.activeAfter);
        EXPECT_EQ(tab->library().correctionSide(), c.sideAfter);
    }
    while (!tab->library().activeProfile()->channelCorrections.empty()) tab->corrections().deleteCorrection(0);
    EXPECT_EQ(tab->library().activeProfile()->activeCorrectionIndex, -1);
    EXPECT_EQ(tab->library().correctionSide(), -1);
}

TEST_F(SystemEqCorrections, NewCopiesAreNamedAndKeptAcrossARestart) {
    EXPECT_EQ(names(), (std::vector<std::string>{"Correction 1", "Correction 2", "Correction 3"}));
    // The copy goes to the end, index 3, not next to its source, and its name is open for editing
    // at once.
    tab->corrections().duplicateCorrection(0, true);
    EXPECT_EQ(tab->pageViews().renamingCorrection, 3);
    std::snprintf(tab->pageViews().renameBuffer, sizeof tab->pageViews().renameBuffer, "%s", "Left heavy");
    tab->corrections().commitCorrectionRename();
    // Anything still waiting to be written must reach the disk before the page is replaced.
    tab->editMarks().flushPendingSave();
    tab = fixture.make();
    EXPECT_EQ(names(), (std::vector<std::string>{"Correction 1", "Correction 2", "Correction 3", "Left heavy"}));
    EXPECT_EQ(tab->library().activeProfile()->activeCorrectionIndex, 3);
}

TEST_F(SystemEqCorrections, SwappingFlipsTheEditedSideAndThePreampKeepsTheLouderSideBelowZero) {
    ChannelCorrection& correction = *tab->corrections().correctionAt(1);
    // One band on the left against two on the right lets the band count show which side is which
    // after the swap.
    correction.leftBands = {peak(1000, 4.26f)};
    correction.rightBands = {peak(1000, 2.0f), peak(8000, -3.0f)};
    tab->corrections().selectCorrection(1);
    tab->library().correctionSide() = 0;
    tab->corrections().swapCorrectionChannels(1);
    EXPECT_EQ(tab->library().correctionSide(), 1);  // the same bands stay under the cursor
    EXPECT_EQ(tab->corrections().correctionAt(1)->rightBands.size(), 1u);
    EXPECT_EQ(tab->library().activeBands()->front().gainDb, 4.26f);

    tab->corrections().optimizeCorrectionPreamp(1);
    // After the swap the right side holds the 4.26 dB peak and the left peaks near 2 dB, so the
    // right alone decides the preamp.
    const std::vector<float> louder = bandsResponseDb(tab->corrections().correctionAt(1)->rightBands, tab->curves().frequencyGrid(), 48000.0);
    const float peakDb = *std::max_element(louder.begin(), louder.end());
    // The preamp is rounded down to a tenth: a peak of 4.26 gives floor(-42.6) / 10 = -4.3.
    // Rounding to nearest would turn a peak of 4.24 into -4.2 and leave 0.04 dB above zero. The
    // small 0.0001 keeps a float error on an exact tenth from costing another 0.1 dB.
    EXPECT_NEAR(tab->corrections().correctionAt(1)->preamp, std::floor(-peakDb * 10.0f + 0.0001f) / 10.0f, 1e-5);
    EXPECT_LE(tab->corrections().correctionAt(1)->preamp + peakDb, 0.0f);
    EXPECT_FALSE(tab->editMarks().profileDirty());  // written at once
}

TEST_F(SystemEqCorrections, TheExportIsAnEqualizerApoChannelConfiguration) {
    ChannelCorrection& correction = *tab->corrections().correctionAt(0);
    correction.preamp = -1.25f;
    correction.leftBands = {peak(1000, 4.0f, 1.41f)};
    // The preamp has one decimal, so -1.25 is printed as -1.2. The right side has no bands and
    // gets no section; the closing "Channel: ALL" ends the selection of the left channel for
    // whatever follows in a configuration.
    EXPECT_EQ(tab->corrections().correctionExportText(0),
              "Channel: ALL\nPreamp: -1.2 dB\nChannel: L\nFilter 1: ON PK Fc 1000 Hz Gain 4.0 dB Q 1.410\n"
              "Channel: ALL\n");
    // Control bytes and the characters a Windows file name cannot hold are left out; DEL and
    // bytes beyond ASCII stay.
    const std::pair<std::string, std::string> names[] = {
        {"L/R: \"bal\"?. ", "LR bal"},
        {"a/b: c.. ", "ab c"},
        {"???", "preset"},
        {"tab\there\x1F", "tabhere"},
        {"del\x7F", "del\x7F"},
        {"caf\xC3\xA9 <1>", "caf\xC3\xA9 1"},
    };
    // Forbidden characters are dropped without a substitute, then dots and spaces at the end go:
    // "a/b: c.. " becomes "ab c". A name with nothing left becomes "preset".
    for (const auto& [name, safe] : names) EXPECT_EQ(SystemEQTab::safeExportFileName(name), safe) << name;
}

}  // namespace
}  // namespace zemb

namespace zemb {
namespace {

// A band of the wrong kind in a stored correction: the profile is not loaded, the user is told
// why, and its folder stays as it was, byte for byte, also once a new profile of its name is made.
TEST_F(SystemEqCorrections, AProfileWithACorrectionBandOfTheWrongKindIsRefusedAndLeftOnDisk) {
    // The page is closed first so that it cannot write its own copy of the profile over the edited
    // one.
    tab.reset();
    const std::filesystem::path phones = section / "Profiles" / "Phones";
    nlohmann::json document = readJsonDocument(phones / "profile.json").value;
    // Indexing a JSON array past its end would add null entries, so the size is checked before
    // entry 1 is changed.
    ASSERT_EQ(document["channelCorrections"].size(), 3u);
    // Only the middle correction is damaged, by a gain given as text in its second band, yet the
    // whole profile has to be refused.
    document["channelCorrections"][1]["leftBands"] =
        nlohmann::json::parse(R"([{"type": "PK", "freq": 100, "gain": 2, "q": 1}, {"freq": 200, "gain": "-3"}])");
    std::string error;
    ASSERT_TRUE(writeJsonFile(phones / "profile.json", document, error, true)) << error;
    // Maps each file's relative path to its bytes, so an added, missing or changed file makes two
    // snapshots differ.
    const auto files = [&] {
        std::map<std::string, std::string> out;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(phones)) {
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::stringstream bytes;
            bytes << in.rdbuf();
            out[entry.path().lexically_relative(phones).string()] = bytes.str();
        }
        return out;
    };
    const auto before = files();

    tab = fixture.make();
    std::vector<SystemEQTab::ImportFeedback> feedback;
    // The profile was already refused while the page was made, so the notice has to wait for
    // updateRuntime() to reach this handler.
    tab->hooks().importFeedbackHandler = [&](const SystemEQTab::ImportFeedback& notice) { feedback.push_back(notice); };
    tab->updateRuntime();
    EXPECT_TRUE(tab->library().profiles().empty());
    ASSERT_EQ(feedback.size(), 1u);
    EXPECT_EQ(feedback[0].kind, 2);
    EXPECT_EQ(feedback[0].text,
              "Profile \"Phones\" was not loaded (type must be number, but is string); its folder stays as it is.");

    // The new profile shares the name but must get another folder, or the final comparison would
    // fail.
    ASSERT_GE(tab->createProfile("Phones"), 0);
    tab->editMarks().saveActiveProfile(true);
    tab = fixture.make();
    // The one profile is the new one; the damaged one is refused again.
    EXPECT_EQ(tab->library().profiles().size(), 1u);
    EXPECT_EQ(files(), before);
}

TEST_F(SystemEqCorrections, ACorrectionSentFromElsewhereIsStoredAndMadeActive) {
    ChannelCorrection sent;
    sent.name = "From the Equalizer";
    sent.rightBands = {test::peak(2000, -1.5f)};
    // The profile is looked up by id, and an unknown id adds nothing.
    EXPECT_FALSE(tab->addChannelCorrectionToProfile("no such profile", sent));
    ASSERT_TRUE(tab->addChannelCorrectionToProfile(tab->library().activeProfile()->id, sent));
    EXPECT_EQ(tab->library().activeProfile()->activeCorrectionIndex, 3);
    EXPECT_EQ(tab->library().selectedCorrection(), 3);
    // The new active correction also has to reach the runtime, so a publish is waiting.
    EXPECT_TRUE(tab->publisher().publishPending());
    tab = fixture.make();
    EXPECT_EQ(names().back(), "From the Equalizer");
    EXPECT_EQ(tab->library().activeProfile()->activeCorrectionIndex, 3);

    // One that cannot be written is taken back and reported as a failed import.
    std::vector<SystemEQTab::ImportFeedback> feedback;
    tab->hooks().importFeedbackHandler = [&](const SystemEQTab::ImportFeedback& notice) { feedback.push_back(notice); };
    tab->statusText.set("");
    // Without its store the profile cannot be written, so the add has to undo itself: four
    // corrections remain, not five, and index 3 stays active.
    tab->library().profileStore().reset();
    EXPECT_FALSE(tab->addChannelCorrectionToProfile(tab->library().activeProfile()->id, sent));
    EXPECT_EQ(tab->library().activeProfile()->channelCorrections.size(), 4u);
    EXPECT_EQ(tab->library().activeProfile()->activeCorrectionIndex, 3);
    ASSERT_EQ(feedback.size(), 1u);
    EXPECT_EQ(feedback[0].kind, 2);
    EXPECT_EQ(feedback[0].text, "Could not save the channel correction.");
    EXPECT_EQ(tab->statusText.text(), "");
}

}  // namespace
}  // namespace zemb

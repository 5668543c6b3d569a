// Measurements dropped on profiles, measurements fetched later by the application, and the
// measurement handed out for a profile dragged elsewhere.
#include <fstream>

#include "measurements/measurement_text.hpp"
#include "system_eq_test_support.hpp"
#include "tabs/system_eq/model/profile_library.hpp"
#include "tabs/system_eq/runtime/runtime_publisher.hpp"
#include "tabs/system_eq/shell/application_hooks.hpp"
#include "tabs/system_eq/model/profile_editing.hpp"
#include "tabs/system_eq/model/profile_measurements.hpp"
#include "tabs/system_eq/curves/graph_curves.hpp"

namespace zemb {
namespace {

using DragDrop::DragItem;
using DragDrop::ItemType;
using test::presetNamed;

// Measurements reach profiles here by direct assignment, by a dropped file, or through the
// installer hook, which hands them over later. Each test assigns through profileMeasurements() and
// then reads the outcome elsewhere: the library's measurementId tells whether a profile has one,
// and curves() tells what the graph holds for the selected profile. The two are separate, since an
// unselected profile can gain a measurement while the graph stays as it was. The sample built here
// has three frequencies and by default three matching levels; passing other levels makes a
// distinguishable or an invalid one.
std::shared_ptr<Measurement> phones(std::vector<float> levels = {1.0f, 2.0f, 3.0f}) {
    auto measurement = std::make_shared<Measurement>();
    measurement->id = "file-id";
    measurement->name = "Phones";
    measurement->frequencies = {20.0f, 1000.0f, 20000.0f};
    measurement->levelsDb = std::move(levels);
    return measurement;
}

// Both profiles are written before the tab is made, so it finds them on disk: Alpha is index 0 and
// selected, Bravo is index 1. The members depend on their order: the folder comes first and is
// destroyed last, after the tab and the fixture that use paths inside it.
class SystemEqMeasurementAssignment : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"Alpha", "Bravo"}) test::writeProfile(section, name, {presetNamed("Main")});
        tab = fixture.make();
        tab->selectProfile(0, false);
    }
    test::TemporaryFolder folder{"system-eq-measurements"};
    std::filesystem::path section = folder.path() / "System EQ";
    test::SystemEqTabFixture fixture{section};
    std::unique_ptr<SystemEQTab> tab;
};

TEST_F(SystemEqMeasurementAssignment, ADroppedFileBecomesTheSelectedProfilesMeasurementAndIsKept) {
    const std::filesystem::path file = folder.path() / "phones.txt";
    std::ofstream(file) << writeMeasurementText(*phones(), false);
    ASSERT_TRUE(tab->profileMeasurements().assignMeasurementDropsToProfile(0, {DragItem(file, ItemType::Measurement)}));
    ASSERT_TRUE(tab->curves().profileMeasurement());
    EXPECT_TRUE(tab->curves().curvesDirty());
    EXPECT_TRUE(tab->publisher().publishPending());
    // The drop only marked the curves dirty; the curve read below is filled by this call. Its
    // first value is 1.0, the first of the sample's levels 1, 2, 3.
    tab->curves().rebuildResponseCurves();
    EXPECT_EQ(tab->curves().measurementCurve().front(), 1.0f);

    tab = fixture.make();  // restart: the profile folder holds its own copy
    std::filesystem::remove(file);
    tab->selectProfile(0, false);
    ASSERT_TRUE(tab->curves().profileMeasurement());
    EXPECT_EQ(tab->curves().profileMeasurement()->levelsDb, phones()->levelsDb);
}

TEST_F(SystemEqMeasurementAssignment, WrongCountsAndEmptyMeasurementsChangeNothing) {
    std::vector<SystemEQTab::ImportFeedback> feedback;
    tab->hooks().importFeedbackHandler = [&](const SystemEQTab::ImportFeedback& notice) { feedback.push_back(notice); };
    tab->statusText.set("");
    const DragItem item(ItemType::Measurement, std::string("/nowhere/a.txt"));
    // None and three are the counts on either side of the accepted one or two. The count is judged
    // whatever the files hold: the three name a file that does not exist, yet the feedback is
    // about the number. Alone, the same item is refused further down without feedback.
    for (const std::vector<DragItem>& items : {std::vector<DragItem>{}, std::vector<DragItem>{item, item, item}}) {
        feedback.clear();
        EXPECT_FALSE(tab->profileMeasurements().assignMeasurementDropsToProfile(0, items));
        ASSERT_EQ(feedback.size(), 1u);
        EXPECT_EQ(feedback[0].kind, 2);
        EXPECT_EQ(feedback[0].text, "A profile accepts one measurement or one matching L/R pair.");
    }
    feedback.clear();
    EXPECT_FALSE(tab->profileMeasurements().assignMeasurementToProfile(0, phones({})));  // frequencies without levels
    EXPECT_FALSE(tab->profileMeasurements().assignMeasurementDropsToProfile(0, {item}));  // unreadable file
    EXPECT_FALSE(tab->profileMeasurements().assignMeasurementToProfile(5, phones()));
    EXPECT_TRUE(feedback.empty());  // refused silently
    EXPECT_EQ(tab->statusText.text(), "");  // the import report is the only place it is said
    EXPECT_FALSE(tab->curves().profileMeasurement());
    EXPECT_TRUE(tab->library().profiles()[0].measurementId.empty());
}

TEST_F(SystemEqMeasurementAssignment, AFetchedMeasurementFindsItsProfileByIdWhenItArrives) {
    std::vector<std::function<void(std::shared_ptr<Measurement>)>> pending;
    // The completions are kept instead of called, so the profile list can change between request
    // and arrival. Returning true makes the drop count as accepted although no measurement exists
    // yet.
    tab->hooks().measurementInstaller = [&](const DragItem&, std::function<void(std::shared_ptr<Measurement>)> done) {
        pending.push_back(std::move(done));
        return true;
    };
    const DragItem indexed(ItemType::Measurement, std::string("index:phones"));
    ASSERT_TRUE(tab->profileMeasurements().assignMeasurementDropToProfile(1, indexed));  // Bravo
    ASSERT_TRUE(tab->profileMeasurements().assignMeasurementDropToProfile(0, indexed));  // Alpha, deleted before it arrives
    tab->library().profiles().insert(tab->library().profiles().begin(), Profile{});      // Bravo moves to index 2
    tab->library().profiles().front().id = "inserted";
    // The insertion went straight into the list, which leaves the selected index at 0. Alpha now
    // sits at 1, so the selection is moved by hand to follow it before it is deleted.
    tab->library().selectedProfile() = 1;
    tab->profileEditing().deleteProfile(1);  // Alpha
    ASSERT_EQ(tab->library().profiles()[1].name, "Bravo");
    // The list went from Alpha, Bravo to inserted, Alpha, Bravo and then to inserted, Bravo. Bravo
    // is back at the index it was requested under, so its own check would pass by index too. The
    // check on index 0 is the telling one: Alpha was requested there, and going by index would
    // give its measurement to the inserted profile.
    for (auto& done : pending) done(phones());
    EXPECT_FALSE(tab->library().profiles()[1].measurementId.empty());  // Bravo
    EXPECT_TRUE(tab->library().profiles()[0].measurementId.empty());
}

TEST_F(SystemEqMeasurementAssignment, AnUnselectedProfileIsWrittenButTheGraphKeepsItsMeasurement) {
    ASSERT_TRUE(tab->profileMeasurements().assignMeasurementToProfile(0, phones()));
    // The first assignment went to the selected profile, so the flag is cleared here; if it is set
    // afterwards, the assignment to Bravo did it. Bravo's levels differ from Alpha's so that a
    // swapped graph would show.
    tab->curves().setCurvesDirty(false);
    ASSERT_TRUE(tab->profileMeasurements().assignMeasurementToProfile(1, phones({5.0f, 5.0f, 5.0f})));
    EXPECT_EQ(tab->curves().profileMeasurement()->levelsDb, phones()->levelsDb);
    EXPECT_FALSE(tab->curves().curvesDirty());
    EXPECT_FALSE(tab->library().profiles()[1].measurementId.empty());
}

TEST_F(SystemEqMeasurementAssignment, ADraggedProfileHandsOutItsMeasurementUnderItsOwnId) {
    ASSERT_TRUE(tab->profileMeasurements().assignMeasurementToProfile(1, phones()));
    // This refers into the library's profile list, so no profile may be inserted or deleted while
    // it is in use.
    const Profile& bravo = tab->library().profiles()[1];
    const auto drag = [](const std::string& id) {
        return DragItem(ItemType::ProfileFile, DragDrop::systemProfileId(id));
    };
    const std::shared_ptr<Measurement> handed = tab->profileMeasurements().measurementForProfileDrag(drag(bravo.id));
    ASSERT_TRUE(handed);
    // The id and name come from the profile, not from the assigned sample, which had "file-id" and
    // "Phones"; only the levels are carried over.
    EXPECT_EQ(handed->id, "systemeq-profile:" + bravo.id);
    EXPECT_EQ(handed->name, "Bravo");
    EXPECT_EQ(handed->levelsDb, phones()->levelsDb);

    EXPECT_FALSE(
        tab->profileMeasurements().measurementForProfileDrag(drag(tab->library().profiles()[0].id)));  // no measurement
    EXPECT_FALSE(tab->profileMeasurements().measurementForProfileDrag(drag("unknown")));
    EXPECT_FALSE(tab->profileMeasurements().measurementForProfileDrag(DragItem(ItemType::Measurement, DragDrop::systemProfileId(bravo.id))));
    // The id is the path of the profile's file in UTF-8. Going through u8string keeps it from
    // being read in the platform's narrow encoding, which would miss the file for names outside
    // ASCII. The profile still carries the id afterwards, so the refusal comes from the absent
    // file, and a result remembered from the first call would fail here.
    std::filesystem::remove(std::filesystem::path(std::u8string(bravo.measurementId.begin(), bravo.measurementId.end())));
    EXPECT_FALSE(tab->profileMeasurements().measurementForProfileDrag(drag(bravo.id)));  // its file went missing
}

}  // namespace
}  // namespace zemb

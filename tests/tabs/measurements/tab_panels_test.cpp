// The sources panel, the row commands and consensus building as the Measurements tab holds them.
#include "tabs/measurements/hosted/tab_panels.hpp"

#include "calibrated_databases.hpp"
#include "measurements_tab_rig.hpp"
#include "tabs/measurements/library/library_lists.hpp"
#include "tabs/measurements/lists/list_selections.hpp"
#include "test_signing_key.hpp"

#include "calibration/calibration_sets.hpp"

#include <gtest/gtest.h>

namespace zemb {
namespace {

// The two databases of the consensus tests below: the plans take their members from both, and
// those that name a reference use A.
const std::string A = "https://anchor.test/", B = "https://b.test/";

TEST(TabPanels, SourcesAddedAndDeletedInTheTabAreThereAfterARestart) {
    test::TabRig rig;
    MeasurementsTab& tab = rig.open();
    EXPECT_TRUE(tab.addSourceUrl("a.test/db"));
    EXPECT_TRUE(tab.addSourceUrl("b.test"));
    // Removes a.test, so b.test moves up to row 0 and is the one source expected after the
    // restart.
    tab.deleteSource(0);
    rig.settle();
    // The first tab is gone before the second opens, so the sources seen there were read back from
    // the rig's folder and not from memory. The tab reference is invalid from here on.
    rig.tab.reset();

    MeasurementsTab& again = rig.open();
    ASSERT_EQ(again.library().sources().size(), 1u);
    EXPECT_EQ(again.library().sources()[0].url, "https://b.test/");
    EXPECT_EQ(again.library().sources()[0].name, "b.test");
    EXPECT_TRUE(again.openSource(0));
    EXPECT_EQ(again.detailWebPage().webPage().address, "https://b.test/");
    // A source's own page belongs to no library entry, hence row -1.
    EXPECT_EQ(again.detailWebPage().webPageRow(), -1);
    EXPECT_EQ(again.statusLine().text(), "Opened b.test");
}

TEST(TabPanels, DeletingASourceKeepsTheDetailOnItsEntryAndDropsRemovedIdsFromTheSelections) {
    test::TabRig rig;
    MeasurementsTab& tab = rig.open();
    tab.addSourceUrl("a.test");
    MeasurementLibraryEntry indexed;
    indexed.id = "x";
    indexed.name = "Indexed";
    indexed.sourceId = tab.library().sources()[0].id;
    indexed.indexed = true;
    // Same source as the first entry, but installed, so deleting the source must drop "x" and keep
    // "y".
    MeasurementLibraryEntry installed = indexed;
    installed.id = "y";
    installed.installed = true;
    installed.localPath = rig.addFile("y.txt", "Installed", 1.0f);
    tab.library().entries() = {indexed, installed};
    // The entries were replaced directly in the library, so the search index is rebuilt before the
    // tab works with the new rows.
    tab.rebuildSearchIndex();
    tab.setDetailEntry(1);
    tab.selections().indexed().ids = {"x"};
    tab.selections().indexed().anchor = "x";

    // Row 0 goes and "y" moves from 1 to 0, so the detail has to follow it. "x" was both selected
    // and the anchor, and must leave both places or the selection would name an entry that no
    // longer exists.
    tab.deleteSource(0);
    ASSERT_EQ(tab.library().entries().size(), 1u);
    EXPECT_EQ(tab.library().entries()[0].id, "y");
    EXPECT_EQ(tab.detailFocus().detailRow(), 0);
    EXPECT_TRUE(tab.selections().indexed().ids.empty());
    EXPECT_TRUE(tab.selections().indexed().anchor.empty());
    EXPECT_EQ(tab.statusLine().text(), "Deleted source");
}

TEST(TabPanels, TheTabsTrustedKeysDecideOverADroppedCalibration) {
    test::TabRig rig;
    // Works on the same store as the tab, so what the tab imports can be read back here at the
    // end.
    CalibrationSets sets(&rig.store);
    std::string error;
    ASSERT_TRUE(sets.load(rig.general() / "source-calibration.json", {}, error)) << error;
    MeasurementsTab& tab = rig.open();
    const test::TestSigningKey maker(41);
    const std::string file =
        maker.envelope(test::calibrationDocument("https://src.test/", "https://ref.test/"), "maker");

    tab.panels().calibrations.applyFile(file, "https://www.src.test");
    EXPECT_EQ(tab.statusLine().text(),
              "The calibration's signature does not verify: This build has no trusted update key, "
              "so it cannot verify updates.");
    tab.setTrustedKeys({maker.trusted("maker")}, false);
    // File and address are the same as before, so the key set just above is what makes the
    // difference.
    tab.panels().calibrations.applyFile(file, "https://www.src.test");
    EXPECT_EQ(tab.statusLine().text(), "Imported the calibration for https://src.test/.");
    EXPECT_EQ(sets.publishedSources(), std::vector<std::string>{"https://src.test/"});
}

class TabConsensusTest : public ::testing::Test {
protected:
    TabConsensusTest() {
        // The registry is filled before the tab opens and knows both databases the entries come
        // from.
        rig.store.install(test::calibratedDatabases({A, B}));
        MeasurementsTab& tab = rig.open();
        // Both entries carry the same device name, and their curves tilt in opposite directions,
        // +1 and -1, so the members are two different measurements of one device.
        for (const auto& [id, url, tilt] : {std::tuple{"a", A, 1.0f}, std::tuple{"b", B, -1.0f}}) {
            MeasurementLibraryEntry entry;
            entry.id = id;
            entry.name = "Moondrop Aria";
            entry.sourceUrl = url;
            entry.sourceId = sourceIdFor(url);
            entry.indexed = true;
            entry.installed = true;
            entry.localPath = rig.addFile(std::string(id) + ".txt", "Moondrop Aria", tilt);
            tab.library().entries().push_back(entry);
        }
    }
    static std::string sourceIdFor(const std::string& url) { return "source:" + url; }

    test::TabRig rig;
};

TEST_F(TabConsensusTest, InstalledMembersGiveASavedAndSelectedConsensus) {
    MeasurementsTab& tab = *rig.tab;
    TabPanels& panels = tab.panels();
    // Stands in for the download queue and answers within the call, so the consensus is complete
    // when buildConsensus returns and can be checked without pumping.
    panels.jobs.installIndexedMeasurement = [&tab](const DragDrop::DragItem& item, ConsensusHost::Completion done,
                                                   bool install) {
        // A consensus wants the curve of a member, not a new installed file.
        EXPECT_FALSE(install);
        // Cuts the prefix off the dragged value to get the entry's id; this relies on the value
        // starting with it.
        const std::string id = item.value.substr(std::string("meas-pending:").size());
        for (const MeasurementLibraryEntry& e : tab.library().entries())
            if (e.id == id) {
                // done may carry the run through to the save below, which appends to entries and
                // can invalidate e and the loop's iterators. Returning straight afterwards keeps
                // both from being used again.
                done(loadMeasurementFileDefaults(e.localPath));
                return true;
            }
        return false;
    };
    panels.jobs.saveMeasurementToLibrary = [&](const Measurement& m, const std::string& name, bool authored) {
        // A consensus is computed, so it is saved as not authored.
        EXPECT_FALSE(authored);
        const auto path = rig.library() / (name + ".txt");
        // The stream is a temporary and closes at the end of this statement, so the file is
        // complete before its entry is listed.
        std::ofstream(path) << writeMeasurementText(m, false);
        MeasurementLibraryEntry saved;
        saved.id = "local:" + name;
        saved.name = name;
        saved.sourceId = "local";
        saved.installed = true;
        saved.localPath = path;
        tab.library().entries().push_back(saved);
        return std::optional<std::filesystem::path>(path);
    };
    ConsensusPlan plan;
    plan.rig = RigFamily::Iec711;
    plan.referenceUrl = A;
    plan.sources = {A, B};
    tab.buildConsensus({0, 1}, plan, consensusDeviceKey("Moondrop Aria", "", ""), "Moondrop Aria", {});

    EXPECT_EQ(tab.statusLine().text(), "Saved Moondrop Aria Consensus (2 databases)");
    ASSERT_EQ(tab.library().entries().size(), 3u);
    // The two members hold rows 0 and 1, so the saved consensus is row 2; it becomes the detail,
    // the selection and the anchor.
    EXPECT_EQ(tab.detailFocus().detailRow(), 2);
    EXPECT_TRUE(tab.selections().local().contains(tab.library().entries()[2].id));
    EXPECT_EQ(tab.selections().local().anchor, tab.library().entries()[2].id);
    ASSERT_FALSE(rig.feedback().empty());
    EXPECT_EQ(rig.feedback().back().kind, MeasurementsTab::InstallFeedback::kDone);
}

TEST_F(TabConsensusTest, AConsensusNameTheFileSystemRefusesIsNotSaved) {
    MeasurementsTab& tab = *rig.tab;
    ConsensusPlan plan;
    plan.rig = RigFamily::Iec711;
    plan.referenceUrl = A;
    plan.sources = {A, B};
    // A device name from a catalog, longer than a file name may be: the library's save raises.
    const std::string name(300, 'M');
    // The exception from the save must stay inside the run and come out as a status line and
    // failed feedback, with no entry added.
    EXPECT_NO_THROW(tab.buildConsensus({0, 1}, plan, "key", name, {}));
    EXPECT_EQ(tab.statusLine().text(), "Could not save " + name + " Consensus (2 databases)");
    EXPECT_EQ(rig.feedback().back().kind, MeasurementsTab::InstallFeedback::kFailed);
    EXPECT_EQ(tab.library().entries().size(), 2u);
}

TEST_F(TabConsensusTest, WithoutTheDownloadQueueTheRunStillEndsWithAMessage) {
    MeasurementsTab& tab = *rig.tab;
    tab.panels().jobs.installIndexedMeasurement = nullptr;  // members that need a download cannot join
    ConsensusPlan plan;
    plan.rig = RigFamily::Iec711;
    plan.sources = {A, B};
    tab.buildConsensus({0, 1}, plan, "key", "Moondrop Aria", {});
    // A run that cannot get its members has to end with a message and kFailed instead of waiting
    // for them. The reason after the prefix is left open.
    EXPECT_EQ(tab.statusLine().text().rfind("No consensus: ", 0), 0u) << tab.statusLine().text();
    EXPECT_EQ(rig.feedback().back().kind, MeasurementsTab::InstallFeedback::kFailed);
}

TEST_F(TabConsensusTest, DeletingAnInstalledIndexedEntryKeepsItIndexed) {
    MeasurementsTab& tab = *rig.tab;
    // A copy of the path, since deleting changes the entry it came from.
    const auto file = tab.library().entries()[0].localPath;
    tab.detailWebPage().setWebPage({"db", A}, 0);
    tab.setDetailEntry(0);
    EXPECT_TRUE(tab.deleteMeasurement(0));
    EXPECT_FALSE(std::filesystem::exists(file));
    // The file is deleted but the row stays, now uninstalled, because the entry is still part of
    // its source's catalog.
    ASSERT_EQ(tab.library().entries().size(), 2u);
    EXPECT_FALSE(tab.library().entries()[0].installed);
    // Although row 0 still exists, both the detail and the web page let go of it: the rows become
    // -1 and the page address is emptied.
    EXPECT_EQ(tab.detailFocus().detailRow(), -1);
    EXPECT_EQ(tab.detailWebPage().webPageRow(), -1);
    EXPECT_TRUE(tab.detailWebPage().webPage().address.empty());
    EXPECT_EQ(tab.statusLine().text(), "Deleted Moondrop Aria");
    rig.settle();
}

}  // namespace
}  // namespace zemb

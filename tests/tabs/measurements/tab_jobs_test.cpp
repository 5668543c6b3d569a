// The background jobs as the Measurements tab holds them: dropped files and saved measurements
// reach its lists, its pump collects indexing and download jobs, and it stops them when it goes.
#include <gtest/gtest.h>

#include "intake_host_fake.hpp"
#include "measurements_tab_rig.hpp"
#include "tabs/measurements/library/library_lists.hpp"
#include "test_files.hpp"

namespace zemb {
namespace {

// Nothing listens on port 1 of the loopback interface: every request fails at once.
const std::string kDeadSite = "https://127.0.0.1:1/graphs/";

// Keeps the tab in the rig, where names() reads it back, so open() has to run first in a test.
class TabJobsTest : public ::testing::Test {
protected:
    test::TabRig rig;
    testing::WakeCounter wakes;

    MeasurementsTab& open() {
        MeasurementsTab::Environment environment;
        environment.measurementsFolder = rig.section();
        environment.generalFolder = rig.general();
        environment.runtimeRoot = rig.folder / "runtime";
        environment.registry = &rig.store;
        // The wake counter lets a test wait for background work to announce itself instead of
        // sleeping.
        environment.wake = wakes.callback();
        rig.tab = std::make_unique<MeasurementsTab>(std::move(environment));
        return *rig.tab;
    }

    std::vector<std::string> names() const {
        std::vector<std::string> out;
        // The suffix lets one list comparison cover names, order and installed state together.
        for (const auto& e : rig.tab->library().entries()) out.push_back(e.name + (e.installed ? " (installed)" : ""));
        return out;
    }
};

TEST_F(TabJobsTest, DroppedFilesAndSavedMeasurementsAreListedAsLocalMeasurements) {
    MeasurementsTab& tab = open();
    const std::filesystem::path dropped = rig.folder / "Downloads" / "Dropped.txt";
    test::writeFile(dropped, test::measurementText("Dropped", 1.0f));
    std::optional<DragDrop::IntakeProgress> final;
    tab.submitMeasurementFiles({dropped}, [&](const DragDrop::IntakeProgress& p) { final = p; });
    // The files are taken in on a background job. drainUntil keeps draining the intake until the
    // callback has filled final, which stays empty until then.
    ASSERT_TRUE(testing::drainUntil(tab.fileIntake(), wakes, [&] { return final.has_value(); }));
    EXPECT_EQ(final->accepted, 1u);
    EXPECT_EQ(names(), std::vector<std::string>{"Dropped (installed)"});

    Measurement edited;
    edited.name = "Edited curve";
    edited.frequencies = {20.0f, 1000.0f, 20000.0f};
    edited.levelsDb = {0.0f, 1.0f, 2.0f};
    const auto saved = tab.saveMeasurementToLibrary(edited, "Edited curve", true);
    ASSERT_TRUE(saved);
    // The file is named after the measurement, with .txt added, inside the library folder.
    EXPECT_EQ(*saved, rig.library() / "Edited curve.txt");
    EXPECT_EQ(tab.statusLine().text(), "Saved Edited curve.txt");
    EXPECT_EQ(names(), (std::vector<std::string>{"Dropped (installed)", "Edited curve (installed)"}));
}

TEST_F(TabJobsTest, ThePumpCollectsAFailedIndexAndAFailedDownloadAndTheTabStopsItsJobs) {
    MeasurementsTab& tab = open();
    MeasurementSourceEntry source;
    source.id = "source:dead";
    source.name = "Dead";
    source.url = kDeadSite;
    tab.library().sources() = {source};
    MeasurementLibraryEntry old;
    old.id = "source:dead:Old:0";
    old.name = "Old";
    old.sourceId = source.id;
    old.sourceUrl = kDeadSite;
    old.fileStem = "Old";
    old.indexed = true;
    tab.library().entries() = {old};

    EXPECT_EQ(tab.queueSourceIndex(0), 0);
    EXPECT_TRUE(tab.indexingBusy());
    // The order matters: waiting lets the job finish, but its result reaches the tab when
    // pumpDownloads collects it. Pumping first could find nothing to collect and leave the tab
    // busy.
    tab.indexing().waitForRunningJob();
    tab.pumpDownloads();
    EXPECT_FALSE(tab.indexingBusy());
    EXPECT_TRUE(tab.statusLine().text().starts_with("Index failed; previous catalog retained: ")) << tab.statusLine().text();
    // A failed index must not empty the catalog, so the row from before is still listed.
    EXPECT_EQ(names(), std::vector<std::string>{"Old"});

    // A pending row dropped on the local list is queued for installation.
    tab.handleLocalListDrop({{DragDrop::ItemType::Measurement, pendingMeasurementId(old.id)}});
    // The download job is known by the entry's id, not by its row.
    EXPECT_TRUE(tab.downloads().isRunning(old.id));
    tab.downloads().waitForRunningJob();
    tab.pumpDownloads();
    EXPECT_FALSE(tab.downloads().inFlight());
    // The failed download leaves the entry listed and not installed.
    EXPECT_FALSE(tab.library().entries()[0].installed);
    EXPECT_EQ(tab.downloads().downloadStatus().text(), tab.statusLine().text());

    // Going away while both kinds of job run returns once they have ended.
    tab.queueSourceIndex(0);
    tab.installEntry(0);
    // Destroys the tab with both jobs possibly still running. The tab reference above dangles from
    // here on, so nothing may use it afterwards.
    rig.tab.reset();
}

TEST_F(TabJobsTest, APublishedCatalogKeepsTheDetailOnTheEntryTheUserChose) {
    MeasurementsTab& tab = open();
    const auto source = [](const std::string& id) {
        MeasurementSourceEntry s;
        s.id = id;
        s.name = id;
        s.url = "https://" + id + ".test/";
        return s;
    };
    const auto row = [](const std::string& sourceId, const std::string& stem) {
        MeasurementLibraryEntry e;
        // Ids are made of source, stem and a number, such as "a:Alpha:0", so they do not depend on
        // the row.
        e.id = sourceId + ":" + stem + ":0";
        e.name = stem;
        e.sourceId = sourceId;
        e.sourceUrl = "https://" + sourceId + ".test/";
        e.fileStem = stem;
        e.indexed = true;
        return e;
    };
    tab.library().sources() = {source("a"), source("b")};
    tab.library().entries() = {row("a", "Alpha"), row("b", "Bravo")};
    // The detail and the web page are put on different rows, Bravo and Alpha, so the two have to
    // move in opposite directions below.
    tab.setDetailEntry(1);
    tab.detailWebPage().setWebPageRow(0);

    // Re-indexing source a replaces its rows: Bravo moves up one row and Alpha comes back last.
    SourceCatalog catalog;
    catalog.source.url = "https://a.test/";
    catalog.source.name = "a";
    CatalogEntry alpha;
    // Same name and stem as the row being replaced, so this is the old entry listed again and not
    // a new one.
    alpha.name = "Alpha";
    alpha.fileStem = "Alpha";
    catalog.entries = {alpha};
    // The catalog is committed directly, which leaves the network out of this test.
    tab.indexing().commitSourceCatalog("a", catalog, /*targetsSaved=*/true, {});
    rig.settle();

    ASSERT_EQ(names(), (std::vector<std::string>{"Bravo", "Alpha"}));
    // Checked before the row is used as an index: -1 cast to size_t would be a huge number.
    ASSERT_GE(tab.detailFocus().detailRow(), 0);
    EXPECT_EQ(tab.library().entries()[static_cast<std::size_t>(tab.detailFocus().detailRow())].name, "Bravo");
    // The rows went from Alpha, Bravo to Bravo, Alpha. The detail therefore follows Bravo from 1
    // to 0, while the page follows Alpha from 0 to 1; keeping the old numbers would swap them.
    EXPECT_EQ(tab.detailFocus().detailRow(), 0);
    EXPECT_EQ(tab.detailWebPage().webPageRow(), 1);  // the re-listed Alpha keeps its page
}

}  // namespace
}  // namespace zemb

// The Measurements tab without drawing: construction over a damaged library, reconciliation with
// the library folder, the lists' search and clicks, the preview choice, and registry sources.
#include <gtest/gtest.h>

#include <fstream>

#include "measurements_tab_rig.hpp"
#include "sources/source_identity.hpp"
#include "storage/json_files.hpp"
#include "tabs/measurements/library/library_document.hpp"
#include "tabs/measurements/library/library_lists.hpp"
#include "tabs/measurements/lists/list_selections.hpp"
#include "test_files.hpp"

namespace zemb {
namespace {

using test::TabRig;

MeasurementLibraryEntry indexedEntry(const std::string& id, const std::string& name, const std::string& sourceId) {
    MeasurementLibraryEntry entry;
    entry.id = id;
    entry.name = name;
    entry.sourceId = sourceId;
    entry.sourceName = "Web DB";
    entry.sourceUrl = "https://db.example/";
    entry.fileStem = name + " stem";
    entry.variantLabel = "Variant " + name;
    entry.indexed = true;
    return entry;
}

void writeLibraryWith(const TabRig& rig, std::vector<MeasurementSourceEntry> sources,
                      std::vector<MeasurementLibraryEntry> entries) {
    std::string error;
    ASSERT_TRUE(
        writeLibraryDocument(rig.general() / "library.json", {std::move(sources), std::move(entries), {}}, error))
        << error;
}

// An unreadable library is kept beside, the status line says where, and the first save writes
// a new document without touching the kept one.
TEST(MeasurementsTab, DamagedLibraryIsKeptAsideAndTheStatusSaysSo) {
    TabRig rig;
    const std::string damaged = "{\"measurements\": [{\"id\": ";
    std::ofstream(rig.general() / "library.json", std::ios::binary) << damaged;
    rig.addFile("a.txt", "Alpha", 1.0f);

    auto& tab = rig.open();
    rig.settle();
    std::filesystem::path kept;
    for (const auto& item : std::filesystem::directory_iterator(rig.general()))
        if (item.path().filename().string().starts_with("library.json.corrupt-")) kept = item.path();
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(test::readAll(kept), damaged);
    EXPECT_NE(tab.statusLine().text().find(kept.filename().string()), std::string::npos) << tab.statusLine().text();

    // The reconciliation's save wrote a fresh document holding the file found in the folder.
    const auto load = loadLibraryDocument(rig.general() / "library.json");
    EXPECT_FALSE(load.unreadable);
    ASSERT_EQ(load.content.entries.size(), 1u);
    EXPECT_EQ(load.content.entries[0].id, "local:a.txt");
}

TEST(MeasurementsTab, ReconciliationFollowsTheLibraryFolder) {
    TabRig rig;
    const auto gone = rig.library() / "gone.txt";
    auto installedGone = indexedEntry("src:gone:0", "Gone", "src");
    installedGone.installed = true;
    installedGone.localPath = gone;
    writeLibraryWith(rig, {{"src", "Web DB", "https://db.example/", 0, 1}, {"Mine", "My folder", "/x", 1, 0}},
                     {installedGone, indexedEntry("src:b:1", "Bravo", "src")});
    rig.addFile("a.txt", "alpha", 1.0f);
    rig.addFile("Mine/c.txt", "Charlie", 2.0f);

    auto& tab = rig.open();
    rig.settle();
    // The missing file's entry left the local list; the folder's files joined it.
    const int goneRow = rig.indexOf("src:gone:0");
    ASSERT_GE(goneRow, 0);
    EXPECT_FALSE(tab.library().entries()[std::size_t(goneRow)].installed);
    const int a = rig.indexOf("local:a.txt");
    const int c = rig.indexOf("local:Mine/c.txt");
    ASSERT_GE(a, 0);
    ASSERT_GE(c, 0);
    EXPECT_EQ(tab.library().entries()[std::size_t(a)].sourceName, "Local file");
    // A file in a sub-folder named like a library source belongs to that source.
    EXPECT_EQ(tab.library().entries()[std::size_t(c)].sourceId, "Mine");
    EXPECT_EQ(tab.library().entries()[std::size_t(c)].sourceName, "My folder");

    // Local sources first, then the library's sources in order; names without regard to case.
    EXPECT_EQ(rig.names(tab.searchEntries(0, "", "")), (std::vector<std::string>{"alpha", "Charlie"}));
    EXPECT_EQ(rig.names(tab.searchEntries(1, "", "")), (std::vector<std::string>{"Bravo", "Gone"}));

    // The saved library holds the new entries.
    EXPECT_EQ(loadLibraryDocument(rig.general() / "library.json").content.entries.size(),
              tab.library().entries().size());
}

// The open page stays with its entry when reconciliation removes a row before it, so deleting
// that entry still closes the page.
TEST(MeasurementsTab, TheOpenPageFollowsItsEntryThroughReconciliation) {
    TabRig rig;
    const auto file = rig.addFile("a.txt", "Alpha", 0.0f);
    MeasurementLibraryEntry local;
    local.id = "local:a.txt";
    local.name = "Alpha";
    local.sourceId = "local";
    local.sourceName = "Local file";
    local.localPath = file;
    local.installed = true;
    writeLibraryWith(rig, {}, {local, indexedEntry("s:1", "Bravo", "s")});
    auto& tab = rig.open();
    rig.settle();
    ASSERT_EQ(rig.indexOf("s:1"), 1);
    ASSERT_TRUE(tab.openEntry(1));

    std::filesystem::remove(file);
    tab.reconcileLibrary();
    rig.settle();
    const int row = rig.indexOf("s:1");
    ASSERT_EQ(row, 0);
    EXPECT_EQ(tab.detailWebPage().webPageRow(), row);
    ASSERT_TRUE(tab.deleteMeasurement(row));
    EXPECT_TRUE(tab.detailWebPage().webPage().address.empty());
}

TEST(MeasurementsTab, SearchMatchesNameSourceAndStemOnly) {
    TabRig rig;
    std::vector<MeasurementLibraryEntry> entries = {indexedEntry("s:1", "Sound Pro X", "s"),
                                                    indexedEntry("s:2", "Sound  Pro", "s"),
                                                    indexedEntry("s:3", "Pro Sound", "s")};
    writeLibraryWith(rig, {{"s", "Web DB", "https://db.example/", 0, 3}}, entries);
    auto& tab = rig.open();
    EXPECT_EQ(rig.names(tab.searchEntries(1, "  sound pro ", "")), (std::vector<std::string>{"Sound Pro X"}));
    EXPECT_EQ(tab.searchEntries(1, "variant", "").size(), 0u);          // the variant label is not searched
    EXPECT_EQ(tab.searchEntries(1, "web db", "pro sound").size(), 1u);  // both queries must match
    EXPECT_EQ(tab.searchEntries(1, "", "stem").size(), 3u);
}

TEST(MeasurementsTab, RowClicksFollowTheSelectionRulesAndWarnAtTheLimit) {
    TabRig rig;
    std::vector<MeasurementLibraryEntry> entries;
    for (int i = 0; i < 20; ++i)
        entries.push_back(indexedEntry("s:" + std::to_string(i), "N" + std::to_string(100 + i), "s"));
    writeLibraryWith(rig, {{"s", "Web DB", "https://db.example/", 0, 20}}, entries);
    rig.addFile("local.txt", "Local one", 0.0f);
    auto& tab = rig.open();
    rig.settle();

    const auto local = tab.searchEntries(0, "", "");
    ASSERT_EQ(local.size(), 1u);
    tab.applyRowClick(0, local, 0, int(local[0]), false, false);
    EXPECT_EQ(tab.selections().local().ids.size(), 1u);
    EXPECT_EQ(tab.detailFocus().detailRow(), int(local[0]));

    const auto rows = tab.searchEntries(1, "", "");
    tab.applyRowClick(1, rows, 2, int(rows[2]), false, false);
    EXPECT_TRUE(tab.selections().local().ids.empty());  // a plain click clears the other list
    tab.applyRowClick(1, rows, 16, int(rows[16]), false, true);
    EXPECT_EQ(tab.selections().indexed().ids.size(), 10u);
    ASSERT_EQ(rig.feedback().size(), 1u);
    EXPECT_EQ(rig.feedback()[0].kind, MeasurementsTab::InstallFeedback::kFailed);
    EXPECT_EQ(rig.feedback()[0].message, "Up to 10 indexed measurements at once.");
    // The clicked row lay beyond the limit: the detail entry stays the anchor's row.
    EXPECT_EQ(tab.detailFocus().detailRow(), int(rows[2]));

    tab.applyRowClick(0, local, 0, int(local[0]), true, false);
    EXPECT_EQ(tab.selections().indexed().ids.size(), 10u);  // a Ctrl click keeps the other list
    tab.applyRowClick(0, local, 0, int(local[0]), true, false);
    EXPECT_TRUE(tab.selections().local().ids.empty());
}

TEST(MeasurementsTab, PreviewShowsTheSelectionNormalisedAtOneKilohertz) {
    TabRig rig;
    rig.addFile("a.txt", "Alpha", 2.0f);
    rig.addFile("b.txt", "Bravo", -2.0f);
    auto& tab = rig.open();
    rig.settle();
    EXPECT_EQ(tab.previewMeasurement(), nullptr);  // nothing selected, no detail entry

    const auto rows = tab.searchEntries(0, "", "");
    ASSERT_EQ(rows.size(), 2u);
    tab.applyRowClick(0, rows, 0, int(rows[0]), false, false);
    auto one = tab.previewMeasurement();
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->name, tab.library().entries()[rows[0]].name);
    const auto at1k = std::find(one->frequencies.begin(), one->frequencies.end(), 1000.0f);
    ASSERT_NE(at1k, one->frequencies.end());
    EXPECT_NEAR(one->levelsDb[std::size_t(at1k - one->frequencies.begin())], 0.0f, 1e-4f);
    EXPECT_EQ(tab.previewMeasurement(), one);  // kept until something changes

    tab.applyRowClick(0, rows, 1, int(rows[1]), true, false);
    auto both = tab.previewMeasurement();
    ASSERT_NE(both, nullptr);
    EXPECT_EQ(both->name, "2 measurements (average)");
    // Opposite tilts cancel out in the average.
    for (const float level : both->levelsDb) EXPECT_NEAR(level, 0.0f, 1e-3f);

    // An unreadable file previews nothing, until the caches are dropped.
    tab.applyRowClick(0, rows, 0, int(rows[0]), false, false);
    std::ofstream(tab.library().entries()[rows[0]].localPath, std::ios::trunc) << "nothing";
    EXPECT_NE(tab.previewMeasurement(), nullptr);  // read once, kept by path
    tab.invalidatePreviews();
    EXPECT_EQ(tab.previewMeasurement(), nullptr);
}

TEST(MeasurementsTab, RegistrySourcesAreListedOnce) {
    TabRig rig;
    auto state = std::make_shared<SourceRegistryState>();
    SourceRecord record;
    record.url = canonicalSourceUrl("https://db.example/iem/");
    record.name = "DB";
    state->sources.push_back(record);
    rig.store.install(state);
    writeLibraryWith(rig, {{"x", "Same", "https://db.example/iem/?page=2", 0, 0}}, {});
    auto& tab = rig.open();
    tab.update();
    EXPECT_EQ(tab.library().sources().size(), 1u);  // the listed address is the same source

    SourceRecord other;
    other.url = canonicalSourceUrl("https://other.example/");
    other.name = "Other";
    state = std::make_shared<SourceRegistryState>(*state);
    state->sources.push_back(other);
    rig.store.install(state);
    tab.update();
    tab.update();
    ASSERT_EQ(tab.library().sources().size(), 2u);
    EXPECT_EQ(tab.library().sources()[1].id, sourceIdForUrl(other.url));
    EXPECT_EQ(tab.library().sources()[1].kind, MeasurementSourceEntry::kWeb);
}

// A source added on the page whose phone book lists nothing readable fails its index with the
// reason, in the page's status line, instead of standing as a database without phones.
TEST(MeasurementsTab, ASourceWhosePhoneBookHoldsNoReadablePhoneSaysWhy) {
    TabRig rig;
    const std::string site = "https://db.example/";
    rig.fetcher = [&](const TextFetchRequest& request) {
        TextFetchResult result;
        if (request.url == site)
            result.text = "<!DOCTYPE html><html><body>Graphs</body></html>";
        else if (request.url == site + "data/phone_book.json")
            result.text = "[0,0,0]";
        else
            result.error = "HTTP 404 from " + request.url;
        return result;
    };
    std::string error;
    ASSERT_TRUE(rig.store.load({rig.general() / "source-calibration.json", {}, {}},
                               {std::make_shared<const SourceRegistryState>(), nullptr, nullptr}, error))
        << error;
    auto& tab = rig.open();
    ASSERT_TRUE(tab.addSourceUrl(site));
    ASSERT_EQ(tab.library().sources().size(), 1u);
    tab.queueSourceIndex(0);
    tab.indexing().waitForRunningJob();
    tab.pumpDownloads();
    EXPECT_EQ(tab.statusLine().text(),
              "Index failed; previous catalog retained: No phone could be read from the phone book. Skipped brand 1 in "
              "the phone book: it is a number, not an object.");
    EXPECT_EQ(tab.library().sources()[0].indexedCount, 0);
}

TEST(MeasurementsTab, OpeningEntriesAndTheLibraryFolder) {
    TabRig rig;
    rig.addFile("a.txt", "Alpha", 0.0f);
    auto& tab = rig.open();
    rig.settle();
    const int row = rig.indexOf("local:a.txt");
    ASSERT_GE(row, 0);
    EXPECT_TRUE(tab.openEntry(row));
    EXPECT_EQ(tab.statusLine().text(), "Opened Alpha");
    rig.shellSucceeds = false;
    EXPECT_FALSE(tab.openEntry(row));
    EXPECT_EQ(tab.statusLine().text(), "Could not open local file");
    EXPECT_FALSE(tab.openLibraryFolder());
    EXPECT_EQ(tab.statusLine().text(), "Could not open " + pathToUtf8(rig.library()));
    EXPECT_FALSE(tab.openEntry(99));
}

// Rows of the indexed list dropped on the local list go to the download queue; files already in
// the library change nothing; other files go to the App's import.
TEST(MeasurementsTab, LocalListDropSendsOnlyNewFilesToTheImport) {
    TabRig rig;
    const auto inside = rig.addFile("a.txt", "Alpha", 0.0f);
    auto& tab = rig.open();
    std::vector<std::vector<DragDrop::DragItem>> batches;
    tab.setMeasurementFileBatchHandler([&](const std::vector<DragDrop::DragItem>& items) { batches.push_back(items); });
    const auto outside = rig.folder / "elsewhere" / "b.txt";
    tab.handleLocalListDrop({DragDrop::DragItem(inside, DragDrop::ItemType::Measurement)});
    EXPECT_TRUE(batches.empty());
    tab.handleLocalListDrop({DragDrop::DragItem(inside, DragDrop::ItemType::Measurement),
                             DragDrop::DragItem(DragDrop::ItemType::Measurement, "meas-pending:none"),
                             DragDrop::DragItem(outside, DragDrop::ItemType::Measurement)});
    ASSERT_EQ(batches.size(), 1u);
    ASSERT_EQ(batches[0].size(), 1u);
    EXPECT_EQ(batches[0][0].value, outside.string());
}

// A registry change that leaves every cached preparation as it was rebuilds no preview.
TEST(MeasurementsTab, CompensationChangeWithoutEffectKeepsThePreview) {
    TabRig rig;
    rig.addFile("a.txt", "Alpha", 1.0f);
    auto& tab = rig.open();
    tab.update();
    const auto rows = tab.searchEntries(0, "", "");
    tab.applyRowClick(0, rows, 0, int(rows[0]), false, false);
    const auto before = tab.previewMeasurement();
    ASSERT_NE(before, nullptr);
    auto state = std::make_shared<SourceRegistryState>(*rig.store.base());
    state->universalCompensation = !state->universalCompensation;
    const auto revision = rig.store.compensationRevision();
    rig.store.install(state);
    ASSERT_NE(rig.store.compensationRevision(), revision);
    tab.update();
    EXPECT_FALSE(tab.previewPane().previewDirty());
    EXPECT_EQ(tab.previewMeasurement(), before);
}

}  // namespace
}  // namespace zemb

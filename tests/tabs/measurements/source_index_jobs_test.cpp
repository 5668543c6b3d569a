// Indexing the Measurements tab's web sources one job at a time, with a fetcher the test controls
// and a registry of the test's own: progress, publication, failures and cancellation.
#include "tabs/measurements/indexing/source_index_jobs.hpp"

#include "graph_databases/graph_site_discovery.hpp"

#include <gtest/gtest.h>

#include "job_host_fakes.hpp"

namespace zemb {
namespace {

using testing::Feedback;
using testing::GatedFetcher;

// Runs index jobs against a fake host and a fetcher that can hold a chosen request, so a test can
// look at a job halfway through. A test fills the host's sources and rows, serves the pages and
// queues the work, then calls finishJob once for each job it wants published. After that call the
// host holds the job's outcome and, in a batch, the next source is being indexed. One test skips
// the fetching and commits a catalog it built itself. The registry belongs to the fixture, which
// can also make every save to it fail with a given message.
MeasurementSourceEntry webSource(const std::string& key) {
    MeasurementSourceEntry s;
    s.id = "source:" + key;
    s.name = "Source " + key;
    // The helper that serves the pages builds the same address from the same key, so both must
    // change together.
    s.url = "https://" + key + ".example/";
    return s;
}

// A graph database without scripts whose phone book lists these devices (brand "Acme").
void publish(GatedFetcher& site, const std::string& key, const std::vector<std::string>& models) {
    const std::string root = "https://" + key + ".example/";
    site.serve(root, "<!DOCTYPE html><html><body>Graphs</body></html>");
    std::string phones;
    for (const std::string& model : models) {
        if (!phones.empty()) phones += ",";
        // The model "One" becomes the name "One" with the file "Acme One"; the file is what the
        // published row carries as its stem.
        phones += R"({"name": ")" + model + R"(", "file": "Acme )" + model + R"(", "driverType": "Dynamic"})";
    }
    site.serve(root + "data/phone_book.json", R"([{"name": "Acme", "phones": [)" + phones + "]}]");
}

MeasurementLibraryEntry row(const MeasurementSourceEntry& source, const std::string& stem, bool installed) {
    MeasurementLibraryEntry e;
    // The ending 9 differs from the positions that published rows get in these tests (0, 1 and 3),
    // so an old row's id cannot pass for a new one.
    e.id = source.id + ":" + stem + ":9";
    e.name = stem;
    e.sourceId = source.id;
    e.fileStem = stem;
    e.indexed = true;
    e.installed = installed;
    if (installed) e.localPath = "/library/" + stem + ".txt";
    return e;
}

// Keeps the order of the library and marks installed rows, so one comparison checks which rows
// there are, their order and their installed state.
std::vector<std::string> stemsOf(const std::vector<MeasurementLibraryEntry>& entries, const std::string& sourceId) {
    std::vector<std::string> stems;
    for (const auto& e : entries)
        if (e.sourceId == sourceId) stems.push_back(e.fileStem + (e.installed ? " (installed)" : ""));
    return stems;
}

class SourceIndexJobsTest : public ::testing::Test {
protected:
    testing::FakeIndexHost host;
    GatedFetcher site;
    SourceRegistryState registry;  // written by the job's task only while the test waits
    // While this is empty, registry saves succeed; any text makes them fail with that text as the
    // error.
    std::string registryFailure;
    // Declared last because it uses the members above: it is built after them and destroyed before
    // them.
    SourceIndexJobs jobs{host,
                         {},
                         site.fetcher(),
                         [this](const std::function<bool(SourceRegistryState&)>& mutation, std::string& error) {
                             // The refusal comes before the mutation, so a failed save leaves the
                             // registry as it was.
                             if (!registryFailure.empty()) {
                                 error = registryFailure;
                                 return false;
                             }
                             // The mutation's own answer is ignored: the save counts as done even
                             // if nothing changed.
                             mutation(registry);
                             return true;
                         }};

    // The wait has to come first: a poll during the run only reports progress, while a poll after
    // the task has ended publishes its result and lets the next queued source start.
    void finishJob() {
        jobs.waitForRunningJob();
        jobs.pollIndexJob();
    }
};

TEST(IndexStep, NamesTheFileOfEachRequest) {
    // The query is dropped and the last part of the path is named. An address that ends in a slash
    // has no such part and is called the site.
    EXPECT_EQ(indexStepFor("https://db.example/data/phone_book.json?v=3"), "reading phone_book.json");
    EXPECT_EQ(indexStepFor("https://db.example/graphs/"), "reading site");
    EXPECT_EQ(indexStepFor("config.js"), "reading config.js");
}

TEST_F(SourceIndexJobsTest, IndexAllRunsEachWebSourceInTurnWithProgressAndPublishesItsRows) {
    MeasurementSourceEntry local = webSource("local");
    local.kind = MeasurementSourceEntry::kLocal;
    host.sources = {webSource("a"), local, webSource("b"), webSource("c")};
    host.sources[2].indexedCount = 7;
    publish(site, "a", {"One", "Two"});
    publish(site, "b", {"Three"});
    // c has an earlier catalog in the library and no phone book now.
    site.serve("https://c.example/", "<html></html>");
    host.entries = {row(host.sources[3], "Acme Old", false)};
    // Stops the first job at its phone book, so that the checks on the running batch do not race
    // with its end.
    site.hold("https://a.example/data/phone_book.json");

    jobs.indexAllSources();
    EXPECT_TRUE(jobs.busy());
    EXPECT_EQ(jobs.indexingSourceId(), "source:a");
    // None of these three requests may add to the batch; the status still counts three sources
    // when the second one starts.
    EXPECT_EQ(jobs.queueSourceIndex(0), 0);  // running
    EXPECT_EQ(jobs.queueSourceIndex(2), 0);  // queued
    EXPECT_EQ(jobs.queueSourceIndex(1), 0);  // local
    // The first job started before the others were queued.
    EXPECT_EQ(host.feedback.front(), (Feedback{0, "Indexing Source a", 0.0f}));

    // Once this request has arrived the job is past its start, so the poll has real progress to
    // report.
    ASSERT_TRUE(site.waitForRequest("phone_book.json"));
    jobs.pollIndexJob();
    // The local source is not counted: four sources are listed but the batch has three.
    EXPECT_TRUE(host.status.starts_with("Indexing Source a (1 of 3): reading ")) << host.status;
    EXPECT_EQ(host.feedback.back().kind, 0);
    EXPECT_GT(host.feedback.back().progress, 0.0f);
    // The small addition only takes up float rounding.
    EXPECT_LE(host.feedback.back().progress, 0.3f + 1e-6f);

    site.release("https://a.example/data/phone_book.json");
    finishJob();
    EXPECT_EQ(stemsOf(host.entries, "source:a"), (std::vector<std::string>{"Acme One", "Acme Two"}));
    EXPECT_EQ(host.sources[0].indexedCount, 2);
    // The id is made of the source's id, the stem and the position in the catalog: "Acme Two" is
    // the second entry, hence 1.
    EXPECT_EQ(host.entries.back().id, "source:a:Acme Two:1");
    EXPECT_EQ(host.entries.back().driverType, "Dynamic");
    EXPECT_EQ(host.entries.back().sourceName, host.sources[0].name);
    EXPECT_EQ(host.backgroundSaves, 1);
    // The poll that published these rows also started the next source, whose status has replaced
    // this one, so the history is searched.
    const auto published = std::find_if(host.statusHistory.begin(), host.statusHistory.end(),
                                        [](const std::string& s) { return s.starts_with("Indexed 2 from "); });
    ASSERT_NE(published, host.statusHistory.end());
    EXPECT_TRUE(published->find("; +0 new targets; 0 updated targets") != std::string::npos) << *published;
    EXPECT_EQ(jobs.indexingSourceId(), "source:b");
    EXPECT_TRUE(host.status.starts_with("Indexing Source b (2 of 3)")) << host.status;

    finishJob();
    EXPECT_EQ(stemsOf(host.entries, "source:b"), (std::vector<std::string>{"Acme Three"}));
    // The third job is c's; its site answers but has no phone book, so this one fails.
    finishJob();
    EXPECT_FALSE(jobs.busy());
    // c failed: its earlier rows and count stay.
    EXPECT_TRUE(host.status.starts_with("Index failed; previous catalog retained: ")) << host.status;
    // Kind 0 goes with a running index, 1 with a published one, and 2 with one that failed or was
    // cancelled.
    EXPECT_EQ(host.feedback.back().kind, 2);
    EXPECT_EQ(host.feedback.back().progress, 1.0f);
    EXPECT_EQ(stemsOf(host.entries, "source:c"), (std::vector<std::string>{"Acme Old"}));
    EXPECT_EQ(host.sources[3].indexedCount, 0);
    // The registry learnt both databases that indexed.
    EXPECT_EQ(registry.sources.size(), 2u);
}

TEST_F(SourceIndexJobsTest, CancellingKeepsPreviousCatalogsAndDropsTheRest) {
    host.sources = {webSource("a"), webSource("b"), webSource("c")};
    publish(site, "a", {"One"});
    publish(site, "b", {"Two"});
    publish(site, "c", {"Three"});
    host.entries = {row(host.sources[1], "Acme Old", false)};
    jobs.indexAllSources();
    finishJob();
    site.hold("https://b.example/data/phone_book.json");
    // The first source already asked for its phone book, so the second such request is b's.
    ASSERT_TRUE(site.waitForRequest("phone_book.json", 2));
    jobs.cancelIndexing();  // aborts b's request in flight through the shared token
    // The release follows the cancel: the request must not go through before the token is set, nor
    // stay held while finishJob waits for the task.
    site.release("https://b.example/data/phone_book.json");
    finishJob();
    EXPECT_FALSE(jobs.busy());
    EXPECT_EQ(host.status, "Indexing cancelled; previous catalogs retained.");
    EXPECT_EQ(host.feedback.back(), (Feedback{2, "Indexing cancelled; previous catalogs retained.", 1.0f}));
    EXPECT_EQ(stemsOf(host.entries, "source:b"), (std::vector<std::string>{"Acme Old"}));
    EXPECT_TRUE(stemsOf(host.entries, "source:c").empty());
    const auto asked = site.asked();
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "phone_book.json"), 2);  // c never ran

    // A new batch gets a fresh token.
    EXPECT_EQ(jobs.queueSourceIndex(2), 0);
    finishJob();
    EXPECT_EQ(stemsOf(host.entries, "source:c"), (std::vector<std::string>{"Acme Three"}));
}

TEST_F(SourceIndexJobsTest, PublicationReplacesIndexedRowsKeepsInstalledOnesAndListsEachStemOnce) {
    host.sources = {webSource("a"), webSource("b")};
    const MeasurementSourceEntry& a = host.sources[0];
    // One row of each sort: an indexed row the catalog no longer has, an installed one it lists
    // again, and one of another source.
    host.entries = {row(a, "Gone", false), row(a, "Kept", true), row(host.sources[1], "Other", false)};
    SourceCatalog catalog;
    catalog.source.url = "https://a.example/iem/";
    catalog.source.name = "Alpha Graphs";
    // "New" comes twice, at positions 0 and 2, to show that a repeated stem gives one row.
    for (const char* stem : {"New", "Kept", "New", "Fresh"}) {
        CatalogEntry measured;
        measured.name = std::string(stem) + " name";
        measured.fileStem = stem;
        catalog.entries.push_back(measured);
    }
    catalog.notes = {"Bounds could not be read", "Native source calibration could not be downloaded"};

    // The true says that the targets are already in the registry, so the commit must not save them
    // again; the 3 and the 1 come back in the status as new and updated targets.
    jobs.commitSourceCatalog("source:a", catalog, true, {3, 1, 0});
    // Gone is dropped and Kept stays as the installed row it was, with no second row from the
    // catalog. New is added from position 0, its repeat at 2 is passed over, and Fresh is added
    // from position 3.
    EXPECT_EQ(stemsOf(host.entries, "source:a"), (std::vector<std::string>{"Kept (installed)", "New", "Fresh"}));
    EXPECT_EQ(stemsOf(host.entries, "source:b"), (std::vector<std::string>{"Other"}));
    // New rows go to the end, so the library now reads Kept, Other, New, Fresh. Their ids keep the
    // catalog positions 0 and 3, not a count of the rows added.
    EXPECT_EQ(host.entries[2].id, "source:a:New:0");
    EXPECT_EQ(host.entries[3].id, "source:a:Fresh:3");
    EXPECT_EQ(host.entries[3].sourceUrl, "https://a.example/iem/");
    // The count is that of the catalog's entries, with the repeat and the installed one, and not
    // of the two rows added.
    EXPECT_EQ(host.sources[0].indexedCount, 4);
    EXPECT_EQ(host.sources[0].name, "Alpha Graphs");
    EXPECT_EQ(host.status,
              "Indexed 4 from Alpha Graphs; +3 new targets; 1 updated targets; Bounds could not be read; Native "
              "source calibration could not be downloaded");
    EXPECT_EQ(host.feedback.back(), (Feedback{1, host.status, 0.0f}));
    EXPECT_EQ(host.previewRefreshes, 1);
    // Gone went, Kept and Other moved up: what points at rows follows them.
    EXPECT_EQ(host.rowMoves, (std::vector<std::vector<int>>{{-1, 0, 1}}));
    EXPECT_TRUE(registry.sources.empty());  // the task had saved the targets already

    // A source deleted meanwhile publishes nothing; a registry that cannot be saved keeps all.
    const auto before = host.entries;
    jobs.commitSourceCatalog("source:deleted", catalog, true, {});
    registryFailure = "disk full";
    // With false the commit saves the targets itself, so the failing registry stops it before any
    // row or count changes.
    jobs.commitSourceCatalog("source:b", catalog, false, {});
    EXPECT_EQ(host.status, "Index publication failed; previous catalog retained: disk full");
    EXPECT_EQ(host.entries.size(), before.size());
    EXPECT_EQ(stemsOf(host.entries, "source:b"), (std::vector<std::string>{"Other"}));
    EXPECT_EQ(host.sources[1].indexedCount, 0);
}

TEST_F(SourceIndexJobsTest, ARegistryThatCannotBeSavedFailsTheJobAndASourceDeletedMeanwhileGetsNothing) {
    host.sources = {webSource("a")};
    publish(site, "a", {"One"});
    // Here the save fails inside the job's task, and the whole index fails with it: the device
    // that was read is not published.
    registryFailure = "Source registry storage is not initialized";
    EXPECT_EQ(jobs.queueSourceIndex(0), 0);
    finishJob();
    EXPECT_EQ(host.status, "Index failed; previous catalog retained: Source registry storage is not initialized");
    EXPECT_TRUE(host.entries.empty());

    registryFailure.clear();
    // Holds the job at its first page so that its source can be removed while it runs.
    site.hold("https://a.example/");
    jobs.queueSourceIndex(0);
    host.sources.clear();
    site.release("https://a.example/");
    finishJob();
    EXPECT_TRUE(host.entries.empty());
    // The finished job finds no source with its id, so it must not report a success either.
    EXPECT_FALSE(host.status.starts_with("Indexed")) << host.status;
}

// A database whose files hold a value the index cannot take ends its index with the reason and
// keeps the source's earlier rows; shapes the format passes over, and a sample count out of
// 1..16, index without a word. The in-ear addresses know their kind, so only the last case
// reads the directory.
TEST_F(SourceIndexJobsTest, AValueOfTheWrongKindEndsTheIndexAndShapesPassedOverSayNothing) {
    // The JSON library's own words, as the index raises them.
    const std::string failed = "Index failed; previous catalog retained: ";
    const std::string notText = failed + "[json.exception.type_error.302] type must be string, but is number";
    const std::string goodBook = R"([{"name": "Acme", "phones": [{"name": "One", "file": "Acme One"}]}])";
    struct Case {
        const char* name;
        const char* key;
        std::string site;       // its address, below https://<key>.example/
        std::string config;     // its config.js
        std::string book;       // its phone book
        std::string directory;  // the directory of sites; empty: none
        std::string status;     // the status after the index; empty: indexed, with no note
    };
    // The sample counts test two limits. 4294967296 is 2^32, too large for the int that std::stoi
    // returns, so it throws and the index fails. 40 is a valid int outside 1..16, and the index
    // goes on with 16. In the tips case, 0xE9 opens a three-byte UTF-8 sequence that the string
    // ends without completing.
    const Case cases[] = {
        {"a driver type of the wrong kind", "driver", "iem/", "",
         R"([{"name": "Acme", "phones": [{"file": "Acme One", "driverType": 3}]}])", "", notText},
        {"num_samples past the 32-bit range", "samples", "iem/", "num_samples = 4294967296;", goodBook, "",
         "Index failed; previous catalog retained: stoi argument out of range"},
        {"a default tip that is not UTF-8", "tips", "iem/", "default_tips = 'foam\xe9';", goodBook, "",
         failed + "[json.exception.type_error.316] incomplete UTF-8 string; last byte: 0xE9"},
        {"a directory site whose name is no text", "directory", "", "", goodBook,
         R"([{"username": "x", "name": 4, "dbs": [{"folder": "iems/"}]}])", notText},
        {"phones that are no list beside a good brand, num_samples 40", "shapes", "iem/", "num_samples = 40;",
         R"([{"name": "Odd", "phones": {"file": "x"}}, {"name": "Acme", "phones": [{"file": "Acme One"}, 5]}])", "",
         ""},
    };
    // These settings are shared by the whole program, so they are put back after the loop for the
    // tests that follow.
    const GraphDirectorySettings saved = graphDirectorySettings();
    setGraphDirectorySettings({"https://list.example/sites.json", "graphs.example"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MeasurementSourceEntry source = webSource(c.key);
        source.url += c.site;
        // The same jobs object serves all the cases, so the sources and rows are set anew each
        // time; the registry is not cleared.
        host.sources = {source};
        host.entries = {row(source, "Acme Old", false)};
        // The page names config.js as a script, which is how the index comes to read the case's
        // settings.
        site.serve(source.url, "<script src='config.js'></script>");
        site.serve(source.url + "config.js", c.config);
        site.serve(source.url + "data/phone_book.json", c.book);
        site.serve("https://list.example/sites.json", c.directory);
        jobs.queueSourceIndex(0);
        finishJob();
        if (c.status.empty()) {
            // The status names the source by its address and not by the name webSource gave it.
            EXPECT_EQ(host.status, "Indexed 1 from " + source.url + "; +0 new targets; 0 updated targets");
            // The brand whose phones are an object gives nothing, and the bare 5 in Acme's list is
            // skipped, which leaves one device.
            EXPECT_EQ(stemsOf(host.entries, source.id), (std::vector<std::string>{"Acme One"}));
            EXPECT_EQ(registry.sources.back().samples, 16);
        } else {
            EXPECT_EQ(host.status, c.status);
            // The row from before is still there and nothing was added, although each phone book
            // here also lists "Acme One".
            EXPECT_EQ(stemsOf(host.entries, source.id), (std::vector<std::string>{"Acme Old"}));
        }
    }
    setGraphDirectorySettings(saved);
}

}  // namespace
}  // namespace zemb

// The download queue of the Measurements tab with a fetcher the test controls: one job at a time,
// first in first out, installs and temporary loads, deliveries and batch reports.
#include "tabs/measurements/downloads/download_jobs.hpp"

#include "measurements/measurement_text.hpp"

#include <gtest/gtest.h>

#include "held_wake.hpp"
#include "job_host_fakes.hpp"
#include "temporary_folder.hpp"

#include <csignal>
#include <cmath>
#include <fstream>
#include <latch>
#include <set>
#include <thread>

#include <sys/resource.h>

namespace zemb {
namespace {

using testing::Feedback;
using testing::GatedFetcher;

// Pairs of frequency and level from 20 to 20000, short enough to read but accepted as a full curve
// by the loader.
const std::string kResponse = "20 -3\n100 -1\n1000 0\n10000 4\n20000 -6\n";
// The colon cannot be carried over as it stands: the library folder for this id is "source_00aa",
// as sourceFolder() spells it.
const std::string kSourceId = "source:00aa";

// Name and stem are separate on purpose. The stem "a1" decides what is fetched ("a1.txt") and
// becomes part of the id "source:00aa:a1:0", while the name "Alpha" decides the installed file,
// "Alpha.txt". Two entries can thus share a name and still be different downloads.
MeasurementLibraryEntry indexedEntry(const std::string& name, const std::string& stem) {
    MeasurementLibraryEntry e;
    e.id = kSourceId + ":" + stem + ":0";
    e.name = name;
    e.sourceId = kSourceId;
    e.sourceName = "Test DB";
    e.sourceUrl = "https://db.example/";
    e.fileStem = stem;
    e.driverType = "Unknown";
    e.indexed = true;
    return e;
}

// While it lives, the file system takes only the first `bytes` of any file, as a full disk does.
class FileSizeLimit {
public:
    // The limit belongs to the whole process, not to one thread or folder, so keep the scope of
    // this object down to the write under test.
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        // Writing past the limit raises SIGXFSZ, which ends the process by default. With the
        // signal ignored the write fails with an error instead, which is what the code under test
        // has to notice.
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved_;
        // Only the soft limit is lowered. The hard limit stays, because an unprivileged process
        // could not raise it again in the destructor.
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() {
        // The limit goes back before the handler does; in the other order a write in between could
        // still end the process.
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    // A copy would restore the limit and the handler a second time, possibly in the middle of
    // another object's scope.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*previousHandler_)(int) = SIG_DFL;
};

// Wraps the entry's id in the form that in-app drags carry, which is how
// installIndexedMeasurement() finds the row again.
DragDrop::DragItem pendingItem(const MeasurementLibraryEntry& entry) {
    return {DragDrop::ItemType::Measurement, pendingMeasurementId(entry.id)};
}

// Holds one queue with its host, fetcher and folder. The queue is declared last and so destroyed
// first, while everything it refers to still exists.
class DownloadJobsTest : public ::testing::Test {
protected:
    test::TemporaryFolder root{"downloads"};
    std::filesystem::path library = root / "Library";
    testing::FakeDownloadHost host{library};
    GatedFetcher site;
    // The empty second argument means no wake callback: these tests poll for themselves.
    MeasurementDownloads downloads{host, {}, site.fetcher()};

    // Collects jobs as the frame loop would, until nothing is queued or running.
    void finishAll() {
        // One job runs at a time, so each round waits for the current one and then polls, which
        // takes its result and lets the next begin. Release held files first: the fetcher waits
        // without a time limit, and this loop would wait with it.
        while (downloads.inFlight()) {
            downloads.waitForRunningJob();
            downloads.pollDownloadJob();
        }
    }
    std::filesystem::path sourceFolder() const { return library / "source_00aa"; }
};

// The frame a download's wake brings finishes it: a program in the background gets no other
// frame, so the download would stand unfinished. The wake holds its worker until that frame looked.
TEST_F(DownloadJobsTest, TheFrameADownloadWakesFinishesIt) {
    test::HeldWake wake;
    // A queue of its own, since the fixture's has no wake. It is declared after `wake` and
    // therefore goes away before it.
    MeasurementDownloads woken{host, wake.function(), site.fetcher()};
    host.entries = {indexedEntry("Alpha", "a1")};
    site.serve("a1.txt", kResponse);
    // Armed before the download is queued, so that even a very quick job cannot wake unnoticed.
    wake.arm();
    ASSERT_TRUE(woken.queueDownload(0, true));
    ASSERT_TRUE(wake.waitForWake());
    woken.pollDownloadJob();
    // Read while the worker is still held inside its wake. After the release the job could end by
    // itself, and the check would no longer say anything about this frame.
    const bool finished = !woken.inFlight();
    wake.release();
    woken.waitForRunningJob();
    EXPECT_TRUE(finished);
    EXPECT_TRUE(host.entries[0].installed);
}

TEST_F(DownloadJobsTest, OneJobRunsAtATimeInQueueOrderAndTheBatchEndsWithItsSummary) {
    // Rows 0 and 1 share a name but not a stem. Row 2 has no served file, so it is the one that
    // fails.
    host.entries = {indexedEntry("Alpha", "a1"), indexedEntry("Alpha", "a2"), indexedEntry("Gamma", "g1")};
    site.serve("a1.txt", kResponse);
    site.serve("a2.txt", kResponse);
    // Holding the first file keeps its job running while the others pile up behind it.
    site.hold("a1.txt");

    ASSERT_TRUE(downloads.queueDownload(0, true));
    // Waits for the request itself, so the first job is known to be running and not merely queued.
    ASSERT_TRUE(site.waitForRequest("a1.txt"));
    ASSERT_TRUE(downloads.queueDownload(1, true));
    ASSERT_TRUE(downloads.queueDownload(2, true));
    EXPECT_TRUE(downloads.queueDownload(1, true));  // already queued: still one job
    EXPECT_EQ(host.status, "Already queued Alpha");
    EXPECT_TRUE(downloads.isRunning(host.entries[0].id));
    EXPECT_TRUE(downloads.isQueued(host.entries[1].id));
    EXPECT_EQ(site.asked(), std::vector<std::string>{"a1.txt"});  // the others wait their turn
    // The total grows with each newly queued entry while the first one is still running: 1/1, 1/2,
    // 1/3. The repeated request for row 1 adds no fourth line.
    EXPECT_EQ(host.feedback, (std::vector<Feedback>{{0, "Installing 1/1: Alpha", 0.0f},
                                                    {0, "Installing 1/2: Alpha", 0.0f},
                                                    {0, "Installing 1/3: Alpha", 0.0f}}));

    host.feedback.clear();
    site.release("a1.txt");
    finishAll();

    EXPECT_EQ(site.asked().front(), "a1.txt");
    EXPECT_EQ(site.asked()[1], "a2.txt");
    EXPECT_EQ(site.asked()[2], "g1.txt");
    // Two entries of one name install side by side in their source's folder.
    EXPECT_EQ(host.entries[0].localPath, sourceFolder() / "Alpha.txt");
    EXPECT_EQ(host.entries[1].localPath, sourceFolder() / "Alpha (2).txt");
    EXPECT_TRUE(host.entries[0].installed && host.entries[1].installed);
    EXPECT_FALSE(host.entries[2].installed);
    EXPECT_TRUE(loadMeasurementFileDefaults(host.entries[1].localPath));
    // The detail view stays on the last row that installed; the failed row 2 neither moves it nor
    // causes a save or a row refresh.
    EXPECT_EQ(host.detailRow, 1);
    EXPECT_EQ(host.backgroundSaves, 2);
    EXPECT_EQ(host.refreshedRows, (std::vector<int>{0, 1}));
    // The failure is the status line and the download status; the batch's summary says so.
    EXPECT_TRUE(host.status.starts_with("Not found: ")) << host.status;
    EXPECT_EQ(downloads.downloadStatus().text(), host.status);
    EXPECT_EQ(host.feedback.back(), (Feedback{2, "Loaded 2/3 measurements; failed 1.", 1.0f}));
    // The list was cleared after queueing, so this is the first report after the held job ended:
    // one of three is done, hence a progress of 1/3, and the second is starting.
    EXPECT_EQ(host.feedback[0], (Feedback{0, "Installing 2/3: Alpha", 1.0f / 3.0f}));

    // A clean batch starts its counts afresh.
    host.entries.push_back(indexedEntry("Delta", "a1"));
    // The stem "a1" would give this row the same id as row 0, so it needs another one. The stem
    // itself stays, because it is what the fetcher serves.
    host.entries.back().id = "other";
    ASSERT_TRUE(downloads.queueDownload(3, true));
    finishAll();
    EXPECT_EQ(host.feedback.back(), (Feedback{1, "Loaded 1/1 measurements.", 1.0f}));
    EXPECT_EQ(downloads.downloadStatus().text(), "Installed Delta");
}

TEST_F(DownloadJobsTest, EntriesThatCannotBeFetchedAreRefusedAndInstalledOnesAreDone) {
    MeasurementLibraryEntry notIndexed = indexedEntry("A", "a");
    notIndexed.indexed = false;
    MeasurementLibraryEntry noAddress = indexedEntry("B", "b");
    noAddress.sourceUrl.clear();
    MeasurementLibraryEntry noStem = indexedEntry("C", "c");
    noStem.fileStem.clear();
    MeasurementLibraryEntry installed = indexedEntry("D", "d");
    installed.installed = true;
    installed.localPath = root / "D.txt";
    host.entries = {notIndexed, noAddress, noStem, installed};

    // The indices just outside the four rows on both sides, 0 to 3 being valid.
    EXPECT_FALSE(downloads.queueDownload(-1, true));
    EXPECT_FALSE(downloads.queueDownload(4, true));
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(downloads.queueDownload(i, true)) << i;
    // True here means there is nothing left to do, not that a job was queued. No D.txt is ever
    // written, so the answer rests on the entry and not on the disk.
    EXPECT_TRUE(downloads.queueDownload(3, true));
    EXPECT_FALSE(downloads.inFlight());
    EXPECT_TRUE(host.feedback.empty());
}

TEST_F(DownloadJobsTest, CallersWaitingForOneEntryAllGetTheSameMeasurementOrAllGetNone) {
    host.entries = {indexedEntry("Alpha", "a1"), indexedEntry("Gone", "x9")};
    site.serve("a1.txt", kResponse);
    std::vector<std::shared_ptr<Measurement>> got;
    const auto keep = [&](std::shared_ptr<Measurement> m) { got.push_back(std::move(m)); };

    site.hold("a1.txt");
    // The final false asks for a temporary load. The second call finds the entry already under way
    // and joins that job instead of starting another.
    ASSERT_TRUE(downloads.installIndexedMeasurement(pendingItem(host.entries[0]), keep, false));
    ASSERT_TRUE(downloads.installIndexedMeasurement(pendingItem(host.entries[0]), keep, false));
    EXPECT_EQ(downloads.downloadStatus().text(), "Loading temporary target Alpha...");
    site.release("a1.txt");
    finishAll();
    ASSERT_EQ(got.size(), 2u);
    ASSERT_NE(got[0], nullptr);
    // Compares pointers: both callers share one object, so a change made by one is seen by the
    // other.
    EXPECT_EQ(got[0], got[1]);
    EXPECT_EQ(got[0]->name, "Alpha");
    EXPECT_FALSE(host.entries[0].installed);  // a temporary load leaves the library alone
    EXPECT_FALSE(std::filesystem::exists(library));
    EXPECT_EQ(downloads.downloadStatus().text(), "Loaded temporary target Alpha");

    got.clear();
    // No file is served for "x9", so the job fails. Each waiting caller must still be called, with
    // null, or it would wait for good.
    ASSERT_TRUE(downloads.installIndexedMeasurement(pendingItem(host.entries[1]), keep, true));
    ASSERT_TRUE(downloads.installIndexedMeasurement(pendingItem(host.entries[1]), keep, true));
    finishAll();
    EXPECT_EQ(got, (std::vector<std::shared_ptr<Measurement>>{nullptr, nullptr}));
}

TEST_F(DownloadJobsTest, ATemporaryLoadAskedToInstallWhileItRunsIsInstalled) {
    host.entries = {indexedEntry("Alpha", "a1")};
    site.serve("a1.txt", kResponse);
    site.hold("a1.txt");
    std::shared_ptr<Measurement> delivered;
    ASSERT_TRUE(downloads.installIndexedMeasurement(
        pendingItem(host.entries[0]), [&](std::shared_ptr<Measurement> m) { delivered = std::move(m); }, false));
    ASSERT_TRUE(site.waitForRequest("a1.txt"));
    // Turns the running temporary load into an install. The first caller still gets its
    // measurement and the file is not fetched again.
    ASSERT_TRUE(downloads.queueDownload(0, true));
    EXPECT_EQ(host.status, "Already queued Alpha");
    site.release("a1.txt");
    finishAll();

    EXPECT_TRUE(host.entries[0].installed);
    EXPECT_EQ(host.entries[0].localPath, sourceFolder() / "Alpha.txt");
    EXPECT_TRUE(loadMeasurementFileDefaults(host.entries[0].localPath));
    EXPECT_EQ(host.status, "Installed Alpha");
    EXPECT_EQ(downloads.downloadStatus().text(), "Installed Alpha");
    ASSERT_NE(delivered, nullptr);
    EXPECT_EQ(site.asked(), std::vector<std::string>{"a1.txt"});  // fetched once
}

TEST_F(DownloadJobsTest, InAppItemsResolveInstalledFilesAtOnceAndRefetchFilesThatWentAway) {
    MeasurementLibraryEntry present = indexedEntry("Here", "h1");
    present.installed = true;
    present.localPath = root / "Here.txt";
    // Of the two entries marked as installed, only this one has a file on disk.
    std::ofstream(present.localPath) << kResponse;
    MeasurementLibraryEntry vanished = indexedEntry("Vanished", "v1");
    vanished.installed = true;
    vanished.localPath = root / "Vanished.txt";
    MeasurementLibraryEntry local;
    local.id = "local:Mine.txt";
    local.name = "Mine";
    host.entries = {present, vanished, local};
    site.serve("v1.txt", kResponse);

    std::vector<std::shared_ptr<Measurement>> got;
    const auto keep = [&](std::shared_ptr<Measurement> m) { got.push_back(std::move(m)); };
    // The four refusals: wrong item type, a plain path instead of a pending id, an id the library
    // does not hold, and no callback. They return false without calling `keep`, which is why `got`
    // has a single element after the next call.
    EXPECT_FALSE(downloads.installIndexedMeasurement({DragDrop::ItemType::Calibration, "meas-pending:x"}, keep, true));
    EXPECT_FALSE(downloads.installIndexedMeasurement({DragDrop::ItemType::Measurement, "/some/file.txt"}, keep, true));
    EXPECT_FALSE(downloads.installIndexedMeasurement(pendingItem(indexedEntry("Unknown", "u")), keep, true));
    EXPECT_FALSE(downloads.installIndexedMeasurement(pendingItem(present), {}, true));

    EXPECT_TRUE(downloads.installIndexedMeasurement(pendingItem(present), keep, true));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0], nullptr);
    EXPECT_FALSE(downloads.inFlight());

    // A local row cannot be fetched: refused with a report, the caller hears at once.
    EXPECT_TRUE(downloads.installIndexedMeasurement(pendingItem(local), keep, true));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1], nullptr);
    EXPECT_EQ(host.status, "Could not install Mine");
    EXPECT_EQ(host.feedback.back(), (Feedback{2, "Could not install Mine", 0.0f}));

    EXPECT_TRUE(downloads.installIndexedMeasurement(pendingItem(vanished), keep, true));
    // The stale entry is saved right away, before the new download has finished.
    EXPECT_EQ(host.syncSaves, 1);
    EXPECT_TRUE(downloads.inFlight());
    finishAll();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_NE(got[2], nullptr);
    // The new file goes to the source's folder, not back to the old path under `root`.
    EXPECT_EQ(host.entries[1].localPath, sourceFolder() / "Vanished.txt");
}

TEST_F(DownloadJobsTest, AnEntryDeletedWhileItsJobRanIsNotRecreated) {
    host.entries = {indexedEntry("Alpha", "a1")};
    site.serve("a1.txt", kResponse);
    site.hold("a1.txt");
    ASSERT_TRUE(downloads.queueDownload(0, true));
    // The row disappears while its job is held at the fetcher. The result then finds no entry to
    // belong to, and counts as a failure instead of adding a row.
    host.entries.clear();
    site.release("a1.txt");
    finishAll();
    EXPECT_EQ(host.status, "Downloaded measurement no longer exists");
    EXPECT_EQ(host.feedback.back(), (Feedback{2, "Loaded 0/1 measurements; failed 1.", 1.0f}));
}

TEST_F(DownloadJobsTest, AnInstallWhoseFileIsCutShortIsNotInstalled) {
    host.entries = {indexedEntry("Alpha", "a1")};
    // The result is filled in by hand and committed directly, so no worker or fetcher runs while
    // the file limit is in force.
    DownloadResult result;
    result.request.id = host.entries[0].id;
    result.request.name = "Alpha";
    result.request.sourceId = kSourceId;
    result.request.sourceUrl = host.entries[0].sourceUrl;
    // A long curve, so that the cut leaves the first part of it, which still reads.
    for (int i = 0; i < 400; ++i)
        result.text += std::to_string(20.0 * std::pow(1000.0, i / 399.0)) + " " + std::to_string(i % 7) + "\n";
    // Starts as true, so the check below passes only if commitDownload() really returned false.
    bool committed = true;
    {
        // Each line of the curve takes 12 to 15 bytes, so 400 lines need at least 4800 and the
        // limit of 2000 cuts the file. The block ends before the checks, so that test output going
        // to a file is not limited too.
        FileSizeLimit fullDisk(2000);
        committed = downloads.commitDownload(result);
    }
    EXPECT_FALSE(committed);
    EXPECT_EQ(host.status, "Could not write Alpha.txt");
    EXPECT_FALSE(host.entries[0].installed);
    EXPECT_TRUE(host.entries[0].localPath.empty());
    // The part that did fit must be removed, since it would load as a shorter but valid curve.
    EXPECT_FALSE(std::filesystem::exists(sourceFolder() / "Alpha.txt"));

    // With the plain name taken, the numbered file is the one that could not be written.
    std::filesystem::create_directories(sourceFolder());
    std::ofstream(sourceFolder() / "Alpha.txt") << "20 0\n20000 0\n";
    {
        FileSizeLimit fullDisk(2000);
        EXPECT_FALSE(downloads.commitDownload(result));
    }
    EXPECT_EQ(host.status, "Could not write Alpha (2).txt");
}

// Downloads of the same name that finish together each get a file of their own: a name is taken
// exclusively, so none overwrites another's curve.
TEST_F(DownloadJobsTest, InstallsOfOneNameAtTheSameTimeGetFilesOfTheirOwn) {
    constexpr int kJobs = 12;
    std::vector<DownloadResult> results(kJobs);
    for (int i = 0; i < kJobs; ++i) {
        // Same name and same folder for all jobs, so they compete for "Alpha.txt".
        results[i].request.name = "Alpha";
        results[i].request.targetDir = sourceFolder();
        // The level at 1000 is the job's number. Every text is different, and a curve overwritten
        // by another job shows up in the comparison.
        results[i].text = "20 -3\n100 -1\n1000 " + std::to_string(i) + "\n10000 4\n20000 -6\n";
    }
    // Holds the threads until the last has arrived, so that they pick their names as nearly at
    // once as possible.
    std::latch start(kJobs);
    std::vector<std::thread> jobs;
    for (DownloadResult& result : results)
        jobs.emplace_back([&start, &result] {
            start.arrive_and_wait();
            result.prepareMeasurement();
        });
    // The threads write into `results` by reference, so they must all have ended before it is
    // read.
    for (std::thread& job : jobs) job.join();
    std::set<std::filesystem::path> files;
    for (const DownloadResult& result : results) {
        ASSERT_FALSE(result.path.empty());
        files.insert(result.path);
        std::ifstream in(result.path);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), result.text) << result.path;
    }
    EXPECT_EQ(files.size(), static_cast<std::size_t>(kJobs));
    EXPECT_TRUE(files.count(sourceFolder() / "Alpha.txt"));
    // Twelve entries in the folder for twelve jobs.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(sourceFolder()), {}), kJobs);  // no temporary left
}

TEST_F(DownloadJobsTest, InstallingTheSelectionQueuesVisibleRowsFirstAndSkipsQueuedOnes) {
    host.entries = {indexedEntry("A", "a"), indexedEntry("B", "b"), indexedEntry("C", "c"), indexedEntry("D", "d")};
    host.entries[3].installed = true;
    host.entries[3].localPath = root / "D.txt";
    host.selected = {host.entries[0].id, host.entries[1].id, host.entries[2].id, host.entries[3].id};
    // The visible rows in display order: C, then B. A is selected but filtered out, so it comes
    // last, and D is already installed, which leaves three to queue.
    host.filtered = {2, 1};
    for (const char* file : {"a.txt", "b.txt", "c.txt"}) site.serve(file, kResponse);
    // Keeps C running, so the second call meets one running and two queued entries and has nothing
    // to add.
    site.hold("c.txt");
    EXPECT_EQ(downloads.installSelectedMeasurements(), 3);
    EXPECT_EQ(downloads.installSelectedMeasurements(), 0);  // all running or queued
    site.release("c.txt");
    finishAll();
    EXPECT_EQ(site.asked(), (std::vector<std::string>{"c.txt", "b.txt", "a.txt"}));
}

}  // namespace
}  // namespace zemb

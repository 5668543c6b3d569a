// Dropped measurement files read into the library on the intake worker, and measurements saved
// into the library by other tabs.
#include "tabs/measurements/intake/measurement_intake.hpp"

#include "measurements/measurement_text.hpp"

#include <gtest/gtest.h>

#include "intake_host_fake.hpp"
#include "temporary_folder.hpp"
#include "test_files.hpp"

#include <map>

namespace zemb {
namespace {

using testing::drainUntil;
using testing::FakeIntakeHost;
using testing::WakeCounter;

// Starts directly with a data row and has no header, so a file rewritten by the program can be
// told from one left as it was.
const std::string kPlainResponse = "20 -3\n100 -1\n1000 0\n10000 4\n20000 -6\n";

struct IntakeRun {
    std::vector<DragDrop::IntakeProgress> reports;
    // One report is enough to end the wait, since a batch reports once, when it is done.
    bool finished() const { return !reports.empty(); }
};

// The order of the members matters. The two paths are built from root, the host from library, and
// the intake from the host and the wake counter. Destruction runs the other way, so the intake
// goes before everything it refers to.
class MeasurementIntakeTest : public ::testing::Test {
protected:
    test::TemporaryFolder root{"intake"};
    std::filesystem::path library = root / "Measurements" / "Library";
    std::filesystem::path outside = root / "Downloads";
    FakeIntakeHost host{library};
    WakeCounter wakes;
    MeasurementIntake intake{host, wakes.callback()};

    void SetUp() override {
        std::filesystem::create_directories(library);
        std::filesystem::create_directories(outside);
    }

    // Submits one batch and drains the queue on the test's thread until its report has come in.
    // The check is an EXPECT because the fatal ASSERT macros can't be used in a function that
    // returns a value.
    IntakeRun importFiles(std::vector<std::filesystem::path> files) {
        IntakeRun run;
        intake.submitMeasurementFiles(std::move(files),
                                      [&run](const DragDrop::IntakeProgress& p) { run.reports.push_back(p); });
        EXPECT_TRUE(drainUntil(intake.queue(), wakes, [&] { return run.finished(); }));
        return run;
    }
};

TEST_F(MeasurementIntakeTest, DroppedFolderLinkHugeAndForeignFilesAreSkippedWithTheirReasonsGoodFilesLand) {
    test::writeFile(outside / "Alpha.txt", kPlainResponse);
    test::writeFile(outside / "Beta.CSV", "frequency,raw\n20,1\n1000,0\n10000,2\n");
    test::writeFile(outside / "notes.json", "{}");
    test::writeFile(outside / "garbage.txt", "no numbers here\n");
    std::filesystem::create_directories(outside / "pack");
    std::filesystem::create_symlink(outside / "Alpha.txt", outside / "linked.txt");
    {
        // Sparse: the size test refuses it before a byte is read.
        std::ofstream(outside / "huge.txt") << "20 0\n";
        // One byte over the limit is enough to be refused. The stream above is already closed, so
        // nothing is written after the resize.
        std::filesystem::resize_file(outside / "huge.txt", MeasurementIntake::kMaxDroppedFileBytes + 1);
    }
    test::writeFile(library / "Kept.txt", kPlainResponse);

    // Three of the nine are good: Alpha.txt, Beta.CSV and Kept.txt. missing.txt is never created.
    // Kept.txt has to stay last, because the report is expected to name the last file.
    const IntakeRun run = importFiles({outside / "Alpha.txt", outside / "pack", outside / "linked.txt",
                                       outside / "huge.txt", outside / "notes.json", outside / "garbage.txt",
                                       outside / "missing.txt", outside / "Beta.CSV", library / "Kept.txt"});

    ASSERT_EQ(run.reports.size(), 1u);
    const DragDrop::IntakeProgress& final = run.reports[0];
    EXPECT_FALSE(final.active);
    EXPECT_EQ(final.total, 9u);
    EXPECT_EQ(final.processed, 9u);
    // A file that already lies in the library counts as accepted although nothing is copied, so 3
    // accepted and 6 rejected add up to the 9 processed.
    EXPECT_EQ(final.accepted, 3u);
    EXPECT_EQ(final.rejected, 6u);
    EXPECT_EQ(final.currentFile, library / "Kept.txt");

    std::map<std::string, std::string> reasons;
    // Keyed by file name, so the order of the rejections doesn't matter, and comparing whole maps
    // also catches a rejection nobody expected.
    for (const IntakeRejection& r : intake.lastRejections()) reasons[r.file.filename().string()] = r.reason;
    const std::map<std::string, std::string> expected = {
        {"pack", "a folder"},
        {"linked.txt", "a link"},
        {"huge.txt", "larger than 64 MiB"},
        {"notes.json", "not a measurement file (.txt or .csv)"},
        {"garbage.txt", "The file holds no measurement points."},  // the reader's own sentence
        {"missing.txt", "missing"},
    };
    EXPECT_EQ(reasons, expected);

    // The good files are rewritten in the program's own format under their own names; the file
    // already in the library is left as it was; the library is reconciled once for the batch.
    EXPECT_TRUE(test::readAll(library / "Alpha.txt").starts_with(kMeasurementHeaderV1));
    // The upper-case extension is accepted and kept as it is, even though the content is no longer
    // the comma-separated text that was dropped.
    EXPECT_TRUE(test::readAll(library / "Beta.CSV").starts_with(kMeasurementHeaderV1));
    EXPECT_EQ(test::readAll(library / "Kept.txt"), kPlainResponse);
    EXPECT_FALSE(std::filesystem::exists(library / "huge.txt"));
    EXPECT_EQ(host.reconciles, 1);
    std::vector<std::string> listed;
    for (const MeasurementLibraryEntry& e : host.entries) listed.push_back(e.localPath.filename().string());
    // The order in which the host lists its entries isn't part of what is tested.
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"Alpha.txt", "Beta.CSV", "Kept.txt"}));
}

TEST_F(MeasurementIntakeTest, ATakenNameIsNumberedAndAnAllRejectedBatchStillReportsWithoutReconciling) {
    test::writeFile(library / "Alpha.txt", kPlainResponse);
    test::writeFile(outside / "Alpha.txt", kPlainResponse);
    const IntakeRun copied = importFiles({outside / "Alpha.txt"});
    ASSERT_EQ(copied.reports.size(), 1u);
    EXPECT_EQ(copied.reports[0].accepted, 1u);
    EXPECT_TRUE(std::filesystem::exists(library / "Alpha (2).txt"));
    // The counter runs on through the whole test. It still has to be 1 after the refused batch
    // below, which added nothing to the library.
    EXPECT_EQ(host.reconciles, 1);

    test::writeFile(outside / "list.json", "[]");
    // One file has the wrong type and the other was never created, so nothing is accepted, yet the
    // batch must still report to its sender.
    const IntakeRun refused = importFiles({outside / "list.json", outside / "gone.csv"});
    ASSERT_EQ(refused.reports.size(), 1u);
    EXPECT_FALSE(refused.reports[0].active);
    EXPECT_EQ(refused.reports[0].accepted, 0u);
    EXPECT_EQ(refused.reports[0].rejected, 2u);
    EXPECT_EQ(host.reconciles, 1);

    // An empty batch is reported at the next drain.
    IntakeRun empty;
    intake.submitMeasurementFiles({}, [&](const DragDrop::IntakeProgress& p) { empty.reports.push_back(p); });
    // A single drain is enough, with no waiting for a wake, because an empty batch gives the
    // worker nothing to read.
    const DragDrop::IntakeProgress after = intake.queue().drain();
    ASSERT_EQ(empty.reports.size(), 1u);
    EXPECT_EQ(empty.reports[0].total, 0u);
    EXPECT_FALSE(after.active);
}

TEST_F(MeasurementIntakeTest, BatchesAreCountedInOrderAndEachReportsBeforeTheNextIsCounted) {
    test::writeFile(outside / "One.txt", kPlainResponse);
    test::writeFile(outside / "Two.txt", kPlainResponse);
    test::writeFile(outside / "Three.txt", kPlainResponse);
    std::vector<std::string> events;
    // Builds a report callback that logs, for example, "first 2/2". The label is captured by value
    // because the callback outlives this call, while events is shared by all callbacks to give one
    // common order.
    const auto note = [&](std::string what) {
        return [&events, what](const DragDrop::IntakeProgress& p) {
            events.push_back(what + " " + std::to_string(p.accepted) + "/" + std::to_string(p.total));
        };
    };
    FileIntakeQueue& queue = intake.queue();
    const auto prepare = [](DragDrop::DroppedFile& file, std::string&) {
        return std::optional<CopiedMeasurement>(CopiedMeasurement{file.path(), nullptr});
    };
    const auto commit = [&](const std::filesystem::path& file, CopiedMeasurement&&) {
        events.push_back("commit " + file.filename().string());
        return true;
    };
    queue.submit({outside / "One.txt", outside / "Two.txt"}, prepare, commit, note("first"), 0);
    // Submitted before anything has been drained, so it could mix with the first batch if the
    // queue didn't keep them apart. Its "1/1" shows that the counts start afresh for each batch.
    queue.submit({outside / "Three.txt"}, prepare, commit, note("second"), 0);
    // Five events are due: two commits and a report for the first batch, one commit and a report
    // for the second.
    ASSERT_TRUE(drainUntil(queue, wakes, [&] { return events.size() == 5; }));
    EXPECT_EQ(events, (std::vector<std::string>{"commit One.txt", "commit Two.txt", "first 2/2", "commit Three.txt",
                                                "second 1/1"}));
}

TEST_F(MeasurementIntakeTest, ALocalListDropQueuesPendingEntriesAndHandsOnlyOutsideFilesOver) {
    MeasurementLibraryEntry indexed;
    indexed.id = "source:1:Acme:0";
    indexed.indexed = true;
    MeasurementLibraryEntry installed;
    installed.id = "source:1:Bolt:1";
    installed.indexed = installed.installed = true;
    installed.localPath = root / "elsewhere" / "Bolt.txt";
    // The order matters: the entry still to be installed is at position 1, which is the number
    // expected in host.queued.
    host.entries = {installed, indexed};

    // None of the paths listed here exists on disk, so the choice rests on the paths and the
    // host's entries alone. Bolt.txt lies outside the library folder but belongs to a listed
    // entry, so it isn't handed over either.
    const std::vector<DragDrop::DragItem> items = {
        {DragDrop::ItemType::Measurement, "meas-pending:source:1:Acme:0"},
        {DragDrop::ItemType::Measurement, "meas-pending:source:1:Bolt:1"},  // installed: nothing
        {DragDrop::ItemType::Measurement, "meas-pending:unknown"},
        {DragDrop::ItemType::Measurement, (library / "Inside.txt").string()},
        {DragDrop::ItemType::Measurement, installed.localPath.string()},
        {DragDrop::ItemType::Measurement, (outside / "Outside.txt").string()},
    };
    intake.addDroppedMeasurements(items);
    // Of the three pending ids just one leads to a download: the second is already installed, and
    // the unknown one is passed over silently.
    EXPECT_EQ(host.queued, (std::vector<std::pair<int, bool>>{{1, true}}));
    ASSERT_EQ(host.handedOver.size(), 1u);
    EXPECT_EQ(host.handedOver[0].value, (outside / "Outside.txt").string());
}

// Checks nothing, so that curves with unequal lengths or falling frequencies can be built as well.
Measurement curve(std::vector<float> frequencies, std::vector<float> levels) {
    Measurement m;
    m.name = "Edited";
    m.frequencies = std::move(frequencies);
    m.levelsDb = std::move(levels);
    return m;
}

TEST_F(MeasurementIntakeTest, SavingNumbersTakenNamesAndRefusesCurvesThatAreNoResponse) {
    const Measurement good = curve({20.0f, 1000.0f, 20000.0f}, {1.0f, 0.0f, -2.0f});
    // The blanks around the name are trimmed, which is why the next save under "Alpha" finds the
    // name taken and becomes "Alpha (2).txt".
    const auto first = intake.saveMeasurementToLibrary(good, " Alpha ", true);
    const auto second = intake.saveMeasurementToLibrary(good, "Alpha", false);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, library / "Alpha.txt");
    EXPECT_EQ(*second, library / "Alpha (2).txt");
    // The status shows the name actually given, with its number, and not the one asked for.
    EXPECT_EQ(host.status, "Saved Alpha (2).txt");
    EXPECT_EQ(host.entries.size(), 2u);
    const auto reread = loadMeasurementFileDefaults(*first);
    ASSERT_NE(reread, nullptr);
    EXPECT_EQ(reread->frequencies, good.frequencies);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Each curve breaks one rule and keeps the others, so a wrongly accepted one points to the
    // check that failed.
    const Measurement refused[] = {
        curve({1000.0f}, {0.0f}),                  // one point
        curve({20.0f, 1000.0f}, {0.0f}),           // lengths differ
        curve({1000.0f, 20.0f}, {0.0f, 0.0f}),     // decreasing
        curve({20.0f, 20.0f}, {0.0f, 0.0f}),       // not strictly increasing
        curve({5.0f, 1000.0f}, {0.0f, 0.0f}),      // below 10 Hz
        curve({1000.0f, 30000.0f}, {0.0f, 0.0f}),  // above 25 kHz
        curve({20.0f, 1000.0f}, {nan, 0.0f}),      // not finite
    };
    for (const Measurement& m : refused) EXPECT_FALSE(intake.saveMeasurementToLibrary(m, "Refused", false));
    // All the curves ask for the same name, so this one test shows that none of them left a file
    // behind.
    EXPECT_FALSE(std::filesystem::exists(library / "Refused.txt"));

    // The file is written before the library is reconciled. If that second step fails, the call
    // reports failure, but the measurement stays on disk.
    host.reconcileSucceeds = false;
    EXPECT_FALSE(intake.saveMeasurementToLibrary(good, "Kept anyway", false));
    EXPECT_TRUE(std::filesystem::exists(library / "Kept anyway.txt"));  // the next reconciliation lists it
}

}  // namespace
}  // namespace zemb

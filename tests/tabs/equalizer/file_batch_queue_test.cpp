/*
 * Sends batches of measurement files through a queue whose worker thread loads them and whose pump
 * later hands the results over. The first test uses the queue alone, with three jobs and callbacks
 * that record their calls; the second starts from a drop on the tab. Both wait for one wake per
 * file before pumping, because until then results may still be on their way from the worker.
 */
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "equalizer_test_support.hpp"
#include "tabs/equalizer/frame/frame_state.hpp"
#include "tabs/equalizer/state/state_file.hpp"

#include "tabs/equalizer/files/file_batch_queue.hpp"
#include "tabs/equalizer/rows/row_list.hpp"

namespace zemb::test {
namespace {

using equalizer::FileBatchCounters;
using equalizer::FileBatchQueue;

// Counts the worker's wakes so a test waits for files instead of polling.
TEST(FileBatchQueueJobs, FilesLoadInJobOrderAndUnreadableOnesFailWithoutLoading) {
    TemporaryFolder folder("equalizer");
    writeFile(folder / "a.txt", "20 0\n20000 0\n");
    // At 100 bytes this is over the limit of 50 given with the first job, while a.txt has 13 bytes
    // and passes.
    writeFile(folder / "big.txt", std::string(100, ' '));
    writeFile(folder / "b.txt", "20 1\n20000 1\n");
    std::filesystem::create_directories(folder / "dir");
    // Declared outside the block, so the wake counter and the lists outlive the queue whose
    // callbacks write to them.
    Wakes wakes;
    std::vector<std::string> loaded;  // worker thread only, read after the wakes
    std::vector<std::string> applied;
    std::vector<FileBatchCounters> completed;
    {
        FileBatchQueue queue([&] { wakes(); });
        const auto load = [&](const std::filesystem::path& path) {
            loaded.push_back(path.filename().string());
            auto m = makeMeasurement();
            m->name = path.filename().string();
            return m;
        };
        const auto apply = [&](std::shared_ptr<Measurement> m) {
            applied.push_back(m->name);
            // False counts a file as failed even though it loaded, so the last job ends with one
            // failure.
            return m->name != "b.txt";  // the tab refused this one
        };
        const auto complete = [&](const FileBatchCounters& c) { completed.push_back(c); };
        queue.submit({folder / "a.txt", folder / "dir", folder / "missing.txt", folder / "big.txt"}, load, apply,
                     complete, 50);
        // A job without files still reports completion, with a total of 0 and in its place between
        // the other two.
        queue.submit({}, load, apply, complete, 0);
        queue.submit({folder / "b.txt"}, load, apply, complete, 0);
        // The jobs hold 4, 0 and 1 files, which makes five wakes, so files that are never loaded
        // have to wake the test too.
        wakes.waitFor(5);
        const equalizer::FileBatchSnapshot idle = queue.pump();
        EXPECT_FALSE(idle.active);
    }
    // The folder, the missing file and the oversized one are turned away before load is called,
    // which gives the first job three failures out of four.
    EXPECT_EQ(loaded, (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(applied, (std::vector<std::string>{"a.txt", "b.txt"}));
    ASSERT_EQ(completed.size(), 3u);
    EXPECT_EQ(completed[0].total, 4u);
    EXPECT_EQ(completed[0].succeeded, 1u);
    EXPECT_EQ(completed[0].failed, 3u);
    EXPECT_EQ(completed[1].total, 0u);
    EXPECT_EQ(completed[2].failed, 1u);
}

TEST_F(EqualizerTabTest, DroppedFilesBecomeRowsWithASummary) {
    auto tab = makeTab();
    Wakes wakes;
    // Set before the drop, so no wake from the worker is missed.
    tab->frameHooks().setWake([&] { wakes(); });
    // Start values that the callback must replace; one row from two offered files gives 1 and 2.
    std::pair<std::size_t, std::size_t> summary{9, 9};
    tab->importSummaryCallback = [&](std::size_t imported, std::size_t offered) { summary = {imported, offered}; };
    writeFile(folder_.path() / "left.txt", "20 1\n1000 2\n20000 3\n");
    writeFile(folder_.path() / "broken.txt", "not a measurement\n");
    // Dropped from the desktop on the measurement list, as the shell delivers them; the next frame
    // takes the rows in.
    tab->frameUi().measurementsDropRect = {0, 0, 100, 100};
    // No frame has been drawn to set the drop area, so the test supplies it; the point 50, 50 lies
    // inside.
    tab->frameUi().measurementsDropValid = true;
    const auto drop = tab->importOsFilesAt({DragDrop::DragItem(DragDrop::ItemType::Measurement,
                                                               (folder_.path() / "left.txt").string()),
                                            DragDrop::DragItem(DragDrop::ItemType::Measurement,
                                                               (folder_.path() / "broken.txt").string())},
                                           50, 50);
    // Both files are queued, because the broken one is found out only when its content is loaded.
    ASSERT_EQ(drop.queued, 2u);
    wakes.waitFor(2);
    tab->fileBatches().pump();
    ASSERT_EQ(tab->rowList().measurements().size(), 1u);
    EXPECT_EQ(tab->rowList().measurements()[0].measurement->name, "left");
    // The first row to arrive is attached without being selected.
    EXPECT_EQ(tab->rowList().attachedMeasIdx(), 0);
    EXPECT_EQ(summary, (std::pair<std::size_t, std::size_t>{1, 2}));
    EXPECT_TRUE(tab->stateFile().dirty());
}

}  // namespace
}  // namespace zemb::test

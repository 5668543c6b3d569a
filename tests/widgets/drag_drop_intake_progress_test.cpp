// Retiring finished intake batches.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <vector>

#include "native_ui/drag_drop/intake_progress.hpp"

namespace zemb::DragDrop {
namespace {

// finishIntakeBatch accepts these locally defined types, so it must be a template that works
// through their member names; renaming a member here can break the build.
struct Batch {
    std::vector<std::filesystem::path> files;
    IntakeProgress intake;
    std::function<void(const IntakeProgress&)> progress;
};

struct Queue {
    std::mutex mutex;
    std::deque<Batch> batches;
};

TEST(IntakeBatches, TheOldestBatchIsRetiredAndReportedOnceOutsideTheLock) {
    Queue queue;
    std::vector<IntakeProgress> reports;
    // The batch goes in with active set to true and one file accepted. The report must show active
    // cleared and the accepted count unchanged.
    queue.batches.push_back({{"a.txt", "b.txt"}, {2, 2, 1, 1, true, "b.txt"}, [&](const IntakeProgress& p) {
                                 // The lock is free: the callback may queue the next batch.
                                 std::lock_guard lock(queue.mutex);
                                 reports.push_back(p);
                             }});
    // Its total of 0, against 2 in the first batch, shows below which of the two is still queued.
    // The null callback serves the second call.
    queue.batches.push_back({{}, {0, 0, 0, 0, true, {}}, nullptr});
    // The callback locks the same non-recursive mutex, so calling it with the lock held would
    // deadlock or worse.
    finishIntakeBatch(queue);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_FALSE(reports[0].active);
    EXPECT_EQ(reports[0].accepted, 1u);
    ASSERT_EQ(queue.batches.size(), 1u);
    EXPECT_EQ(queue.batches.front().intake.total, 0u) << "the next batch is now the oldest";

    finishIntakeBatch(queue);  // no callback: removed silently
    EXPECT_TRUE(queue.batches.empty());
    finishIntakeBatch(queue);  // nothing left: nothing happens
    EXPECT_EQ(reports.size(), 1u);
}

}  // namespace
}  // namespace zemb::DragDrop

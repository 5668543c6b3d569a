// The one pruning pass of a run: a program closed within the first minute never prunes, and a
// pass says in one line what it removed (nothing when it removed nothing).
#include "runtime_prune_task.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace zemb {
namespace {

TEST(RuntimePruneTask, AStopWithinTheWaitEndsItWithoutPruningAndAPassSaysWhatItRemoved) {
    bool ran = false;
    {
        std::jthread task([&](std::stop_token stop) {
            runRuntimePruneTask(stop, std::chrono::hours(1), [&](const std::function<bool()>&) {
                ran = true;
                return PruneResult{};
            });
        });
    }  // stopped and joined at once
    EXPECT_FALSE(ran);
    std::jthread task([&](std::stop_token stop) {
        runRuntimePruneTask(stop, std::chrono::milliseconds(1), [&](const std::function<bool()>& stopNow) {
            ran = !stopNow();
            return PruneResult{false, 3, 1572864};
        });
    });
    task.join();
    EXPECT_TRUE(ran);
    EXPECT_EQ(runtimePruneLine({false, 3, 1572864}), "Tallomir runtime prune: 3 files, 1.5 MB");
    EXPECT_EQ(runtimePruneLine({false, 0, 0}), "");
    EXPECT_EQ(runtimePruneLine({true, 0, 0}), "Tallomir runtime prune skipped: a control file was busy or unreadable");
}

}  // namespace
}  // namespace zemb

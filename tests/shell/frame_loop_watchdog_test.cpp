#include "frame_loop_watchdog.hpp"

#include <gtest/gtest.h>

namespace zemb {
namespace {

TEST(FrameLoopWatchdog, ThresholdsFolderAndDragContext) {
    std::atomic<bool> dragOver{false};
    const HangWatchdogOptions options = frameLoopWatchdogOptions(dragOver);
    EXPECT_EQ(options.busyThreshold, 250);
    EXPECT_EQ(options.dumpThreshold, 1500);
    EXPECT_EQ(options.appName, "Zembroline");
    EXPECT_EQ(options.dumpFolder.filename(), "hangs");
    EXPECT_EQ(options.dumpFolder.parent_path().filename(), "crashes");
    EXPECT_FALSE(options.onMessage);

    // The context is read when a stall is reported, not when the options are built.
    ASSERT_TRUE(options.describeContext);
    EXPECT_EQ(options.describeContext(), "");
    dragOver = true;
    EXPECT_EQ(options.describeContext(), "a file from Windows is being dragged over the window");
    dragOver = false;
    EXPECT_EQ(options.describeContext(), "");
}

}  // namespace
}  // namespace zemb

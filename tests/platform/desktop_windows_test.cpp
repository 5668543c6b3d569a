// The desktop's windows asked from several threads at once, as the frame loop asks for the
// foreground while a worker looks for the program's own window: the process's X error handler
// is the one it was before, and no error about a window that is gone reaches it.
#include "platform/desktop_windows.hpp"

#include <gtest/gtest.h>
// After the test library, whose names Xlib's macros would take.
#include <X11/Xlib.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

std::atomic<int> errorsSeenByTheProcess{0};

int processHandler(Display*, XErrorEvent*) {
    ++errorsSeenByTheProcess;
    return 0;
}

TEST(DesktopWindows, ThreadsAskingAtOnceLeaveTheProcessErrorHandlerAndKeepTheirErrors) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') GTEST_SKIP() << "no X display";
    const XErrorHandler before = XSetErrorHandler(processHandler);
    // A window id no client holds: every question about it answers with an X error.
    constexpr platform::DesktopWindow kGone = 0x3fffff;
    std::atomic<bool> done{false};
    std::thread frameLoop([&] {
        while (!done) {
            (void)platform::desktopForegroundWindow();
            (void)platform::desktopWindowProcessId(kGone);
            std::this_thread::yield();  // a frame's other work: the workers get their turn
        }
    });
    std::vector<std::thread> workers;
    for (int worker = 0; worker < 3; ++worker)
        workers.emplace_back([] {
            for (int round = 0; round < 100; ++round) (void)platform::describeDesktopWindow(kGone);
        });
    for (std::thread& worker : workers) worker.join();
    done = true;
    frameLoop.join();
    EXPECT_EQ(XSetErrorHandler(before), processHandler);
    EXPECT_EQ(errorsSeenByTheProcess.load(), 0);
}

}  // namespace

// The windowing library's start on a display that comes without a session bus (Xvfb, no desktop):
// with no bus to find and no dbus-launch to start one, it forks nothing to look for one.
#include "platform/session_bus.hpp"
#include "temporary_folder.hpp"

#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// Run in a child of this program, whose environment names no bus, no user bus socket and no
// dbus-launch: the D-Bus library reaps the process it forks, which the child's count of its
// children's page faults then shows.
TEST(SessionBus, WithNoBusToFindTheWindowingLibraryStartsWithoutForking) {
    if (std::getenv("ZEMB_SESSION_BUS_CHILD") != nullptr) {
        {
            const platform::SessionBusWithoutAutolaunch noHopelessBusSearch;
            if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) std::_Exit(3);
        }
        rusage children{};
        getrusage(RUSAGE_CHILDREN, &children);
        const bool environmentKept = std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr;
        std::_Exit(!environmentKept ? 2 : children.ru_minflt > 0 ? 1 : 0);
    }
    if (::access("/usr/bin/dbus-launch", X_OK) == 0) GTEST_SKIP() << "dbus-launch is installed: a search can succeed";
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
    zemb::test::TemporaryFolder empty("session-bus");
    const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string folder = empty.path().string();
    const std::string command = "env -u DBUS_SESSION_BUS_ADDRESS ZEMB_SESSION_BUS_CHILD=1 XDG_RUNTIME_DIR='" + folder +
                                "' PATH='" + folder + "' '" + program +
                                "' --gtest_filter=SessionBus.WithNoBusToFindTheWindowingLibraryStartsWithoutForking"
                                " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: a process was forked to look for a bus, 2: the environment was changed, "
                                         "3: the windowing library did not start";
}

}  // namespace

#pragma once
// The real program, Zembroline, started under the X display of the test run. Each case gets its
// own folders under the temp dir; the program finds its settings, logs and platform root there.
// Programs still running after a case are ended, and the folders stay for a look when it failed.
// The test target defines ZEMB_BINARY_DIR, the build folder that holds src/app/Zembroline.
#include "platform/desktop_windows.hpp"
#include "platform/process.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <list>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zemb::test {

// Changes to the program's inherited environment: a name with a value sets it, without one
// removes it.
using ProgramEnvironment = std::vector<std::pair<std::string, std::optional<std::string>>>;

class ProgramUnderDisplay : public ::testing::Test {
protected:
    // folderPrefix begins the name of each case's folder; the case's name and the process follow.
    explicit ProgramUnderDisplay(std::string folderPrefix) : folderPrefix_(std::move(folderPrefix)) {}

    // Skips without a display. A derived SetUp calls this first and returns when IsSkipped().
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || *display == '\0') {
            GTEST_SKIP() << "needs an X display (run the tests through xvfb-run)";
        }
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        base_ = std::filesystem::temp_directory_path() /
                (folderPrefix_ + "-" + name + "-" + std::to_string(platform::currentProcessId()));
        std::filesystem::remove_all(base_);
        std::filesystem::create_directories(base_);
    }
    void TearDown() override {
        endChildren();
        if (!base_.empty() && !HasFailure()) std::filesystem::remove_all(base_);
    }

    // Ends the programs still running. A failed case says how each one ended, since a program
    // ended here stops mid-frame with no exit line in its log, as a crash would look; one that
    // ended by itself printed its sanitizer or crash report on this test's error output.
    void endChildren() {
        for (auto& child : children_) {
            const auto ended = child.exitStatus();
            if (!ended) child.kill();
            if (!HasFailure()) continue;
            if (ended)
                std::fprintf(stderr, "program %lld had ended by itself (exit code %d, signal %d)\n",
                             static_cast<long long>(child.pid()), ended->exitCode, ended->signal);
            else
                std::fprintf(stderr, "program %lld still ran when the case failed; the test ended it\n",
                             static_cast<long long>(child.pid()));
        }
        children_.clear();
    }

    std::filesystem::path settingsFolder() const { return base_ / "docs" / "Zembroline" / "Settings"; }
    std::filesystem::path logFile() const { return base_ / "local" / "logs" / "zembroline.log"; }
    std::filesystem::path root() const { return base_ / "root"; }

    // What the derived fixture sets for every start, after the common variables.
    virtual ProgramEnvironment fixtureEnvironment() const { return {}; }

    // Starts the program with the case's folders; `extra` comes last, so it may change anything.
    platform::ChildProcess& start(ProgramEnvironment extra = {}) {
        platform::SpawnOptions options;
        options.program = program_;
        options.environment = {{"ZEMB_PLATFORM_ROOT", root().string()},
                               {"ZEMBROLINE_DOCUMENTS_DIRECTORY", (base_ / "docs").string()},
                               {"ZEMBROLINE_LOCAL_DATA_DIRECTORY", (base_ / "local").string()},
                               {"ZEMBROLINE_PERF_AUTOPILOT", std::nullopt},
                               // The update checks read an empty local origin, never the network.
                               {"ZEMBROLINE_UPDATE_ORIGIN", (base_ / "update-origin").string()},
                               // The OpenGL driver is unloaded before the leak check runs, so
                               // what it keeps can be neither named nor suppressed; the
                               // program's own memory is checked by the unit tests.
                               {"ASAN_OPTIONS", "detect_leaks=0"}};
        for (auto& e : fixtureEnvironment()) options.environment.push_back(std::move(e));
        for (auto& e : extra) options.environment.push_back(std::move(e));
        auto child = platform::spawnProcess(options);
        EXPECT_TRUE(child.ok()) << child.status().message;
        children_.push_back(std::move(*child));
        return children_.back();
    }

    // The first visible top-level window of the child, once it is shown. Gives up early when the
    // child ends, and says what the desktop held when no window came.
    static platform::DesktopWindow waitForWindow(platform::ChildProcess& child, std::chrono::milliseconds limit) {
        using Clock = std::chrono::steady_clock;
        const auto until = Clock::now() + limit;
        while (Clock::now() < until && !child.exitStatus()) {
            for (platform::DesktopWindow w : platform::desktopTopLevelWindows()) {
                const auto info = platform::describeDesktopWindow(w);
                if (info && info->processId == child.pid() && info->visible) return w;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::ostringstream report;
        if (const auto ended = child.exitStatus())
            report << "the program ended (exit code " << ended->exitCode << ", signal " << ended->signal << ")";
        else
            report << "the program still runs";
        report << "; desktop " << (platform::desktopAvailable() ? "reachable" : "unreachable") << "; windows:";
        for (platform::DesktopWindow w : platform::desktopTopLevelWindows()) {
            const auto info = platform::describeDesktopWindow(w);
            report << ' ' << w << (info ? " pid " + std::to_string(info->processId) : std::string(" ?"))
                   << (info && info->visible ? " visible" : "");
        }
        ADD_FAILURE() << "no window of process " << child.pid() << ": " << report.str();
        return 0;
    }

    // The whole file; empty when it cannot be read.
    static std::string readText(const std::filesystem::path& path) { return readAll(path); }

    std::filesystem::path base_;
    std::list<platform::ChildProcess> children_;  // references to children stay valid
    // What start() runs; a case may put a copy in an installation folder of its own.
    std::filesystem::path program_ = std::filesystem::path(ZEMB_BINARY_DIR) / "src" / "app" / "Zembroline";

private:
    std::string folderPrefix_;
};

}  // namespace zemb::test

// The built package end to end: installed on a sandbox machine, Zembroline starts from the
// install folder under the test run's display and finds the defaults the package laid beside it;
// removal runs the real configurator's cleanup and leaves the user's documents.
#include "platform/desktop_windows.hpp"
#include "platform/files.hpp"
#include "platform/installer/windows_installer.hpp"
#include "program_under_display.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kProductCode = "{AD2BF72C-BB67-4C34-A41E-DFA7B558C1BD}";

class InstalledProgram : public zemb::test::ProgramUnderDisplay {
protected:
    InstalledProgram() : ProgramUnderDisplay("zemb-installed-program") {}
    void TearDown() override {
        ProgramUnderDisplay::TearDown();
        for (const char* name : {"ZEMB_PLATFORM_ROOT", "XDG_DATA_HOME", "XDG_DESKTOP_DIR"}) ::unsetenv(name);
    }
    std::string text(const fs::path& path) const {
        auto t = platform::readFile(path);
        return t ? *t : std::string();
    }
};

TEST_F(InstalledProgram, StartsFromItsFolderWithItsShippedDefaultsAndIsRemovedWithTheCleanup) {
    if (IsSkipped()) return;
    ::setenv("ZEMB_PLATFORM_ROOT", root().c_str(), 1);
    ::setenv("XDG_DATA_HOME", (base_ / "machine-local").c_str(), 1);
    ::setenv("XDG_DESKTOP_DIR", (base_ / "desktop").c_str(), 1);
    platform::InstallerUi ui;  // no interface, as the setup program runs it
    ASSERT_EQ(platform::installProduct(ZEMB_PACKAGE, "DESKTOPSHORTCUT=1 REBOOT=ReallySuppress", ui, base_ / "install.log"), 0u)
        << text(base_ / "install.log");
    const fs::path folder = base_ / "machine-local" / "Apps" / "Zembroline";

    platform::SpawnOptions options;
    options.program = folder / "Zembroline.exe";
    options.workingFolder = folder;
    options.environment = {{"ZEMB_PLATFORM_ROOT", root().string()},
                           {"ZEMBROLINE_DOCUMENTS_DIRECTORY", (base_ / "docs").string()},
                           {"ZEMBROLINE_LOCAL_DATA_DIRECTORY", (base_ / "local").string()},
                           {"ZEMBROLINE_UPDATE_ORIGIN", (base_ / "update-origin").string()},
                           {"ASAN_OPTIONS", "detect_leaks=0"}};
    auto child = platform::spawnProcess(options);
    ASSERT_TRUE(child) << child.status().message;
    children_.push_back(std::move(*child));
    const platform::DesktopWindow window = waitForWindow(children_.back(), 90s);
    ASSERT_NE(window, 0u) << text(logFile());
    const std::string log = text(logFile());
    EXPECT_EQ(log.find("Shipped defaults:"), std::string::npos) << log;
    EXPECT_EQ(log.find("Curated defaults were not fully seeded"), std::string::npos) << log;
    ASSERT_TRUE(platform::postDesktopCloseRequest(window));
    auto waited = children_.back().wait(60s);
    ASSERT_TRUE(waited && *waited == platform::WaitResult::Ended);
    ASSERT_TRUE(fs::exists(settingsFolder()));

    // Removal: the installed configurator's cleanup has nothing attached to undo.
    ASSERT_EQ(platform::removeProduct(kProductCode, "", ui, base_ / "uninstall.log"), 0u) << text(base_ / "uninstall.log");
    EXPECT_NE(text(base_ / "uninstall.log").find("RemoveTallomirOnUninstall ended with exit code 0"), std::string::npos);
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_FALSE(fs::exists(base_ / "desktop" / "Zembroline.desktop"));
    EXPECT_TRUE(fs::exists(settingsFolder()));  // the user's documents stay
}

}  // namespace

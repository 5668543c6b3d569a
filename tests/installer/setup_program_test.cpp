// The setup program itself under the X display of the test run, driven with the pointer as a
// user would: the licence accepted with a click, the install seen through the progress page to
// the finish page, and Finish opening the installed program; a copy without its licence and one
// carrying a damaged package.
#include "platform/desktop_windows.hpp"
#include "platform/faults.hpp"
#include "platform/files.hpp"
#include "platform/installer/windows_installer.hpp"
#include "program_under_display.hpp"
#include "desktop_scale.hpp"
#include "golden_picture.hpp"
#include "platform/process.hpp"
#include "ui/ui_image.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>

#include "desktop_user.hpp"  // last: the X headers define macros such as None

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kProductCode = "{AD2BF72C-BB67-4C34-A41E-DFA7B558C1BD}";

class SetupProgram : public zemb::test::ProgramUnderDisplay {
protected:
    SetupProgram() : ProgramUnderDisplay("zemb-setup-program") {}

    platform::ChildProcess& startSetup(const std::string& name,
                                       std::vector<std::pair<std::string, std::optional<std::string>>> extra = {}) {
        platform::SpawnOptions options;
        options.program = fs::path(ZEMB_SMALL_PACKAGES) / name;
        fs::create_directories(base_ / "tmp");
        ::setenv("ZEMB_PLATFORM_ROOT", root().c_str(), 1);  // this process reads the same machine
        options.environment = {{"ZEMB_PLATFORM_ROOT", root().string()},
                               {"XDG_DATA_HOME", (base_ / "local").string()},
                               {"XDG_DESKTOP_DIR", (base_ / "desktop").string()},
                               {"TMPDIR", (base_ / "tmp").string()},
                               {"ZEMB_PLACEHOLDER_LOG", (base_ / "programs-run.log").string()},
                               {"ASAN_OPTIONS", "detect_leaks=0"}};
        for (auto& e : extra) options.environment.push_back(std::move(e));
        auto child = platform::spawnProcess(options);
        EXPECT_TRUE(child.ok()) << child.status().message;
        children_.push_back(std::move(*child));
        return children_.back();
    }
    fs::path setupLog() const { return base_ / "local" / "Zembroline" / "logs" / "setup.log"; }
    std::string text(const fs::path& path) const {
        auto t = platform::readFile(path);
        return t ? *t : std::string();
    }
    bool waitForText(const fs::path& path, const std::string& wanted, std::chrono::seconds limit) const {
        for (const auto until = Clock::now() + limit; Clock::now() < until;) {
            if (text(path).find(wanted) != std::string::npos) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    // Clicks the middle of a control, given in the layout's 1/96-inch units.
    void click(platform::DesktopWindow window, float x, float y) {
        const auto shot = platform::captureDesktopWindow(window);
        ASSERT_TRUE(shot);
        const float scale = static_cast<float>(shot->width) / 560.0f;
        clickAt(window, static_cast<int>(x * scale), static_cast<int>(y * scale));
    }
    // Clicks the window's pixel (x, y) as a user does: the pointer comes to rest there, and the
    // button is held over frames of the window's 100 ms loop.
    void clickAt(platform::DesktopWindow window, int x, int y) {
        if (!user_) user_.emplace();
        ASSERT_TRUE(user_->open());
        user_->click(window, x, y);
    }
    // The colour of a pixel of the window, at a point given in layout units.
    static std::array<std::uint8_t, 4> colourAt(const platform::DesktopWindowImage& shot, float x, float y) {
        const float scale = static_cast<float>(shot.width) / 560.0f;
        const std::size_t i = (static_cast<std::size_t>(y * scale) * shot.width + static_cast<std::size_t>(x * scale)) * 4;
        return {shot.rgba[i], shot.rgba[i + 1], shot.rgba[i + 2], shot.rgba[i + 3]};
    }
    // The buttons of the box in front, left to right, as the middle of each (window pixels): the
    // rows that cross two or more wide spans of the plain button colour (above and below the captions).
    // Buttons behind the box are dimmed, so only the box's own have that colour.
    static std::vector<std::pair<int, int>> boxButtons(const platform::DesktopWindowImage& shot,
                                                       const std::array<std::uint8_t, 4>& button) {
        const auto is = [&](int x, int y) {  // within rounding of the colour
            const std::uint8_t* pixel = shot.rgba.data() + (std::size_t(y) * shot.width + x) * 4;
            for (int c = 0; c < 3; ++c)
                if (std::abs(int(pixel[c]) - int(button[c])) > 3) return false;
            return true;
        };
        std::vector<std::pair<int, int>> spans;  // of the first such row
        int top = -1, bottom = -1;
        for (int y = 0; y < shot.height; ++y) {
            std::vector<std::pair<int, int>> row;
            for (int x = 0, start = -1; x <= shot.width; ++x) {
                const bool inside = x < shot.width && is(x, y);
                if (inside && start < 0) start = x;
                if (!inside && start >= 0) {
                    if (x - start >= 60) row.emplace_back(start, x);
                    start = -1;
                }
            }
            if (row.size() < 2) continue;
            if (top < 0) spans = row, top = y;
            bottom = y;
        }
        std::vector<std::pair<int, int>> middles;
        for (const auto& [from, to] : spans) middles.emplace_back((from + to) / 2, (top + bottom) / 2);
        return middles;
    }
    // The window as it stands, against its stored picture in data/.
    static void expectWindowMatches(platform::DesktopWindow window, const std::string& golden) {
        const auto shot = platform::captureDesktopWindow(window);
        ASSERT_TRUE(shot);
        zemb::test::expectMatchesGoldenPicture(shot->rgba, shot->width, shot->height,
                                               fs::path(ZEMB_TEST_DATA_DIR) / golden);
    }
    // Keeps a picture of the window among the test run's artefacts, for a look.
    static void keepPicture(platform::DesktopWindow window, const std::string& name) {
        const auto shot = platform::captureDesktopWindow(window);
        ASSERT_TRUE(shot);
        zemb::UiImage image{shot->width, shot->height, shot->rgba};
        std::vector<std::uint8_t> png;
        std::string error;
        ASSERT_TRUE(image.encodePng(png, error)) << error;
        const fs::path folder = fs::path(ZEMB_BINARY_DIR) / "test-artifacts" / "installer";
        fs::create_directories(folder);
        std::ofstream(folder / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    }
    static std::optional<platform::ExitStatus> waitForExit(platform::ChildProcess& child) {
        auto waited = child.wait(60s);
        if (!waited || *waited != platform::WaitResult::Ended) return std::nullopt;
        return child.exitStatus();
    }

private:
    std::optional<zemb::test::DesktopUser> user_;  // opened at the first click, under the case's display
};

constexpr float kAcceptX = 24 + 9, kAcceptY = 304 + 12;
constexpr float kInstallX = 346 + 50, kInstallY = 376 + 15;
constexpr float kOpenBoxX = 24 + 9, kOpenBoxY = 250 + 12;

TEST_F(SetupProgram, InstallsWithTheLicenceAcceptedAndOpensTheInstalledProgram) {
    auto& setup = startSetup("setup-small");
    const platform::DesktopWindow window = waitForWindow(setup, 60s);
    ASSERT_NE(window, 0u) << text(setupLog());
    ASSERT_TRUE(waitForText(setupLog(), "package ready", 30s)) << text(setupLog());

    // Install is disabled until the licence is accepted.
    click(window, kInstallX, kInstallY);
    EXPECT_EQ(text(setupLog()).find("install pressed"), std::string::npos);
    click(window, kAcceptX, kAcceptY);
    ASSERT_TRUE(waitForText(setupLog(), "licence accepted", 10s)) << text(setupLog());
    keepPicture(window, "setup-licence-page.png");
    click(window, kInstallX, kInstallY);
    ASSERT_TRUE(waitForText(setupLog(), "Windows Installer finished: result 0", 60s)) << text(setupLog());
    const std::string log = text(setupLog());
    for (const char* line : {"install pressed", "install started; desktop shortcut on",
                             "Windows Installer started: DESKTOPSHORTCUT=1 REBOOT=ReallySuppress", "first step after",
                             "step: Copying new files"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
    EXPECT_EQ(platform::queryProductState(kProductCode), platform::INSTALLSTATE_DEFAULT);
    EXPECT_TRUE(fs::exists(base_ / "local" / "Apps" / "Zembroline" / "Zembroline.exe"));
    EXPECT_TRUE(fs::exists(base_ / "desktop" / "Zembroline.desktop"));
    EXPECT_NE(text(base_ / "local" / "Zembroline" / "logs" / "install.log").find("Installation completed successfully"),
              std::string::npos);

    std::this_thread::sleep_for(300ms);  // the finish page's first frame
    keepPicture(window, "setup-finish-page.png");

    // The finish page: Finish with "Open Zembroline" checked starts the installed program.
    click(window, kInstallX, kInstallY);
    const auto ended = waitForExit(setup);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->exitCode, 0);
    EXPECT_TRUE(waitForText(base_ / "programs-run.log", "Zembroline.exe", 20s));
    EXPECT_NE(text(setupLog()).find("opened Zembroline"), std::string::npos);
    EXPECT_NE(text(setupLog()).find("setup closed"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(base_ / "tmp"));  // the work folder went with the program
}

// Cancel on the progress page asks first: closing the window answered No goes on installing;
// Cancel answered Yes stops the run, which rolls back to nothing installed. The installer holds
// one of its actions (a scripted long step) until the cancel reaches it.
TEST_F(SetupProgram, CancelOnTheProgressPageAsksAndAYesLeavesNothingInstalled) {
    ::setenv("ZEMB_PLATFORM_ROOT", root().c_str(), 1);
    fs::create_directories(root());
    ASSERT_TRUE(platform::scriptFault(platform::fault::installerActionHeld, "*/InstallFiles", platform::ERROR_ACCESS_DENIED));
    auto& setup = startSetup("setup-small", {{platform::kScriptedFaultsVariable, "1"}});
    const platform::DesktopWindow window = waitForWindow(setup, 60s);
    ASSERT_NE(window, 0u) << text(setupLog());
    ASSERT_TRUE(waitForText(setupLog(), "package ready", 30s)) << text(setupLog());
    click(window, kAcceptX, kAcceptY);  // the pointer now rests away from Cancel
    const auto licencePage = platform::captureDesktopWindow(window);
    ASSERT_TRUE(licencePage);
    const auto buttonColour = colourAt(*licencePage, 456 + 4, 376 + 4);  // Cancel, away from its text
    click(window, kInstallX, kInstallY);
    ASSERT_TRUE(waitForText(setupLog(), "step: Copying new files", 60s)) << text(setupLog());

    // The title bar's close button asks as Cancel does; No goes on.
    ASSERT_TRUE(platform::postDesktopCloseRequest(window));
    std::vector<std::pair<int, int>> buttons;
    for (const auto until = Clock::now() + 10s; buttons.size() != 2 && Clock::now() < until;) {
        std::this_thread::sleep_for(100ms);
        if (const auto shot = platform::captureDesktopWindow(window)) buttons = boxButtons(*shot, buttonColour);
    }
    keepPicture(window, "setup-cancel-question.png");
    ASSERT_EQ(buttons.size(), 2u) << "button colour " << int(buttonColour[0]) << ',' << int(buttonColour[1]) << ','
                                  << int(buttonColour[2]);
    clickAt(window, buttons[1].first, buttons[1].second);  // No
    std::this_thread::sleep_for(300ms);  // a few frames of the window's loop
    EXPECT_EQ(text(setupLog()).find("cancel pressed"), std::string::npos);
    EXPECT_EQ(text(setupLog()).find("Windows Installer finished"), std::string::npos);

    // Cancel, Yes: the run ends cancelled and the finish page says nothing was changed.
    click(window, 456 + 40, 376 + 15);
    buttons.clear();
    for (const auto until = Clock::now() + 10s; buttons.size() != 2 && Clock::now() < until;) {
        std::this_thread::sleep_for(100ms);
        if (const auto shot = platform::captureDesktopWindow(window)) buttons = boxButtons(*shot, buttonColour);
    }
    ASSERT_EQ(buttons.size(), 2u);
    clickAt(window, buttons[0].first, buttons[0].second);  // Yes
    ASSERT_TRUE(waitForText(setupLog(), "Windows Installer finished: result 1602", 30s)) << text(setupLog());
    EXPECT_NE(text(setupLog()).find("cancel pressed"), std::string::npos);
    std::this_thread::sleep_for(300ms);  // the finish page's first frame
    keepPicture(window, "setup-cancelled-page.png");
    EXPECT_EQ(platform::queryProductState(kProductCode), platform::INSTALLSTATE_UNKNOWN);
    EXPECT_FALSE(fs::exists(base_ / "local" / "Apps" / "Zembroline"));
    EXPECT_FALSE(fs::exists(base_ / "desktop" / "Zembroline.desktop"));

    click(window, kInstallX, kInstallY);  // Close
    const auto ended = waitForExit(setup);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->exitCode, 0);
}

TEST_F(SetupProgram, WithoutItsLicenceItCannotInstall) {
    auto& setup = startSetup("setup-without-licence");
    const platform::DesktopWindow window = waitForWindow(setup, 60s);
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(waitForText(setupLog(), "package ready", 30s)) << text(setupLog());
    click(window, kAcceptX, kAcceptY);
    click(window, kInstallX, kInstallY);
    EXPECT_EQ(text(setupLog()).find("install pressed"), std::string::npos) << text(setupLog());
    ASSERT_TRUE(platform::postDesktopCloseRequest(window));
    const auto ended = waitForExit(setup);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->exitCode, 0);
    EXPECT_EQ(platform::queryProductState(kProductCode), platform::INSTALLSTATE_UNKNOWN);
}

TEST_F(SetupProgram, ADamagedPackageIsToldWithoutAClickAndNothingIsInstalled) {
    auto& setup = startSetup("setup-bad-package");
    const platform::DesktopWindow window = waitForWindow(setup, 60s);
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(waitForText(setupLog(), "package failed: The installer's package could not be opened.", 30s))
        << text(setupLog());
    ASSERT_TRUE(platform::postDesktopCloseRequest(window));
    const auto ended = waitForExit(setup);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->exitCode, 0);
    EXPECT_EQ(platform::queryProductState(kProductCode), platform::INSTALLSTATE_UNKNOWN);
    EXPECT_FALSE(fs::exists(base_ / "local" / "Apps"));
}

// The window follows the desktop's scale: it opens at the client size of 144 DPI, and when the
// scale changes while it is open it takes the size of the new one, its text following.
TEST_F(SetupProgram, TheWindowTakesTheDesktopsScaleAndFollowsAChange) {
    struct Reset {
        ~Reset() { zemb::test::setDesktopScaleDpi(std::nullopt); }
    } reset;
    ASSERT_TRUE(zemb::test::setDesktopScaleDpi(144));
    auto& setup = startSetup("setup-small");
    const platform::DesktopWindow window = waitForWindow(setup, 60s);
    ASSERT_NE(window, 0u) << text(setupLog());
    ASSERT_TRUE(waitForText(setupLog(), "package ready", 30s)) << text(setupLog());
    auto shot = platform::captureDesktopWindow(window);
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->width, 840);
    EXPECT_EQ(shot->height, 630);
    // The licence box is ticked by a click where the larger layout puts it.
    click(window, kAcceptX, kAcceptY);
    EXPECT_TRUE(waitForText(setupLog(), "licence accepted", 10s)) << text(setupLog());

    ASSERT_TRUE(zemb::test::setDesktopScaleDpi(192));
    EXPECT_TRUE(waitForText(setupLog(), "window at 192 DPI", 10s)) << text(setupLog());
    for (const auto until = Clock::now() + 10s; Clock::now() < until; std::this_thread::sleep_for(50ms)) {
        shot = platform::captureDesktopWindow(window);
        if (shot && shot->width == 1120) break;
    }
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->width, 1120);
    EXPECT_EQ(shot->height, 840);
    std::this_thread::sleep_for(300ms);  // a frame at the new size
    keepPicture(window, "setup-licence-page-192dpi.png");
    expectWindowMatches(window, "setup-licence-page-192dpi.png");
    ASSERT_TRUE(platform::postDesktopCloseRequest(window));
    const auto ended = waitForExit(setup);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->exitCode, 0);
}

// The installed program runs while setup installs the same version again: setup names it and,
// answered Continue, installs the rest; the held program file waits for the restart, and the
// finish page says a restart finishes the installation, still offering to open Zembroline.
TEST_F(SetupProgram, AProgramHoldingItsFileLeavesTheInstallationToARestartAndTheFinishPageSaysSo) {
    // This process installs the first copy into the setup's machine, then forgets its folders.
    struct LocalData {
        explicit LocalData(const fs::path& folder) { ::setenv("XDG_DATA_HOME", folder.c_str(), 1); }
        ~LocalData() { ::unsetenv("XDG_DATA_HOME"); }
    } localData(base_ / "local");
    ::setenv("ZEMB_PLATFORM_ROOT", root().c_str(), 1);
    ASSERT_EQ(platform::installProduct(fs::path(ZEMB_SMALL_PACKAGES) / "Zembroline-1.0.4-small.msi",
                                       "DESKTOPSHORTCUT=1 REBOOT=ReallySuppress", {}),
              0u);
    const fs::path program = base_ / "local" / "Apps" / "Zembroline" / "Zembroline.exe";
    auto held = platform::spawnProcess({.program = program, .environment = {{"ZEMB_PLACEHOLDER_HOLD", "120"}},
                                        .newSession = true});
    ASSERT_TRUE(held);
    struct End {
        platform::ChildProcess& child;
        ~End() {
            ::kill(-static_cast<pid_t>(child.pid()), SIGKILL);
            child.waitForExit();
        }
    } end{*held};

    auto& setup = startSetup("setup-small");
    const platform::DesktopWindow window = waitForWindow(setup, 60s);
    ASSERT_NE(window, 0u) << text(setupLog());
    ASSERT_TRUE(waitForText(setupLog(), "package ready", 30s)) << text(setupLog());
    click(window, kAcceptX, kAcceptY);  // the pointer now rests away from Cancel
    ASSERT_TRUE(waitForText(setupLog(), "licence accepted", 10s)) << text(setupLog());
    const auto licencePage = platform::captureDesktopWindow(window);
    ASSERT_TRUE(licencePage);
    const auto buttonColour = colourAt(*licencePage, 456 + 4, 376 + 4);  // Cancel, away from its text
    click(window, kInstallX, kInstallY);
    ASSERT_TRUE(waitForText(setupLog(), "asked: These programs are using files that need updating:", 60s))
        << text(setupLog());
    // Cancel, Try Again, Continue: the third.
    std::vector<std::pair<int, int>> buttons;
    for (const auto until = Clock::now() + 10s; buttons.size() != 3 && Clock::now() < until;) {
        std::this_thread::sleep_for(100ms);
        if (const auto shot = platform::captureDesktopWindow(window)) buttons = boxButtons(*shot, buttonColour);
    }
    keepPicture(window, "setup-files-in-use.png");
    ASSERT_EQ(buttons.size(), 3u);
    clickAt(window, buttons[2].first, buttons[2].second);
    ASSERT_TRUE(waitForText(setupLog(), "Windows Installer finished: result 3010", 60s)) << text(setupLog());
    std::this_thread::sleep_for(300ms);
    keepPicture(window, "setup-finish-page-restart.png");
    expectWindowMatches(window, "setup-finish-page-restart.png");
    EXPECT_NE(text(setupLog()).find("Zembroline.exe"), std::string::npos) << text(setupLog());
    EXPECT_NE(text(root() / "restart" / "pending-operations.json").find("Zembroline.exe"), std::string::npos);

    // Finish with "Open Zembroline" checked starts the program although the restart is pending.
    click(window, kInstallX, kInstallY);
    const auto ended = waitForExit(setup);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->exitCode, 0);
    EXPECT_NE(text(setupLog()).find("opened Zembroline"), std::string::npos);
}

}  // namespace

// The real program with the sample extension as its development package, under the X display:
// the panel appears as a tab, its canvas draws, its button answers a real click, its context menu
// answers the click that chooses an item, a module that hangs in its panel call is reported and
// outlived, and a package the host refuses ends the program with the rejection in the log, having
// released the prepared audio of its output, which a package that loads keeps.
#include "platform/sandbox.hpp"
#include "platform/shared_file.hpp"
#include "program_under_display.hpp"
#include "tallomir/windows/machine_data_folder.hpp"
#include "tallomir/windows/prepared_audio_channel.hpp"
#include "ui/ui_image.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <regex>

#include "desktop_user.hpp"

namespace zemb::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kTabRow = 59 + 18;  // the tab strip's text row, as the shell's own test clicks it

class ExtensionProgram : public ProgramUnderDisplay {
protected:
    ExtensionProgram() : ProgramUnderDisplay("zemb-extension-program") {}

    // A package folder holding `module` as the adapter and the sample worker.
    fs::path package(const std::string& module) {
        const fs::path folder = base_ / "package";
        fs::create_directories(folder);
        fs::copy_file(fs::path(EXTENSION_MODULES_DIR) / (module + ".so"), folder / "ZirkAdapter.dll");
        fs::copy_file(SAMPLE_WORKER, folder / "ZirkWorker.exe");
        return folder;
    }
    void writeSoftwareRendering() {
        fs::create_directories(settingsFolder());
        std::ofstream(settingsFolder() / "app_settings.json") << R"({"gpuChecked": true, "hardwareAcceleration": false})";
    }
    static std::uint32_t rgbAt(const platform::DesktopWindowImage& image, int x, int y) {
        const std::uint8_t* p = &image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4];
        return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
    }
    static bool holds(const platform::DesktopWindowImage& image, std::uint32_t rgb) {
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x)
                if (rgbAt(image, x, y) == rgb) return true;
        return false;
    }
    static std::optional<platform::ExitStatus> waitForExit(platform::ChildProcess& child, std::chrono::milliseconds limit) {
        const auto waited = child.wait(limit);
        if (!waited || *waited != platform::WaitResult::Ended) return std::nullopt;
        return child.exitStatus();
    }
    static std::size_t lines(const fs::path& file) {
        std::ifstream in(file);
        std::size_t count = 0;
        for (std::string line; std::getline(in, line);) ++count;
        return count;
    }
    // Clicks the extension's tab, the last of five, until the sample's canvas line shows.
    static std::optional<platform::DesktopWindowImage> showSamplePanel(platform::DesktopWindow window) {
        constexpr std::uint32_t kCanvasGreen = 0x5ED684;  // the sample's line, colour role 3
        std::optional<platform::DesktopWindowImage> shot;
        for (const auto until = Clock::now() + 60s; Clock::now() < until;) {
            shot = platform::captureDesktopWindow(window);
            if (!shot) return std::nullopt;
            if (holds(*shot, kCanvasGreen)) return shot;
            platform::sendDesktopClick(window, 9 * shot->width / 10, kTabRow);
            std::this_thread::sleep_for(500ms);
        }
        return std::nullopt;
    }
    // Where the module last drew its "Press me" button (window pixels), once it has drawn it.
    static std::optional<std::pair<int, int>> buttonCentre(const fs::path& file) {
        std::ifstream in(file);
        int x = 0, y = 0;
        if (in >> x >> y) return std::pair{x, y};
        return std::nullopt;
    }
    // Clicks the "Press me" button where the module reports it, then waits until the module
    // writes the click; answers the point clicked, or nothing when the button never showed or
    // the click was not heard.
    static std::optional<std::pair<int, int>> clickPressMe(platform::DesktopWindow window, const fs::path& button,
                                                           const fs::path& clicks) {
        std::optional<std::pair<int, int>> at;
        if (!within(60s, [&] { return (at = buttonCentre(button)).has_value(); })) return std::nullopt;
        const std::size_t heard = lines(clicks);
        platform::sendDesktopClick(window, at->first, at->second);
        if (!within(60s, [&] { return lines(clicks) > heard; })) return std::nullopt;
        return at;
    }
    // How many outputs of the sandbox machine had their prepared audio released to no owner: a
    // graph request that names an owner token and no graph.
    static int releasedOutputs(const platform::PlatformSandbox& sandbox) {
        namespace tw = tallomir::windows;
        int released = 0;
        for (const platform::SandboxEndpoint& endpoint : sandbox.endpoints()) {
            auto file =
                platform::openSharedFile(tw::preparedAudioChannelPath(endpoint.id), platform::MapAccess::ReadWrite);
            if (!file) continue;
            auto view = file->map(platform::MapAccess::ReadWrite);
            if (!view) continue;
            const tw::PreparedAudioChannel channel(view->data());
            tw::PreparedGraphRequest request;
            if (channel.isValid() && channel.readGraphRequest(0, request) == tw::PreparedAudioControlReadResult::Read &&
                request.kind == 0 && request.ownerToken != 0)
                ++released;
        }
        return released;
    }
    template <typename Condition>
    static bool within(std::chrono::seconds limit, Condition condition) {
        for (const auto until = Clock::now() + limit; Clock::now() < until; std::this_thread::sleep_for(100ms))
            if (condition()) return true;
        return condition();
    }
};

TEST_F(ExtensionProgram, TheSamplePanelIsATabWhoseCanvasDrawsAndWhoseButtonAndMenuAnswerClicks) {
    if (IsSkipped()) return;
    writeSoftwareRendering();
    const fs::path clicks = base_ / "clicks.txt";
    const fs::path button = base_ / "button.txt";
    const fs::path menu = base_ / "menu.txt";
    auto& app = start({{"ZEMBROLINE_ZIRK_DEVELOPMENT_PACKAGE_ROOT", package("ext_sample_module").string()},
                       {"ZEMB_SAMPLE_MODULE_CLICKS", clicks.string()},
                       {"ZEMB_SAMPLE_MODULE_BUTTON", button.string()},
                       {"ZEMB_SAMPLE_MODULE_MENU", menu.string()},
                       {"ZEMB_SAMPLE_MODULE_POSE", "1"}});
    const platform::DesktopWindow window = waitForWindow(app, 90s);
    ASSERT_NE(window, 0u) << readText(logFile());
    const std::optional<platform::DesktopWindowImage> shot = showSamplePanel(window);
    ASSERT_TRUE(shot) << readText(logFile());
    const fs::path artefacts = fs::path(ZEMB_BINARY_DIR) / "test-artifacts" / "extensions";
    fs::create_directories(artefacts);
    zemb::UiImage image{shot->width, shot->height, shot->rgba};
    std::vector<std::uint8_t> png;
    std::string error;
    ASSERT_TRUE(image.encodePng(png, error)) << error;
    std::ofstream(artefacts / "sample-panel.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));

    const auto pressMe = clickPressMe(window, button, clicks);
    EXPECT_TRUE(pressMe) << readText(logFile());

    // The button's menu: the module asks on the right button's release and the menu opens; the
    // click on "Mark" brings the module its choice with no further input.
    if (pressMe) {
        DesktopUser desktop;
        ASSERT_TRUE(desktop.open());
        const auto [x, y] = *pressMe;
        desktop.rightClick(window, x, y);
        ASSERT_TRUE(within(60s, [&] { return readText(menu) == "asked\n"; })) << readText(menu);
        desktop.click(window, x + kFirstMenuItemDx, y + kFirstMenuItemDy);
        EXPECT_TRUE(within(30s, [&] { return readText(menu) == "asked\nchose 1\n"; })) << readText(menu);
    }

    // The pose the module submits reaches the head-pose file the processing object maps:
    // orientation w, x, y, z at 32 (f64), the tracking status at 88.
    const std::string pose = readText(root() / "ProgramData" / "Tallomir" / "runtime" / "head-pose-v1.bin");
    ASSERT_EQ(pose.size(), 96u) << readText(logFile());
    EXPECT_EQ(pose.substr(0, 8), "HEADPOS1");
    double orientation[4];
    std::memcpy(orientation, pose.data() + 32, sizeof orientation);
    EXPECT_NEAR(orientation[0], 0.8, 1e-9);
    EXPECT_NEAR(orientation[2], 0.6, 1e-9);
    std::uint32_t status = 0;
    std::memcpy(&status, pose.data() + 88, 4);
    EXPECT_EQ(status, 2u);  // tracking

    ASSERT_TRUE(platform::postDesktopCloseRequest(window));
    const auto ended = waitForExit(app, 30s);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(ended->exitedNormally());
    EXPECT_EQ(readText(logFile()).find("rejected"), std::string::npos);
}

// The module's panel call holds the UI thread for 2.5 s: the hang watchdog names the zone, writes
// one hang dump and sees the thread recover; the program then answers the next click and closes
// normally.
TEST_F(ExtensionProgram, AModuleHangingInItsPanelCallIsReportedAndTheProgramGoesOn) {
    if (IsSkipped()) return;
    writeSoftwareRendering();
    const fs::path clicks = base_ / "clicks.txt";
    const fs::path button = base_ / "button.txt";
    auto& app = start({{"ZEMBROLINE_ZIRK_DEVELOPMENT_PACKAGE_ROOT", package("ext_sample_module").string()},
                       {"ZEMB_SAMPLE_MODULE_CLICKS", clicks.string()},
                       {"ZEMB_SAMPLE_MODULE_BUTTON", button.string()},
                       {"ZEMB_SAMPLE_MODULE_HANG_MS", "2500"}});
    const platform::DesktopWindow window = waitForWindow(app, 90s);
    ASSERT_NE(window, 0u) << readText(logFile());
    ASSERT_TRUE(showSamplePanel(window)) << readText(logFile());
    const auto log = [&] { return readText(logFile()); };
    // A slow start may stall for as long (a loaded machine): the module's stall is the one
    // reported after its click.
    const std::size_t logBeforeClick = log().size();
    const auto pressMe = clickPressMe(window, button, clicks);
    ASSERT_TRUE(pressMe) << log();

    const auto longestFrameStallSinceClick = [&] {
        static const std::regex recovered("UI thread recovered after ([0-9]+) ms in \"frame\"");
        const std::string text = log();
        long longest = 0;
        for (std::sregex_iterator it(text.begin() + static_cast<std::ptrdiff_t>(std::min(logBeforeClick, text.size())),
                                     text.end(), recovered),
             end;
             it != end; ++it)
            longest = std::max(longest, std::stol((*it)[1]));
        return longest;
    };
    ASSERT_TRUE(within(60s, [&] { return longestFrameStallSinceClick() >= 2500; })) << log();
    EXPECT_NE(log().find("UI thread busy for "), std::string::npos);
    // One dump per run, from the first stall that lasted 1.5 s.
    EXPECT_NE(log().find("; hang dump written to"), std::string::npos) << log();
    std::size_t dumps = 0;
    for (const auto& entry : fs::directory_iterator(base_ / "local" / "logs" / "crashes" / "hangs"))
        if (entry.path().extension() == ".dmp" && entry.file_size() > 0) ++dumps;
    EXPECT_EQ(dumps, 1u);

    // The program answers again: the next click reaches the module.
    const std::size_t heard = lines(clicks);
    platform::sendDesktopClick(window, pressMe->first, pressMe->second);
    EXPECT_TRUE(within(20s, [&] { return lines(clicks) > heard; })) << log();

    ASSERT_TRUE(platform::postDesktopCloseRequest(window));
    const auto ended = waitForExit(app, 30s);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(ended->exitedNormally());
}

// On a machine with outputs, whose object the program may write to: no owner was admitted, so the
// prepared audio of the output the program follows is released for the next owner.
TEST_F(ExtensionProgram, ARefusedPackageEndsTheProgramWithTheRejectionInTheLog) {
    if (IsSkipped()) return;
    auto sandbox = platform::PlatformSandbox::create(root());
    ASSERT_TRUE(sandbox) << sandbox.status().message;
    writeSoftwareRendering();
    auto& app = start({{"ZEMBROLINE_ZIRK_DEVELOPMENT_PACKAGE_ROOT", package("ext_faulty_missing_close").string()},
                       {"ZEMBROLINE_TALLOMIR_WRITES", "1"}});
    const auto ended = waitForExit(app, 120s);
    ASSERT_TRUE(ended) << readText(logFile());
    const std::string log = readText(logFile());
    EXPECT_NE(log.find("ZIRK SDK-v1 development package rejected: required-v1-export-missing (outcome=2, result=7, "
                       "host-ui=1.6"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("stopping instead of falling back"), std::string::npos);
    EXPECT_EQ(releasedOutputs(*sandbox), 1) << "the output's prepared audio was not released\n" << log;
}

// A package that loads owns the prepared audio: nothing is released under it.
TEST_F(ExtensionProgram, ALoadedPackageKeepsThePreparedAudioOfItsOutput) {
    if (IsSkipped()) return;
    auto sandbox = platform::PlatformSandbox::create(root());
    ASSERT_TRUE(sandbox) << sandbox.status().message;
    writeSoftwareRendering();
    auto& app = start({{"ZEMBROLINE_ZIRK_DEVELOPMENT_PACKAGE_ROOT", package("ext_sample_module").string()},
                       {"ZEMBROLINE_TALLOMIR_WRITES", "1"}});
    const platform::DesktopWindow window = waitForWindow(app, 90s);
    ASSERT_NE(window, 0u) << readText(logFile());
    ASSERT_TRUE(showSamplePanel(window)) << readText(logFile());
    ASSERT_TRUE(platform::postDesktopCloseRequest(window));
    const auto ended = waitForExit(app, 30s);
    ASSERT_TRUE(ended);
    EXPECT_EQ(releasedOutputs(*sandbox), 0) << readText(logFile());
}

}  // namespace
}  // namespace zemb::test

// Zembroline itself under the X display of the test run: start-up, the window with its header,
// tab bar and status bar, the header's own window buttons, page switching, saving on close and
// with Ctrl+S, the second-copy dialog, the renderer fallback, the sleeping idle loop, the
// foreground that keeps its resource texts polling, the clear end of a start without a reachable
// desktop, and the defaults document of an installation reaching the pages.
#include "platform/desktop_windows.hpp"
#include "platform/process.hpp"
#include "dialog_answers.hpp"
#include "loaded_libraries.hpp"
#include "system_eq_presets/profile_library.hpp"
#include "program_under_display.hpp"
#include "settled_capture.hpp"
#include "window_pictures.hpp"
#include "storage/equalizer_snapshot.hpp"
#include "ui/ui_image.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "desktop_user.hpp"  // last: the X headers define macros such as None
#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Rows of the window at interface scale 1: header bands, tab strip and its underline.
constexpr int kTitleRow = 17;
constexpr int kMenuRow = 47;
constexpr int kTabRow = 59 + 18;
constexpr int kUnderlineRow = 59 + 36 - 1;

class ProgramUnderXvfb : public zemb::test::ProgramUnderDisplay {
protected:
    ProgramUnderXvfb() : ProgramUnderDisplay("zemb-shell-program") {}

    // Every start traces its frames into the case's folder.
    zemb::test::ProgramEnvironment fixtureEnvironment() const override {
        return {{"ZEMBROLINE_PERF_TRACE", traceFile().string()},
                {"LSAN_OPTIONS", "suppressions=" ZEMB_TEST_DATA_DIR "/lsan.supp:print_suppressions=0"}};
    }

    fs::path traceFile() const { return base_ / "trace.tsv"; }

    // The System EQ page's one profile, "Headphones", with its preset "Main" holding `bands`.
    bool writeHeadphonesProfile(std::vector<zemb::EQBand> bands = {}) {
        zemb::Profile profile;
        profile.id = "profile_headphones";
        profile.name = "Headphones";
        profile.presets.push_back({});
        profile.presets.back().id = "Main.txt";
        profile.presets.back().name = "Main";
        profile.presets.back().bands = std::move(bands);
        profile.activePresetIndex = 0;
        zemb::SystemEqProfileBridge store(base_ / "docs" / "Zembroline" / "System EQ");
        store.loadAll();
        return store.saveProfile(profile);
    }

    // How many saves the program has told of ("Saved.", which the log keeps as a notice).
    int savesToldOf() const {
        const std::string log = readText(logFile());
        int count = 0;
        for (std::size_t at = log.find("[notice] Saved."); at != std::string::npos;
             at = log.find("[notice] Saved.", at + 1))
            ++count;
        return count;
    }

    void writeAppSettings(const json& document) {
        fs::create_directories(settingsFolder());
        std::ofstream(settingsFolder() / "app_settings.json") << document.dump(2);
    }

    static std::optional<platform::ExitStatus> waitForExit(platform::ChildProcess& child,
                                                           std::chrono::milliseconds limit) {
        auto waited = child.wait(limit);
        if (!waited || *waited != platform::WaitResult::Ended) return std::nullopt;
        return child.exitStatus();
    }

    // Trace lines of one kind as (time in ms, the rest).
    std::vector<std::pair<double, std::string>> traceLines(const std::string& kind) const {
        std::vector<std::pair<double, std::string>> lines;
        std::ifstream in(traceFile());
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind(kind + "\t", 0) != 0) continue;
            std::istringstream fields(line.substr(kind.size() + 1));
            double t = 0;
            fields >> t;
            lines.emplace_back(t, line);
        }
        return lines;
    }

    std::optional<double> markTime(const std::string& name) const {
        for (const auto& [t, line] : traceLines("mark")) {
            if (line.find("\t" + name + "\theap") != std::string::npos) return t;
        }
        return std::nullopt;
    }

    static std::uint32_t rgbAt(const platform::DesktopWindowImage& image, int x, int y) {
        const std::uint8_t* p = &image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4];
        return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
    }
};

// Generous: the sanitizer build starts slowly while other tests load the machine.
constexpr auto kStartLimit = 90s;

// A library only a later action needs is opened by that action, not mapped and relocated at every
// start: archives (libzip and the crypto library it brings), HTTPS, the media decoders.
TEST(ProgramLibraries, WhatOnlyALaterActionNeedsIsNotLoadedAtStart) {
    const std::string atStart =
        zemb::test::librariesLoadedAtStart((fs::path(ZEMB_BINARY_DIR) / "src" / "app" / "Zembroline").string());
    ASSERT_NE(atStart.find("libSDL2"), std::string::npos) << atStart;
    for (const char* library : {"libzip.so", "libcrypto.so", "libcurl.so", "libavformat.so", "libavcodec.so"})
        EXPECT_EQ(atStart.find(library), std::string::npos) << library << " is loaded with the program";
}

TEST_F(ProgramUnderXvfb, ShowsItsChromeSwitchesPagesAndSavesOnClose) {
    writeAppSettings({{"gpuChecked", true}, {"hardwareAcceleration", false}});
    // A source registry that cannot be read is shown (a toast, which the log keeps as a notice).
    const fs::path registry = base_ / "docs" / "Zembroline" / "Measurements" / "General" / "source-calibration.json";
    fs::create_directories(registry.parent_path());
    std::ofstream(registry) << "not a registry";
    auto& app = start();
    const platform::DesktopWindow window = waitForWindow(app, kStartLimit);
    ASSERT_NE(window, 0u) << readText(logFile());
    // The first frames may still be on their way: wait until the chrome is drawn (the header
    // colour stands in the title row and the status bar) and two captures in a row agree.
    std::optional<platform::DesktopWindowImage> shot = platform::captureDesktopWindow(window);
    ASSERT_TRUE(shot);
    for (const auto until = Clock::now() + 30s; Clock::now() < until;) {
        std::this_thread::sleep_for(100ms);
        auto next = platform::captureDesktopWindow(window);
        ASSERT_TRUE(next);
        // A window not drawn yet is one colour throughout: the chrome stands once the header
        // colour fills the title row and the status bar and the tab strip differs from it.
        const std::uint32_t header = rgbAt(*next, next->width / 2, kTitleRow);
        const bool drawn = header == rgbAt(*next, next->width / 2, next->height - 13) &&
                           header != rgbAt(*next, next->width / 2, kTabRow - 10);
        const bool settled = next->rgba == shot->rgba;
        shot = std::move(next);
        if (drawn && settled) break;
    }
    const fs::path artefacts = fs::path(ZEMB_BINARY_DIR) / "test-artifacts" / "shell";
    fs::create_directories(artefacts);
    zemb::UiImage image{shot->width, shot->height, shot->rgba};
    std::vector<std::uint8_t> png;
    std::string error;
    ASSERT_TRUE(image.encodePng(png, error)) << error;
    std::ofstream(artefacts / "main-window.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));

    // One colour for the title bar, the menu row and the status bar; the tab strip differs; the
    // underline marks the first page only.
    const int w = shot->width, h = shot->height;
    const std::uint32_t header = rgbAt(*shot, w / 2, kTitleRow);
    EXPECT_EQ(rgbAt(*shot, w / 2, kMenuRow), header);
    EXPECT_EQ(rgbAt(*shot, w / 2, h - 13), header);
    EXPECT_NE(rgbAt(*shot, w / 2, kTabRow - 10), header);
    const std::uint32_t underline = rgbAt(*shot, w / 8, kUnderlineRow);
    EXPECT_NE(underline, rgbAt(*shot, 5 * w / 8, kUnderlineRow));
    EXPECT_NE(underline, rgbAt(*shot, w / 8, kUnderlineRow - 4));

    // Click the third page ("Measurements"): the underline moves there.
    // The underline slides over, so the picture is checked until it settles (a loaded machine
    // draws slowly).
    ASSERT_TRUE(platform::sendDesktopClick(window, 5 * w / 8, kTabRow));
    std::optional<platform::DesktopWindowImage> after;
    const auto until = Clock::now() + 20s;
    do {
        std::this_thread::sleep_for(250ms);
        after = platform::captureDesktopWindow(window);
        ASSERT_TRUE(after);
    } while (Clock::now() < until && (rgbAt(*after, 5 * w / 8, kUnderlineRow) != underline ||
                                      rgbAt(*after, w / 8, kUnderlineRow) == underline));
    EXPECT_EQ(rgbAt(*after, 5 * w / 8, kUnderlineRow), underline);
    EXPECT_NE(rgbAt(*after, w / 8, kUnderlineRow), underline);

    ASSERT_TRUE(platform::postDesktopCloseRequest(window));
    const auto ended = waitForExit(app, 20s);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(ended->exitedNormally());
    EXPECT_EQ(ended->exitCode, 0);

    const json saved = json::parse(readText(settingsFolder() / "app_settings.json"));
    EXPECT_EQ(saved.value("lastTab", ""), "measurements");
    EXPECT_TRUE(saved.contains("window"));
    EXPECT_FALSE(saved.value("hardwareAcceleration", true));
    const std::string log = readText(logFile());
    EXPECT_NE(log.find("[exit] Exited normally."), std::string::npos);
    EXPECT_NE(log.find("[notice] Could not load source registry"), std::string::npos) << log;
    EXPECT_EQ(readText(registry), "not a registry") << "never saved over";
    // The build lays the installed defaults beside the program, as an installation does.
    EXPECT_EQ(log.find("Shipped defaults"), std::string::npos) << log;
    EXPECT_EQ(log.find("Curated defaults"), std::string::npos) << log;
    for (const auto& entry : fs::directory_iterator(base_ / "local" / "logs")) {
        EXPECT_NE(entry.path().extension(), ".running") << entry.path();  // no session marker left
    }
    const auto firstFrame = markTime("first frame shown");
    ASSERT_TRUE(firstFrame);
    std::cout << "time from process start to first frame shown: " << *firstFrame << " ms\n";
    RecordProperty("first_frame_ms", std::to_string(*firstFrame));

    // Start-up and shutdown pass their stages in this order; without an extension package there
    // is no extension host.
    const std::vector<std::string> stages = {
        "init begin", "storage ready", "window created", "renderer ready", "theme ready",
        "source calibration ready", "measurements tab ready", "equalizer tab ready", "sofa browser ready",
        "audio backend created", "system eq tab ready", "input correction tab ready", "core tabs added",
        "extensions ready", "init end", "warm-up frame", "first frame shown", "shutdown begin", "settings saved",
        "extensions released", "system eq released", "equalizer released", "measurements released",
        "tabs released", "renderer released", "window closed"};
    std::vector<std::string> traced;
    for (const auto& [t, line] : traceLines("mark")) {
        for (const std::string& stage : stages)
            if (line.find("\t" + stage + "\theap") != std::string::npos) traced.push_back(stage);
    }
    EXPECT_EQ(traced, stages) << readText(traceFile());
    EXPECT_FALSE(markTime("extension host ready"));
    // Each frame times the pages it drew, under their ids.
    for (const std::string page : {"equalizer=", "measurements="}) {
        const auto frames = traceLines("frame");
        EXPECT_TRUE(std::any_of(frames.begin(), frames.end(),
                                [&](const auto& frame) { return frame.second.find(page) != std::string::npos; }))
            << page;
    }
}

// A development package named by the environment that cannot be admitted ends start-up with the
// admission message alone instead of running without the extension.
TEST_F(ProgramUnderXvfb, ASelectedExtensionPackageThatCannotBeAdmittedEndsStartUp) {
    writeAppSettings({{"gpuChecked", true}, {"hardwareAcceleration", false}});
    const fs::path package = base_ / "package-without-worker";
    fs::create_directories(package);
    std::ofstream(package / "ZirkAdapter.dll") << "not a module";
    auto& app = start({{"ZEMBROLINE_ZIRK_DEVELOPMENT_PACKAGE_ROOT", package.string()}});
    const auto ended = waitForExit(app, kStartLimit);
    ASSERT_TRUE(ended) << readText(logFile());
    EXPECT_EQ(ended->exitCode, 1);
    const std::string log = readText(logFile());
    EXPECT_NE(log.find("Selected ZIRK SDK-v1 package could not be admitted; startup is stopping instead of falling "
                       "back to legacy ZIRK"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("ZIRK SDK-v1 package not used"), std::string::npos) << log;
    EXPECT_FALSE(markTime("first frame shown"));
}

// The idle program draws nothing, also through the first automatic update check (about 10 s
// after the first pass): the check wakes the loop for a poll that draws only what the updates
// caption shows, "Checking..." while the check runs and the plain caption again once it ended.
// The check is held by the test: its feed is a pipe that opens only when the check reads it.
TEST_F(ProgramUnderXvfb, AnIdleProgramDrawsNoFrames) {
    writeAppSettings({{"gpuChecked", true}, {"hardwareAcceleration", false}, {"automaticUpdates", true}});
    // The resource texts poll on their own interval; with them off nothing is due at idle.
    std::ofstream(settingsFolder() / "theme_settings.json")
        << json{{"general", {{"showResourceTelemetry", false}, {"resourceTelemetryPollSeconds", 2}}}}.dump();
    const fs::path feed = base_ / "update-origin" / "updates" / "app" / "zembroline" / "stable" / "windows-x64.json";
    fs::create_directories(feed.parent_path());
    ASSERT_EQ(::mkfifo(feed.c_str(), 0600), 0);
    auto& app = start();
    const platform::DesktopWindow window = waitForWindow(app, kStartLimit);
    ASSERT_NE(window, 0u);

    int writer = -1;  // opens once the check opens the feed for reading
    for (const auto until = std::chrono::steady_clock::now() + 60s; writer < 0 && std::chrono::steady_clock::now() < until;) {
        writer = ::open(feed.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer < 0) std::this_thread::sleep_for(20ms);
    }
    ASSERT_GE(writer, 0) << "no update check read the feed";
    std::this_thread::sleep_for(300ms);  // the caption reads "Checking..." meanwhile
    ASSERT_EQ(::write(writer, "{}", 2), 2);  // not a signed feed: the check fails quietly
    ::close(writer);
    std::this_thread::sleep_for(1s);  // the caption's return is drawn, then nothing more
    ASSERT_TRUE(platform::postDesktopCloseRequest(window));
    const auto ended = waitForExit(app, 20s);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->exitCode, 0);

    const auto shown = markTime("first frame shown");
    const auto exited = markTime("run exited");
    ASSERT_TRUE(shown && exited);
    const double idleFrom = *shown + 2000.0;
    ASSERT_GE(*exited - idleFrom, 5000.0);
    int idleFrames = 0;
    for (const auto& [t, line] : traceLines("frame")) {
        if (t > idleFrom) ++idleFrames;
    }
    EXPECT_EQ(idleFrames, 2);  // the caption to "Checking..." and back
    const fs::path wakes = base_ / "local" / "diagnostics" / "idle-wakes.txt";
    EXPECT_FALSE(fs::exists(wakes)) << readText(wakes);
}

// The System EQ page opened at start: its profiles are read, the idle page draws nothing, and on
// close the page's layout remembers the selected profile beside a written configuration.
TEST_F(ProgramUnderXvfb, TheSystemEqPageLoadsItsProfilesIdlesAndRemembersTheSelection) {
    writeAppSettings({{"gpuChecked", true}, {"hardwareAcceleration", false}, {"lastTab", "system_eq"}});
    std::ofstream(settingsFolder() / "theme_settings.json")
        << json{{"general", {{"showResourceTelemetry", false}, {"resourceTelemetryPollSeconds", 2}}}}.dump();
    const fs::path section = base_ / "docs" / "Zembroline" / "System EQ";
    ASSERT_TRUE(writeHeadphonesProfile());
    auto& app = start();
    const platform::DesktopWindow window = waitForWindow(app, kStartLimit);
    ASSERT_NE(window, 0u) << readText(logFile());
    // Start-up settles, then idle seconds. No audio service runs here, so the page's endpoint
    // watcher does not listen and the page lists the outputs again every 5 s (one frame each):
    // the idle window ends before the first of those. The first listing starts with the first
    // frame after start-up, whose warm-up can take over half a second on a loaded machine, so
    // the window also ends 5 s after start-up ended.
    std::this_thread::sleep_for(2s + 2500ms);
    ASSERT_TRUE(platform::postDesktopCloseRequest(window));
    const auto ended = waitForExit(app, 20s);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->exitCode, 0) << readText(logFile());

    const auto initEnd = markTime("init end");
    const auto shown = markTime("first frame shown");
    ASSERT_TRUE(initEnd && shown);
    const double idleUntil = std::min(*shown + 4500.0, *initEnd + 5000.0);
    int idleFrames = 0;
    for (const auto& [t, line] : traceLines("frame")) idleFrames += t > *shown + 2000.0 && t < idleUntil ? 1 : 0;
    EXPECT_EQ(idleFrames, 0) << "idle from " << *shown + 2000.0 << " to " << idleUntil << " ms\n"
                             << readText(traceFile());
    const json layout = json::parse(readText(section / "General" / "layout.json"));
    EXPECT_EQ(layout.value("layoutVersion", 0), 1);
    EXPECT_EQ(layout.value("selectedProfileId", ""), "profile_headphones");
    EXPECT_TRUE(fs::exists(section / "General" / "config.json"));
}

// A desktop user whose Return can be quick: pressed and let go between two frames of the program.
class QuickTypist : public zemb::test::DesktopUser {
public:
    void tapReturn() {
        key(XK_Return, true);
        key(XK_Return, false);
    }
    // Ctrl+S whose Ctrl is let go just after the S went down, before the S comes up, as a quick
    // hand or a key-sending tool does: the S press and the Ctrl release reach the program together.
    void rollCtrlS() {
        key(XK_Control_L, true);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (const auto& [symbol, down] : {std::pair{XK_s, true}, std::pair{XK_Control_L, false}, std::pair{XK_s, false}})
            XTestFakeKeyEvent(display(), XKeysymToKeycode(display(), symbol), down ? True : False, CurrentTime);
        XSync(display(), False);
    }
};

// The System EQ page's first band, its gain typed as the README tells a new user: a Ctrl+click on
// the gain opens it for typing, Return keeps the value, and Ctrl+S then saves the preset with it.
// The field must not go on holding the keys once Return has closed it, also when the Return was
// so quick that its press and release reached the program together; and Ctrl+S saves also when
// its Ctrl is let go before the S.
TEST_F(ProgramUnderXvfb, CtrlSSavesABandGainTypedAfterACtrlClick) {
    writeAppSettings({{"gpuChecked", true}, {"hardwareAcceleration", false}, {"lastTab", "system_eq"}});
    ASSERT_TRUE(writeHeadphonesProfile({zemb::EQBand{}}));  // peaking, 1 kHz, 0 dB
    const auto savedGain = [&]() -> std::optional<float> {
        zemb::SystemEqProfileBridge store(base_ / "docs" / "Zembroline" / "System EQ");
        for (const zemb::Profile& p : store.loadAll())
            for (const zemb::Preset& preset : p.presets)
                if (preset.name == "Main" && !preset.bands.empty()) return preset.bands.front().gainDb;
        return std::nullopt;
    };
    const auto saves = [&] { return savesToldOf(); };
    auto& app = start();
    const platform::DesktopWindow window = waitForWindow(app, kStartLimit);
    ASSERT_NE(window, 0u) << readText(logFile());
    QuickTypist desktop;
    ASSERT_TRUE(desktop.open());
    ASSERT_TRUE(zemb::test::settledCapture(window));
    // The first row of the EQ BANDS tile, below the graph at the first window: its gain column.
    constexpr int kFirstGainX = 950, kFirstGainY = 533;
    struct Edit {
        const char* typed;
        bool quickReturn;
        float gain;
        bool rolledCtrlS = false;
    };
    int expectedSaves = 0;
    for (const Edit& edit : {Edit{"3.5\n", false, 3.5f}, Edit{"2", true, 2.0f}, Edit{"-4\n", false, -4.0f, true}}) {
        SCOPED_TRACE(edit.typed);
        desktop.ctrlClick(window, kFirstGainX, kFirstGainY);
        desktop.type(window, kFirstGainX, kFirstGainY, edit.typed);
        if (edit.quickReturn) desktop.tapReturn();
        ASSERT_TRUE(zemb::test::settledCapture(window));
        zemb::test::saveWindowPicture(window, "shell", std::string("band-gain-typed-") + edit.typed[0] + ".png");
        EXPECT_NE(savedGain(), edit.gain) << "typing alone saves nothing";

        if (edit.rolledCtrlS)
            desktop.rollCtrlS();
        else
            desktop.pressCtrlS();
        ++expectedSaves;
        for (const auto until = Clock::now() + 20s; saves() < expectedSaves && Clock::now() < until;)
            std::this_thread::sleep_for(50ms);
        EXPECT_EQ(saves(), expectedSaves) << "Ctrl+S after the typed gain saved nothing\n" << readText(logFile());
        EXPECT_EQ(savedGain(), edit.gain);
        std::this_thread::sleep_for(1500ms);  // the toast of the save fades out
    }
    ASSERT_TRUE(platform::postDesktopCloseRequest(window));
    const auto ended = waitForExit(app, 20s);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->exitCode, 0);
}

// An installation whose defaults document names a starting response, ships a source calibration
// this program cannot use, and pushes the Equalizer's limits and the System EQ preview choice over
// the user's own: the page starts from the response, the calibration is reported, and the push
// reaches both pages' saved files.
TEST_F(ProgramUnderXvfb, AnInstallationsDefaultsAndOwnerPushReachThePages) {
    const fs::path built = fs::path(ZEMB_BINARY_DIR) / "src" / "app";
    const fs::path installation = base_ / "installation";
    fs::create_directories(installation / "assets" / "content");
    std::error_code linked;
    fs::create_hard_link(built / "Zembroline", installation / "Zembroline", linked);
    if (linked) fs::copy_file(built / "Zembroline", installation / "Zembroline");
    fs::create_directory_symlink(built / "assets" / "fonts", installation / "assets" / "fonts");
    program_ = installation / "Zembroline";

    const json limits = {{"minHz", 30.0}, {"maxHz", 16000.0}, {"minDb", -40.0}, {"maxDb", 40.0}};
    const json added = {
        {{"id", "zembroline.defaults.settings"},
         {"value",
          {{"equalizer", {{"constraints", limits}}},
           {"systemEq", {{"allowClippingOnPreview", true}}},
           {"push", {{"revision", 4}, {"settings", {"equalizer.constraints", "systemEq.allowClippingOnPreview"}}}}}}},
        {{"id", "zembroline.defaults.convolution"}, {"value", {{"schema", 1}, {"response", "Room"}}}},
        {{"id", "zembroline.defaults.source-calibration"}, {"value", {{"schema", 99}}}}};
    json bootstrap = json::parse(readText(built / "assets" / "content" / "bootstrap.json"));
    json& entries = bootstrap["entries"];
    for (const json& entry : added) {
        entries.erase(std::remove_if(entries.begin(), entries.end(),
                                     [&](const json& e) { return e.value("id", "") == entry["id"]; }),
                      entries.end());
        entries.push_back(entry);
    }
    std::ofstream(installation / "assets" / "content" / "bootstrap.json") << bootstrap.dump();

    // The user's own System EQ choice, which the push overrides, and the response in their folder.
    writeAppSettings({{"gpuChecked", true}, {"hardwareAcceleration", false}});
    const fs::path systemEq = base_ / "docs" / "Zembroline" / "System EQ";
    fs::create_directories(systemEq / "General");
    fs::create_directories(systemEq / "Convolution responses");
    std::ofstream(systemEq / "General" / "config.json") << json{{"allowClippingOnPreview", false}}.dump();
    std::ofstream(systemEq / "Convolution responses" / "Room.wav") << "RIFF";

    auto& app = start();
    const platform::DesktopWindow window = waitForWindow(app, kStartLimit);
    ASSERT_NE(window, 0u) << readText(logFile());
    ASSERT_TRUE(platform::postDesktopCloseRequest(window));
    const auto ended = waitForExit(app, 20s);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->exitCode, 0);

    const std::string log = readText(logFile());
    EXPECT_NE(log.find("Shipped source calibration unusable: "), std::string::npos) << log;
    EXPECT_NE(log.find("Applied the owner's settings push 4"), std::string::npos) << log;
    const json config = json::parse(readText(systemEq / "General" / "config.json"), nullptr, false);
    EXPECT_TRUE(config.value("allowClippingOnPreview", false)) << config.dump();
    EXPECT_NE(config.dump().find("Room.wav"), std::string::npos) << config.dump();
    const json equalizer = zemb::storage::readEqualizerSnapshot(base_ / "docs" / "Zembroline" / "Equalizer");
    EXPECT_EQ(equalizer.value("constraints", json()), limits) << equalizer.dump();
    EXPECT_EQ(json::parse(readText(settingsFolder() / "app_settings.json")).value("settingsPushRevision", 0), 4);
}

// Milliseconds since the process started, on the clock its trace lines are stamped with.
double uptimeMs(platform::ProcessId pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int n = 3; n < 22 && fields >> field;) ++n;  // the start time is field 22
    unsigned long long startTicks = 0;
    fields >> startTicks;
    timespec sinceBoot{};
    ::clock_gettime(CLOCK_BOOTTIME, &sinceBoot);
    return (static_cast<double>(sinceBoot.tv_sec) + sinceBoot.tv_nsec * 1e-9) * 1000.0 -
           static_cast<double>(startTicks) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A user at a desktop without a window manager, beside another program: that program's window
// takes the input focus and later closes, which leaves the focus to the desktop itself, so the
// keys go to whichever window the pointer rests on.
class DesktopWithAnotherProgram : public zemb::test::DesktopUser {
public:
    ~DesktopWithAnotherProgram() {
        closeOtherWindow();
        XSetInputFocus(display(), PointerRoot, RevertToPointerRoot, CurrentTime);
        XSync(display(), False);
    }

    // The other program's window, in the screen's top left corner, takes the input focus from the
    // program's, as a click on it would once the program is up. The program's window takes the
    // focus when it is shown, and once more as the program brings it to the front just after: the
    // other window takes it after the first and keeps it through the second.
    bool otherWindowTakesTheFocusFrom(platform::DesktopWindow window) {
        using Clock = std::chrono::steady_clock;
        const auto until = Clock::now() + std::chrono::seconds(20);
        while (focus() != static_cast<Window>(window) && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        other_ = XCreateSimpleWindow(display(), DefaultRootWindow(display()), 0, 0, 200, 100, 0, 0, 0);
        XSelectInput(display(), other_, StructureNotifyMask);
        XMapWindow(display(), other_);
        XEvent event;
        do {
            XNextEvent(display(), &event);
        } while (event.type != MapNotify);
        for (auto kept = Clock::now(); Clock::now() - kept < std::chrono::seconds(1) && Clock::now() < until;) {
            if (focus() != other_) {
                XSetInputFocus(display(), other_, RevertToParent, CurrentTime);
                XSync(display(), False);
                kept = Clock::now();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return focus() == other_;
    }
    void closeOtherWindow() {
        if (other_ == 0) return;
        XDestroyWindow(display(), other_);
        XSync(display(), False);
        other_ = 0;
    }
    void pointTo(int screenX, int screenY) { moveTo(screenX, screenY); }
    void pointInto(platform::DesktopWindow window, int x, int y) {
        const auto [sx, sy] = toScreen(window, x, y);
        moveTo(sx, sy);
    }

private:
    Window focus() {
        Window window = 0;
        int revert = 0;
        XGetInputFocus(display(), &window, &revert);
        return window;
    }

    Window other_ = 0;
};

// The resource texts poll only while the program is in the foreground: while the keys reach its
// window, and not while another program's window has them or the pointer rests on the bare
// desktop. Without a window manager the window does not hear of the desktop taking the focus
// back, yet the keys reach it wherever the pointer rests on it.
TEST_F(ProgramUnderXvfb, PollsItsResourceTextsOnlyWhileTheKeysReachItsWindow) {
    writeAppSettings({{"gpuChecked", true}, {"hardwareAcceleration", false}, {"automaticUpdates", false}});
    std::ofstream(settingsFolder() / "theme_settings.json")
        << json{{"general", {{"showResourceTelemetry", true}, {"resourceTelemetryPollSeconds", 1}}}}.dump();
    auto& app = start();
    const platform::DesktopWindow window = waitForWindow(app, kStartLimit);
    ASSERT_NE(window, 0u) << readText(logFile());
    DesktopWithAnotherProgram desktop;
    ASSERT_TRUE(desktop.open());
    const auto saves = [&] { return savesToldOf(); };
    // Each stretch starts once the events of its change were drawn and lasts three poll intervals.
    struct Stretch {
        const char* what;
        double from = 0, to = 0;
    };
    const auto watch = [&](const char* what) {
        std::this_thread::sleep_for(700ms);
        Stretch stretch{what, uptimeMs(app.pid()), 0};
        std::this_thread::sleep_for(3s);
        stretch.to = uptimeMs(app.pid());
        return stretch;
    };

    ASSERT_TRUE(desktop.otherWindowTakesTheFocusFrom(window)) << "the other program's window never kept the focus";
    desktop.pointInto(window, 640, 300);
    desktop.pressCtrlS();
    const Stretch otherHasTheKeys = watch("another program's window has the keys");
    EXPECT_EQ(saves(), 0) << "Ctrl+S reached the program while another window had the focus";

    desktop.closeOtherWindow();
    desktop.pointInto(window, 600, 320);
    const Stretch keysReachTheProgram = watch("the keys follow the pointer onto the program");
    desktop.pressCtrlS();
    for (const auto until = Clock::now() + 20s; saves() == 0 && Clock::now() < until;)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(saves(), 1) << "Ctrl+S did not reach the program under the pointer";
    std::this_thread::sleep_for(1500ms);  // the toast of the save fades out

    desktop.pointTo(1910, 1070);  // the bare desktop, beside the program's window
    const Stretch keysReachNoWindow = watch("the keys follow the pointer onto the bare desktop");

    ASSERT_TRUE(platform::postDesktopCloseRequest(window));
    const auto ended = waitForExit(app, 20s);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->exitCode, 0);
    const auto frames = traceLines("frame");
    const auto framesIn = [&](const Stretch& s) {
        return std::count_if(frames.begin(), frames.end(), [&](const auto& f) { return f.first > s.from && f.first < s.to; });
    };
    EXPECT_EQ(framesIn(otherHasTheKeys), 0) << otherHasTheKeys.what;
    // A poll a second, each drawn when it asks and when its sample arrives.
    EXPECT_GE(framesIn(keysReachTheProgram), 3) << keysReachTheProgram.what << "\n" << readText(traceFile());
    EXPECT_EQ(framesIn(keysReachNoWindow), 0) << keysReachNoWindow.what;
}

// A desktop user who also drags the window's corner, as far as the window lets the desktop.
class ResizingUser : public zemb::test::DesktopUser {
public:
    void resize(platform::DesktopWindow window, int width, int height) {
        XResizeWindow(display(), static_cast<Window>(window), static_cast<unsigned>(width),
                      static_cast<unsigned>(height));
        XSync(display(), False);
    }
    // The smallest size the window asks the desktop to keep (its size hints); none when it asks none.
    std::pair<int, int> smallestSize(platform::DesktopWindow window) {
        XSizeHints hints{};
        long supplied = 0;
        if (!XGetWMNormalHints(display(), static_cast<Window>(window), &hints, &supplied) || !(hints.flags & PMinSize))
            return {0, 0};
        return {hints.min_width, hints.min_height};
    }
};

// Every page at the first window (1280 x 800) and at the smallest the window allows, its pictures
// kept under test-artifacts/shell for a look.
TEST_F(ProgramUnderXvfb, EveryPageIsDrawnAtTheFirstAndTheSmallestWindow) {
    writeAppSettings({{"gpuChecked", true}, {"hardwareAcceleration", false}, {"lastTab", "equalizer"}});
    ASSERT_TRUE(writeHeadphonesProfile());
    auto& app = start();
    const platform::DesktopWindow window = waitForWindow(app, kStartLimit);
    ASSERT_NE(window, 0u) << readText(logFile());
    ResizingUser user;
    ASSERT_TRUE(user.open());
    const char* pages[] = {"equalizer", "system-eq", "measurements", "input-correction"};
    const auto picturePages = [&](const std::string& size) {
        const auto shot = zemb::test::settledCapture(window);
        ASSERT_TRUE(shot);
        for (int page = 0; page < 4; ++page) {
            user.click(window, (2 * page + 1) * shot->width / 8, kTabRow);
            ASSERT_TRUE(zemb::test::settledCapture(window));
            zemb::test::saveWindowPicture(window, "shell", std::string(pages[page]) + "-" + size + ".png");
        }
    };
    const auto sizeNow = [&] {
        const auto shot = zemb::test::settledCapture(window);
        return shot ? std::pair(shot->width, shot->height) : std::pair(0, 0);
    };
    ASSERT_EQ(sizeNow(), std::pair(1280, 800));
    picturePages("1280x800");
    const std::pair<int, int> smallest = user.smallestSize(window);
    ASSERT_EQ(smallest, std::pair(988, 500));
    user.resize(window, smallest.first, smallest.second);
    for (const auto until = Clock::now() + 30s; Clock::now() < until && sizeNow() != smallest;) {
    }
    ASSERT_EQ(sizeNow(), smallest);
    picturePages("988x500");
    ASSERT_TRUE(platform::postDesktopCloseRequest(window));
    ASSERT_TRUE(waitForExit(app, 20s));
}

// A desktop user at the window's own title bar, who also hears what the window asks of the desktop
// (minimise, maximise, restore): without a window manager nobody acts on those requests, but every
// client that listens on the root window receives them.
class TitleBarUser : public zemb::test::DesktopUser {
public:
    TitleBarUser() {
        if (open()) XSelectInput(display(), DefaultRootWindow(display()), SubstructureNotifyMask);
    }

    void pointInto(platform::DesktopWindow window, int x, int y) {
        const auto [sx, sy] = toScreen(window, x, y);
        moveTo(sx, sy);
    }
    void press() { button(true); }
    void release() { button(false); }

    enum class Request { Minimise, Maximise, Restore };

    // Drops the requests heard so far (the window's own start-up sets its state too).
    void forgetRequests() {
        XSync(display(), False);
        XEvent event;
        while (XCheckTypedEvent(display(), ClientMessage, &event)) {
        }
    }

    // Waits for the window's next request to the desktop; the other messages on the root window pass.
    std::optional<Request> nextRequest(platform::DesktopWindow window, std::chrono::seconds limit) {
        const Atom changeState = XInternAtom(display(), "WM_CHANGE_STATE", False);
        const Atom netState = XInternAtom(display(), "_NET_WM_STATE", False);
        const Atom maximisedVert = XInternAtom(display(), "_NET_WM_STATE_MAXIMIZED_VERT", False);
        for (const auto until = Clock::now() + limit; Clock::now() < until;) {
            XEvent event;
            if (!XCheckTypedEvent(display(), ClientMessage, &event)) {
                std::this_thread::sleep_for(20ms);
                continue;
            }
            const XClientMessageEvent& m = event.xclient;
            if (m.window != static_cast<Window>(window)) continue;
            if (m.message_type == changeState && m.data.l[0] == IconicState) return Request::Minimise;
            const bool maximised = static_cast<Atom>(m.data.l[1]) == maximisedVert ||
                                   static_cast<Atom>(m.data.l[2]) == maximisedVert;
            if (m.message_type == netState && maximised) return m.data.l[0] == 1 ? Request::Maximise : Request::Restore;
        }
        return std::nullopt;
    }
};

// The window header's three buttons at interface scale 1: each 46 px wide and 34 px high,
// right-aligned inside the 1-pixel frame. A point inside a button clear of its glyph.
struct HeaderButton {
    int fromRight;  // left edge, counted from the window's right edge
    int x(int width) const { return width - fromRight + 3; }
    static constexpr int y = 30;
};
constexpr HeaderButton kCloseButton{1 + 46}, kMaximiseButton{1 + 92}, kMinimiseButton{1 + 138};

// The close button lights up red under the pointer, as every close button of the program does, and
// a click on it ends the program as closing the window does, saving its settings.
TEST_F(ProgramUnderXvfb, TheCloseButtonLightsUpUnderThePointerAndEndsTheProgram) {
    writeAppSettings({{"gpuChecked", true}, {"hardwareAcceleration", false}, {"lastTab", "measurements"}});
    auto& app = start();
    const platform::DesktopWindow window = waitForWindow(app, kStartLimit);
    ASSERT_NE(window, 0u) << readText(logFile());
    TitleBarUser user;
    ASSERT_TRUE(user.open());
    user.pointInto(window, 640, 400);
    auto shot = zemb::test::settledCapture(window);
    ASSERT_TRUE(shot);
    const int w = shot->width;
    const std::uint32_t header = rgbAt(*shot, w / 2, kTitleRow);
    ASSERT_EQ(rgbAt(*shot, kCloseButton.x(w), HeaderButton::y), header);

    // The close button's hover fill (0.77, 0.16, 0.16): 196, 41, 41.
    constexpr std::uint32_t kCloseHover = 0xC42929;
    user.pointInto(window, kCloseButton.x(w), HeaderButton::y);
    for (const auto until = Clock::now() + 20s;
         Clock::now() < until && rgbAt(*shot, kCloseButton.x(w), HeaderButton::y) != kCloseHover;) {
        std::this_thread::sleep_for(100ms);
        shot = platform::captureDesktopWindow(window);
        ASSERT_TRUE(shot);
    }
    zemb::test::saveWindowPicture(window, "shell", "close-button-hovered.png");
    EXPECT_EQ(rgbAt(*shot, kCloseButton.x(w), HeaderButton::y), kCloseHover);
    EXPECT_EQ(rgbAt(*shot, kMaximiseButton.x(w), HeaderButton::y), header);

    // Beside it the minimise button lights up in the faint white of the other two.
    user.pointInto(window, kMinimiseButton.x(w), HeaderButton::y);
    for (const auto until = Clock::now() + 20s;
         Clock::now() < until && rgbAt(*shot, kCloseButton.x(w), HeaderButton::y) == kCloseHover;) {
        std::this_thread::sleep_for(100ms);
        shot = platform::captureDesktopWindow(window);
        ASSERT_TRUE(shot);
    }
    shot = zemb::test::settledCapture(window);
    ASSERT_TRUE(shot);
    EXPECT_EQ(rgbAt(*shot, kCloseButton.x(w), HeaderButton::y), header);
    const std::uint32_t lit = rgbAt(*shot, kMinimiseButton.x(w), HeaderButton::y);
    for (int shift : {0, 8, 16}) EXPECT_GT((lit >> shift) & 0xFF, (header >> shift) & 0xFF) << std::hex << lit;

    user.click(window, kCloseButton.x(w), HeaderButton::y);
    const auto ended = waitForExit(app, 20s);
    ASSERT_TRUE(ended) << "the close button did not end the program";
    EXPECT_EQ(ended->exitCode, 0);
    EXPECT_NE(readText(logFile()).find("[exit] Exited normally."), std::string::npos);
    EXPECT_EQ(json::parse(readText(settingsFolder() / "app_settings.json")).value("lastTab", ""), "measurements");
}

// The minimise and maximise buttons ask the desktop to minimise, maximise and restore the window;
// the middle button shows the maximise glyph (one box) while the window is not maximised and the
// restore glyph (two boxes) while it is, and asks for the other state. Without a window manager
// the window may start in either state, so the case follows the glyph it finds.
TEST_F(ProgramUnderXvfb, TheMinimiseAndMaximiseButtonsAskTheDesktopAndTheGlyphFollows) {
    writeAppSettings({{"gpuChecked", true}, {"hardwareAcceleration", false}});
    auto& app = start();
    const platform::DesktopWindow window = waitForWindow(app, kStartLimit);
    ASSERT_NE(window, 0u) << readText(logFile());
    TitleBarUser user;
    ASSERT_TRUE(user.open());
    // The glyph box's top-left pixel (10 x 10 px, 18 px in from the button's left edge and 12 px
    // below the frame): the maximise box's corner is drawn there, the restore glyph leaves it free.
    const auto showsMaximise = [&](const platform::DesktopWindowImage& image) {
        const std::uint32_t header = rgbAt(image, image.width / 2, kTitleRow);
        const std::uint32_t corner = rgbAt(image, image.width - 1 - 92 + 18, 1 + 12);
        return (corner & 0xFF) > (header & 0xFF) + 60;
    };
    const auto glyphAfter = [&](const char* picture) {
        user.pointInto(window, 640, 400);
        auto shot = zemb::test::settledCapture(window);
        EXPECT_TRUE(shot);
        zemb::test::saveWindowPicture(window, "shell", picture);
        return shot && showsMaximise(*shot);
    };
    using Request = TitleBarUser::Request;
    const bool startsWithMaximise = glyphAfter("header-start.png");
    const auto first = zemb::test::settledCapture(window);
    ASSERT_TRUE(first);
    const int w = first->width;

    // Pointed at, the middle button lights up faintly (white at 0.09); pressed, a little more
    // (0.15); the release is the click.
    const auto fillWhile = [&](auto step) {
        step();
        const auto shot = zemb::test::settledCapture(window);
        return shot ? rgbAt(*shot, kMaximiseButton.x(w), HeaderButton::y) : 0u;
    };
    const std::uint32_t header = rgbAt(*first, w / 2, kTitleRow);
    const std::uint32_t hovered = fillWhile([&] { user.pointInto(window, kMaximiseButton.x(w), HeaderButton::y); });
    user.forgetRequests();
    const std::uint32_t held = fillWhile([&] { user.press(); });
    user.release();
    for (int shift : {0, 8, 16}) {
        EXPECT_GT((hovered >> shift) & 0xFF, (header >> shift) & 0xFF) << std::hex << hovered;
        EXPECT_GT((held >> shift) & 0xFF, (hovered >> shift) & 0xFF) << std::hex << held;
    }
    for (const bool maximiseShown : {startsWithMaximise, !startsWithMaximise}) {
        if (maximiseShown != startsWithMaximise) {
            user.forgetRequests();
            user.click(window, kMaximiseButton.x(w), HeaderButton::y);
        }
        EXPECT_EQ(user.nextRequest(window, 20s), maximiseShown ? Request::Maximise : Request::Restore);
        EXPECT_EQ(glyphAfter(maximiseShown ? "header-maximised.png" : "header-restored.png"), !maximiseShown)
            << "the middle button's glyph does not follow the window's state";
    }

    user.forgetRequests();
    user.click(window, kMinimiseButton.x(w), HeaderButton::y);
    EXPECT_EQ(user.nextRequest(window, 20s), Request::Minimise);
    EXPECT_FALSE(app.exitStatus());
    ASSERT_TRUE(platform::postDesktopCloseRequest(window));
    const auto ended = waitForExit(app, 20s);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->exitCode, 0);
}

// A window manager's hand on the window: the state it announces (_NET_WM_STATE) and the map state.
// Window managers differ in whether a minimised window keeps its maximised state in the list.
class WindowManagerHand : public zemb::test::DesktopUser {
public:
    void announce(platform::DesktopWindow window, bool maximised, bool hidden) {
        std::vector<Atom> states;
        if (maximised) {
            states.push_back(XInternAtom(display(), "_NET_WM_STATE_MAXIMIZED_VERT", False));
            states.push_back(XInternAtom(display(), "_NET_WM_STATE_MAXIMIZED_HORZ", False));
        }
        if (hidden) states.push_back(XInternAtom(display(), "_NET_WM_STATE_HIDDEN", False));
        XChangeProperty(display(), static_cast<Window>(window), XInternAtom(display(), "_NET_WM_STATE", False), XA_ATOM,
                        32, PropModeReplace, reinterpret_cast<const unsigned char*>(states.data()),
                        static_cast<int>(states.size()));
        XSync(display(), False);
    }
    void maximise(platform::DesktopWindow window, int width, int height) {
        announce(window, true, false);
        XMoveResizeWindow(display(), static_cast<Window>(window), 0, 0, static_cast<unsigned>(width),
                          static_cast<unsigned>(height));
        XSync(display(), False);
    }
    void minimise(platform::DesktopWindow window, bool keepsMaximised) {
        announce(window, keepsMaximised, true);
        XUnmapWindow(display(), static_cast<Window>(window));
        XSync(display(), False);
    }
};

// A window maximised, then minimised, then closed opens maximised next time, over its restored
// rectangle, whichever way the window manager tells of the minimised state.
TEST_F(ProgramUnderXvfb, AWindowClosedWhileMinimisedFromMaximisedIsSavedMaximised) {
    for (const bool keepsMaximised : {true, false}) {
        SCOPED_TRACE(keepsMaximised ? "the minimised state keeps the maximised one" : "the maximised state dropped");
        const json restored = {{"left", 200}, {"top", 150}, {"right", 1400}, {"bottom", 950}};
        json window = restored;
        window["maximized"] = false;
        writeAppSettings({{"gpuChecked", true}, {"hardwareAcceleration", false}, {"window", window}});
        auto& app = start();
        const platform::DesktopWindow shown = waitForWindow(app, kStartLimit);
        ASSERT_NE(shown, 0u) << readText(logFile());
        ASSERT_TRUE(zemb::test::settledCapture(shown));
        WindowManagerHand hand;
        ASSERT_TRUE(hand.open());
        hand.maximise(shown, 1920, 1080);
        // The program has taken the maximised state once its header shows the restore glyph (the
        // maximise box's top-left corner left free) at the new size.
        const auto takenAsMaximised = [&] {
            const auto shot = zemb::test::settledCapture(shown);
            if (!shot || shot->width != 1920) return false;
            const std::uint32_t header = rgbAt(*shot, shot->width / 2, kTitleRow);
            const std::uint32_t corner = rgbAt(*shot, shot->width - 1 - 92 + 18, 1 + 12);
            return (corner & 0xFF) <= (header & 0xFF) + 60;
        };
        bool taken = false;
        for (const auto until = Clock::now() + 30s; !taken && Clock::now() < until;) taken = takenAsMaximised();
        ASSERT_TRUE(taken) << "the program never showed the window maximised";
        hand.minimise(shown, keepsMaximised);
        ASSERT_TRUE(platform::postDesktopCloseRequest(shown));
        const auto ended = waitForExit(app, 20s);
        ASSERT_TRUE(ended);
        EXPECT_EQ(ended->exitCode, 0);
        const json saved = json::parse(readText(settingsFolder() / "app_settings.json")).value("window", json{});
        EXPECT_TRUE(saved.value("maximized", false)) << saved.dump();
        for (const char* edge : {"left", "top", "right", "bottom"}) EXPECT_EQ(saved.value(edge, -1), restored[edge]) << edge;
    }
}

TEST_F(ProgramUnderXvfb, ASecondStartAsksAndSwitchesOrClosesTheRunningCopy) {
    writeAppSettings({{"gpuChecked", true}, {"hardwareAcceleration", false}});
    auto& first = start();
    ASSERT_NE(waitForWindow(first, kStartLimit), 0u);

    // "Switch to it": the second copy ends at once with 0 and the first goes on.
    zemb::test::scriptDialogAnswers(root(), json::array({{{"button", 0}}}));
    auto& second = start();
    const auto secondEnded = waitForExit(second, 20s);
    ASSERT_TRUE(secondEnded);
    EXPECT_EQ(secondEnded->exitCode, 0);
    EXPECT_FALSE(first.exitStatus());
    const json dialog = json::parse(readText(root() / "dialogs" / "shown.jsonl"));
    EXPECT_EQ(dialog["title"], "Zembroline is already running");
    const std::string image = (fs::path(ZEMB_BINARY_DIR) / "src" / "app" / "Zembroline").string();
    EXPECT_NE(dialog["text"].get<std::string>().find(image), std::string::npos);
    EXPECT_EQ(dialog["answer"], 0);
    EXPECT_NE(readText(logFile()).find("Switched to the running copy; not starting."), std::string::npos);

    // "Close it and start this one": the first copy closes normally, the third one starts.
    zemb::test::scriptDialogAnswers(root(), json::array({{{"button", 1}}}));
    auto& third = start();
    const auto firstEnded = waitForExit(first, 30s);
    ASSERT_TRUE(firstEnded);
    EXPECT_EQ(firstEnded->exitCode, 0);
    const platform::DesktopWindow thirdWindow = waitForWindow(third, kStartLimit);
    ASSERT_NE(thirdWindow, 0u);
    EXPECT_NE(readText(logFile()).find("Closed the running copy; starting."), std::string::npos);
    platform::postDesktopCloseRequest(thirdWindow);
    const auto thirdEnded = waitForExit(third, 20s);
    ASSERT_TRUE(thirdEnded);
    EXPECT_EQ(thirdEnded->exitCode, 0);
}

TEST_F(ProgramUnderXvfb, WithoutTheGpuRendererItStartsOnTheSoftwareRenderer) {
    writeAppSettings({{"gpuChecked", true}, {"hardwareAcceleration", true}});
    // A driver that offers only OpenGL 2.1: the GPU backend, which needs 3.3, cannot start.
    auto& app = start({{"MESA_GL_VERSION_OVERRIDE", "2.1"}});
    const platform::DesktopWindow window = waitForWindow(app, kStartLimit);
    // The window stands, so the software backend runs (both failing would end start-up); the
    // fallback itself is kept in the choice for the settings window, not written to the log.
    ASSERT_NE(window, 0u) << readText(logFile());
    EXPECT_EQ(readText(logFile()).find("fell back"), std::string::npos);
    platform::postDesktopCloseRequest(window);
    const auto ended = waitForExit(app, 20s);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->exitCode, 0);
    // The fallback does not change the setting: the next start tries the GPU again.
    EXPECT_TRUE(json::parse(readText(settingsFolder() / "app_settings.json")).value("hardwareAcceleration", false));
}

TEST_F(ProgramUnderXvfb, WithoutAReachableDesktopItEndsWithAnErrorInsteadOfRunningUnseen) {
    // A display number no X server on this machine holds (other test runs start servers of their own).
    int unused = 77;
    while (fs::exists("/tmp/.X11-unix/X" + std::to_string(unused)) ||
           fs::exists("/tmp/.X" + std::to_string(unused) + "-lock"))
        ++unused;
    auto& app = start({{"DISPLAY", ":" + std::to_string(unused)},
                       {"WAYLAND_DISPLAY", std::nullopt},
                       {"SDL_VIDEODRIVER", std::nullopt}});
    const auto ended = waitForExit(app, 60s);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(ended->exitedNormally());
    EXPECT_NE(ended->exitCode, 0);
    const std::string log = readText(logFile());
    EXPECT_NE(log.find("SDL_Init: "), std::string::npos) << log;
    EXPECT_NE(log.find("Initialization failed; exiting."), std::string::npos) << log;
}

}  // namespace

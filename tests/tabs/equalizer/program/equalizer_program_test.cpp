// The Equalizer tab as a new user meets it, in the real program under the X display of the test
// run: files dropped from the desktop onto its lists, AutoEQ from a row dropped on a target, a
// band edited in the table, the preset exported through the save dialog, and everything back
// after a restart. The tab's state document is read where it can stand in for pixels.
#include "golden_picture.hpp"
#include "platform/desktop_windows.hpp"
#include "platform/process.hpp"
#include "platform/xdnd_source.hpp"
#include "dialog_answers.hpp"
#include "program_under_display.hpp"
#include "settled_capture.hpp"
#include "ui/ui_image.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
// After the test framework: the X headers define macros such as None and Bool.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>

#include "desktop_user.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <thread>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using zemb::test::settledCapture;

// Generous: the sanitizer build starts and draws slowly while other tests load the machine.
constexpr auto kStartLimit = 90s;
constexpr auto kStepLimit = 60s;

// Places in the window at interface scale 1 and the program's first window size (1280 x 800).
constexpr int kTargetsX = 990, kTargetsY = 585;  // the targets tile's list, below its rows
constexpr int kTabTop = 96, kStatusBarHeight = 28;
constexpr int kMinimumWidth = 988, kMinimumHeight = 500;  // the program's smallest window
constexpr int kFirstMeasurementX = 170, kFirstMeasurementY = 140;
constexpr int kSecondTargetX = 1060, kSecondTargetY = 572;

struct Region {
    int left, top, right, bottom;
};
constexpr Region kBandRows{664, 548, 960, 700};  // the band table's first rows
constexpr int kFirstGainX = 885, kFirstGainY = 556;
constexpr Region kFirstGainCell{855, 548, 915, 566};
constexpr int kExportX = 497, kExportY = 506;  // the AutoEQ tile's Export button

void savePng(const platform::DesktopWindowImage& shot, const std::string& name) {
    const fs::path folder = fs::path(ZEMB_BINARY_DIR) / "test-artifacts" / "equalizer";
    fs::create_directories(folder);
    zemb::UiImage image{shot.width, shot.height, shot.rgba};
    std::vector<std::uint8_t> png;
    std::string error;
    ASSERT_TRUE(image.encodePng(png, error)) << error;
    std::ofstream(folder / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
}

// The desktop's user (XTest and drops from another program), with the clicks, drags and typing
// this case needs besides.
class Desktop : public zemb::test::DesktopUser {
public:
    using DesktopUser::moveTo;

    // A left click with Ctrl held.
    void ctrlClick(platform::DesktopWindow window, int x, int y) {
        const auto [sx, sy] = toScreen(window, x, y);
        moveTo(sx, sy);
        waitFrames();
        key(XK_Control_L, true);
        holdOverAFrame();
        button(true);
        holdOverAFrame();
        button(false);
        waitFrames();
        key(XK_Control_L, false);
        waitFrames();
    }

    // Asks the desktop to give the window this size, as a user dragging its corner would.
    void resize(platform::DesktopWindow window, int width, int height) {
        XResizeWindow(display(), static_cast<Window>(window), static_cast<unsigned>(width),
                      static_cast<unsigned>(height));
        XSync(display(), False);
    }
    // Types the text key by key where the keyboard is; '\n' is Return.
    void type(const std::string& text) {
        for (const char c : text) {
            const KeySym symbol = c == '\n'  ? XK_Return
                                  : c == '.' ? XK_period
                                  : c == '-' ? XK_minus
                                             : static_cast<KeySym>(c);
            key(symbol, true);
            holdOverAFrame();
            key(symbol, false);
            waitFrames();
        }
    }

    // A drag inside the window with the left button, in steps so the program sees it move.
    void drag(platform::DesktopWindow window, int fromX, int fromY, int toX, int toY) {
        const auto [ax, ay] = toScreen(window, fromX, fromY);
        const auto [bx, by] = toScreen(window, toX, toY);
        moveTo(ax, ay);
        waitFrames();
        button(true);
        holdOverAFrame();
        constexpr int kSteps = 12;
        for (int i = 1; i <= kSteps; ++i) {
            moveTo(ax + (bx - ax) * i / kSteps, ay + (by - ay) * i / kSteps);
            waitFrames();
        }
        button(false);
        waitFrames();
    }

private:
    // The program draws on events and reads the button and key states once a frame, so a press
    // is held over a frame of its own, long enough for a slow frame of a loaded machine.
    static void waitFrames() { std::this_thread::sleep_for(120ms); }
    static void holdOverAFrame() { std::this_thread::sleep_for(400ms); }
};

class EqualizerProgram : public zemb::test::ProgramUnderDisplay {
protected:
    EqualizerProgram() : ProgramUnderDisplay("zemb-equalizer-program") {}

    // The save dialog answers from the script the case writes before it clicks Export.
    zemb::test::ProgramEnvironment fixtureEnvironment() const override {
        return {{native_ui::kScriptedDialogsVariable, "1"}};
    }

    void SetUp() override {
        ProgramUnderDisplay::SetUp();
        if (IsSkipped()) return;
        fs::create_directories(settingsFolder());
        std::ofstream(settingsFolder() / "app_settings.json")
            << json{{"gpuChecked", true}, {"hardwareAcceleration", false}, {"lastTab", "equalizer"}}.dump(2);
        // The dropped files are the user's own, outside the program's folders.
        fs::create_directories(base_ / "downloads");
        for (const char* name : {"akg-k701.csv", "audeze-lcd-2.csv", "target-harman-over-ear-2018.csv"})
            fs::copy_file(fs::path(ZEMB_FIXTURES_DIR) / name, base_ / "downloads" / name);
    }

    fs::path download(const char* name) const { return base_ / "downloads" / name; }

    // The Equalizer's state document and its split-off target list; null when unreadable.
    json stateDocument() const { return readJson(equalizerFolder() / "General" / "snapshot.json"); }
    json targetsDocument() const { return readJson(equalizerFolder() / "Targets" / "targets.json"); }
    fs::path equalizerFolder() const { return base_ / "docs" / "Zembroline" / "Equalizer"; }
    static json readJson(const fs::path& path) {
        json document = json::parse(readText(path), nullptr, false);
        return document.is_discarded() ? json() : document;
    }

    // Polls the state document until it satisfies `ready`.
    bool waitForState(const std::function<bool(const json&)>& ready) const {
        for (const auto until = Clock::now() + kStepLimit; Clock::now() < until;) {
            if (ready(stateDocument())) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    // Polls the saved state until the preset holds bands that stayed the same for `quiet`: an
    // AutoEQ run writes its bands as they animate, and on a loaded machine its fit can pause
    // between steps long enough for two screen captures to agree.
    bool waitForSettledPresetBands(std::chrono::milliseconds quiet) const {
        json last;
        auto since = Clock::now();
        for (const auto until = Clock::now() + kStepLimit; Clock::now() < until;) {
            const json d = stateDocument();
            json bands;
            if (d.is_object() && d.value("preset", json()).is_object()) bands = d["preset"].value("bands", json::array());
            if (bands != last) {
                last = bands;
                since = Clock::now();
            } else if (bands.is_array() && !bands.empty() && Clock::now() - since >= quiet) {
                return true;
            }
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    // Polls the program's log until it holds the line.
    bool waitForLog(const std::string& text) const {
        for (const auto until = Clock::now() + kStepLimit; Clock::now() < until;) {
            if (readText(logFile()).find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    // Waits until the region of the window differs from `before` (the program's reply to a step).
    static bool waitForRegionChange(platform::DesktopWindow window, const platform::DesktopWindowImage& before,
                                    Region region) {
        for (const auto until = Clock::now() + kStepLimit; Clock::now() < until;) {
            const auto now = platform::captureDesktopWindow(window);
            if (!now || now->width != before.width || now->height != before.height) return false;
            for (int y = region.top; y < region.bottom; ++y) {
                const std::size_t from = (static_cast<std::size_t>(y) * now->width + region.left) * 4;
                const std::size_t to = (static_cast<std::size_t>(y) * now->width + region.right) * 4;
                if (!std::equal(now->rgba.begin() + from, now->rgba.begin() + to, before.rgba.begin() + from))
                    return true;
            }
            std::this_thread::sleep_for(200ms);
        }
        return false;
    }

    void closeAndWait(platform::ChildProcess& app, platform::DesktopWindow window) {
        ASSERT_TRUE(platform::postDesktopCloseRequest(window));
        auto waited = app.wait(30s);
        ASSERT_TRUE(waited && *waited == platform::WaitResult::Ended);
        ASSERT_TRUE(app.exitStatus());
        EXPECT_EQ(app.exitStatus()->exitCode, 0) << readText(logFile());
    }
};

std::size_t rowCount(const json& document, const char* key) {
    const auto it = document.find(key);
    return it != document.end() && it->is_array() ? it->size() : 0;
}

// Whether a list of rows (the member `key` of the document, or the document itself when it is
// the list) holds one whose name holds `name`.
bool holdsRow(const json& document, const char* key, const std::string& name) {
    const json* rows = &document;
    if (document.is_object()) {
        const auto it = document.find(key);
        if (it == document.end()) return false;
        rows = &*it;
    }
    if (!rows->is_array()) return false;
    for (const json& row : *rows) {
        if (row.is_object() && row.value("name", std::string()).find(name) != std::string::npos) return true;
    }
    return false;
}

TEST_F(EqualizerProgram, ANewUserDropsFilesRunsAutoEqEditsExportsAndFindsItAllAfterARestart) {
    Desktop desktop;
    ASSERT_TRUE(desktop.open());
    auto& app = start();
    const platform::DesktopWindow window = waitForWindow(app, kStartLimit);
    ASSERT_NE(window, 0u) << readText(logFile());
    auto shot = settledCapture(window);
    ASSERT_TRUE(shot);
    savePng(*shot, "equalizer-fresh.png");
    const int height = shot->height;

    // Two measurements on the side bar's list, a target on the targets tile (third of the tool
    // strip under the graph).
    ASSERT_EQ(
        desktop.dropPatiently(window, {download("akg-k701.csv"), download("audeze-lcd-2.csv")}, 120, height / 2),
        platform::XdndOutcome::Dropped);
    ASSERT_TRUE(waitForLog("Equalizer imported 2/2 file(s)")) << readText(logFile());
    ASSERT_EQ(desktop.dropPatiently(window, {download("target-harman-over-ear-2018.csv")}, kTargetsX, kTargetsY),
              platform::XdndOutcome::Dropped);
    ASSERT_TRUE(waitForLog("Equalizer imported 1/1 file(s)")) << readText(logFile());
    // The save timer writes the rows while the program runs.
    EXPECT_TRUE(waitForState([](const json& d) {
        return holdsRow(d, "measurements", "akg-k701") && holdsRow(d, "measurements", "audeze-lcd-2");
    })) << stateDocument().dump().substr(0, 2000);
    shot = settledCapture(window);
    ASSERT_TRUE(shot);
    savePng(*shot, "equalizer-dropped.png");

    // AutoEQ: the first measurement's row dropped on the new target's row. The band table fills
    // once the run ends.
    desktop.drag(window, kFirstMeasurementX, kFirstMeasurementY, kSecondTargetX, kSecondTargetY);
    ASSERT_TRUE(waitForRegionChange(window, *shot, kBandRows)) << readText(logFile());
    ASSERT_TRUE(waitForSettledPresetBands(3s)) << stateDocument().dump().substr(0, 2000);
    shot = settledCapture(window);
    ASSERT_TRUE(shot);
    savePng(*shot, "equalizer-autoeq.png");

    // The first band's gain typed into the table: a Ctrl+click opens the cell for text.
    desktop.ctrlClick(window, kFirstGainX, kFirstGainY);
    desktop.type("3.5\n");
    ASSERT_TRUE(waitForRegionChange(window, *shot, kFirstGainCell));
    EXPECT_TRUE(waitForState([](const json& d) {
        if (!d.is_object() || !d.value("preset", json()).is_object()) return false;
        const json bands = d["preset"].value("bands", json::array());
        return !bands.empty() && bands[0].is_object() && std::abs(bands[0].value("gain", 0.0) - 3.5) < 1e-4;
    })) << stateDocument().dump().substr(0, 2000);

    // The preset exported as text through the save dialog's recorded answer.
    const fs::path exported = base_ / "downloads" / "exported preset.txt";
    zemb::test::scriptDialogAnswers(root(), json::array({{{"paths", {exported.string()}}}}));
    ASSERT_TRUE(platform::sendDesktopClick(window, kExportX, kExportY));
    for (const auto until = Clock::now() + kStepLimit; Clock::now() < until && !fs::exists(exported);)
        std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(fs::exists(exported)) << readText(logFile());
    shot = settledCapture(window);  // the write has ended once the status line tells of it
    ASSERT_TRUE(shot);
    const std::string text = readText(exported);
    EXPECT_NE(text.find("Preamp:"), std::string::npos) << text;
    EXPECT_NE(text.find("Gain 3.5 dB"), std::string::npos) << text;
    const json dialog = json::parse(readText(root() / "dialogs" / "shown.jsonl"));
    EXPECT_EQ(dialog.value("title", ""), "Export EQ") << dialog.dump();

    closeAndWait(app, window);
    json state = stateDocument();
    EXPECT_TRUE(holdsRow(state, "measurements", "akg-k701"));
    EXPECT_TRUE(holdsRow(state, "measurements", "audeze-lcd-2"));
    EXPECT_TRUE(holdsRow(targetsDocument(), "targets", "target-harman-over-ear-2018"));
    const std::size_t bands = state["preset"]["bands"].size();
    EXPECT_GE(bands, 5u) << state["preset"].dump();
    ASSERT_GE(bands, 1u);
    EXPECT_NEAR(state["preset"]["bands"][0].value("gain", 0.0), 3.5, 1e-4) << state["preset"].dump();

    const json viewBeforeRestart = state.value("viewport", json());
    ASSERT_TRUE(viewBeforeRestart.is_object()) << state.dump().substr(0, 2000);

    // A restart finds the rows, the bands and the view where they were.
    auto& again = start();
    const platform::DesktopWindow second = waitForWindow(again, kStartLimit);
    ASSERT_NE(second, 0u) << readText(logFile());
    desktop.moveTo(0, 0);  // the pointer off the window: no hover highlight in the picture
    shot = settledCapture(second);
    ASSERT_TRUE(shot);
    savePng(*shot, "equalizer-restarted.png");
    // The tab without the status bar, whose resource figures change from run to run.
    const int top = kTabTop, bottom = shot->height - kStatusBarHeight;
    std::vector<std::uint8_t> tab(shot->rgba.begin() + static_cast<std::ptrdiff_t>(top) * shot->width * 4,
                                  shot->rgba.begin() + static_cast<std::ptrdiff_t>(bottom) * shot->width * 4);
    zemb::test::expectMatchesGoldenPicture(tab, shot->width, bottom - top,
                                           fs::path(ZEMB_TEST_DATA_DIR) / "equalizer_program.png");

    // At the program's smallest window every tile shown is whole and the preset's name ends in dots.
    desktop.resize(second, kMinimumWidth, kMinimumHeight);
    std::optional<platform::DesktopWindowImage> small;
    for (const auto until = Clock::now() + kStepLimit; Clock::now() < until;) {
        small = settledCapture(second);
        if (small && small->width == kMinimumWidth && small->height == kMinimumHeight) break;
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(small && small->width == kMinimumWidth && small->height == kMinimumHeight);
    savePng(*small, "equalizer-minimum-size.png");
    const int smallBottom = small->height - kStatusBarHeight;
    std::vector<std::uint8_t> smallTab(
        small->rgba.begin() + static_cast<std::ptrdiff_t>(top) * small->width * 4,
        small->rgba.begin() + static_cast<std::ptrdiff_t>(smallBottom) * small->width * 4);
    zemb::test::expectMatchesGoldenPicture(smallTab, small->width, smallBottom - top,
                                           fs::path(ZEMB_TEST_DATA_DIR) / "equalizer_minimum_size.png");
    closeAndWait(again, second);
    state = stateDocument();
    EXPECT_EQ(rowCount(state, "measurements"), 2u);
    EXPECT_TRUE(holdsRow(state, "measurements", "akg-k701"));
    EXPECT_TRUE(holdsRow(state, "measurements", "audeze-lcd-2"));
    EXPECT_TRUE(holdsRow(targetsDocument(), "targets", "target-harman-over-ear-2018"));
    ASSERT_TRUE(state.value("preset", json()).is_object());
    EXPECT_EQ(state["preset"].value("bands", json()).size(), bands);
    EXPECT_EQ(state.value("viewport", json()), viewBeforeRestart);
}

}  // namespace

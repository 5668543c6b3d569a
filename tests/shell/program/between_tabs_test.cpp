// What one tab hands to another in the real program under the X display, driven as a user drives
// it: a measurement dropped from the desktop on the Equalizer and sent to a System EQ profile from
// its row's menu, the active preset sent from the AUTOEQ tile's "Send", a System EQ profile dragged
// over the "Equalizer" tab onto the Equalizer's list, a measurement the Measurements tab has only
// indexed (on the local HTTPS site) dragged over the "System EQ" tab onto a profile, an Equalizer
// row dragged over the sample extension's tab onto the preview it offers, an Equalizer row added as
// a temporary target of a System EQ profile, a calibration file the Measurements tab refuses, a
// text file its list cannot read, a target dragged from the Equalizer onto a System EQ profile's
// presets whose AutoEQ run ends in that profile while the user has chosen another, and an archive
// dropped on the System EQ graph, after which the page follows a pointer another program moves, and
// files the System EQ and Input Correction presets lists cannot take.
// Each arrival shows the receiving page, and each outcome is announced on screen (the program logs
// every toast it shows under "notice").
#include "calibration/calibration_sets.hpp"
#include "headless_ui_context.hpp"
#include "local_https_site.hpp"
#include "platform/desktop_windows.hpp"
#include "platform/process.hpp"
#include "platform/xdnd_source.hpp"
#include "program_under_display.hpp"
#include "sources/source_identity.hpp"
#include "sources/source_registry_store.hpp"
#include "tabs/measurements/indexing/source_index_jobs.hpp"
#include "tabs/measurements/library/library_lists.hpp"
#include "tabs/measurements/library/library_saver.hpp"
#include "tabs/measurements/measurements_tab.hpp"
#include "window_pictures.hpp"
#include "zip_archives.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

// After the test framework: the X headers define macros such as None and Bool.
#include "desktop_user.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kStartLimit = 90s;  // the sanitizer build starts slowly on a loaded machine
constexpr auto kStepLimit = 60s;

// Places in the window at interface scale 1 and the program's first window size (1280 x 800): the
// tab strip and its underline, the Equalizer's first measurement row, the "More options" and "Add
// temporary target" of the row editor a right click on it opens, and the AUTOEQ tile's "Send".
constexpr int kTabRow = 59 + 18;
constexpr int kUnderlineRow = 59 + 36 - 1;
// The strip's four tabs share the width inside the window's 1-pixel border equally.
constexpr int kTabs = 4;
constexpr int kStripLeft = 1;
constexpr int kFirstMeasurementX = 170, kFirstMeasurementY = 140;
constexpr int kMoreOptionsX = 496, kMoreOptionsY = 416;
constexpr int kAddTemporaryTargetX = 496, kAddTemporaryTargetY = 385;
constexpr int kAutoEqSendX = 552, kAutoEqSendY = 506;
// The Measurements page's source address field and, once one is added, its first source row.
constexpr int kSourceFieldX = 130, kSourceFieldY = 165;
constexpr int kFirstSourceX = 150, kFirstSourceY = 200;
// The Measurements page's local list (below the sources).
constexpr int kLocalListX = 150, kLocalListY = 600;
// The Measurements page's first row of the indexed list.
constexpr int kFirstIndexedX = 490, kFirstIndexedY = 200;
// The System EQ page's "+ New" profile and its first profile row.
constexpr int kNewProfileX = 356, kNewProfileY = 110;
constexpr int kFirstProfileX = 120, kFirstProfileY = 140;
// The System EQ page's second profile row and the empty part of its presets list.
constexpr int kSecondProfileY = 176;
constexpr int kEmptyPresetsX = 590, kEmptyPresetsY = 600;
// A point on the System EQ graph's 0 dB line (where the add-band marker shows on an empty
// profile), and one in the empty part of the profiles column.
constexpr int kSystemEqGraphX = 950, kSystemEqGraphY = 273;
constexpr int kEmptyProfilesX = 200, kEmptyProfilesY = 450;
// The sample extension's scope line (colour role 3), drawn while its page is shown.
constexpr std::uint32_t kSampleCanvasGreen = 0x5ED684;
// The fill of a pop-out's chosen button ("Send").
constexpr std::uint8_t kChosenButtonFill[3] = {0, 139, 231};

std::uint32_t rgbAt(const platform::DesktopWindowImage& shot, int x, int y) {
    const std::uint8_t* p = shot.rgba.data() + (static_cast<std::size_t>(y) * shot.width + x) * 4;
    return (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
}

using zemb::test::kFirstMenuItemDx;
using zemb::test::kFirstMenuItemDy;

// The desktop's user with the drags this case needs: each press is held over a frame of a loaded
// machine, since the program reads the buttons once a frame.
class Desktop : public zemb::test::DesktopUser {
public:
    using DesktopUser::moveTo;

    // A drag inside the window, as a hand makes it: pressed at one place, then moved in small steps
    // a frame apart (the program sees a drag only once the pointer has left the pressed place).
    void press(platform::DesktopWindow window, int x, int y) {
        const auto [sx, sy] = toScreen(window, x, y);
        moveTo(sx, sy);
        std::this_thread::sleep_for(150ms);
        button(true);
        std::this_thread::sleep_for(300ms);
        at_ = {x, y};
    }
    // The pointer put over the window's client pixel (x, y) without a button held.
    void pointAt(platform::DesktopWindow window, int x, int y) {
        const auto [sx, sy] = toScreen(window, x, y);
        moveTo(sx, sy);
        at_ = {x, y};
    }
    // The pointer put over the window's client pixel (x, y) by another program, as remote controls
    // and xdotool move it: a warp, with no input device's motion behind it.
    void warpTo(platform::DesktopWindow window, int x, int y) {
        const auto [sx, sy] = toScreen(window, x, y);
        XWarpPointer(display(), 0, DefaultRootWindow(display()), 0, 0, 0, 0, sx, sy);
        XSync(display(), False);
        at_ = {x, y};
    }
    void glide(platform::DesktopWindow window, int x, int y) {
        constexpr int kSteps = 12;
        const auto [fromX, fromY] = at_;
        for (int step = 1; step <= kSteps; ++step) {
            const auto [sx, sy] =
                toScreen(window, fromX + (x - fromX) * step / kSteps, fromY + (y - fromY) * step / kSteps);
            moveTo(sx, sy);
            std::this_thread::sleep_for(40ms);
        }
        at_ = {x, y};
    }
    void release() {
        std::this_thread::sleep_for(300ms);
        button(false);
        std::this_thread::sleep_for(150ms);
    }

    // Types an address where the keyboard is, key by key; '\n' is Return.
    void typeAddress(const std::string& text) {
        for (const char c : text) {
            const bool shifted = c == ':';
            const KeySym symbol = c == '\n'  ? XK_Return
                                  : c == ':' ? XK_semicolon
                                  : c == '/' ? XK_slash
                                  : c == '.' ? XK_period
                                  : c == '-' ? XK_minus
                                             : static_cast<KeySym>(c);
            if (shifted) key(XK_Shift_L, true);
            key(symbol, true);
            std::this_thread::sleep_for(150ms);
            key(symbol, false);
            if (shifted) key(XK_Shift_L, false);
            std::this_thread::sleep_for(80ms);
        }
    }

private:
    std::pair<int, int> at_{0, 0};
};

class BetweenTabs : public zemb::test::ProgramUnderDisplay {
protected:
    BetweenTabs() : ProgramUnderDisplay("zemb-between-tabs") {}

    void SetUp() override {
        ProgramUnderDisplay::SetUp();
        if (IsSkipped()) return;
        fs::create_directories(settingsFolder());
        std::ofstream(settingsFolder() / "app_settings.json")
            << json{{"gpuChecked", true}, {"hardwareAcceleration", false}, {"lastTab", "equalizer"}}.dump(2);
        std::ofstream(settingsFolder() / "theme_settings.json")
            << json{{"general", {{"showResourceTelemetry", false}}}}.dump();
        fs::create_directories(downloads());
        fs::copy_file(fs::path(ZEMB_FIXTURES_DIR) / "akg-k701.csv", downloads() / "akg-k701.csv");
    }

    fs::path downloads() const { return base_ / "downloads"; }
    fs::path measurementsFolder() const { return base_ / "docs" / "Zembroline" / "Measurements"; }
    fs::path systemEqFolder() const { return base_ / "docs" / "Zembroline" / "System EQ"; }
    fs::path equalizerFolder() const { return base_ / "docs" / "Zembroline" / "Equalizer"; }

    static bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = kStepLimit) {
        for (const auto until = Clock::now() + limit; !done();) {
            if (Clock::now() > until) return false;
            std::this_thread::sleep_for(100ms);
        }
        return true;
    }

    bool logShows(const std::string& text) const {
        return eventually([&] { return readText(logFile()).find(text) != std::string::npos; });
    }

    // Whether a line of the log holds the toast's text at the level its kind is logged at.
    bool toastShows(const std::string& level, const std::string& text) const {
        return eventually([&] {
            std::istringstream log(readText(logFile()));
            for (std::string line; std::getline(log, line);)
                if (line.find(" " + level + " ") != std::string::npos &&
                    line.find("[notice] " + text) != std::string::npos)
                    return true;
            return false;
        });
    }

    // Whether a file of the System EQ folder holds `text`.
    bool systemEqFolderHolds(const std::string& text) const { return folderHolds(systemEqFolder(), text); }

    static bool folderHolds(const fs::path& folder, const std::string& text) {
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::end(it);
             it.increment(error))
            if (it->is_regular_file() && readText(it->path()).find(text) != std::string::npos) return true;
        return false;
    }

    // The page shown and at rest: the underline lies exactly under the tab. Marking the tab's
    // middle is not enough, since the underline reaches it while the page still slides in (a drop
    // then lands on the page going out). Page and underline move by the same frame steps, and the
    // underline comes to rest after the slide has ended.
    static bool waitForPage(platform::DesktopWindow window, int index, std::uint32_t underline) {
        return eventually(
            [&] {
                const auto shot = platform::captureDesktopWindow(window);
                if (!shot) return false;
                for (int tab = 0; tab < kTabs; ++tab) {
                    const bool marked = rgbAt(*shot, (2 * tab + 1) * shot->width / 8, kUnderlineRow) == underline;
                    if (marked != (tab == index)) return false;
                }
                // The underline's ends at the tab's edges; the first pixel of the first tab is shaded by
                // the window's outline, and the last tab's right edge is the window's.
                const int tabWidth = (shot->width - 2 * kStripLeft) / kTabs;
                const int left = kStripLeft + index * tabWidth, right = left + tabWidth;
                const auto under = [&](int x) { return rgbAt(*shot, x, kUnderlineRow) == underline; };
                return !under(left - 1) && under(left + 1) &&
                       (index == kTabs - 1 || (under(right - 1) && !under(right)));
            },
            20s);
    }

    // The centre of the pop-out's chosen button: the lowest patch of its fill in the window's
    // middle (a chosen pill above it shares the fill).
    static std::optional<std::pair<int, int>> chosenButtonCentre(platform::DesktopWindow window) {
        const auto shot = platform::captureDesktopWindow(window);
        if (!shot) return std::nullopt;
        const auto filled = [&](int x, int y) {
            const std::uint8_t* p = shot->rgba.data() + (static_cast<std::size_t>(y) * shot->width + x) * 4;
            return p[0] == kChosenButtonFill[0] && p[1] == kChosenButtonFill[1] && p[2] == kChosenButtonFill[2];
        };
        const auto rowFilled = [&](int y) {
            for (int x = shot->width / 2 - 190; x < shot->width / 2 + 190; ++x)
                if (filled(x, y)) return true;
            return false;
        };
        const int upper = shot->height / 2 - 130, lower = shot->height / 2 + 80;  // the pop-out's rows
        int bottom = lower;
        while (bottom > upper && !rowFilled(bottom)) --bottom;
        if (bottom <= upper) return std::nullopt;
        int top = bottom;
        while (top > upper && rowFilled(top - 1)) --top;
        int left = shot->width, right = -1;
        for (int y = top; y <= bottom; ++y)
            for (int x = shot->width / 2 - 190; x < shot->width / 2 + 190; ++x)
                if (filled(x, y)) left = std::min(left, x), right = std::max(right, x);
        return std::make_pair((left + right) / 2, (top + bottom) / 2);
    }

    // The pixels of the window's client square of `half` pixels either side of (x, y).
    static std::vector<std::uint8_t> pixelBox(platform::DesktopWindow window, int x, int y, int half) {
        const auto shot = platform::captureDesktopWindow(window);
        std::vector<std::uint8_t> box;
        if (!shot) return box;
        for (int row = y - half; row <= y + half; ++row) {
            const std::uint8_t* p = shot->rgba.data() + (static_cast<std::size_t>(row) * shot->width + x - half) * 4;
            box.insert(box.end(), p, p + 4 * (2 * half + 1));
        }
        return box;
    }

    static void saveScreenshot(platform::DesktopWindow window, const std::string& name) {
        zemb::test::saveWindowPicture(window, "between_tabs", name);
    }

    // Starts the program and returns its window once the first page stands, with the underline's
    // colour under the Equalizer's tab.
    platform::DesktopWindow startOnTheEqualizer(std::uint32_t& underline, zemb::test::ProgramEnvironment extra = {}) {
        auto& app = start(std::move(extra));
        program_ = &app;
        const platform::DesktopWindow window = waitForWindow(app, kStartLimit);
        if (window == 0) return 0;
        std::optional<platform::DesktopWindowImage> shot;
        eventually([&] {
            shot = platform::captureDesktopWindow(window);
            return shot &&
                   rgbAt(*shot, shot->width / 8, kUnderlineRow) != rgbAt(*shot, 5 * shot->width / 8, kUnderlineRow);
        });
        if (shot) underline = rgbAt(*shot, shot->width / 8, kUnderlineRow);
        return window;
    }

    void closeProgram(platform::DesktopWindow window) {
        ASSERT_TRUE(platform::postDesktopCloseRequest(window));
        auto waited = program_->wait(30s);
        ASSERT_TRUE(waited && *waited == platform::WaitResult::Ended);
        EXPECT_EQ(program_->exitStatus()->exitCode, 0) << readText(logFile());
    }

    // The user's measurement from the file manager onto the Equalizer's list, its first row.
    void dropMeasurementOnTheEqualizer(Desktop& desktop, platform::DesktopWindow window, int height) {
        ASSERT_EQ(desktop.dropPatiently(window, {downloads() / "akg-k701.csv"}, 120, height / 2),
                  platform::XdndOutcome::Dropped);
        ASSERT_TRUE(logShows("Equalizer imported 1/1 file(s)")) << readText(logFile());
    }

    // Starts the program and shows the Measurements page.
    void startOnTheMeasurements(Desktop& desktop, platform::DesktopWindow& window) {
        std::uint32_t underline = 0;
        window = startOnTheEqualizer(underline);
        ASSERT_NE(window, 0u) << readText(logFile());
        const auto first = platform::captureDesktopWindow(window);
        ASSERT_TRUE(first);
        desktop.click(window, 5 * first->width / 8, kTabRow);
        ASSERT_TRUE(waitForPage(window, 2, underline));
    }

    // A new profile made on the System EQ page, which is shown.
    void newProfile(Desktop& desktop, platform::DesktopWindow window, int width, std::uint32_t underline) {
        desktop.click(window, 3 * width / 8, kTabRow);
        ASSERT_TRUE(waitForPage(window, 1, underline));
        desktop.click(window, kNewProfileX, kNewProfileY);
        std::this_thread::sleep_for(1s);  // the new row is laid out, its name open for editing
        desktop.type(window, kFirstProfileX, kFirstProfileY, "\n");
    }

    // The user's earlier session: a database on the local site added as a source of the
    // Measurements tab and indexed, its measurements listed but not installed; the program trusts
    // the site's authority.
    void indexBeforehand(const zemb::testing::LocalHttpsSite& site, const std::string& source) {
        HeadlessUiContext ui;
        zemb::SourceRegistryStore store;
        zemb::CalibrationSets sets(&store);
        std::string error;
        ASSERT_TRUE(sets.load(measurementsFolder() / "General" / "source-calibration.json", {}, error)) << error;
        zemb::MeasurementsTab::Environment environment;
        environment.measurementsFolder = measurementsFolder();
        environment.generalFolder = measurementsFolder() / "General";
        environment.runtimeRoot = base_ / "indexing-runtime";
        environment.registry = &store;
        environment.fetcher = zemb::testing::trustingFetcher(site);
        zemb::MeasurementsTab tab(std::move(environment));
        tab.update();
        ASSERT_TRUE(tab.addSourceUrl(source));
        tab.queueSourceIndex(0);
        for (const auto until = Clock::now() + kStepLimit;
             tab.indexingBusy() || tab.librarySaver().holdsResult() || tab.librarySaver().pendingAgain();) {
            ASSERT_LT(Clock::now(), until) << tab.statusLine().text();
            tab.indexing().waitForRunningJob();
            tab.librarySaver().waitForRunningWrite();
            tab.pumpDownloads();
        }
        ASSERT_EQ(tab.library().sources().size(), 1u);
        ASSERT_EQ(tab.library().sources()[0].indexedCount, 1) << tab.statusLine().text();
        fs::create_directories(root() / "security");
        fs::copy_file(site.caFile(), root() / "security" / "https-roots.pem");
    }

    platform::ChildProcess* program_ = nullptr;
};

TEST_F(BetweenTabs, AMeasurementAndAPresetSentFromTheEqualizerLandInSystemEqProfilesAndShowThatPage) {
    Desktop desktop;
    ASSERT_TRUE(desktop.open());
    std::uint32_t underline = 0;
    const platform::DesktopWindow window = startOnTheEqualizer(underline);
    ASSERT_NE(window, 0u) << readText(logFile());
    const auto first = platform::captureDesktopWindow(window);
    ASSERT_TRUE(first);

    // The user's measurement from the file manager onto the Equalizer's list.
    dropMeasurementOnTheEqualizer(desktop, window, first->height);
    if (HasFatalFailure()) return;
    saveScreenshot(window, "equalizer-with-row.png");

    // Its row's menu (a right click opens the row's editor, whose "More options" opens it): "Send to
    // profile" makes it the measurement of a new System EQ profile, and the System EQ page is shown.
    desktop.rightClick(window, kFirstMeasurementX, kFirstMeasurementY);
    std::this_thread::sleep_for(500ms);
    desktop.click(window, kMoreOptionsX, kMoreOptionsY);
    std::this_thread::sleep_for(500ms);
    saveScreenshot(window, "row-menu.png");
    desktop.click(window, kMoreOptionsX + kFirstMenuItemDx, kMoreOptionsY + kFirstMenuItemDy);
    ASSERT_TRUE(eventually([&] { return systemEqFolderHolds("akg-k701"); })) << readText(logFile());
    EXPECT_TRUE(waitForPage(window, 1, underline));
    saveScreenshot(window, "measurement-sent.png");

    // Back on the Equalizer, the AUTOEQ tile's "Send" offers the System EQ page's profiles; the
    // active preset sent to a new profile shows that page again, and only the Equalizer's status
    // line says so (no toast).
    desktop.click(window, first->width / 8, kTabRow);
    ASSERT_TRUE(waitForPage(window, 0, underline));
    desktop.click(window, kAutoEqSendX, kAutoEqSendY);
    std::optional<std::pair<int, int>> send;
    ASSERT_TRUE(eventually([&] { return (send = chosenButtonCentre(window)).has_value(); }, 20s))
        << "no SEND TO SYSTEM EQ pop-out";
    saveScreenshot(window, "send-popout.png");
    desktop.click(window, send->first, send->second);
    ASSERT_TRUE(eventually([&] { return readText(logFile()).find("[Equalizer] Sent \"") != std::string::npos; }))
        << readText(logFile());
    EXPECT_TRUE(waitForPage(window, 1, underline));
    saveScreenshot(window, "preset-sent.png");
    EXPECT_EQ(readText(logFile()).find("[notice] Preset sent"), std::string::npos) << readText(logFile());
    closeProgram(window);
}

TEST_F(BetweenTabs, ASystemEqProfileDraggedOntoTheEqualizerOpensItAndBringsTheProfilesMeasurement) {
    Desktop desktop;
    ASSERT_TRUE(desktop.open());
    std::uint32_t underline = 0;
    const platform::DesktopWindow window = startOnTheEqualizer(underline);
    ASSERT_NE(window, 0u) << readText(logFile());
    const auto first = platform::captureDesktopWindow(window);
    ASSERT_TRUE(first);

    // A new profile, and the user's measurement from the file manager onto its row.
    newProfile(desktop, window, first->width, underline);
    if (HasFatalFailure()) return;
    saveScreenshot(window, "system-eq.png");
    ASSERT_EQ(desktop.dropPatiently(window, {downloads() / "akg-k701.csv"}, kFirstProfileX, kFirstProfileY),
              platform::XdndOutcome::Dropped);
    ASSERT_TRUE(eventually([&] { return systemEqFolderHolds("akg-k701"); })) << readText(logFile());
    saveScreenshot(window, "profile-with-measurement.png");

    // That profile's row dragged up to the "Equalizer" tab, which opens while the drag rests on
    // it, and on down to the Equalizer's list, where the profile's measurement becomes a row.
    desktop.press(window, kFirstProfileX, kFirstProfileY);
    desktop.glide(window, kFirstProfileX + 30, kFirstProfileY + 10);
    desktop.glide(window, first->width / 8, kTabRow);
    ASSERT_TRUE(waitForPage(window, 0, underline)) << "the drag resting on the tab did not open the Equalizer";
    desktop.glide(window, 120, first->height / 2);
    saveScreenshot(window, "profile-over-equalizer.png");
    desktop.release();
    EXPECT_TRUE(eventually([&] { return folderHolds(equalizerFolder(), "systemeq-profile:"); })) << readText(logFile());
    saveScreenshot(window, "profile-dropped.png");
    closeProgram(window);
}

TEST_F(BetweenTabs, AnIndexedMeasurementDraggedOntoASystemEqProfileIsInstalledAndBecomesItsMeasurement) {
    if (IsSkipped()) return;
    ZEMB_REQUIRE_LOCAL_SITE(site);
    indexBeforehand(*site, zemb::canonicalSourceUrl(site->url("/sites/iem/north/")));
    if (HasFatalFailure()) return;
    Desktop desktop;
    ASSERT_TRUE(desktop.open());
    std::uint32_t underline = 0;
    const platform::DesktopWindow window = startOnTheEqualizer(underline);
    ASSERT_NE(window, 0u) << readText(logFile());
    const auto first = platform::captureDesktopWindow(window);
    ASSERT_TRUE(first);
    newProfile(desktop, window, first->width, underline);
    if (HasFatalFailure()) return;

    // The indexed row of the Measurements page, not installed, dragged up to the "System EQ" tab,
    // which opens while the drag rests on it, and down onto the profile: the measurement is
    // installed from its database and becomes the profile's.
    desktop.click(window, 5 * first->width / 8, kTabRow);
    ASSERT_TRUE(waitForPage(window, 2, underline));
    std::this_thread::sleep_for(1s);  // the lists are laid out
    saveScreenshot(window, "indexed-row.png");
    desktop.press(window, kFirstIndexedX, kFirstIndexedY);
    desktop.glide(window, kFirstIndexedX + 30, kFirstIndexedY + 10);
    desktop.glide(window, 3 * first->width / 8, kTabRow);
    ASSERT_TRUE(waitForPage(window, 1, underline)) << "the drag resting on the tab did not open System EQ";
    desktop.glide(window, kFirstProfileX, kFirstProfileY);
    saveScreenshot(window, "indexed-over-profile.png");
    desktop.release();
    EXPECT_TRUE(eventually([&] { return systemEqFolderHolds("Zeta Echo"); })) << readText(logFile());
    bool installed = false;
    for (const auto& file : fs::recursive_directory_iterator(measurementsFolder() / "Library"))
        installed = installed || file.path().filename() == "Zeta Echo.txt";
    EXPECT_TRUE(installed) << "the measurement was not installed in the library";
    saveScreenshot(window, "indexed-on-profile.png");
    closeProgram(window);
}

// An AutoEQ run belongs to the profile it started in: a target dragged from the Equalizer onto the
// presets of a profile with a measurement starts a run there, the user chooses another profile
// while it animates (the theme's AutoEQ animations at their longest), and the fitted preset is
// saved in the first profile only.
TEST_F(BetweenTabs, AnAutoEqRunEndsInItsOwnProfileWhileTheUserHasChosenAnother) {
    std::ofstream(settingsFolder() / "theme_settings.json") << json{
        {"general", {{"showResourceTelemetry", false}}},
        {"animations",
         {{"enabled", true},
          {"autoEQCompensationEnabled", true},
          {"autoEQCompensationSeconds", 3.0},
          {"autoEQCompensationFadeOutSeconds", 3.0},
          {"autoEQBandEnabled", true},
          {"autoEQBandMoveSeconds", 5.0}}}}.dump();
    fs::copy_file(fs::path(ZEMB_FIXTURES_DIR) / "target-harman-over-ear-2018.csv",
                  downloads() / "target-harman-over-ear-2018.csv");
    Desktop desktop;
    ASSERT_TRUE(desktop.open());
    std::uint32_t underline = 0;
    const platform::DesktopWindow window = startOnTheEqualizer(underline);
    ASSERT_NE(window, 0u) << readText(logFile());
    const auto first = platform::captureDesktopWindow(window);
    ASSERT_TRUE(first);

    // The target from the file manager onto the Equalizer's list; two System EQ profiles, the
    // first with the user's measurement and chosen.
    ASSERT_EQ(desktop.dropPatiently(window, {downloads() / "target-harman-over-ear-2018.csv"}, 120, first->height / 2),
              platform::XdndOutcome::Dropped);
    ASSERT_TRUE(logShows("Equalizer imported 1/1 file(s)")) << readText(logFile());
    newProfile(desktop, window, first->width, underline);
    if (HasFatalFailure()) return;
    ASSERT_EQ(desktop.dropPatiently(window, {downloads() / "akg-k701.csv"}, kFirstProfileX, kFirstProfileY),
              platform::XdndOutcome::Dropped);
    ASSERT_TRUE(eventually([&] { return systemEqFolderHolds("akg-k701"); })) << readText(logFile());
    desktop.click(window, kNewProfileX, kNewProfileY);
    std::this_thread::sleep_for(1s);  // the new row is laid out, its name open for editing
    desktop.type(window, kFirstProfileX, kSecondProfileY, "\n");
    desktop.click(window, kFirstProfileX, kFirstProfileY);
    saveScreenshot(window, "two-profiles.png");

    // The target's row dragged over the "System EQ" tab onto the first profile's presets, then
    // the second profile chosen while the run animates.
    desktop.click(window, first->width / 8, kTabRow);
    ASSERT_TRUE(waitForPage(window, 0, underline));
    desktop.press(window, kFirstMeasurementX, kFirstMeasurementY);
    desktop.glide(window, kFirstMeasurementX + 30, kFirstMeasurementY + 10);
    desktop.glide(window, 3 * first->width / 8, kTabRow);
    ASSERT_TRUE(waitForPage(window, 1, underline)) << "the drag resting on the tab did not open System EQ";
    desktop.glide(window, kEmptyPresetsX, kEmptyPresetsY);
    desktop.release();
    saveScreenshot(window, "run-started.png");
    desktop.click(window, kFirstProfileX, kSecondProfileY);
    saveScreenshot(window, "other-profile-during-run.png");
    ASSERT_EQ(readText(logFile()).find("AutoEQ: saved preset"), std::string::npos)
        << "the run ended before the other profile was chosen";
    ASSERT_TRUE(logShows("AutoEQ: saved preset \"target-harman-over-ear-2018\"")) << readText(logFile());
    saveScreenshot(window, "run-ended.png");
    const fs::path profiles = systemEqFolder() / "Profiles";
    EXPECT_NE(readText(profiles / "Profile 1" / "Presets" / "target-harman-over-ear-2018.txt").find("Filter 1: ON"),
              std::string::npos);
    EXPECT_FALSE(folderHolds(profiles / "Profile 2", "target-harman")) << "the run wrote into the profile chosen";
    EXPECT_FALSE(fs::exists(profiles / "Profile 2" / "Presets" / "target-harman-over-ear-2018.txt"));
    const std::string secondId =
        json::parse(readText(profiles / "Profile 2" / "profile.json"), nullptr, false).value("id", "");
    EXPECT_TRUE(eventually([&] { return systemEqFolderHolds("\"selectedProfileId\": \"" + secondId + "\""); }))
        << "the second profile was not chosen";
    closeProgram(window);
}

TEST_F(BetweenTabs, AnEqualizerRowDroppedOnAnExtensionsPreviewReachesTheExtension) {
    if (IsSkipped()) return;
    const fs::path package = base_ / "package";
    fs::create_directories(package);
    fs::copy_file(SAMPLE_MODULE, package / "ZirkAdapter.dll");
    fs::copy_file(SAMPLE_WORKER, package / "ZirkWorker.exe");
    const fs::path button = base_ / "button.txt", preview = base_ / "preview.txt";
    Desktop desktop;
    ASSERT_TRUE(desktop.open());
    std::uint32_t underline = 0;
    const platform::DesktopWindow window =
        startOnTheEqualizer(underline, {{"ZEMBROLINE_ZIRK_DEVELOPMENT_PACKAGE_ROOT", package.string()},
                                        {"ZEMB_SAMPLE_MODULE_BUTTON", button.string()},
                                        {"ZEMB_SAMPLE_MODULE_PREVIEW", preview.string()}});
    ASSERT_NE(window, 0u) << readText(logFile());
    const auto first = platform::captureDesktopWindow(window);
    ASSERT_TRUE(first);
    dropMeasurementOnTheEqualizer(desktop, window, first->height);
    if (HasFatalFailure()) return;

    // The row dragged up to the extension's tab, the last of five, which opens while the drag
    // rests on it, and down onto the preview the extension offers: its measurement reaches the
    // extension as a record.
    desktop.press(window, kFirstMeasurementX, kFirstMeasurementY);
    desktop.glide(window, kFirstMeasurementX + 30, kFirstMeasurementY + 10);
    desktop.glide(window, 9 * first->width / 10, kTabRow);
    ASSERT_TRUE(eventually([&] {
        const auto shot = platform::captureDesktopWindow(window);
        if (!shot) return false;
        for (int y = 0; y < shot->height; ++y)
            for (int x = 0; x < shot->width; ++x)
                if (rgbAt(*shot, x, y) == kSampleCanvasGreen) return true;
        return false;
    })) << "the drag resting on the tab did not open the extension's page";
    // The zone's place is the one the extension last wrote: it moves while the page slides in and
    // lays out, so the drag follows it until the zone shows it takes the drag (its yellow frame).
    // Where the zone stays put and still shows nothing, the pointer is nudged a pixel, so a loaded
    // machine that drew the pointer's arrival before the zone's frame draws it again.
    int zoneX = -1, zoneY = -1;
    bool nudged = false;
    const bool taken = eventually([&] {
        int x = 0, y = 0;
        if (!(std::ifstream(button) >> x >> y)) return false;
        if (x != zoneX || y != zoneY) {
            desktop.glide(window, x, y);
            zoneX = x, zoneY = y;
        } else {
            desktop.glide(window, x + (nudged ? 0 : 1), y);
            nudged = !nudged;
        }
        const auto shot = platform::captureDesktopWindow(window);
        if (!shot) return false;
        for (int row = std::max(0, zoneY - 40); row < std::min(shot->height, zoneY + 40); ++row)
            for (int column = std::max(0, zoneX - 120); column < std::min(shot->width, zoneX + 120); ++column) {
                const std::uint32_t rgb = rgbAt(*shot, column, row);
                if ((rgb >> 16) > 200 && ((rgb >> 8) & 0xFF) > 200 && (rgb & 0xFF) < 80) return true;
            }
        return false;
    });
    saveScreenshot(window, "row-over-preview.png");
    ASSERT_TRUE(taken) << "the preview never showed it takes the drag";
    desktop.release();
    std::uint32_t recordBytes = 0;
    EXPECT_TRUE(eventually([&] { return bool(std::ifstream(preview) >> recordBytes); })) << readText(logFile());
    EXPECT_GT(recordBytes, 1000u) << "the record holds the measurement's points";
    closeProgram(window);
}

// The row editor's "Add temporary target" lists the System EQ profiles; the one chosen takes the
// row's curve, the toast names it, and the System EQ page is shown.
TEST_F(BetweenTabs, AnEqualizerRowAddedAsATemporaryTargetIsToldByItsProfilesNameAndShowsThatPage) {
    Desktop desktop;
    ASSERT_TRUE(desktop.open());
    std::uint32_t underline = 0;
    const platform::DesktopWindow window = startOnTheEqualizer(underline);
    ASSERT_NE(window, 0u) << readText(logFile());
    const auto first = platform::captureDesktopWindow(window);
    ASSERT_TRUE(first);
    dropMeasurementOnTheEqualizer(desktop, window, first->height);
    if (HasFatalFailure()) return;
    newProfile(desktop, window, first->width, underline);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(eventually([&] { return systemEqFolderHolds("Profile 1"); })) << readText(logFile());

    // Back on the Equalizer, a right click opens the row's editor; its "Add temporary target"
    // opens the menu of profiles at the pointer, whose first item is the new profile.
    desktop.click(window, first->width / 8, kTabRow);
    ASSERT_TRUE(waitForPage(window, 0, underline));
    const auto atButton = [&] { return pixelBox(window, kAddTemporaryTargetX, kAddTemporaryTargetY, 3); };
    const std::vector<std::uint8_t> beforeEditor = atButton();
    desktop.rightClick(window, kFirstMeasurementX, kFirstMeasurementY);
    ASSERT_TRUE(eventually([&] { return atButton() != beforeEditor; }, 20s)) << "the row's editor did not open";
    // The menu is up once the first item's light text stands where the editor had a gap.
    const auto menuShown = [&] {
        const std::vector<std::uint8_t> box =
            pixelBox(window, kAddTemporaryTargetX + kFirstMenuItemDx, kAddTemporaryTargetY + kFirstMenuItemDy, 6);
        for (std::size_t i = 0; i + 3 < box.size(); i += 4)
            if (box[i] > 0xB0 && box[i + 1] > 0xB0 && box[i + 2] > 0xB0) return true;
        return false;
    };
    ASSERT_FALSE(menuShown());
    desktop.click(window, kAddTemporaryTargetX, kAddTemporaryTargetY);
    ASSERT_TRUE(eventually(menuShown, 20s)) << "no menu of profiles";
    saveScreenshot(window, "temporary-target-menu.png");
    desktop.click(window, kAddTemporaryTargetX + kFirstMenuItemDx, kAddTemporaryTargetY + kFirstMenuItemDy);
    EXPECT_TRUE(toastShows("INFO", "Temporary target added to Profile 1")) << readText(logFile());
    EXPECT_TRUE(waitForPage(window, 1, underline));
    saveScreenshot(window, "temporary-target-added.png");
    closeProgram(window);
}

// The graph draws its add-band marker while the pointer is on the curve a new band would stand on.
// After an archive dropped from the desktop on the plot (which the plot refuses: archives come in
// as files to import, not as drops), the pointer moved away by another program takes the marker
// with it, as the user's own hand does before any drop.
TEST_F(BetweenTabs, AfterADesktopDropOnTheSystemEqGraphTheMarkerFollowsThePointerAway) {
    zemb::test::ZipBuilder()
        .add("presets/Mids.txt", "Preamp: -3 dB\nFilter 1: ON PK Fc 1000 Hz Gain 3 dB Q 1\n")
        .write(downloads() / "Room.zip");
    Desktop desktop;
    ASSERT_TRUE(desktop.open());
    std::uint32_t underline = 0;
    const platform::DesktopWindow window = startOnTheEqualizer(underline);
    ASSERT_NE(window, 0u) << readText(logFile());
    const auto first = platform::captureDesktopWindow(window);
    ASSERT_TRUE(first);
    newProfile(desktop, window, first->width, underline);
    if (HasFatalFailure()) return;
    // The middle of the marker where it shows.
    const auto atDropPoint = [&] { return pixelBox(window, kSystemEqGraphX, kSystemEqGraphY, 3); };

    // Before any drop: the marker comes with the pointer and goes with it.
    desktop.pointAt(window, kEmptyProfilesX, kEmptyProfilesY);
    std::vector<std::uint8_t> away = atDropPoint();
    ASSERT_TRUE(eventually([&] {  // the page has settled with the pointer away
        std::vector<std::uint8_t> now = atDropPoint();
        return std::exchange(away, now) == now;
    }));
    desktop.glide(window, kSystemEqGraphX, kSystemEqGraphY);
    ASSERT_TRUE(eventually([&] { return atDropPoint() != away; }, 20s)) << "no marker under the pointer";
    const std::vector<std::uint8_t> marker = atDropPoint();
    desktop.glide(window, kEmptyProfilesX, kEmptyProfilesY);
    ASSERT_TRUE(eventually([&] { return atDropPoint() == away; }, 20s)) << "the marker stayed before any drop";

    // An archive from the file manager dropped on the plot is counted rejected and nothing is
    // extracted; then the pointer is moved away by another program.
    ASSERT_EQ(desktop.dropPatiently(window, {downloads() / "Room.zip"}, kSystemEqGraphX, kSystemEqGraphY),
              platform::XdndOutcome::Dropped);
    ASSERT_TRUE(toastShows("WARN", "System EQ graph imported 0/1 file(s); rejected 1.")) << readText(logFile());
    EXPECT_EQ(readText(logFile()).find("Extracting archive"), std::string::npos) << readText(logFile());
    EXPECT_FALSE(systemEqFolderHolds("PK Fc 1000 Hz"));
    desktop.warpTo(window, kEmptyProfilesX, kEmptyProfilesY);
    EXPECT_TRUE(eventually([&] { return atDropPoint() != marker; }, 20s)) << "the marker stayed at the drop point";
    saveScreenshot(window, "after-drop-pointer-away.png");
    closeProgram(window);
}

TEST_F(BetweenTabs, ACalibrationTheMeasurementsTabRefusesIsAnnouncedOnScreen) {
    Desktop desktop;
    ASSERT_TRUE(desktop.open());
    const fs::path calibration = downloads() / "headphone rig.zembcal";
    std::ofstream(calibration) << "not a calibration\n";
    platform::DesktopWindow window = 0;
    startOnTheMeasurements(desktop, window);
    if (HasFatalFailure()) return;
    // The user adds the source the calibration belongs to.
    desktop.click(window, kSourceFieldX, kSourceFieldY);
    desktop.typeAddress("https://src.test/\n");
    std::this_thread::sleep_for(1s);  // the new row is laid out
    saveScreenshot(window, "measurements.png");

    ASSERT_EQ(desktop.dropPatiently(window, {calibration}, kFirstSourceX, kFirstSourceY),
              platform::XdndOutcome::Dropped);
    EXPECT_TRUE(toastShows("WARN", "Not a calibration file")) << readText(logFile());
    saveScreenshot(window, "calibration-refused.png");
    closeProgram(window);
}

// A text file the Measurements list cannot read, dropped on it from the file manager: the summary
// the user sees counts it rejected, and the log names it with the reader's own reason.
TEST_F(BetweenTabs, ATextTheMeasurementsListCannotReadIsCountedRejectedAndItsReasonLogged) {
    Desktop desktop;
    ASSERT_TRUE(desktop.open());
    const fs::path notes = downloads() / "notes.txt";
    std::ofstream(notes) << "no numbers here\n";
    platform::DesktopWindow window = 0;
    startOnTheMeasurements(desktop, window);
    if (HasFatalFailure()) return;

    ASSERT_EQ(desktop.dropPatiently(window, {notes}, kLocalListX, kLocalListY), platform::XdndOutcome::Dropped);
    EXPECT_TRUE(toastShows("WARN", "Imported 0/1 measurements; rejected 1.")) << readText(logFile());
    EXPECT_NE(readText(logFile()).find("Rejected notes.txt: The file holds no measurement points."), std::string::npos)
        << readText(logFile());
    saveScreenshot(window, "unreadable-text-refused.png");
    closeProgram(window);
}

// Files the presets lists cannot take, dropped on them from the file manager: an empty text on
// System EQ's says it is neither a preset nor a measurement; random bytes on Input Correction's
// say what that page takes.
TEST_F(BetweenTabs, FilesThePresetListsCannotTakeAreRefusedWithWhy) {
    Desktop desktop;
    ASSERT_TRUE(desktop.open());
    const fs::path empty = downloads() / "empty.txt";
    std::ofstream{empty};
    const fs::path noise = downloads() / "noise.bin";
    {
        std::ofstream out(noise, std::ios::binary);
        std::uint32_t state = 12345;
        for (int i = 0; i < 4096; ++i) out.put(static_cast<char>((state = state * 1664525u + 1013904223u) >> 24));
    }
    std::uint32_t underline = 0;
    const platform::DesktopWindow window = startOnTheEqualizer(underline);
    ASSERT_NE(window, 0u) << readText(logFile());
    const auto first = platform::captureDesktopWindow(window);
    ASSERT_TRUE(first);
    newProfile(desktop, window, first->width, underline);
    if (HasFatalFailure()) return;
    ASSERT_EQ(desktop.dropPatiently(window, {empty}, kEmptyPresetsX, kEmptyPresetsY), platform::XdndOutcome::Dropped);
    // What the presets list does not take goes on to the AutoEQ batch, which says what it lacks.
    EXPECT_TRUE(toastShows("WARN", "AutoEQ needs a valid measurement assigned to this profile first."))
        << readText(logFile());
    saveScreenshot(window, "empty-text-on-system-eq-presets.png");

    desktop.click(window, 7 * first->width / 8, kTabRow);
    ASSERT_TRUE(waitForPage(window, 3, underline));
    ASSERT_EQ(desktop.dropPatiently(window, {noise}, 100, 400), platform::XdndOutcome::Dropped);
    EXPECT_TRUE(toastShows("WARN", "These files do not match the drop target. On this page only a soundboard pad "
                                   "takes files: WAV, FLAC, MP3, M4A, OGG or Opus."))
        << readText(logFile());
    saveScreenshot(window, "noise-on-input-correction-presets.png");
    closeProgram(window);
}

}  // namespace

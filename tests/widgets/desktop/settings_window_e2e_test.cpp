// The settings window end to end, with the program's own App under the X display of the test run:
// opened from the title bar, a theme colour, a font and the interface scale changed with the real
// pointer, all saved to theme_settings.json and shown again by the next App; and a broken theme
// file chosen through a recorded dialog answer changes nothing and says why. Beside it, what the
// settings window reaches in the pages: the interface scale resizing their splitters, and the
// diagnostics bundle naming the earlier run that did not end, the Tallomir section showing what
// the selected output runs; and the System EQ page let go when the user leaves it without a slide.
#include "app.hpp"
#include "audio_backend/windows_apo_backend.hpp"
#include "frame_wake_scheduler.hpp"
#include "platform/faults.hpp"
#include "platform/sandbox.hpp"
#include "shell_utilities.hpp"
#include "ui/fonts.hpp"
#include "window_chrome.hpp"
#include "ui/theme_state.hpp"
#include "widgets/widget_style.hpp"
#include "storage/equalizer_snapshot.hpp"
#include "tabs/equalizer/equalizer_tab.hpp"
#include "tabs/equalizer/frame/panel_sizes.hpp"
#include "tabs/equalizer/graph/graph_view_state.hpp"
#include "tabs/equalizer/state/state_file.hpp"
#include "tabs/system_eq/endpoint/output_endpoint.hpp"
#include "tabs/system_eq/system_eq_tab.hpp"
#include "tabs/system_eq/views/page_views.hpp"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "app_frames.hpp"
#include "dialog_answers.hpp"
#include "temporary_folder.hpp"
#include "zip_archives.hpp"
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

// After the test framework: the X headers define macros such as None and Bool.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/Xatom.h>
#include <X11/keysym.h>
#include <SDL_syswm.h>

// The OpenGL driver and the desktop bus keep allocations without symbols until exit, so they can
// be neither named nor suppressed; the program's own memory is checked by the unit tests.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Whether the last frame drew a vertex of that colour inside a control's rectangle.
bool drewColourInside(const zemb::App& app, const std::string& id, std::uint32_t colour);

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Width and height of the first picture in the window's icon property; 0 when it has none.
std::pair<long, long> windowIconSize(Display* display, SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return {0, 0};
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom icon = XInternAtom(display, "_NET_WM_ICON", False);
    if (XGetWindowProperty(display, info.info.x11.window, icon, 0, 2, False, XA_CARDINAL, &type, &format, &count,
                           &after, &data) != Success ||
        data == nullptr) {
        return {0, 0};
    }
    const auto* values = reinterpret_cast<const long*>(data);
    const std::pair<long, long> size = count == 2 ? std::pair{values[0], values[1]} : std::pair{0L, 0L};
    XFree(data);
    return size;
}

// The sandbox machine's backend, whose report of an output says how many times it was asked; the
// first answer waits until the test lets it go (ten seconds at most).
// Numbers each report it gives and notes the thread that asked for it.
class CountedReportBackend : public zemb::WindowsAPOBackend {
public:
    std::string diagnosticReport(const std::string&) override {
        std::lock_guard<std::mutex> guard(lock);
        askers.push_back(std::this_thread::get_id());
        return "## Backend diagnostic\nreport " + std::to_string(askers.size()) + "\n";
    }
    std::vector<std::thread::id> askedOn() {
        std::lock_guard<std::mutex> guard(lock);
        return askers;
    }

private:
    std::mutex lock;
    std::vector<std::thread::id> askers;
};

class SettingsWindowEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        display_ = XOpenDisplay(nullptr);
        if (display_ == nullptr) {
            GTEST_SKIP() << "needs an X display (run under xvfb-run)";
        }
        fs::create_directories(settingsFolder());
        setenv("ZEMB_PLATFORM_ROOT", (base_ / "root").c_str(), 1);
        setenv("ZEMBROLINE_DOCUMENTS_DIRECTORY", (base_ / "docs").c_str(), 1);
        setenv("ZEMBROLINE_LOCAL_DATA_DIRECTORY", (base_ / "local").c_str(), 1);
        std::ofstream(settingsFolder() / "app_settings.json")
            << json{{"gpuChecked", true}, {"hardwareAcceleration", false}}.dump();
    }

    void TearDown() override {
        if (display_ != nullptr) XCloseDisplay(display_);
    }

    fs::path settingsFolder() const { return base_ / "docs" / "Zembroline" / "Settings"; }
    json savedTheme() const { return json::parse(readText(settingsFolder() / "theme_settings.json"), nullptr, false); }

    static void pump(zemb::App& app, int frames) { zemb::test::pumpAppFrames(app, frames); }

    void moveTo(zemb::App& app, float x, float y) {
        int wx = 0, wy = 0;
        SDL_GetWindowPosition(app.window, &wx, &wy);
        XTestFakeMotionEvent(display_, -1, wx + static_cast<int>(x), wy + static_cast<int>(y), CurrentTime);
        XSync(display_, False);
        pump(app, 3);
    }

    void clickAt(zemb::App& app, float x, float y) {
        moveTo(app, x, y);
        XTestFakeButtonEvent(display_, 1, True, CurrentTime);
        XSync(display_, False);
        pump(app, 3);
        XTestFakeButtonEvent(display_, 1, False, CurrentTime);
        XSync(display_, False);
        pump(app, 4);
    }

    // The centre of a control the settings window drew in its last frame.
    static std::optional<std::pair<float, float>> control(zemb::App& app, const std::string& id) {
        const auto it = app.settingsControlRects.find(id);
        if (it == app.settingsControlRects.end()) return std::nullopt;
        return std::make_pair((it->second.x0 + it->second.x1) / 2, (it->second.y0 + it->second.y1) / 2);
    }

    void clickControl(zemb::App& app, const std::string& id) {
        const auto at = control(app, id);
        ASSERT_TRUE(at) << "no control " << id;
        clickAt(app, at->first, at->second);
    }

    // Scrolls the section panel until the control lies inside it.
    void scrollTo(zemb::App& app, const std::string& id) {
        for (int i = 0; i < 200; ++i) {
            const auto at = control(app, id);
            const auto& panel = app.settingsPanelRect;
            if (at && at->second > panel.y0 + 20 && at->second < panel.y1 - 20) return;
            moveTo(app, (panel.x0 + panel.x1) / 2, (panel.y0 + panel.y1) / 2);
            XTestFakeButtonEvent(display_, 5, True, CurrentTime);
            XTestFakeButtonEvent(display_, 5, False, CurrentTime);
            XSync(display_, False);
            pump(app, 2);
        }
        FAIL() << "could not scroll to " << id;
    }

    // Types lower-case letters and spaces where the keyboard is.
    void type(zemb::App& app, const std::string& text) {
        for (const char c : text) {
            const KeyCode code = XKeysymToKeycode(display_, c == ' ' ? XK_space : static_cast<KeySym>(c));
            XTestFakeKeyEvent(display_, code, True, CurrentTime);
            XSync(display_, False);
            pump(app, 2);
            XTestFakeKeyEvent(display_, code, False, CurrentTime);
            XSync(display_, False);
            pump(app, 2);
        }
    }

    // Frames until `done` holds or about ten seconds of frames have passed.
    static bool pumpUntil(zemb::App& app, const std::function<bool()>& done) {
        for (int i = 0; i < 600; ++i) {
            if (done()) return true;
            pump(app, 1);
            SDL_Delay(16);
        }
        return done();
    }

    // The name of the file the role's font was read from.
    static std::string roleFace(zemb::FontRole role) {
        const ImFont* font = zemb::roleFont(role);
        return font != nullptr ? std::string(font->GetDebugName()) : std::string();
    }

    // A started program with the settings window open on its Theme section.
    void openThemeSection(zemb::App& app) {
        ASSERT_TRUE(app.init());
        pump(app, 3);
        app.openSettings();
        pump(app, 2);
        clickControl(app, "section:theme");
        ASSERT_EQ(app.settingsSection, "theme");
    }

    // A started program on the sandbox machine (its outputs) with the settings window open on its
    // Tallomir section.
    void openTallomirSection(zemb::App& app) {
        ASSERT_TRUE(platform::initializeSandboxMachine().ok());
        ASSERT_TRUE(app.init());
        pump(app, 3);
        ASSERT_TRUE(app.systemEqTab);
        app.openSettings();
        pump(app, 2);
        clickControl(app, "section:tallomir");
        ASSERT_EQ(app.settingsSection, "tallomir");
    }

    Display* display_ = nullptr;
    zemb::test::TemporaryFolder folder_{"settings-e2e"};
    fs::path base_ = folder_.path();
};

}  // namespace

TEST_F(SettingsWindowEndToEnd, ChangesAreSavedAndShownAgainAfterARestart) {
    std::uint32_t chosenBackground = 0;
    {
        zemb::App app;
        ASSERT_TRUE(app.init());
        pump(app, 5);
        EXPECT_EQ(windowIconSize(display_, app.window), (std::pair<long, long>{24, 24})) << "the window's icon";
        const std::uint32_t defaultBackground = app.themeSettings.baseTheme.bgWindow;

        // The title bar's "Settings" button opens the window on its General section.
        const float s = std::max(zemb::interfaceScale(), 0.5f);
        const zemb::WindowChrome chrome =
            zemb::WindowChrome::layout(static_cast<float>(app.windowWidth), static_cast<float>(app.windowHeight), s,
                                       zemb::statusBarHeight(), 0, 0, 0, app.menuLabelWidths);
        clickAt(app, chrome.settingsButton.x + chrome.settingsButton.width / 2,
                chrome.settingsButton.y + chrome.settingsButton.height / 2);
        ASSERT_TRUE(app.settingsWindowOpen);
        EXPECT_EQ(app.settingsSection, "general");

        // Interface scale 125 %.
        clickControl(app, "interface_scale");
        clickControl(app, "interface_scale:125%");
        EXPECT_FLOAT_EQ(app.themeSettings.baseTheme.uiScale, 1.25f);
        EXPECT_FLOAT_EQ(savedTheme().value("uiScale", 0.0f), 1.25f);

        // A theme colour: the window background, picked in the colour editor of its swatch.
        clickControl(app, "section:theme");
        ASSERT_EQ(app.settingsSection, "theme");
        scrollTo(app, "row##bg0");
        const auto swatch = control(app, "row##bg0");
        ASSERT_TRUE(swatch);
        clickAt(app, swatch->first, swatch->second);
        // The editor opens at the pointer; its saturation/value square starts just inside it.
        clickAt(app, swatch->first + 60 * s, swatch->second + 90 * s);
        chosenBackground = app.themeSettings.baseTheme.bgWindow;
        EXPECT_NE(chosenBackground, defaultBackground);
        // A click on the empty part of the section list closes the editor.
        const auto lastSection = control(app, "section:diagnostics");
        ASSERT_TRUE(lastSection);
        clickAt(app, lastSection->first, lastSection->second + 80 * s);
        EXPECT_EQ(app.settingsSection, "theme");

        // A font: the body text turns bold.
        const bool boldBefore = app.themeSettings.baseTheme.fontFor(0).bold;
        scrollTo(app, "font_bold:body");
        clickControl(app, "font_bold:body");
        EXPECT_NE(app.themeSettings.baseTheme.fontFor(0).bold, boldBefore);

        const json saved = savedTheme();
        ASSERT_TRUE(saved.is_object());
        EXPECT_FLOAT_EQ(saved.value("uiScale", 0.0f), 1.25f);
        EXPECT_NE(saved.dump().find("\"bold\":" + std::string(boldBefore ? "false" : "true")), std::string::npos)
            << saved.dump();
        app.running = false;
        app.shutdown();
    }
    {
        zemb::App again;
        ASSERT_TRUE(again.init());
        pump(again, 3);
        EXPECT_FLOAT_EQ(again.themeSettings.baseTheme.uiScale, 1.25f);
        EXPECT_EQ(again.themeSettings.baseTheme.bgWindow, chosenBackground);
        again.openSettings();
        again.settingsSection = "theme";
        pump(again, 3);
        EXPECT_TRUE(control(again, "row##bg0") || control(again, "theme_load"));
        again.running = false;
        again.shutdown();
    }
}

TEST_F(SettingsWindowEndToEnd, ABrokenThemeFileChosenInTheDialogChangesNothing) {
    const fs::path broken = base_ / "broken theme.json";
    std::ofstream(broken) << "{ \"colors\": [1, 2, ";
    zemb::test::scriptDialogAnswers(base_ / "root", json::array({{{"paths", {broken.string()}}}}));

    zemb::App app;
    ASSERT_TRUE(app.init());
    pump(app, 3);
    app.openSettings();
    app.settingsSection = "theme";
    pump(app, 3);
    const zemb::Theme before = app.themeSettings.baseTheme;
    const std::string savedBefore = readText(settingsFolder() / "theme_settings.json");
    clickControl(app, "theme_load");

    ASSERT_TRUE(app.transientStatus);
    EXPECT_EQ(app.transientStatus->text, "Could not load the theme \"broken theme.json\": it is not a theme file.");
    EXPECT_TRUE(app.themeSettings.baseTheme == before);
    EXPECT_EQ(readText(settingsFolder() / "theme_settings.json"), savedBefore);
    const std::string shown = readText(base_ / "root" / "dialogs" / "shown.jsonl");
    EXPECT_NE(shown.find("\"kind\":\"file-open\""), std::string::npos) << shown;
    app.running = false;
    app.shutdown();
}

// The Equalizer section edits the tab's graph constraints with the pointer, keeps them whole and
// consistent, and "Reset defaults" brings back the application's defaults.
TEST_F(SettingsWindowEndToEnd, TheEqualizerSectionEditsAndResetsTheGraphConstraints) {
    zemb::App app;
    ASSERT_TRUE(app.init());
    pump(app, 3);
    ASSERT_TRUE(app.equalizerTab);
    const zemb::GraphLimits defaults = zemb::EqualizerTab::graphConstraintDefaults();
    app.openSettings();
    pump(app, 3);
    clickControl(app, "section:equalizer");
    ASSERT_EQ(app.settingsSection, "equalizer");
    for (const char* id : {"equalizer##cminHz", "equalizer##cmaxHz", "equalizer##cminDb", "equalizer##cmaxDb"})
        EXPECT_TRUE(control(app, id)) << id;

    // Dragging "Min dB" to the right raises it by whole decibels.
    const auto minDb = control(app, "equalizer##cminDb");
    ASSERT_TRUE(minDb);
    moveTo(app, minDb->first, minDb->second);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XSync(display_, False);
    pump(app, 2);
    for (int step = 1; step <= 6; ++step) moveTo(app, minDb->first + 10.0f * static_cast<float>(step), minDb->second);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XSync(display_, False);
    pump(app, 3);
    const zemb::GraphLimits edited = app.equalizerTab->graphView().constraints();
    EXPECT_GT(edited[2], defaults[2]);
    EXPECT_EQ(edited[2], std::round(edited[2]));
    EXPECT_GE(app.equalizerTab->graphView().viewport().minDb, edited[2]);
    // Saved at once.
    EXPECT_EQ(
        zemb::storage::readEqualizerSnapshot(app.equalizerTab->stateFile().sectionFolder())["constraints"]["minDb"],
        edited[2]);

    clickControl(app, "equalizer:reset");
    EXPECT_EQ(app.equalizerTab->graphView().constraints(), defaults);
    app.running = false;
    app.shutdown();
}

// The Equalizer's last change that cannot be saved at exit is shown to the user, not only logged.
TEST_F(SettingsWindowEndToEnd, AnEqualizerChangeThatCannotBeSavedAtExitIsShown) {
    zemb::App app;
    ASSERT_TRUE(app.init());
    pump(app, 3);
    ASSERT_TRUE(app.equalizerTab);
    app.equalizerTab->markDirty();
    ASSERT_TRUE(platform::scriptFault(platform::fault::move, "*/snapshot.json", 5));
    zemb::test::scriptDialogAnswers(base_ / "root", json::array({json::object()}));
    app.running = false;
    app.shutdown();
    const json shown = json::parse(readText(base_ / "root" / "dialogs" / "shown.jsonl"), nullptr, false);
    ASSERT_TRUE(shown.is_object()) << readText(base_ / "root" / "dialogs" / "shown.jsonl");
    EXPECT_EQ(shown["kind"], "error");
    EXPECT_EQ(shown["text"], "The Equalizer's latest changes could not be saved. The log file tells why.");
}

// The updates menu opens where the pointer pressed its label, as every other pop-up of the window.
TEST_F(SettingsWindowEndToEnd, TheUpdatesMenuOpensAtThePointer) {
    zemb::App app;
    ASSERT_TRUE(app.init());
    pump(app, 3);
    const zemb::WindowChrome chrome = zemb::WindowChrome::layout(
        static_cast<float>(app.windowWidth), static_cast<float>(app.windowHeight), zemb::interfaceScale(),
        zemb::statusBarHeight(), 0.0f, 0.0f, 0.0f, app.menuLabelWidths);
    const zemb::ChromeRect& button = chrome.updatesButton;
    ASSERT_GT(button.width, 8.0f);
    const float x = button.x + button.width - 4.0f, y = button.y + 3.0f;
    clickAt(app, x, y);
    ASSERT_TRUE(app.updatesMenuOpen);
    const ImGuiContext& ui = *ImGui::GetCurrentContext();
    ASSERT_EQ(ui.OpenPopupStack.Size, 1);
    const ImGuiWindow* menu = ui.OpenPopupStack[0].Window;
    ASSERT_NE(menu, nullptr);
    EXPECT_NEAR(menu->Pos.x, x, 1.0f);
    EXPECT_NEAR(menu->Pos.y, y, 1.0f);
    app.running = false;
    app.shutdown();
}

// 125 % chosen in Settings: the splitters of the Equalizer and the System EQ page grow with it,
// the System EQ page draws at the new scale, and its layout file still holds sizes at scale 1.
TEST_F(SettingsWindowEndToEnd, TheInterfaceScaleChosenInSettingsResizesThePagesSplitters) {
    fs::path layout;
    {
        zemb::App app;
        ASSERT_TRUE(app.init());
        pump(app, 3);
        ASSERT_TRUE(app.equalizerTab && app.systemEqTab);
        // The display's rate caps pointer-motion frames on a first start (this display reports
        // none, which leaves the cap off).
        const auto& displayRate = app.themeSettings.hooks.displayRefreshRate;
        EXPECT_TRUE(displayRate);
        if (displayRate) { EXPECT_EQ(app.themeSettings.baseTheme.pointerMotionFrameCapHz, displayRate()); }
        const zemb::equalizer::PanelSizes equalizer = app.equalizerTab->panelSizes();
        const zemb::system_eq::PageViews& systemEq = app.systemEqTab->pageViews();
        const float sizes[] = {systemEq.sidebarW, systemEq.profileColW, systemEq.correctionH};
        app.openSettings();
        pump(app, 3);
        clickControl(app, "interface_scale");
        clickControl(app, "interface_scale:125%");
        ASSERT_FLOAT_EQ(app.themeSettings.baseTheme.uiScale, 1.25f);

        EXPECT_EQ(app.equalizerTab->panelSizes().sidebarWidth(), std::round(1.25f * equalizer.sidebarWidth()));
        EXPECT_EQ(app.equalizerTab->panelSizes().toolsHeight(), std::round(1.25f * equalizer.toolsHeight()));
        EXPECT_FLOAT_EQ(systemEq.interfaceScale, 1.25f);
        EXPECT_EQ(systemEq.sidebarW, std::round(1.25f * sizes[0]));
        EXPECT_EQ(systemEq.profileColW, std::round(1.25f * sizes[1]));
        EXPECT_EQ(systemEq.correctionH, std::round(1.25f * sizes[2]));
        layout = app.systemEqTab->sectionFolder() / "General" / "layout.json";
        app.running = false;
        app.shutdown();
        const json saved = json::parse(readText(layout), nullptr, false);
        ASSERT_TRUE(saved.is_object()) << layout;
        EXPECT_NEAR(saved.value("sidebarW", 0.0), sizes[0], 0.5);
        EXPECT_NEAR(saved.value("profileColW", 0.0), sizes[1], 0.5);
    }
}

// With tab animations off, leaving the System EQ page by its tab lets it go at once (the page is
// not drawn again, so only its activation callback can tell it).
TEST_F(SettingsWindowEndToEnd, LeavingTheSystemEqPageWithoutASlideLetsItGo) {
    std::ofstream(settingsFolder() / "app_settings.json")
        << json{{"gpuChecked", true}, {"hardwareAcceleration", false}, {"lastTab", "system_eq"}}.dump();
    std::ofstream(settingsFolder() / "theme_settings.json") << json{{"animations", {{"enabled", false}}}}.dump();
    zemb::App app;
    ASSERT_TRUE(app.init());
    pump(app, 3);
    ASSERT_TRUE(app.systemEqTab);
    ASSERT_EQ(app.tabBar->activeTabId(), "system_eq");
    ASSERT_TRUE(app.systemEqTab->pageViews().pageActive);
    clickAt(app, static_cast<float>(app.windowWidth) / 8, 59 + 18);  // the "Equalizer" tab
    ASSERT_EQ(app.tabBar->activeTabId(), "equalizer");
    EXPECT_FALSE(app.systemEqTab->pageViews().pageActive);
    app.running = false;
    app.shutdown();
}

// The Tallomir section's "Show config file" asks the System EQ page what the selected output
// runs; the text is written whole by the page's summary, with the backend's status sentence also
// on the section's status line.
TEST_F(SettingsWindowEndToEnd, TheTallomirSectionShowsWhatTheSelectedOutputRuns) {
    zemb::App app;
    openTallomirSection(app);
    if (HasFatalFailure()) return;
    const std::string output = app.systemEqTab->outputEndpoint().endpointId();
    ASSERT_FALSE(output.empty());
    // The section's button is the program's own and its notes are muted text.
    EXPECT_FALSE(drewColourInside(app, "tallomir:show", ImGui::GetColorU32(ImGuiCol_Button)));
    EXPECT_TRUE(drewColourInside(app, "tallomir:note", zemb::widgets::mutedTextColor()));
    clickControl(app, "tallomir:show");
    ASSERT_TRUE(pumpUntil(app, [&] { return !app.configViewText.empty(); }));
    const std::string& text = app.configViewText;
    const std::string& status = app.configViewStatus.text();
    EXPECT_EQ(text.rfind("## Pipeline summary\nDevice: Speakers (Sandbox 1)\nDevice ID: " + output + "\nStatus: " +
                             status + "\nProfile: ",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("\n## Backend diagnostic\n"), std::string::npos) << text;
    app.running = false;
    app.shutdown();
}

// Each press of "Show config file", then "Refresh config view", composes the text in the frame of
// the click: what shows right after it is what that press asked for.
TEST_F(SettingsWindowEndToEnd, EachPressShowsTheTextComposedInTheFrameOfItsClick) {
    zemb::App app;
    openTallomirSection(app);
    if (HasFatalFailure()) return;
    auto backend = std::make_shared<CountedReportBackend>();
    app.systemEqTab->backend = backend;
    for (int press = 1; press <= 2; ++press) {
        SCOPED_TRACE(press);
        clickControl(app, "tallomir:show");
        const std::string& text = app.configViewText;
        EXPECT_EQ(text.rfind("## Pipeline summary\n", 0), 0u) << text;
        const std::size_t report = text.find("## Backend diagnostic\n");
        ASSERT_NE(report, std::string::npos) << text;
        EXPECT_EQ(text.substr(report), "## Backend diagnostic\nreport " + std::to_string(press) + "\n");
    }
    EXPECT_EQ(backend->askedOn(), std::vector<std::thread::id>(2, std::this_thread::get_id()));
    app.running = false;
    app.shutdown();
}

// A run that did not end leaves its marker; "Save diagnostics" in Settings writes a bundle that
// names it and the renderer that draws.
TEST_F(SettingsWindowEndToEnd, SavedDiagnosticsNameTheRunThatDidNotEnd) {
    const fs::path logs = base_ / "local" / "logs";
    fs::create_directories(logs);
    std::ofstream(logs / "session-999999.running") << "2026-03-01 10:00:00\r\n";
    std::ofstream(settingsFolder() / "app_settings.json")
        << json{{"gpuChecked", true}, {"hardwareAcceleration", true}}.dump();
    const fs::path desktop = base_ / "Desktop";  // where the bundle goes
    fs::create_directories(desktop);
    setenv("XDG_DESKTOP_DIR", desktop.c_str(), 1);
    zemb::App app;
    ASSERT_TRUE(app.init());
    pump(app, 3);
    EXPECT_TRUE(app.lastSessionPanelOpen);
    app.lastSessionPanelOpen = false;
    app.openSettings();
    pump(app, 3);
    clickControl(app, "section:diagnostics");
    clickControl(app, "diagnostics:save");
    const std::string renderer = zemb::uiRendererKindLabel(app.rendererStatus.activeKind);
    app.running = false;
    app.shutdown();

    std::optional<fs::path> bundle;
    for (const auto& entry : fs::directory_iterator(desktop))
        if (entry.path().extension() == ".zip") bundle = entry.path();
    ASSERT_TRUE(bundle);
    const zemb::test::ZipContents zip = zemb::test::readZip(*bundle);
    ASSERT_TRUE(zip.valid);
    const auto summary = std::find_if(zip.entries.begin(), zip.entries.end(),
                                      [](const zemb::test::ZipEntry& e) { return e.name == "summary.txt"; });
    ASSERT_NE(summary, zip.entries.end());
    EXPECT_NE(summary->data.find("Previous session (started 2026-03-01 10:00:00, pid 999999) did not end normally"),
              std::string::npos)
        << summary->data;
    // The GPU renderer draws through OpenGL here, whatever the other platform's build uses.
    EXPECT_NE(summary->data.find("Renderer: " + renderer), std::string::npos) << summary->data;
    EXPECT_EQ(summary->data.find("bgfx"), std::string::npos) << summary->data;
}

// A face picked in a font row's list is the face the role draws with: resting on a face shows it
// for a moment, closing the list puts the user's own face back, and a click keeps the face and saves
// it. Bold and italic switch the role to the family's bold or italic file.
TEST_F(SettingsWindowEndToEnd, AFontPickedInTheListChangesTheTypeface) {
    zemb::App app;
    openThemeSection(app);
    if (HasFatalFailure()) return;
    const zemb::UiFonts& fonts = app.themeSettings.fonts;
    const zemb::FontSpec& body = app.themeSettings.baseTheme.fontFor(static_cast<int>(zemb::FontRole::body));

    // Bold: the body turns to the family's bold file.
    scrollTo(app, "font_bold:body");
    clickControl(app, "font_bold:body");
    ASSERT_TRUE(body.bold);
    EXPECT_TRUE(pumpUntil(app, [] { return roleFace(zemb::FontRole::body) == "NotoSans-Bold.ttf"; }))
        << roleFace(zemb::FontRole::body);
    clickControl(app, "font_bold:body");
    ASSERT_FALSE(body.bold);

    // The list, filtered by typing; resting on a face previews it.
    scrollTo(app, "font:body");
    clickControl(app, "font:body");
    clickControl(app, "font_search:body");
    type(app, "noto sans italic");
    const std::string italicEntry = "font:body:Noto Sans Italic";
    ASSERT_TRUE(control(app, italicEntry)) << "the list shows the italic face by its name";
    const auto italicAt = control(app, italicEntry);
    moveTo(app, italicAt->first, italicAt->second);
    EXPECT_TRUE(pumpUntil(app, [] { return roleFace(zemb::FontRole::body) == "NotoSans-Italic.ttf"; }))
        << "the face under the pointer is shown: " << roleFace(zemb::FontRole::body);
    EXPECT_EQ(fonts.overriddenRole, static_cast<int>(zemb::FontRole::body));

    // A click keeps it: saved, and no longer a preview.
    clickAt(app, italicAt->first, italicAt->second);
    EXPECT_EQ(fonts.overriddenRole, -1);
    EXPECT_TRUE(body.italic);
    EXPECT_EQ(fs::path(body.path).filename(), "NotoSans-Italic.ttf");
    EXPECT_TRUE(pumpUntil(app, [] { return roleFace(zemb::FontRole::body) == "NotoSans-Italic.ttf"; }));
    const json saved = savedTheme();
    ASSERT_TRUE(saved.is_object());
    EXPECT_TRUE(saved["fonts"]["body"].value("italic", false)) << saved["fonts"]["body"].dump();
    EXPECT_EQ(fs::path(saved["fonts"]["body"].value("path", std::string())).filename(), "NotoSans-Italic.ttf");

    // Resting on another face and closing the list without a click puts the picked face back.
    clickControl(app, "font:body");
    clickControl(app, "font_search:body");
    type(app, "noto sans bold");
    const auto boldAt = control(app, "font:body:Noto Sans Bold");
    ASSERT_TRUE(boldAt);
    moveTo(app, boldAt->first, boldAt->second);
    EXPECT_TRUE(pumpUntil(app, [] { return roleFace(zemb::FontRole::body) == "NotoSans-Bold.ttf"; }));
    const auto lastSection = control(app, "section:diagnostics");
    ASSERT_TRUE(lastSection);
    clickAt(app, lastSection->first, lastSection->second + 80);
    EXPECT_TRUE(pumpUntil(app, [] { return roleFace(zemb::FontRole::body) == "NotoSans-Italic.ttf"; }))
        << roleFace(zemb::FontRole::body);
    EXPECT_EQ(fonts.overriddenRole, -1);
    app.running = false;
    app.shutdown();
}

namespace {

// Whether the window drew anything in the colour in the last frame.
bool windowDrewColour(const char* window, std::uint32_t colour) {
    const ImDrawData* data = ImGui::GetDrawData();
    if (data == nullptr) return false;
    for (int i = 0; i < data->CmdListsCount; ++i) {
        const ImDrawList* list = data->CmdLists[i];
        if (list->_OwnerName == nullptr || std::string(list->_OwnerName) != window) continue;
        for (const ImDrawVert& vertex : list->VtxBuffer)
            if (vertex.col == colour) return true;
    }
    return false;
}

// Whether anything drawn in the last frame inside the control's rectangle took the colour.
bool drewColourInside(const zemb::App& app, const std::string& id, std::uint32_t colour) {
    const auto it = app.settingsControlRects.find(id);
    const ImDrawData* data = ImGui::GetDrawData();
    if (it == app.settingsControlRects.end() || data == nullptr) return false;
    const auto& r = it->second;
    for (int i = 0; i < data->CmdListsCount; ++i)
        for (const ImDrawVert& vertex : data->CmdLists[i]->VtxBuffer)
            if (vertex.col == colour && vertex.pos.x >= r.x0 && vertex.pos.x <= r.x1 && vertex.pos.y >= r.y0 &&
                vertex.pos.y <= r.y1)
                return true;
    return false;
}

}  // namespace

// Resting the pointer on a font row draws the texts of that role in the highlight colour on the
// very next frame: the window title, the menu row and the status bar.
TEST_F(SettingsWindowEndToEnd, RestingOnAFontRowHighlightsItsTextsAtOnce) {
    zemb::App app;
    openThemeSection(app);
    if (HasFatalFailure()) return;
    const std::uint32_t highlight = zemb::Theme::accentTextColor(app.themeSettings.baseTheme);
    zemb::FrameWakeScheduler& scheduler = zemb::FrameWakeScheduler::instance();
    const auto oneFrame = [&app, &scheduler] {
        scheduler.beginPass(zemb::secondsNow());
        SDL_Event event;
        while (SDL_PollEvent(&event) != 0) {
            app.handleEvent(event);
            app.dispatchEvent(event);
        }
        app.stepFrame(1.0f / 60.0f);
    };
    struct Case {
        const char* row;
        const char* window;
    };
    // In the order of the rows: the panel scrolls down only.
    for (const Case& c : {Case{"window_title", "##window_header"}, Case{"small", "##window_status"},
                          Case{"control", "##window_header"}}) {
        SCOPED_TRACE(c.row);
        const std::string id = std::string("font:") + c.row;
        scrollTo(app, id);
        const auto lastSection = control(app, "section:diagnostics");
        ASSERT_TRUE(lastSection);
        moveTo(app, lastSection->first, lastSection->second + 80);
        // Quiet: nothing asks for frames and nothing is highlighted.
        bool quiet = false;
        for (int i = 0; i < 200 && !quiet; ++i) {
            oneFrame();
            quiet = !scheduler.continuousRequested();
        }
        ASSERT_TRUE(quiet) << scheduler.describeWake(zemb::secondsNow());
        EXPECT_FALSE(windowDrewColour(c.window, highlight));

        // One pointer event onto the row: its frame asks for the next one, which shows the highlight.
        const auto row = control(app, id);
        ASSERT_TRUE(row);
        int wx = 0, wy = 0;
        SDL_GetWindowPosition(app.window, &wx, &wy);
        XTestFakeMotionEvent(display_, -1, wx + static_cast<int>(row->first), wy + static_cast<int>(row->second),
                             CurrentTime);
        XSync(display_, False);
        ASSERT_EQ(SDL_WaitEventTimeout(nullptr, 5000), 1);
        oneFrame();
        EXPECT_TRUE(scheduler.continuousRequested()) << "the frame that saw the pointer on the row asks for another";
        oneFrame();
        EXPECT_TRUE(windowDrewColour(c.window, highlight));
    }
    app.running = false;
    app.shutdown();
}

// The theme editor's rows: "Save As" beside the library, the measurement lines under their own
// heading, and the window frame's thickness, which shows itself and so lights nothing else up.
TEST_F(SettingsWindowEndToEnd, ThemeEditorHeadingsAndRowsThatLightNothingUp) {
    zemb::App app;
    openThemeSection(app);
    if (HasFatalFailure()) return;

    // "Save As" is drawn chosen, in the accent, and "Load" beside it is not.
    const auto lastSection = control(app, "section:diagnostics");
    ASSERT_TRUE(lastSection);
    moveTo(app, lastSection->first, lastSection->second + 80);
    pump(app, 2);
    const std::uint32_t accent = app.themeSettings.scaledTheme.accent;
    EXPECT_TRUE(drewColourInside(app, "theme_save_as", accent));
    EXPECT_FALSE(drewColourInside(app, "theme_load", accent));

    scrollTo(app, "row##window_outline_thickness");
    const auto colour = control(app, "row##window_outline_color");
    ASSERT_TRUE(colour);
    moveTo(app, colour->first, colour->second);
    pump(app, 2);
    EXPECT_EQ(zemb::themeHoverKey().kind, zemb::kPreviewWindowFrame) << "the pointer rests on the colour row";
    const auto thickness = control(app, "row##window_outline_thickness");
    ASSERT_TRUE(thickness);
    moveTo(app, thickness->first, thickness->second);
    pump(app, 2);
    EXPECT_TRUE(zemb::themeHoverKey().empty());

    scrollTo(app, "row##measurement_width");
    const auto lines = control(app, "group:GRAPH LINES");
    const auto measurements = control(app, "group:MEASUREMENTS");
    const auto width = control(app, "row##measurement_width");
    ASSERT_TRUE(lines && measurements && width);
    EXPECT_LT(lines->second, measurements->second);
    EXPECT_LT(measurements->second, width->second);

    // The axis fonts' caption is muted text, not the secondary text of the labels.
    scrollTo(app, "row##row");
    EXPECT_TRUE(drewColourInside(app, "row##row", zemb::widgets::mutedTextColor()));
    EXPECT_FALSE(drewColourInside(app, "row##row", app.themeSettings.scaledTheme.textSecondary | 0xFF000000u));
    app.running = false;
    app.shutdown();
}

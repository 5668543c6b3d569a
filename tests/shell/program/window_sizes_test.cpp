// The program's own pages, drawn by its App in this process under the X display of the test run,
// with the fonts, theme and backend a first start gives them: at the first window (1280 x 800)
// and at the smallest the window allows (988 x 500), every control of every page is whole, or
// lies in a view whose scroll bar reaches it, as the page opens and with every view scrolled to
// its ends; a tile strip that hides tiles names them on its scroll bar. The System EQ noise tile
// carries the line of a Play without an output, the AUTOEQ tile a status line. (The pages' own
// cases draw them with other fonts than the program.) Pictures go to test-artifacts/shell.
#include "app.hpp"
#include "tabs/equalizer/equalizer_tab.hpp"
#include "system_eq_presets/profile_library.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <utility>

#include "app_frames.hpp"
#include "page_fit.hpp"
#include "temporary_folder.hpp"
#include "window_pictures.hpp"

// After the test framework: the X headers define macros such as None and Bool.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <SDL_syswm.h>

// The OpenGL driver and the desktop bus keep allocations without symbols until exit, so they can
// be neither named nor suppressed; the program's own memory is checked by the unit tests.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The tab strip's row at interface scale 1.
constexpr int kTabRow = 59 + 18;

struct Page {
    const char* name;
    int tab;                   // its place in the tab strip
    const char* sidewaysStrip;  // the view meant to scroll sideways, if any
};
constexpr Page kPages[] = {{"equalizer", 0, "##eq_tile_strip"},
                           {"system-eq", 1, "##system_eq_tile_strip"},
                           {"measurements", 2, ""},
                           {"input-correction", 3, ""}};

struct WindowSize {
    int width, height;
};
constexpr WindowSize kSizes[] = {{1280, 800}, {988, 500}};

class ProgramWindowSizes : public ::testing::TestWithParam<Page> {
protected:
    void SetUp() override {
        display_ = XOpenDisplay(nullptr);
        if (display_ == nullptr) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
        setenv("ZEMB_PLATFORM_ROOT", (base_ / "root").c_str(), 1);
        setenv("ZEMBROLINE_DOCUMENTS_DIRECTORY", (base_ / "docs").c_str(), 1);
        setenv("ZEMBROLINE_LOCAL_DATA_DIRECTORY", (base_ / "local").c_str(), 1);
        setenv("ZEMBROLINE_UPDATE_ORIGIN", (base_ / "update-origin").c_str(), 1);
        const fs::path settings = base_ / "docs" / "Zembroline" / "Settings";
        fs::create_directories(settings);
        std::ofstream(settings / "app_settings.json")
            << json{{"gpuChecked", true}, {"hardwareAcceleration", false}, {"automaticUpdates", false}}.dump();
        // The System EQ page's one profile with its empty preset, as the program's own cases have it.
        zemb::Profile profile;
        profile.id = "profile_headphones";
        profile.name = "Headphones";
        profile.presets.push_back({});
        profile.presets.back().id = "Main.txt";
        profile.presets.back().name = "Main";
        profile.activePresetIndex = 0;
        zemb::SystemEqProfileBridge store(base_ / "docs" / "Zembroline" / "System EQ");
        store.loadAll();
        ASSERT_TRUE(store.saveProfile(profile));
    }
    void TearDown() override {
        if (display_ != nullptr) XCloseDisplay(display_);
    }

    static void pump(zemb::App& app, int frames) { zemb::test::pumpAppFrames(app, frames); }

    void clickAt(zemb::App& app, int x, int y) {
        int wx = 0, wy = 0;
        SDL_GetWindowPosition(app.window, &wx, &wy);
        XTestFakeMotionEvent(display_, -1, wx + x, wy + y, CurrentTime);
        XSync(display_, False);
        pump(app, 3);
        XTestFakeButtonEvent(display_, 1, True, CurrentTime);
        XSync(display_, False);
        pump(app, 3);
        XTestFakeButtonEvent(display_, 1, False, CurrentTime);
        XSync(display_, False);
        pump(app, 3);
        // The pointer rests off the pages, so no tooltip or hover covers what is checked.
        XTestFakeMotionEvent(display_, -1, wx + x, wy + 3, CurrentTime);
        XSync(display_, False);
    }

    // Frames until the window has the size (the desktop answers a resize on its own time).
    static bool resizedTo(zemb::App& app, WindowSize size) {
        SDL_SetWindowSize(app.window, size.width, size.height);
        for (int i = 0; i < 600; ++i) {
            pump(app, 1);
            if (app.windowWidth == size.width && app.windowHeight == size.height) return true;
            SDL_Delay(10);
        }
        return false;
    }

    // Every shown view scrolled to its start (`end` false) or to the end of both its axes on the
    // next frame.
    static void scrollEveryView(bool end) {
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
            if (!w->WasActive) continue;
            ImGui::SetScrollY(w, end ? w->ScrollMax.y : 0.0f);
            ImGui::SetScrollX(w, end ? w->ScrollMax.x : 0.0f);
        }
    }

    // The window's picture under test-artifacts/shell for a look.
    static void savePicture(zemb::App& app, const std::string& name) {
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (SDL_GetWindowWMInfo(app.window, &info) && info.subsystem == SDL_SYSWM_X11)
            zemb::test::saveWindowPicture(static_cast<platform::DesktopWindow>(info.info.x11.window), "shell",
                                          "window-sizes-" + name + ".png");
    }

    Display* display_ = nullptr;
    zemb::test::TemporaryFolder folder_{"window-sizes"};
    fs::path base_ = folder_.path();
};

TEST_P(ProgramWindowSizes, EveryControlIsWholeOrReachedByAScrollBar) {
    const Page& page = GetParam();
    zemb::App app;
    ASSERT_TRUE(app.init());
    pump(app, 3);
    for (const WindowSize size : kSizes) {
        const std::string sized = std::string(page.name) + "-" + std::to_string(size.width) + "x" +
                                  std::to_string(size.height);
        SCOPED_TRACE(sized);
        ASSERT_TRUE(resizedTo(app, size));
        clickAt(app, (2 * page.tab + 1) * size.width / 8, kTabRow);
        pump(app, 40);  // the tab bar's slide ends and the tiles settle their sizes
        scrollEveryView(false);
        pump(app, 4);
        const auto w = static_cast<float>(size.width), h = static_cast<float>(size.height);
        const bool first = size.width == kSizes[0].width, smallest = !first;
        if (page.tab == 1 && first) {
            // Play on a desktop without an output: the noise tile tells so in a line of its own.
            const zemb::test::PageFit fit = zemb::test::checkPageFit(w, h, page.sidewaysStrip);
            const auto play = std::find_if(fit.lines.begin(), fit.lines.end(),
                                           [](const zemb::test::DrawnLine& l) { return l.text == "Play"; });
            ASSERT_NE(play, fit.lines.end());
            clickAt(app, static_cast<int>((play->left + play->right) / 2),
                    static_cast<int>((play->top + play->bottom) / 2));
            for (int i = 0; i < 300 && !zemb::test::checkPageFit(w, h).drewWhole("Audio unavailable"); ++i) {
                pump(app, 1);
                SDL_Delay(10);
            }
            pump(app, 4);
            ASSERT_TRUE(zemb::test::checkPageFit(w, h).drewWhole("Audio unavailable"));
        }
        if (page.tab == 0 && first) {
            // A line on the AUTOEQ tile's status, as a send to System EQ leaves it.
            app.equalizerTab->status.set("Sent \"Default\" to System EQ.");
            pump(app, 4);
            ASSERT_TRUE(zemb::test::checkPageFit(w, h).drewWhole("Sent \"Default\" to System EQ."));
        }
        EXPECT_EQ(zemb::test::unreachableControls(w, h, page.sidewaysStrip), "") << "as the page opens";
        // A strip that hides tiles names them on its scroll bar, on either side of its grab.
        const auto named = [&](std::initializer_list<const char*> titles) {
            const zemb::test::PageFit fit = zemb::test::checkPageFit(w, h, page.sidewaysStrip);
            for (const char* title : titles) EXPECT_TRUE(fit.drewWhole(title)) << title << " is not named";
        };
        if (page.tab == 1) named({"CONVOLUTION", "OTHEREFFECTS"});
        if (page.tab == 0 && smallest) named({"TARGETS"});
        savePicture(app, sized);
        scrollEveryView(true);
        pump(app, 4);
        EXPECT_EQ(zemb::test::unreachableControls(w, h, page.sidewaysStrip), "") << "scrolled to the ends";
        if (page.tab == 1) named({"EQBANDS", "NOISE"});
        if (page.tab == 0 && smallest) named({"AUTOEQ"});
        savePicture(app, sized + "-scrolled");
    }
    app.running = false;
    app.shutdown();
}

INSTANTIATE_TEST_SUITE_P(Pages, ProgramWindowSizes, ::testing::ValuesIn(kPages),
                         [](const ::testing::TestParamInfo<Page>& info) {
                             std::string name = info.param.name;
                             std::erase(name, '-');
                             return name;
                         });

}  // namespace

// The real browser runtime: our WebKitGTK helper embedded in an SDL window of a display (run the
// tests under xvfb-run), loading a page of the local HTTPS site; and a helper that dies.
#include <gtest/gtest.h>

#include "native_ui/native_window.hpp"
#include "native_ui/web_view/helper_runtime.hpp"
#include "native_ui/web_view/web_view_panel.hpp"
#include "platform/desktop_windows.hpp"
#include "platform/process.hpp"

#include "temporary_folder.hpp"
// The local HTTPS test site is shared from tests/support; a tree without it skips the page test
// (the build defines ZEMB_HAVE_LOCAL_HTTPS_SITE when it is there).
#ifdef ZEMB_HAVE_LOCAL_HTTPS_SITE
#include "local_https_site.hpp"
#endif

#include <SDL.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <utility>

// The display's system libraries keep a few allocations until process exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\nleak:libX11.so\n"; }

namespace native_ui {
namespace {

using Clock = std::chrono::steady_clock;

const std::filesystem::path kHelper = std::filesystem::path(ZEMB_BINARY_DIR) / "src/app/zemb-webview-helper";
// The first start of WebKit (its web and network processes) is slow on a loaded machine.
constexpr std::chrono::seconds kPatience{90};
constexpr std::chrono::milliseconds kReadWait{100};

// An SDL window standing for the program's main window.
class MainWindow {
public:
    MainWindow() {
        if (std::getenv("DISPLAY") == nullptr || SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return;
        // Plain X11 drawing: a grey fill needs no GL context.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        window_ = SDL_CreateWindow("web view", 0, 0, 640, 400, SDL_WINDOW_SHOWN);
        // The renderer first: making it may replace the desktop window behind the SDL window.
        if (window_ != nullptr) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
        if (renderer_ != nullptr) handle_ = nativeWindowHandle(window_);
    }
    ~MainWindow() {
        close();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    WindowHandle handle() const { return handle_; }
    void close() {
        if (renderer_ != nullptr) SDL_DestroyRenderer(std::exchange(renderer_, nullptr));
        if (window_ != nullptr) SDL_DestroyWindow(std::exchange(window_, nullptr));
        handle_ = 0;
    }
    // Paints the window grey, as the program's frames cover whatever a hidden view leaves behind.
    void paint() {
        SDL_PumpEvents();
        SDL_SetRenderDrawColor(renderer_, 90, 90, 90, 255);
        SDL_RenderClear(renderer_);
        SDL_RenderPresent(renderer_);
    }

private:
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    WindowHandle handle_ = 0;
};

// Reads the helper's messages until `done` holds or patience runs out; each read waits on the pipe.
bool dispatchUntil(MainWindow& window, HelperRuntime& runtime, const std::function<bool()>& done) {
    const auto giveUp = Clock::now() + kPatience;
    while (!done()) {
        if (Clock::now() > giveUp) return false;
        if (window.handle() != 0) window.paint();
        runtime.dispatchMessages(kReadWait);
    }
    return true;
}

#ifdef ZEMB_HAVE_LOCAL_HTTPS_SITE
std::array<std::uint8_t, 3> pixelAt(WindowHandle window, int x, int y) {
    const auto image = platform::captureDesktopWindow(window);
    if (!image || x >= image->width || y >= image->height) return {0, 0, 0};
    const std::uint8_t* p = &image->rgba[(static_cast<std::size_t>(y) * image->width + x) * 4];
    return {p[0], p[1], p[2]};
}

constexpr std::array<std::uint8_t, 3> kPageColour{20, 200, 60};
#endif

#define REQUIRE_HELPER_AND_DISPLAY(window)                                                          \
    if (!std::filesystem::exists(kHelper))                                                          \
        GTEST_SKIP() << "the web-view helper was not built (Debian package libwebkit2gtk-4.1-dev)"; \
    MainWindow window;                                                                              \
    if (window.handle() == 0) GTEST_SKIP() << "needs an X11 display (run the tests under xvfb-run)"

TEST(WebViewHelper, ShowsAPageOfTheLocalSiteInThePanelsRectangle) {
#ifndef ZEMB_HAVE_LOCAL_HTTPS_SITE
    GTEST_SKIP() << "the local HTTPS test site (tests/support/local_https_site.hpp) is not in this tree";
#else
    REQUIRE_HELPER_AND_DISPLAY(window);
    ZEMB_REQUIRE_LOCAL_SITE(site);
    std::ofstream(site->scratchFolder() / "web-view.html")
        << "<!doctype html><html><head><title>Rig page</title></head>"
           "<body style=\"margin:0;background:rgb(20,200,60)\"></body></html>";
    const std::string address = site->url("/scratch/web-view.html");

    zemb::test::TemporaryFolder folder{"webview-helper"};
    auto runtime = std::make_shared<HelperRuntime>(HelperRuntimeOptions{kHelper, site->caFile()});
    WebViewPanel panel(runtime);
    panel.setBounds(100, 50, 320, 200);
    panel.setVisible(true);
    ASSERT_TRUE(panel.navigate(address));
    ASSERT_TRUE(panel.attach(window.handle(), folder / "Measurements" / "webview")) << panel.statusText();
    EXPECT_EQ(panel.statusText(), "Creating WebView2");

    ASSERT_TRUE(
        dispatchUntil(window, *runtime, [&] { return panel.isReady() || panel.statusText() != "Creating WebView2"; }));
    if (!panel.isReady() && runtime->helperProcessId() == 0) {
        GTEST_SKIP() << "WebKitGTK does not start on this display: " << panel.statusText();
    }
    ASSERT_TRUE(panel.isReady()) << panel.statusText();
    EXPECT_EQ(panel.statusText(), "");

    ASSERT_TRUE(dispatchUntil(window, *runtime, [&] { return !runtime->pageLoads().empty(); }));
    const WebViewPageLoad& load = runtime->pageLoads().front();
    EXPECT_TRUE(load.succeeded) << load.reason;
    EXPECT_EQ(load.address, address);  // over HTTPS, the certificate checked against the site's authority
    EXPECT_TRUE(std::filesystem::is_directory(folder / "Measurements" / "webview" / "data"));

    // The page is drawn inside the panel's rectangle of the window and nowhere else.
    EXPECT_TRUE(dispatchUntil(window, *runtime, [&] { return pixelAt(window.handle(), 260, 150) == kPageColour; }));
    EXPECT_NE(pixelAt(window.handle(), 50, 150), kPageColour);
    EXPECT_NE(pixelAt(window.handle(), 260, 300), kPageColour);

    panel.setBounds(0, 0, 200, 100);
    EXPECT_TRUE(dispatchUntil(window, *runtime, [&] { return pixelAt(window.handle(), 50, 50) == kPageColour; }));
    panel.setVisible(false);
    EXPECT_TRUE(dispatchUntil(window, *runtime, [&] { return pixelAt(window.handle(), 50, 50) != kPageColour; }));
#endif
}

// Nothing reaches the user's download folder: neither a response sent as an attachment of a type
// the view cannot show, nor a download a page starts on its own (a link's download attribute).
TEST(WebViewHelper, DownloadsAreRefused) {
#ifndef ZEMB_HAVE_LOCAL_HTTPS_SITE
    GTEST_SKIP() << "the local HTTPS test site (tests/support/local_https_site.hpp) is not in this tree";
#else
    REQUIRE_HELPER_AND_DISPLAY(window);
    ZEMB_REQUIRE_LOCAL_SITE(site);
    std::ofstream(site->scratchFolder() / "preset.bin") << "bytes the view cannot show";
    std::ofstream(site->scratchFolder() / "starts-download.html")
        << "<!doctype html><html><head><title>Starts</title></head><body>"
           "<a id=\"d\" href=\"/scratch-attachment/preset.bin\" download=\"preset-by-page.bin\">x</a>"
           "<script>document.getElementById('d').click();</script></body></html>";
    std::ofstream(site->scratchFolder() / "after.html") << "<!doctype html><html><head><title>After</title></head></html>";

    // The helper starts with a home of the case's own, whose download folder is watched.
    zemb::test::TemporaryFolder folder{"webview-helper"};
    const std::filesystem::path home = folder / "home";
    std::filesystem::create_directories(home / ".config");
    std::filesystem::create_directories(home / "Downloads");
    std::ofstream(home / ".config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
    const char* oldHome = std::getenv("HOME");
    const std::string savedHome = oldHome != nullptr ? oldHome : "";
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);

    auto runtime = std::make_shared<HelperRuntime>(HelperRuntimeOptions{kHelper, site->caFile()});
    WebViewPanel panel(runtime);
    panel.setBounds(0, 0, 320, 200);
    panel.setVisible(true);
    const std::string attachment = site->url("/scratch-attachment/preset.bin");
    ASSERT_TRUE(panel.navigate(attachment));
    const bool attached = panel.attach(window.handle(), folder / "webview");
    const bool started = dispatchUntil(
        window, *runtime, [&] { return panel.isReady() || panel.statusText() != "Creating WebView2"; });
    if (oldHome != nullptr) ::setenv("HOME", savedHome.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ASSERT_TRUE(attached && started) << panel.statusText();
    if (!panel.isReady() && runtime->helperProcessId() == 0) {
        GTEST_SKIP() << "WebKitGTK does not start on this display: " << panel.statusText();
    }
    auto loaded = [&](const std::string& address) {
        return dispatchUntil(window, *runtime, [&] {
            const auto& loads = runtime->pageLoads();
            return std::any_of(loads.begin(), loads.end(), [&](const WebViewPageLoad& l) { return l.address == address; });
        });
    };
    ASSERT_TRUE(loaded(attachment));
    EXPECT_FALSE(runtime->pageLoads().front().succeeded);

    const std::string starts = site->url("/scratch/starts-download.html");
    ASSERT_TRUE(panel.navigate(starts));
    ASSERT_TRUE(loaded(starts));

    // A page loaded after both have come and gone: a download would have been under way by then.
    const std::string after = site->url("/scratch/after.html");
    ASSERT_TRUE(panel.navigate(after));
    ASSERT_TRUE(loaded(after));
    EXPECT_NE(runtime->helperProcessId(), 0u);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home))
        EXPECT_EQ(entry.path().filename().string().find("preset"), std::string::npos) << entry.path();
#endif
}

TEST(WebViewHelper, AClosedMainWindowTakesOnlyItsViewWithIt) {
    REQUIRE_HELPER_AND_DISPLAY(window);
    zemb::test::TemporaryFolder folder{"webview-helper"};
    auto runtime = std::make_shared<HelperRuntime>(HelperRuntimeOptions{kHelper, {}});
    WebViewPanel panel(runtime);
    panel.setBounds(10, 10, 200, 100);
    panel.setVisible(true);
    ASSERT_TRUE(panel.attach(window.handle(), folder.path())) << panel.statusText();
    EXPECT_TRUE(runtime->awaitingAnswers());  // the shell keeps looking while this holds
    ASSERT_TRUE(
        dispatchUntil(window, *runtime, [&] { return panel.isReady() || panel.statusText() != "Creating WebView2"; }));
    if (!panel.isReady() && runtime->helperProcessId() == 0) {
        GTEST_SKIP() << "WebKitGTK does not start on this display: " << panel.statusText();
    }
    ASSERT_TRUE(panel.isReady()) << panel.statusText();
    EXPECT_FALSE(runtime->awaitingAnswers());
    const platform::ProcessId helper = runtime->helperProcessId();

    // As the tab does when the window changes: the old view goes, the same helper serves the new one.
    window.close();
    panel.detach();
    MainWindow next;
    ASSERT_NE(next.handle(), 0u);
    ASSERT_TRUE(panel.attach(next.handle(), folder.path())) << panel.statusText();
    ASSERT_TRUE(
        dispatchUntil(next, *runtime, [&] { return panel.isReady() || panel.statusText() != "Creating WebView2"; }));
    EXPECT_TRUE(panel.isReady()) << panel.statusText();
    EXPECT_EQ(runtime->helperProcessId(), helper);
}

TEST(WebViewHelper, AHelperThatDiesFailsThePanelWithoutBlockingIt) {
    REQUIRE_HELPER_AND_DISPLAY(window);
    zemb::test::TemporaryFolder folder{"webview-helper"};
    auto runtime = std::make_shared<HelperRuntime>(HelperRuntimeOptions{kHelper, {}});
    WebViewPanel panel(runtime);
    ASSERT_TRUE(panel.attach(window.handle(), folder.path())) << panel.statusText();
    const platform::ProcessId helper = runtime->helperProcessId();
    ASSERT_NE(helper, 0u);
    ASSERT_TRUE(platform::terminateProcess(helper));

    // Whichever creation was under way when it died ends with the broken pipe's code.
    ASSERT_TRUE(dispatchUntil(window, *runtime, [&] { return runtime->helperProcessId() == 0; }));
    EXPECT_FALSE(panel.isReady());
    EXPECT_TRUE(panel.statusText().ends_with("failed (0x8007006D)")) << panel.statusText();

    // The next attachment starts a new helper.
    panel.detach();
    EXPECT_TRUE(panel.attach(window.handle(), folder.path())) << panel.statusText();
    EXPECT_NE(runtime->helperProcessId(), 0u);
    EXPECT_NE(runtime->helperProcessId(), helper);
}

TEST(WebViewHelper, WithoutTheHelperOrAnX11DisplayThereIsNoRuntime) {
    std::string version;
    HelperRuntime missing(HelperRuntimeOptions{"/nonexistent/zemb-webview-helper", {}});
    EXPECT_EQ(missing.availableBrowserVersion(version), static_cast<platform::HRESULT>(0x80070002u));

    if (!std::filesystem::exists(kHelper)) GTEST_SKIP() << "the web-view helper was not built";
    HelperRuntime runtime(HelperRuntimeOptions{kHelper, {}});
    const char* display = std::getenv("DISPLAY");
    const std::string saved = display != nullptr ? display : "";
    ::unsetenv("DISPLAY");
    EXPECT_EQ(runtime.availableBrowserVersion(version), static_cast<platform::HRESULT>(0x80070032u));
    if (display != nullptr) {
        ::setenv("DISPLAY", saved.c_str(), 1);
        EXPECT_EQ(runtime.availableBrowserVersion(version), platform::S_OK);
    }
}

}  // namespace
}  // namespace native_ui

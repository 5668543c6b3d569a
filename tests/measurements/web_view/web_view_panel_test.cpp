// The web-view panel's states, status texts and generations, on a browser runtime in memory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "native_ui/web_view/web_view_panel.hpp"
#include "native_ui/web_view/web_view_text.hpp"

#include "fake_web_view_runtime.hpp"
#include "temporary_folder.hpp"

#include <fstream>

namespace native_ui {
namespace {

using platform::S_OK;
using ::testing::ElementsAre;
using testing::FakeWebViewController;
using testing::FakeWebViewEnvironment;
using testing::FakeWebViewRuntime;
using ::testing::IsEmpty;

// The call log prints the window handle in decimal, so this value shows up there as 44040199.
constexpr WindowHandle kMainWindow = 0x2a00007;
// Both failure codes have the high bit of a 32-bit HRESULT set, hence the unsigned literal and the
// cast. The status texts must still show them as eight plain hex digits, without a minus sign.
constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80070002u);
constexpr HRESULT kFailure = static_cast<HRESULT>(0x80004005u);

TEST(WebViewText, StatusTextsCarryTheirCodeInHexadecimal) {
    EXPECT_EQ(withHresult("WebView2 runtime is unavailable", kNotFound),
              "WebView2 runtime is unavailable (0x80070002)");
    // The number is neither padded nor left out: zero gives 0x0, and 0x1AB keeps its three digits
    // in upper case.
    EXPECT_EQ(withHresult("x", 0), "x (0x0)");
    EXPECT_EQ(withHresult("x", 0x1AB), "x (0x1AB)");
}

TEST(WebViewText, OnlyWebAddressesPass) {
    struct Case {
        const char* text;
        bool web;
    };
    // Blanks around the address are ignored, a blank inside it is let through, and the scheme may
    // be in either case. Both slashes are required, so "http:" and "https:/example.org" fail
    // although their scheme is right.
    for (const Case& c :
         {Case{"https://example.org", true}, Case{"http://example.org/a b", true}, Case{"HTTPS://EXAMPLE.ORG", true},
          Case{" \t\r\n\v\fhttp://x\n", true}, Case{"https:/example.org", false}, Case{"file:///etc/passwd", false},
          Case{"javascript:alert(1)", false}, Case{"example.org", false}, Case{"", false}, Case{"http:", false},
          Case{"ftp://example.org", false}}) {
        EXPECT_EQ(isHttpUrl(c.text), c.web) << c.text;
    }
    // Trimming stops at the first character that isn't a blank on either side, so the space
    // between a and b stays. Text made of blanks alone becomes empty.
    EXPECT_EQ(trimAsciiSpace("\v\f \t a b \r\n"), "a b");
    EXPECT_EQ(trimAsciiSpace(" \n "), "");
    EXPECT_TRUE(startsWithNoCase("HtTp://", "http"));
    // A text shorter than the prefix can't match, even if all of its characters agree.
    EXPECT_FALSE(startsWithNoCase("htt", "http"));
}

// Each test gets a fresh runtime with one existing window and a panel that isn't attached yet.
// Creations stay pending until the test delivers their results by calling the completions, so a
// test can detach, attach again or destroy a panel in between.
class WebViewPanelTest : public ::testing::Test {
protected:
    WebViewPanelTest() { runtime->windows.insert(kMainWindow); }

    // The runtime, its environments and its controllers write to one shared log, which lets a test
    // check the order of calls across them. It is returned by reference so that tests can clear it
    // between steps.
    std::vector<std::string>& calls() { return runtime->log->calls; }

    // Delivers the environment and then the controller, as a working runtime would.
    std::shared_ptr<FakeWebViewController> bringUp(WebViewPanel& target) {
        auto environment = std::make_shared<FakeWebViewEnvironment>(runtime->log);
        runtime->completeEnvironment(S_OK, environment);
        auto controller = std::make_shared<FakeWebViewController>(runtime->log);
        // An ASSERT macro returns without a value and so can't be used in a function that returns
        // one. The size is therefore expected here and tested again before front() is called on
        // what may be an empty list.
        EXPECT_EQ(environment->controllerCompletions.size(), 1u);
        if (environment->controllerCompletions.empty()) return controller;
        environment->controllerCompletions.front()(S_OK, controller);
        EXPECT_TRUE(target.isReady());
        return controller;
    }

    // The order of these members matters: data is built from folder, and panel from runtime.
    // Destruction runs the other way, so the panel goes first.
    zemb::test::TemporaryFolder folder{"webview"};
    std::filesystem::path data = folder / "Measurements" / "webview";
    std::shared_ptr<FakeWebViewRuntime> runtime = std::make_shared<FakeWebViewRuntime>();
    WebViewPanel panel{runtime};
};

TEST_F(WebViewPanelTest, ANewPanelIsNotAttached) {
    EXPECT_EQ(panel.statusText(), "WebView2 is not attached");
    EXPECT_FALSE(panel.isReady());
}

TEST_F(WebViewPanelTest, AnAbsentParentChangesOnlyTheStatus) {
    EXPECT_FALSE(panel.attach(0, data));
    EXPECT_EQ(panel.statusText(), "WebView2 parent window is not available");
    EXPECT_FALSE(panel.attach(0x1234, data));  // no such window (any more)
    EXPECT_EQ(panel.statusText(), "WebView2 parent window is not available");
    // The parent is checked before anything else is done: a refused attach leaves no data folder
    // behind and asks the runtime for no environment.
    EXPECT_FALSE(std::filesystem::exists(data));
    EXPECT_THAT(calls(), IsEmpty());
}

TEST_F(WebViewPanelTest, ADataFolderThatCannotBeMadeIsReported) {
    // The temporary stream closes at the end of the statement, leaving a regular file called
    // Measurements. No directory can be created beneath it, so making Measurements/webview fails.
    std::ofstream(folder / "Measurements") << "a file where the folder belongs";
    EXPECT_FALSE(panel.attach(kMainWindow, data));
    EXPECT_EQ(panel.statusText(), "Could not create WebView2 data folder");
    EXPECT_THAT(calls(), IsEmpty());
}

TEST_F(WebViewPanelTest, AWorkingRuntimeBringsTheBrowserUpInOrder) {
    // Bounds, visibility and address given before attaching are just remembered. navigate returns
    // true because the address is acceptable, not because a page was loaded.
    panel.setBounds(10, 20, 300, 200);
    panel.setVisible(true);
    EXPECT_TRUE(panel.navigate("  https://example.org/rig\n"));
    EXPECT_THAT(calls(), IsEmpty());

    ASSERT_TRUE(panel.attach(kMainWindow, data));
    EXPECT_TRUE(std::filesystem::is_directory(data));
    EXPECT_EQ(panel.statusText(), "Creating WebView2");
    EXPECT_FALSE(panel.isReady());

    bringUp(panel);
    // The whole sequence must match: settings first, then bounds, visibility and the remembered
    // address with its blanks trimmed. Bounds reach the browser as edges rather than sizes: x 10
    // with width 300 gives right 310, y 20 with height 200 gives bottom 220.
    EXPECT_THAT(calls(), ElementsAre("create environment in webview", "create controller in 44040199",
                                     "setting devtools off", "setting context-menus on", "setting status-bar off",
                                     "bounds 10 20 310 220", "visible on", "navigate https://example.org/rig"));
    EXPECT_EQ(panel.statusText(), "");
}

TEST_F(WebViewPanelTest, EveryFailureOfTheCreationHasItsText) {
    // The defaults describe a creation that succeeds, so each row names just the step that goes
    // wrong. A success code that comes without its object counts as a failure too, and its text
    // then ends in (0x0).
    struct Case {
        const char* name;
        HRESULT version = S_OK, environmentStart = S_OK, environmentResult = S_OK;
        bool environmentMade = true, parentCloses = false;
        HRESULT controllerStart = S_OK, controllerResult = S_OK;
        bool controllerMade = true;
        HRESULT core = S_OK;
        bool coreMade = true;
        const char* status;
    };
    const Case cases[] = {
        {.name = "no runtime", .version = kNotFound, .status = "WebView2 runtime is unavailable (0x80070002)"},
        {.name = "environment not started",
         .environmentStart = kFailure,
         .status = "Could not create WebView2 environment (0x80004005)"},
        {.name = "environment failed",
         .environmentResult = kNotFound,
         .status = "WebView2 environment failed (0x80070002)"},
        {.name = "no environment", .environmentMade = false, .status = "WebView2 environment failed (0x0)"},
        {.name = "parent closed", .parentCloses = true, .status = "WebView2 parent window was closed"},
        {.name = "controller not started",
         .controllerStart = kFailure,
         .status = "Could not create WebView2 controller (0x80004005)"},
        {.name = "controller failed",
         .controllerResult = kFailure,
         .status = "WebView2 controller failed (0x80004005)"},
        {.name = "no controller", .controllerMade = false, .status = "WebView2 controller failed (0x0)"},
        {.name = "core failed", .core = kNotFound, .status = "Could not access WebView2 core (0x80070002)"},
        {.name = "no core", .coreMade = false, .status = "Could not access WebView2 core (0x0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh runtime and panel for each row keep the status and log of one failure out of the
        // next. The data folder is shared, so later rows also attach to a folder that already
        // exists.
        auto fake = std::make_shared<FakeWebViewRuntime>();
        fake->windows.insert(kMainWindow);
        fake->versionResult = c.version;
        fake->environmentStart = c.environmentStart;
        WebViewPanel tried(fake);
        const bool started = tried.attach(kMainWindow, data);
        // attach can report just the failures known at once, those of the version query and of
        // starting the environment. Later ones arrive through completions, after it has returned
        // true, and show in the status alone.
        EXPECT_EQ(started, c.version == S_OK && c.environmentStart == S_OK);
        if (started) {
            auto environment = std::make_shared<FakeWebViewEnvironment>(fake->log);
            environment->controllerStart = c.controllerStart;
            // The window disappears between the start and the environment's completion. The panel
            // has to look for its parent again at that point, and the log below shows that no
            // controller is requested for it.
            if (c.parentCloses) fake->windows.clear();
            fake->completeEnvironment(c.environmentResult, c.environmentMade ? environment : nullptr);
            // Without an environment, or with a failed one, no controller was requested and the
            // list is empty, so there is nothing to complete.
            if (!environment->controllerCompletions.empty()) {
                auto controller = std::make_shared<FakeWebViewController>(fake->log);
                controller->coreResult = c.core;
                controller->coreYieldsBrowser = c.coreMade;
                environment->controllerCompletions.front()(c.controllerResult, c.controllerMade ? controller : nullptr);
            }
            if (c.parentCloses) {
                EXPECT_THAT(fake->log->calls, ElementsAre("create environment in webview"));
            }
        }
        EXPECT_EQ(tried.statusText(), c.status);
        EXPECT_FALSE(tried.isReady());
    }
}

TEST_F(WebViewPanelTest, ASecondAttachToTheSameWindowAndFolderStartsNothingNew) {
    ASSERT_TRUE(panel.attach(kMainWindow, data));
    EXPECT_TRUE(panel.attach(kMainWindow, data));  // while the environment is being made
    ASSERT_EQ(runtime->environmentCompletions.size(), 1u);

    auto environment = std::make_shared<FakeWebViewEnvironment>(runtime->log);
    runtime->completeEnvironment(S_OK, environment);
    // The environment arrived and the controller failed. That separates this case from a failure
    // of the environment itself, after which the same attach starts over.
    environment->controllerCompletions.front()(kFailure, nullptr);
    EXPECT_EQ(panel.statusText(), "WebView2 controller failed (0x80004005)");
    EXPECT_TRUE(panel.attach(kMainWindow, data));  // the environment exists: no retry
    // completeEnvironment took the earlier completion off the list, so a count of zero means that
    // the repeated attach queued no new one.
    EXPECT_EQ(runtime->environmentCompletions.size(), 0u);
    EXPECT_EQ(panel.statusText(), "WebView2 controller failed (0x80004005)");

    panel.detach();
    EXPECT_TRUE(panel.attach(kMainWindow, data));  // detached: from the start again
    EXPECT_EQ(runtime->environmentCompletions.size(), 1u);
    EXPECT_EQ(panel.statusText(), "Creating WebView2");
}

TEST_F(WebViewPanelTest, AFailureBeforeTheEnvironmentExistedIsRetried) {
    // The start fails at once, so nothing is left pending. The single completion counted after the
    // second attach is that attach's own.
    runtime->environmentStart = kFailure;
    EXPECT_FALSE(panel.attach(kMainWindow, data));
    runtime->environmentStart = S_OK;
    EXPECT_TRUE(panel.attach(kMainWindow, data));
    EXPECT_EQ(runtime->environmentCompletions.size(), 1u);

    // Here the start succeeded and the failure came with the completion. The panel still holds no
    // environment, so attaching to the same window and folder begins again.
    runtime->completeEnvironment(kFailure, nullptr);
    EXPECT_TRUE(panel.attach(kMainWindow, data));
    EXPECT_EQ(runtime->environmentCompletions.size(), 1u);
}

TEST_F(WebViewPanelTest, ACompletionOfAnEarlierGenerationIsIgnored) {
    ASSERT_TRUE(panel.attach(kMainWindow, data));
    panel.detach();
    auto late = std::make_shared<FakeWebViewEnvironment>(runtime->log);
    runtime->completeEnvironment(S_OK, late);
    EXPECT_THAT(late->controllerCompletions, IsEmpty());  // no controller for a detached panel
    // Detaching didn't change the text, and the late completion didn't either.
    EXPECT_EQ(panel.statusText(), "Creating WebView2");

    // Attached again elsewhere while the first controller was under way: the old one is dropped.
    ASSERT_TRUE(panel.attach(kMainWindow, data));
    auto environment = std::make_shared<FakeWebViewEnvironment>(runtime->log);
    runtime->completeEnvironment(S_OK, environment);
    // The completion is copied so that it can be called after the panel has moved on to another
    // attach.
    auto oldCompletion = environment->controllerCompletions.front();
    // A different folder makes this a new attach, where the same window and folder would have been
    // left as they were. The controller that comes for the old one must not make the panel ready.
    ASSERT_TRUE(panel.attach(kMainWindow, folder / "other"));
    oldCompletion(S_OK, std::make_shared<FakeWebViewController>(runtime->log));
    EXPECT_FALSE(panel.isReady());
    EXPECT_EQ(panel.statusText(), "Creating WebView2");

    // The new attach's environment is still pending, and the dropped controller hasn't disturbed
    // it: the panel comes up as usual.
    bringUp(panel);
    EXPECT_EQ(panel.statusText(), "");
}

TEST_F(WebViewPanelTest, AClosedPanelIgnoresItsCreationsStillUnderWay) {
    {
        WebViewPanel closing(runtime);
        ASSERT_TRUE(closing.attach(kMainWindow, data));
    }
    // The panel is already destroyed when its environment arrives. The completion must do nothing
    // with it, not even request a controller.
    runtime->completeEnvironment(S_OK, std::make_shared<FakeWebViewEnvironment>(runtime->log));

    auto environment = std::make_shared<FakeWebViewEnvironment>(runtime->log);
    // Declared outside the block so that the completion outlives the panel it was made for.
    ControllerCompletion pending;
    {
        WebViewPanel closing(runtime);
        ASSERT_TRUE(closing.attach(kMainWindow, data));
        runtime->completeEnvironment(S_OK, environment);
        pending = environment->controllerCompletions.front();
    }
    auto controller = std::make_shared<FakeWebViewController>(runtime->log);
    pending(S_OK, controller);
    // Two environment requests and one controller request are all that happened. The controller
    // delivered last got no settings, bounds or visibility, because its panel was gone.
    EXPECT_THAT(calls(), ElementsAre("create environment in webview", "create environment in webview",
                                     "create controller in 44040199"));
}

TEST_F(WebViewPanelTest, DetachingAReadyPanelClosesItsBrowserAndKeepsTheRest) {
    ASSERT_TRUE(panel.attach(kMainWindow, data));
    bringUp(panel);
    panel.navigate("https://example.org");
    calls().clear();
    panel.detach();
    EXPECT_THAT(calls(), ElementsAre("close"));
    EXPECT_FALSE(panel.isReady());
    // Detaching a ready panel leaves its empty status alone and doesn't bring back the text of a
    // new panel.
    EXPECT_EQ(panel.statusText(), "");

    ASSERT_TRUE(panel.attach(kMainWindow, data));
    bringUp(panel);
    EXPECT_EQ(calls().back(), "navigate https://example.org");  // the address was kept
}

TEST_F(WebViewPanelTest, OnlyWebAddressesAreAccepted) {
    EXPECT_TRUE(panel.navigate("\t HTTP://Example.org/Page \r\n"));
    // The last entry is empty once trimmed and is refused like the rest. None of the refusals
    // replaces the address accepted before them, which is the one loaded when the browser comes
    // up, in its original case.
    for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)", "example.org", "  "}) {
        EXPECT_FALSE(panel.navigate(refused)) << refused;
        EXPECT_EQ(panel.statusText(), "WebView2 only supports http and https URLs");
    }
    ASSERT_TRUE(panel.attach(kMainWindow, data));
    bringUp(panel);
    EXPECT_EQ(calls().back(), "navigate HTTP://Example.org/Page");
    EXPECT_FALSE(panel.navigate("ftp://example.org"));
    EXPECT_EQ(calls().back(), "navigate HTTP://Example.org/Page");

    // With the browser ready, an accepted address is loaded at once, and the text of the refusal
    // before it is cleared.
    EXPECT_TRUE(panel.navigate("https://example.org/next"));
    EXPECT_EQ(calls().back(), "navigate https://example.org/next");
    EXPECT_EQ(panel.statusText(), "");
}

TEST_F(WebViewPanelTest, ANavigationRefusedAsTheBrowserBecomesReadyKeepsItsText) {
    panel.navigate("https://example.org");
    ASSERT_TRUE(panel.attach(kMainWindow, data));
    auto environment = std::make_shared<FakeWebViewEnvironment>(runtime->log);
    runtime->completeEnvironment(S_OK, environment);
    auto controller = std::make_shared<FakeWebViewController>(runtime->log);
    // This must be set before the controller is delivered, since the remembered address is loaded
    // within that completion.
    controller->browser->navigateResult = kFailure;
    environment->controllerCompletions.front()(S_OK, controller);
    // A refused navigation doesn't undo the creation: the panel is ready, and becoming ready must
    // not wipe out the error text.
    EXPECT_TRUE(panel.isReady());
    EXPECT_EQ(panel.statusText(), "Could not navigate WebView2 (0x80004005)");
    EXPECT_FALSE(panel.navigate("https://example.org/again"));
}

TEST_F(WebViewPanelTest, TheBrowserIsShownOnlyWithARealSize) {
    ASSERT_TRUE(panel.attach(kMainWindow, data));
    bringUp(panel);
    // Bringing the panel up logs its own bounds and visibility, which would otherwise mix with the
    // calls checked below.
    calls().clear();

    panel.setVisible(true);
    EXPECT_THAT(calls(), ElementsAre("visible off"));  // still 0 x 0
    panel.setBounds(5, 6, -20, 0);
    // Negative sizes are stored as 0, but the browser is given at least 1 x 1: left 5 and top 6
    // become right 6 and bottom 7. It stays hidden, although visibility was asked for.
    EXPECT_THAT(calls(), ElementsAre("visible off", "bounds 5 6 6 7", "visible off"));
    calls().clear();
    panel.setBounds(5, 6, -3, -1);  // stored as 0 x 0 already
    panel.setVisible(true);
    // Neither call changes what is stored, so the browser isn't bothered again.
    EXPECT_THAT(calls(), IsEmpty());

    panel.setBounds(5, 6, 1, 100);
    panel.setBounds(5, 6, 2, 2);
    panel.setVisible(false);
    // A width of 1 is still too small to show, even with a height of 100, while 2 x 2 is enough.
    // The visibility asked for earlier then takes effect without another setVisible(true).
    EXPECT_THAT(calls(), ElementsAre("bounds 5 6 6 106", "visible off", "bounds 5 6 7 8", "visible on", "visible off"));

    // A parent that is gone gets no bounds, only the visibility.
    calls().clear();
    // The panel was hidden just before, so "visible off" is the state already asked for. What
    // matters is that the changed size sends no bounds line.
    runtime->windows.clear();
    panel.setBounds(0, 0, 50, 50);
    EXPECT_THAT(calls(), ElementsAre("visible off"));
}

}  // namespace
}  // namespace native_ui

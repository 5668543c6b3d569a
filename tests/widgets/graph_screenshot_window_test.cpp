// The screenshot window's own logic: opening on a source, the debounced preview and session store,
// refusals that keep the last preview, and the PNG path.
#include "widgets/graph_screenshot_window.hpp"
#include "widgets/graph_screenshot_panels.hpp"

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include "demo_frame.hpp"
#include "temporary_folder.hpp"
#include "test_files.hpp"

namespace zemb::widgets {
namespace {

GraphCaptureCurve curve(const std::string& id, bool visible, float level) {
    GraphCaptureCurve c;
    c.id = id;
    c.name = id;
    c.frequencies = {20, 200, 2000, 20000};
    c.levels = {level, level + 1, level - 1, level};
    c.color = 0xff3cb4f0u;
    c.visible = visible;
    return c;
}

class GraphScreenshotWindow : public ::testing::Test {
protected:
    void SetUp() override {
        source.id = "equalizer";
        source.title = "Equalizer";
        source.frequencies = {20, 200, 2000, 20000};
        source.curves = {curve("a", true, 0), curve("b", false, 2), curve("c", true, -2)};
        source.compensation = {0, 1, 2, 3};
        source.eqParentId = "a";
        source.smoothing = 3;
        source.view.viewport = GraphViewport{50, 10000, -12, 12};
        host.uploadTexture = [this](const UiImage& image) -> int64_t {
            uploads.push_back(image.width);
            return refuseUpload ? -1 : int64_t(uploads.size());
        };
        host.releaseTexture = [this](int64_t id) { released.push_back(id); };
        host.requestFrameAfter = [this](double seconds) { frameRequests.push_back(seconds); };
    }

    testing::DemoUi ui{1400, 900};
    test::TemporaryFolder folder{"graph-screenshot-window"};
    GraphScreenshotWindowState state;
    GraphCaptureSource source;
    GraphScreenshotHost host;
    std::vector<int> uploads;
    std::vector<int64_t> released;
    std::vector<double> frameRequests;
    bool refuseUpload = false;
    const Theme theme;
};

TEST_F(GraphScreenshotWindow, OpeningStartsFromTheSourceThenFromItsStoredSession) {
    openGraphScreenshot(state, source, folder / "graph_screenshots.json");
    ASSERT_TRUE(state.open);
    EXPECT_EQ(state.settings.selected, (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(state.settings.viewport.viewport.minHz, 50.0f);
    EXPECT_EQ(state.settings.eqParent, "a");
    EXPECT_EQ(state.settings.smoothing, 3);
    EXPECT_TRUE(state.settings.flatten);

    // Nothing edited: the preview comes 0.05 s after opening, the session is stored after 0.35 s.
    state.settings.width = 640;
    state.settings.height = 360;
    updateGraphScreenshot(state, theme, 10.0, host);
    EXPECT_TRUE(uploads.empty());
    EXPECT_FALSE(frameRequests.empty());
    updateGraphScreenshot(state, theme, 10.06, host);
    EXPECT_EQ(uploads, std::vector<int>{640});
    EXPECT_TRUE(state.dirty);
    EXPECT_FALSE(std::filesystem::exists(folder / "graph_screenshots.json"));
    updateGraphScreenshot(state, theme, 10.4, host);
    EXPECT_FALSE(state.dirty);
    ASSERT_TRUE(std::filesystem::exists(folder / "graph_screenshots.json"));
    updateGraphScreenshot(state, theme, 11.0, host);
    EXPECT_EQ(uploads.size(), 1u);  // nothing changed, nothing rendered again

    state.settings.selected = {"b"};
    state.settings.presetName = "Wide";
    updateGraphScreenshot(state, theme, 12.0, host);
    updateGraphScreenshot(state, theme, 12.5, host);
    EXPECT_EQ(released, std::vector<int64_t>{1});  // the new preview replaced the old one

    GraphScreenshotWindowState reopened;
    openGraphScreenshot(reopened, source, folder / "graph_screenshots.json");
    EXPECT_EQ(reopened.settings.selected, std::vector<std::string>{"b"});
    EXPECT_EQ(reopened.activePresetName, "Wide");
    EXPECT_STREQ(reopened.presetNameInput.data(), "Wide");
}

TEST_F(GraphScreenshotWindow, RefusedSettingsAndUploadsKeepTheLastPreview) {
    openGraphScreenshot(state, source, folder / "graph_screenshots.json");
    state.settings.width = 640;
    state.settings.height = 360;
    updateGraphScreenshot(state, theme, 1.0, host);
    updateGraphScreenshot(state, theme, 2.0, host);
    ASSERT_EQ(state.previewTexture, 1);

    state.settings.width = 8192;
    state.settings.height = 8193;
    updateGraphScreenshot(state, theme, 3.0, host);
    updateGraphScreenshot(state, theme, 4.0, host);
    EXPECT_EQ(state.error, "Image must fit the 256 MiB RGBA image budget and 16384-pixel renderer extent.");
    EXPECT_EQ(state.previewTexture, 1);
    EXPECT_FALSE(state.failedKey.empty());
    EXPECT_TRUE(state.dirty);  // invalid settings are never stored
    EXPECT_NE(test::readAll(folder / "graph_screenshots.json").find("640"), std::string::npos);

    state.settings.width = 800;
    state.settings.height = 450;
    refuseUpload = true;
    updateGraphScreenshot(state, theme, 5.0, host);
    updateGraphScreenshot(state, theme, 6.0, host);
    EXPECT_EQ(state.error, "Could not display the screenshot preview.");
    EXPECT_EQ(state.previewTexture, 1);
    const size_t tries = uploads.size();
    updateGraphScreenshot(state, theme, 7.0, host);
    EXPECT_EQ(uploads.size(), tries);  // a failed key waits for "Retry preview"
    refuseUpload = false;
    state.failedKey.clear();
    updateGraphScreenshot(state, theme, 7.0, host);
    EXPECT_EQ(state.previewImage.width, 800);
}

TEST_F(GraphScreenshotWindow, SavesUnderAPngName) {
    EXPECT_EQ(pngScreenshotPath("/x/Graph"), std::filesystem::path("/x/Graph.png"));
    EXPECT_EQ(pngScreenshotPath("/x/Graph.PNG"), std::filesystem::path("/x/Graph.png"));
    EXPECT_EQ(pngScreenshotPath("/x/a.b.png"), std::filesystem::path("/x/a.b.png"));
    openGraphScreenshot(state, source, folder / "graph_screenshots.json");
    state.settings.width = 400;
    state.settings.height = 300;
    ASSERT_TRUE(saveGraphScreenshot(state, theme, folder / "Shot")) << state.error;
    EXPECT_TRUE(std::filesystem::exists(folder / "Shot.png"));
    EXPECT_EQ(state.status, "Saved " + (folder / "Shot.png").string());

    EQGraphLayout plot;
    plot.x = 10;
    plot.y = 20;
    plot.width = 100;
    plot.height = 50;
    const EQGraphLayout scaled = scaleGraphLayout(plot, 5, 6, 0.5f);
    EXPECT_EQ(scaled.x, 10.0f);
    EXPECT_EQ(scaled.y, 16.0f);
    EXPECT_EQ(scaled.width, 50.0f);
    EXPECT_EQ(scaled.height, 25.0f);
}

TEST_F(GraphScreenshotWindow, DrawsItsTabsAndPreviewFrameAfterFrame) {
    openGraphScreenshot(graphScreenshotWindowState(), source, folder / "graph_screenshots.json");
    graphScreenshotWindowState().settings.width = 640;
    graphScreenshotWindowState().settings.height = 360;
    for (int frame = 0; frame < 3; ++frame) {
        ImGui::GetIO().DeltaTime = 0.1f;  // each frame passes the preview's delay
        ImGui::NewFrame();
        renderGraphScreenshot(theme, host);
        ImGui::Render();
    }
    EXPECT_EQ(graphScreenshotWindowState().previewImage.width, 640);
    graphScreenshotWindowState().open = false;
    ImGui::NewFrame();
    renderGraphScreenshot(theme, host);
    ImGui::Render();
    EXPECT_EQ(graphScreenshotWindowState().previewTexture, -1);
    EXPECT_EQ(released.size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(folder / "graph_screenshots.json"));
    shutdownGraphScreenshot(host);
    EXPECT_FALSE(graphScreenshotWindowState().store);
}

// In the program's smallest window (988 x 500) the whole window, its footer with a long wrapped
// status line and the retry button included, stays inside the program's window.
TEST_F(GraphScreenshotWindow, FitsTheSmallestProgramWindowWithItsWholeFooter) {
    ImGui::GetIO().DisplaySize = ImVec2(988, 500);
    GraphScreenshotWindowState& shown = graphScreenshotWindowState();
    openGraphScreenshot(shown, source, folder / "graph_screenshots.json");
    refuseUpload = true;  // the preview fails: the retry button joins the footer
    for (int frame = 0; frame < 3; ++frame) {
        // Once the preview failed, the footer tells a long reason (kept: the failed key holds).
        if (!shown.failedKey.empty())
            shown.error = "Could not display the screenshot preview of " +
                          (folder / "a rather long folder name" / "and another one" / "Graph.png").string() +
                          " because the renderer refused the texture it was handed for it";
        ImGui::GetIO().DeltaTime = 0.1f;
        ImGui::NewFrame();
        renderGraphScreenshot(theme, host);
        ImGui::Render();
    }
    ASSERT_FALSE(shown.failedKey.empty());
    const ImGuiWindow* window = ImGui::FindWindowByName("##graph_screenshot");
    ASSERT_NE(window, nullptr);
    EXPECT_LE(window->Pos.x + window->Size.x, 988.0f);
    EXPECT_LE(window->Pos.y + window->Size.y, 500.0f);
    // The last item (the retry button) ends inside the window.
    EXPECT_LE(window->DC.CursorMaxPos.y, window->Pos.y + window->Size.y);
    shutdownGraphScreenshot(host);
}

TEST(GraphScreenshotPanels, AspectSelectionAndUnavailableCurves) {
    GraphCaptureSettings s;
    s.aspect = 1;  // 16:9
    setCaptureWidth(s, 1000);
    EXPECT_EQ(s.height, 563);  // 562.5 rounds away from zero
    s.aspect = 3;
    setCaptureWidth(s, float(s.width));
    EXPECT_EQ(s.height, 1000);
    s.aspect = 4;  // 21:9: a derived side is not held to 64
    setCaptureWidth(s, 64);
    EXPECT_EQ(s.height, 27);
    setCaptureHeight(s, 90);
    EXPECT_EQ(s.width, 210);
    s.aspect = 0;
    setCaptureHeight(s, 500);
    EXPECT_EQ(s.width, 210);

    s.selected = {"a", "b", "c"};
    toggleCaptureCurve(s, "a");
    toggleCaptureCurve(s, "a");
    EXPECT_EQ(s.selected, (std::vector<std::string>{"b", "c", "a"}));
    GraphCaptureSource source;
    EXPECT_EQ(unavailableCaptureCurves(s, source), 3);
    source.curves = {curve("a", true, 0), curve("c", true, 0)};
    EXPECT_EQ(unavailableCaptureCurves(s, source), 1);
}

}  // namespace
}  // namespace zemb::widgets

// The detail area's web page with a fake browser: attached once per window (a failure is not
// retried), detached when the window changes, navigated only when the address changes, placed
// over the area while the page is active and hidden otherwise.
#include <gtest/gtest.h>

#include <imgui.h>

#include "headless_ui_context.hpp"
#include "measurements_tab_rig.hpp"
#include "tabs/measurements/frame/web_view_surface.hpp"
#include "tabs/measurements/library/library_document.hpp"

namespace zemb {
namespace {

struct FakeWebView : WebViewSurface {
    bool attach(void* parent, const std::filesystem::path& folder) override {
        attaches.push_back(parent);
        dataFolder = folder;
        return attachSucceeds;
    }
    void detach() override { ++detaches; }
    bool isReady() const override { return true; }
    void navigate(const std::string& address) override { navigations.push_back(address); }
    void setBounds(int x, int y, int w, int h) override { bounds = {x, y, w, h}; }
    void setVisible(bool shown) override { visible = shown; }
    std::string statusText() const override { return {}; }

    bool attachSucceeds = true;
    std::vector<void*> attaches;
    std::filesystem::path dataFolder;
    int detaches = 0;
    std::vector<std::string> navigations;
    std::array<int, 4> bounds{};
    bool visible = false;
};

// One UI frame without a window: the web page drawn at a fractional position.
void drawFrame(MeasurementsTab& tab) {
    ImGui::NewFrame();
    ImGui::Begin("##page");
    tab.detailWebPage().drawWebView(ImVec2(10.4f, 20.6f), ImVec2(300.5f, 200.2f), tab.isActive());
    ImGui::End();
    ImGui::Render();
}

class WebViewHost : public ::testing::Test {
protected:
    MeasurementsTab& open() {
        rig.webView = view;
        return rig.open();
    }

    test::TabRig rig;
    std::shared_ptr<FakeWebView> view = std::make_shared<FakeWebView>();
    HeadlessUiContext ui;
    int windowA = 0, windowB = 0;
};

TEST_F(WebViewHost, AttachesOncePerWindowAndAgainAfterTheWindowChanges) {
    auto& tab = open();
    EXPECT_FALSE(tab.detailWebPage().ensureWebView());  // no window yet
    EXPECT_TRUE(view->attaches.empty());

    tab.setNativeWindow(&windowA);
    EXPECT_TRUE(tab.detailWebPage().ensureWebView());
    EXPECT_TRUE(tab.detailWebPage().ensureWebView());
    ASSERT_EQ(view->attaches.size(), 1u);
    EXPECT_EQ(view->dataFolder, rig.folder / "runtime" / "Measurements" / "webview");

    const int detaches = view->detaches;
    tab.setNativeWindow(&windowA);  // the same handle changes nothing
    EXPECT_EQ(view->detaches, detaches);
    view->attachSucceeds = false;
    tab.setNativeWindow(&windowB);
    EXPECT_EQ(view->detaches, detaches + 1);
    EXPECT_FALSE(tab.detailWebPage().ensureWebView());
    EXPECT_FALSE(tab.detailWebPage().ensureWebView());  // a failed attach is not retried for the same window
    EXPECT_EQ(view->attaches, (std::vector<void*>{&windowA, &windowB}));
}

TEST_F(WebViewHost, ShowsThePageWhileActiveAndNavigatesOnlyForANewAddress) {
    auto& tab = open();
    tab.setNativeWindow(&windowA);
    tab.detailWebPage().setWebPage({"DB", "https://db.example/"}, -1);
    drawFrame(tab);
    drawFrame(tab);
    EXPECT_EQ(view->navigations, (std::vector<std::string>{"https://db.example/"}));
    EXPECT_TRUE(view->visible);
    EXPECT_EQ(view->bounds, (std::array<int, 4>{10, 21, 301, 200}));

    // Hiding the tab hides the browser; showing it again shows the page without navigating.
    tab.setActive(false);
    EXPECT_FALSE(view->visible);
    drawFrame(tab);
    EXPECT_FALSE(view->visible);
    tab.setActive(true);
    drawFrame(tab);
    EXPECT_TRUE(view->visible);
    EXPECT_EQ(view->navigations.size(), 1u);

    tab.detailWebPage().setWebPage({"DB", "https://db.example/other"}, -1);
    drawFrame(tab);
    EXPECT_EQ(view->navigations.back(), "https://db.example/other");
}

// Opening an indexed entry shows its source's page at once when the browser is attached.
TEST_F(WebViewHost, OpeningAnEntryWithAnAddressNavigatesAtOnce) {
    MeasurementLibraryEntry entry;
    entry.id = "s:1";
    entry.name = "Model";
    entry.sourceName = "Web DB";
    entry.sourceUrl = "https://db.example/model";
    entry.indexed = true;
    std::string error;
    ASSERT_TRUE(writeLibraryDocument(rig.general() / "library.json", {{}, {entry}, {}}, error)) << error;
    auto& tab = open();
    tab.setNativeWindow(&windowA);
    ASSERT_TRUE(tab.openEntry(0));
    EXPECT_EQ(tab.detailWebPage().webPage().title, "Web DB");
    EXPECT_EQ(tab.detailWebPage().webPageRow(), 0);
    EXPECT_EQ(tab.detailFocus().detailRow(), 0);
    EXPECT_EQ(tab.detailWebPage().navigatedAddress(), "https://db.example/model");
    EXPECT_EQ(view->navigations, (std::vector<std::string>{"https://db.example/model"}));
    EXPECT_EQ(tab.statusLine().text(), "Opened Web DB");
    drawFrame(tab);  // the page shown is the one already loaded
    EXPECT_EQ(view->navigations.size(), 1u);
}

// A source's page opened from the sources panel loads at once as well.
TEST_F(WebViewHost, OpeningASourceNavigatesAtOnce) {
    auto& tab = open();
    tab.setNativeWindow(&windowA);
    ASSERT_TRUE(tab.addSourceUrl("https://db.example/"));
    ASSERT_TRUE(tab.openSource(0));
    EXPECT_EQ(tab.detailWebPage().navigatedAddress(), "https://db.example/");
    EXPECT_EQ(view->navigations, (std::vector<std::string>{"https://db.example/"}));
    drawFrame(tab);
    EXPECT_EQ(view->navigations.size(), 1u);
}

}  // namespace
}  // namespace zemb

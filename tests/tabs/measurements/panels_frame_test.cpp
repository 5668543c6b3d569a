// One UI frame of the sources panel and the detail tile without a window: the rows register their
// drop rectangles, and a calibration dropped on a drawn row reaches that row's source.
#include "tabs/measurements/calibration_import/calibration_import.hpp"
#include "tabs/measurements/detail/measurement_detail_tile.hpp"
#include "tabs/measurements/sources_panel/sources_panel.hpp"

#include "calibration/calibration_sets.hpp"
#include "sources/source_registry_store.hpp"

#include "calibration_test_data.hpp"
#include "temporary_folder.hpp"
#include "test_signing_key.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <fstream>

namespace zemb {
namespace {

// Drives the sources panel and the detail tile through ImGui frames with made-up mouse input, then
// reads the results from row rectangles, the host's vectors and the status text. Tab is the host
// of both widgets: the panel edits its source list, and the tile's web view calls are only
// counted. Each test adds its sources and draws a frame before it aims at a row, because the
// rectangles come from drawing. Mouse state set between frames takes effect in the next call to
// frame.
class Tab : public SourcesPanelHost, public DetailTileHost {
public:
    std::vector<MeasurementSourceEntry>& sources() override { return sourceList; }
    std::vector<MeasurementLibraryEntry>& entries() override { return entryList; }
    void saveLibrary() override {}
    void libraryRowsRemoved(const std::vector<int>&) override {}
    void showSourcePage(const std::string&, const std::string&) override {}
    void notifyInstallFeedback(int, const std::string&, float) override {}
    void wake() override {}
    bool indexingBusy() const override { return false; }
    void queueSourceIndex(int) override {}
    void indexAllSources() override {}
    void cancelIndexing() override {}
    void closeWebPage() override {}
    void drawWebView(ImVec2, ImVec2) override { ++webViewFrames; }
    void hideWebView() override { ++hides; }
    void installSelected() override {}
    void installDetail() override {}

    std::vector<MeasurementSourceEntry> sourceList;
    std::vector<MeasurementLibraryEntry> entryList;
    // A detail with a web address has to raise the first count, and an empty detail the second.
    int webViewFrames = 0, hides = 0;
};

class PanelsFrameTest : public ::testing::Test {
protected:
    PanelsFrameTest() {
        context = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(1280, 800);
        // Without this ImGui would read and write window state in an ini file, and one run could
        // affect the next.
        io.IniFilename = nullptr;
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        // No renderer backend is there to build the font atlas, so asking for its pixels does it;
        // text cannot be laid out before that.
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        std::string error;
        EXPECT_TRUE(sets.load(folder / "General" / "source-calibration.json", {}, error)) << error;
    }
    ~PanelsFrameTest() override { ImGui::DestroyContext(context); }

    // Draws the sources panel at the window's top left and the detail tile beside it.
    void frame(SourcesPanel& panel, const DetailTileState& detail) {
        // ImGui needs a positive time step, and no platform backend sets one here.
        ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        // The page sits at the origin, so the fixed drop points used in the tests fall in or
        // beside the 400 by 500 panel.
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1280, 800));
        ImGui::Begin("##page", nullptr, ImGuiWindowFlags_NoDecoration);
        panel.beginFrame();
        panel.draw(theme, 400, 500);
        ImGui::SameLine();
        ImGui::BeginChild("##detail", ImVec2(500, 300));
        drawMeasurementDetail(theme, 500, 300, detail, tab);
        ImGui::EndChild();
        ImGui::End();
        // Render closes the frame; its draw data goes nowhere, so no graphics device is needed.
        ImGui::Render();
    }

    ImGuiContext* context = nullptr;
    Theme theme;
    test::TemporaryFolder folder{"panels-frame"};
    // Declared before the calibration sets, which are given its address: members are built in this
    // order and destroyed in reverse.
    SourceRegistryStore store;
    CalibrationSets sets{&store};
    Tab tab;
    LoggedStatus status{"Measurements"};
};

TEST_F(PanelsFrameTest, ACalibrationDroppedOnADrawnRowReachesItsSource) {
    SourcesPanel::Services services;
    services.store = &store;
    SourcesPanel panel(tab, status, services);
    panel.addSourceUrl("first.test");
    panel.addSourceUrl("src.test");
    DetailTileState detail;
    detail.webTitle = "first.test";
    detail.webAddress = "https://first.test/";
    frame(panel, detail);
    frame(panel, detail);

    // Two frames were drawn, yet two targets are expected and not four: the list holds one frame's
    // rows, not a sum over frames.
    ASSERT_EQ(panel.dropTargets().size(), 2u);
    EXPECT_EQ(panel.dropTargets()[0].sourceUrl, "https://first.test/");
    EXPECT_EQ(panel.dropTargets()[1].sourceUrl, "https://src.test/");
    EXPECT_GT(panel.dropTargets()[1].minY, panel.dropTargets()[0].minY);
    EXPECT_GE(tab.webViewFrames, 1);

    const test::TestSigningKey maker(31);
    CalibrationImport::Services importServices;
    // The panel was given this same store, which is how its row can learn of the import.
    importServices.store = &store;
    // The callback holds the key by reference, so the key has to outlive the importer. It trusts
    // the very key that signs the envelope below.
    importServices.trustedKeys = [&maker] { return TrustedKeySet{{maker.trusted("maker")}, false}; };
    CalibrationImport import(status, importServices);
    const auto file = folder / "src.zembcal";
    // The unnamed stream is destroyed at the end of this statement, so the file is flushed and
    // closed before the import reads it.
    std::ofstream(file) << maker.envelope(test::calibrationDocument("https://src.test/", "https://ref.test/"), "maker");
    const SourceDropTarget& row = panel.dropTargets()[1];
    EXPECT_TRUE(import.importAt((row.minX + row.maxX) / 2, (row.minY + row.maxY) / 2,
                                DragDrop::DragItem(file, DragDrop::ItemType::Calibration), panel.dropTargets()));
    EXPECT_EQ(status.text(), "Imported the calibration for https://src.test/.");

    // The row now says so, once the registry's revision moved.
    frame(panel, {});
    EXPECT_TRUE(panel.rowInfo(tab.sourceList[1]).hasImportedCalibration);
    EXPECT_EQ(panel.rowInfo(tab.sourceList[1]).subtitle, "https://src.test/ / Imported calibration");
    EXPECT_GE(tab.hides, 1);

    // A link dropped on the panel (outside every row) is the panel's.
    DragDrop::DragItem link(DragDrop::ItemType::None, "https://third.test/db");
    link.isText = true;
    // The point is within the panel's 400 by 500 area but below both rows. The later one at x =
    // 900 is to the right of the panel, so it is refused and adds nothing.
    EXPECT_TRUE(panel.addSourceLinkAt(200, 490, link));
    EXPECT_EQ(tab.sourceList.size(), 3u);
    EXPECT_FALSE(panel.addSourceLinkAt(900, 490, link));
}

TEST_F(PanelsFrameTest, ARightClickOnARowOpensThatSourcesMenu) {
    std::vector<native_ui::NativeMenuItem> shown;
    native_ui::MenuContinuation answer;
    SourcesPanel::Services services;
    services.store = &store;
    // Keeps the items and the continuation instead of opening a native menu, so the test can check
    // the first and call the second when it likes.
    services.showMenu = [&](std::vector<native_ui::NativeMenuItem> items, native_ui::MenuContinuation then) {
        shown = std::move(items);
        answer = std::move(then);
    };
    SourcesPanel panel(tab, status, services);
    panel.addSourceUrl("first.test");
    panel.addSourceUrl("second.test");
    frame(panel, {});
    // A copy, because more frames are drawn while the position is still in use.
    const SourceDropTarget row = panel.dropTargets()[1];
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2((row.minX + row.maxX) / 2, (row.minY + row.maxY) / 2);
    frame(panel, {});
    // Button 1 is ImGui's right button. Press and release each get their own frame, since ImGui
    // finds clicks by comparing one frame's button state with the last.
    io.MouseDown[1] = true;
    frame(panel, {});
    io.MouseDown[1] = false;
    frame(panel, {});

    ASSERT_TRUE(answer);
    ASSERT_EQ(shown.size(), 6u);
    EXPECT_EQ(shown[0].label, "Open Source");
    EXPECT_FALSE(shown[3].enabled);  // no imported calibration
    // Answers as the menu would; the command must act on the row that was clicked, so second.test
    // goes and first.test stays.
    answer(kSourceDelete);
    ASSERT_EQ(tab.sourceList.size(), 1u);
    EXPECT_EQ(tab.sourceList[0].name, "first.test");
}

TEST_F(PanelsFrameTest, DraggingARowOntoAnotherMovesItBeforeThatRow) {
    SourcesPanel::Services services;
    services.store = &store;
    SourcesPanel panel(tab, status, services);
    for (const char* address : {"a.test", "b.test", "c.test", "d.test"}) panel.addSourceUrl(address);
    frame(panel, {});
    const auto centre = [&](int row) {
        const SourceDropTarget& t = panel.dropTargets()[std::size_t(row)];
        return ImVec2((t.minX + t.maxX) / 2, (t.minY + t.maxY) / 2);
    };
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = centre(0);
    frame(panel, {});
    io.MouseDown[0] = true;
    frame(panel, {});
    const ImVec2 target = centre(2);
    // The pointer goes down in quarters of the way, with a frame for each. From a centre at y = 20
    // to one at y = 100 it would stop at 40, 60, 80 and 100, so the drag begins and passes over
    // rows as a hand's would.
    for (int step = 1; step <= 4; ++step) {
        io.MousePos = ImVec2(target.x, centre(0).y + (target.y - centre(0).y) * float(step) / 4.0f);
        frame(panel, {});
    }
    io.MouseDown[0] = false;
    frame(panel, {});
    frame(panel, {});

    std::vector<std::string> order;
    for (const auto& s : tab.sourceList) order.push_back(s.name);
    // a.test was dropped on c.test and lands just before it. Taking a.test out first moves c.test
    // up to index 1, so that is where a.test goes, not to index 2.
    EXPECT_EQ(order, (std::vector<std::string>{"b.test", "a.test", "c.test", "d.test"}));
}

}  // namespace
}  // namespace zemb

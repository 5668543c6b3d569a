// The side tiles drawn in UI frames with the pointer moved and clicked: band rows found by
// hovering and deleted by a right click after the table is drawn, "Clear EQ" locked during a fit,
// the send popup closed by its buttons, and reviewer rows hovered and switched.
#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <future>
#include <optional>
#include <thread>

#include "calibration_test_data.hpp"
#include "equalizer_test_support.hpp"
#include "measurements/source_conversion.hpp"
#include "sources/source_registry_store.hpp"
#include "ui/theme_state.hpp"
#include "tabs/equalizer/tiles/side_tiles_state.hpp"
#include "tabs/equalizer/send/system_eq_send.hpp"

#include "tabs/equalizer/tiles/side_tiles.hpp"
#include "tabs/equalizer/autoeq/autoeq_state.hpp"
#include "tabs/equalizer/lists/row_marks.hpp"
#include "tabs/equalizer/reviewer/target_list.hpp"
#include "tabs/equalizer/tiles/band_marks.hpp"
#include "tabs/equalizer/send/send_to_system_eq.hpp"

namespace zemb::test {
namespace {

using namespace zemb::equalizer;

class SideTilesUi : public EqualizerTabTest {
protected:
    void SetUp() override {
        EqualizerTabTest::SetUp();
        context_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1000, 700);
        io.DeltaTime = 1.0f / 60.0f;
        io.Fonts->AddFontDefault();
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        tab = makeTab();
    }
    void TearDown() override {
        tab.reset();
        ImGui::DestroyContext(context_);
        std::string error;  // a case may have loaded the process-wide registry
        SourceRegistryStore::instance().load({}, {std::make_shared<const SourceRegistryState>(), nullptr, nullptr},
                                             error);
    }
    // One UI frame with the tile drawn in a 340 × 500 window at the origin.
    void frame(const std::function<void()>& body) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(340, 500));
        ImGui::Begin("##tile", nullptr, ImGuiWindowFlags_NoDecoration);
        body();
        ImGui::End();
        ImGui::Render();
    }
    void pointer(float x, float y, int button = -1, bool down = false) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = ImVec2(x, y);
        if (button >= 0) io.MouseDown[button] = down;
    }
    // A click: pressed on one frame, released on the next.
    void click(float x, float y, int button, const std::function<void()>& body) {
        pointer(x, y, button, true);
        frame(body);
        pointer(x, y, button, false);
        frame(body);
    }
    // The pointer height at which the band table reports `band` as hovered.
    std::optional<float> rowOfBand(std::int32_t band, const std::function<void()>& body) {
        for (float y = 0.0f; y < 500.0f; y += 4.0f) {
            pointer(300.0f, y);
            tab->bandMarks().bandHoverThisFrame() = -1;
            frame(body);
            if (tab->bandMarks().bandHoverThisFrame() == band) return y;
        }
        return std::nullopt;
    }
    ImGuiContext* context_ = nullptr;
    std::unique_ptr<EqualizerTab> tab;
};

TEST_F(SideTilesUi, ARightClickedBandRowIsDeletedAfterTheTable) {
    Preset& preset = *tab->profile.activePreset();
    preset.bands = {EQBand{EQFilterType::Peaking, 5000.0f, 3.0f, 1.0f, true},
                    EQBand{EQFilterType::Peaking, 100.0f, -2.0f, 1.0f, true},
                    EQBand{EQFilterType::Peaking, 1000.0f, 1.0f, 1.0f, true}};
    const auto body = [&] { drawBandsTile(*tab, 340.0f, 500.0f); };
    const std::optional<float> first = rowOfBand(1, body);  // the lowest frequency is listed first
    const std::optional<float> last = rowOfBand(0, body);
    ASSERT_TRUE(first && last);
    EXPECT_LT(*first, *last);
    tab->bandMarks().selectedBand() = 2;
    click(300.0f, *last, ImGuiMouseButton_Right, body);
    ASSERT_EQ(preset.bands.size(), 2u);
    EXPECT_EQ(preset.bands[0].freqHz, 100.0f);
    EXPECT_EQ(tab->bandMarks().selectedBand(), 1);  // the selection follows its band

    // While a fit runs the rows take no hover or delete.
    tab->autoEQState().autoEQRun().active = true;
    pointer(300.0f, *first);
    tab->bandMarks().bandHoverThisFrame() = -1;
    frame(body);
    EXPECT_EQ(tab->bandMarks().bandHoverThisFrame(), -1);
    click(300.0f, *first, ImGuiMouseButton_Right, body);
    EXPECT_EQ(preset.bands.size(), 2u);
    tab->autoEQState().autoEQRun().active = false;

    tab->profile.activePresetIndex = -1;  // no preset: the tile draws, the table is empty
    frame(body);
}

TEST_F(SideTilesUi, ClearEqIsRedAndEmptiesThePresetUnlessAFitRuns) {
    Preset& preset = *tab->profile.activePreset();
    preset.name = "Mine";
    preset.bands = {EQBand{}, EQBand{}};
    const auto body = [&] { drawAutoEqTile(*tab, 340.0f, 500.0f); };
    frame(body);
    const auto& r = tab->sideTiles().autoEQItemRect;
    ASSERT_LT(r[0], r[2]);
    // It wears the right channel's red (220, 60, 60) darkened to 72 %.
    bool filled = false;
    const ImDrawData* drawn = ImGui::GetDrawData();
    for (int i = 0; i < drawn->CmdListsCount; ++i)
        for (const ImDrawVert& v : drawn->CmdLists[i]->VtxBuffer)
            filled |= v.col == IM_COL32(158, 43, 43, 255) && v.pos.x >= r[0] && v.pos.x <= r[2] && v.pos.y >= r[1] &&
                      v.pos.y <= r[3];
    EXPECT_TRUE(filled);
    const float x = (r[0] + r[2]) / 2.0f;
    const float y = (r[1] + r[3]) / 2.0f;
    tab->autoEQState().autoEQRun().active = true;
    click(x, y, ImGuiMouseButton_Left, body);
    EXPECT_EQ(preset.bands.size(), 2u);
    tab->autoEQState().autoEQRun().active = false;
    click(x, y, ImGuiMouseButton_Left, body);
    EXPECT_TRUE(preset.bands.empty());
    EXPECT_TRUE(preset.name.empty());
}

// A preset name wider than its field at the tile's smallest width is the field's own text, running
// on to the field's edge with no "..." of its own, and reads whole in the tooltip; a click edits
// the whole name, which stays as it was.
TEST_F(SideTilesUi, ALongPresetNameRunsToTheFieldsEdgeAndReadsWholeInTheTooltip) {
    Preset& preset = *tab->profile.activePreset();
    const std::string name = "target-harman-over-ear-2018 fitted to the AKG K701 of the review site";
    preset.name = name;
    preset.bands = {EQBand{}};
    const auto body = [&] { drawAutoEqTile(*tab, 260.0f, 500.0f); };
    pointer(900.0f, 650.0f);
    frame(body);
    const auto field = tab->sideTiles().presetNameRect;
    ASSERT_LT(field[0], field[2]);
    // The name's glyphs, in the field's text colour: drawn up to the field's inner edge, where the
    // field cuts them, never past it.
    const std::uint32_t textColour = currentTheme().theme().searchFieldText;
    float rightmost = -1.0f;
    const ImDrawData* drawn = ImGui::GetDrawData();
    for (int i = 0; i < drawn->CmdListsCount; ++i)
        for (const ImDrawVert& v : drawn->CmdLists[i]->VtxBuffer)
            if (v.col == textColour && v.pos.y >= field[1] && v.pos.y <= field[3] && v.pos.x >= field[0] &&
                v.pos.x <= field[2] + 50.0f)
                rightmost = std::max(rightmost, v.pos.x);
    EXPECT_GE(rightmost, field[2] - ImGui::GetStyle().FramePadding.x - 1.0f) << "the name stops short of the edge";
    EXPECT_LE(rightmost, field[2]);

    const float x = (field[0] + field[2]) / 2.0f, y = (field[1] + field[3]) / 2.0f;
    pointer(x, y);
    frame(body);
    frame(body);
    ImGuiWindow* tooltip = ImGui::FindWindowByName("##Tooltip_00");
    ASSERT_NE(tooltip, nullptr);
    EXPECT_TRUE(tooltip->Active) << "hovering a cut name shows it whole";

    click(x, y, ImGuiMouseButton_Left, body);
    frame(body);
    EXPECT_NE(ImGui::GetActiveID(), 0u);
    EXPECT_EQ(preset.name, name);
}

TEST_F(SideTilesUi, TheSendPopupSendsThroughTheCallback) {
    std::vector<std::string> sent;
    tab->send().setSendProfileChoices([] {
        return std::vector<EqualizerTab::SendProfileChoice>{{"p1", "Desk", false}};
    });
    tab->send().setSendPreset(
        [&](const std::string& id, const Preset&, const std::string& name, std::shared_ptr<Measurement>) {
            sent.push_back(id + ":" + name);
            return true;
        });
    tab->profile.activePreset()->name = "Warm";
    equalizer::openSendPopup(*tab);
    ASSERT_TRUE(tab->send().sendPopupOpen());
    const auto body = [&] { drawSendPopup(*tab); };
    frame(body);
    frame(body);
    // The pop-out is centred on the display, its top 120 pixels above the middle; walking down
    // its left edge passes the row labels and reaches Send.
    for (float y = 230.0f; y < 700.0f && sent.empty() && tab->send().sendPopupOpen(); y += 4.0f)
        click(1000.0f / 2.0f - 190.0f + 30.0f, y, ImGuiMouseButton_Left, body);
    EXPECT_EQ(sent, (std::vector<std::string>{":Warm"}));
    EXPECT_FALSE(tab->send().sendPopupOpen());
    EXPECT_EQ(tab->status.text(), "Sent \"Warm\" to System EQ.");
}

TEST_F(SideTilesUi, ReviewerRowsAreHoveredAndSwitched) {
    const auto body = [&] { drawReviewerTargetsTile(*tab, 340.0f, 500.0f); };
    frame(body);  // only the stock row: the empty-list text
    TargetEntry reviewer;
    reviewer.reviewerId = "r1";
    reviewer.name = "Reviewer One";
    reviewer.stock = true;
    reviewer.visible = false;
    reviewer.freqsHz = {20.0f, 20000.0f};
    reviewer.levels = {0.0f, 0.0f};
    tab->targetList().targets().push_back(reviewer);
    std::optional<float> rowY;
    for (float y = 0.0f; y < 500.0f && !rowY; y += 4.0f) {
        pointer(150.0f, y);
        tab->rowMarks().hoverThisFrame() = {};
        frame(body);
        if (tab->rowMarks().hoverThisFrame().kind == 2 && tab->rowMarks().hoverThisFrame().index == 1) rowY = y;
    }
    ASSERT_TRUE(rowY);
    click(150.0f, *rowY, ImGuiMouseButton_Left, body);
    EXPECT_TRUE(tab->targetList().targets()[1].visible);
    click(150.0f, *rowY, ImGuiMouseButton_Middle, body);
    EXPECT_EQ(tab->targetList().reviewerCompensationId(), "r1");

    std::snprintf(tab->sideTiles().reviewerSearch.data(), tab->sideTiles().reviewerSearch.size(), "%s", "nothing");
    pointer(150.0f, *rowY);
    tab->rowMarks().hoverThisFrame() = {};
    frame(body);
    EXPECT_EQ(tab->rowMarks().hoverThisFrame().kind, 0);  // filtered out
}

// Another writer of the registry, holding it from construction until `letGo` or the end of the case.
class HeldRegistry {
public:
    explicit HeldRegistry(SourceRegistryStore& store)
        : writer_([this, &store] {
              std::string ignored;
              store.update(
                  [this](SourceRegistryState&) {
                      entered_.set_value();
                      release_.get_future().wait();
                      return false;
                  },
                  ignored);
          }) {
        entered_.get_future().wait();
    }
    ~HeldRegistry() { letGo(); }
    void letGo() {
        if (!writer_.joinable()) return;
        release_.set_value();
        writer_.join();
    }

private:
    std::promise<void> entered_, release_;
    std::thread writer_;
};

// A rig chosen while the last choice is still being saved is shown at once and saved after it:
// the newest choice is the one the registry keeps.
TEST_F(SideTilesUi, AComparisonRigChosenWhileASaveRunsIsSavedAfterIt) {
    SourceRegistryStore& store = SourceRegistryStore::instance();
    CalibrationModel bridge = validModel("https://anchor711.test/", "https://anchor5128.test/");
    bridge.referenceRig = RigFamily::Bk5128;
    bridge.id = bridge.identity();
    std::string error;
    ASSERT_TRUE(store.load({folder_.path() / "source-calibration.json", {}, {}},
                           {std::make_shared<const SourceRegistryState>(registryWithUniversalModel(bridge)), nullptr,
                            nullptr},
                           error))
        << error;
    ASSERT_TRUE(hasRigBridge(*store.current()));
    HeldRegistry held(store);  // the first save keeps running until the test lets the registry go

    SideTilesState& tiles = tab->sideTiles();
    const auto body = [&] { drawReviewerTargetsTile(*tab, 340.0f, 500.0f); };
    frame(body);
    std::optional<float> rigY;  // the height where a click on the right-hand segment chooses B&K 5128
    for (float y = 0.0f; y < 200.0f && !rigY; y += 4.0f) {
        click(255.0f, y, ImGuiMouseButton_Left, body);
        if (tiles.comparisonRigKnown) rigY = y;
    }
    ASSERT_TRUE(rigY);
    EXPECT_EQ(tiles.comparisonRig, RigFamily::Bk5128);
    click(85.0f, *rigY, ImGuiMouseButton_Left, body);  // IEC 711 while that save runs
    EXPECT_EQ(tiles.comparisonRig, RigFamily::Iec711) << "the control shows the newest choice";
    EXPECT_TRUE(tiles.comparisonRigKnown);

    held.letGo();
    for (int i = 0; i < 8 && tiles.comparisonRigKnown; ++i) {
        tiles.comparisonRigTask.wait();
        frame(body);
    }
    EXPECT_FALSE(tiles.comparisonRigKnown);
    EXPECT_EQ(store.current()->comparisonRig, RigFamily::Iec711);
    EXPECT_TRUE(tab->status.text().empty()) << tab->status.text();
}

}  // namespace
}  // namespace zemb::test

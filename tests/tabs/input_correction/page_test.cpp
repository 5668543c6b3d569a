// The page drawn frame after frame on a UI context without a window, driven by the pointer and keys.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <fstream>
#include <future>

#include "graph/band_type_ring_menu.hpp"
#include "graph/graph_display_settings.hpp"
#include "headless_ui_context.hpp"
#include "page_fit.hpp"
#include "tab_fixture.hpp"
#include "touchpad_scroll.hpp"
#include "tabs/input_correction/input_correction_page.hpp"
#include "tabs/input_correction/stage_drop.hpp"
#include "ui/font_roles.hpp"
#include "ui/fonts.hpp"
#include "ui/layout_utils.hpp"
#include "ui/theme_state.hpp"
#include "widgets/band_table.hpp"
#include "widgets/undo_history.hpp"
#include "tabs/input_correction/edited_chain.hpp"
#include "tabs/input_correction/endpoint_tasks.hpp"
#include "tabs/input_correction/meter_levels.hpp"
#include "tabs/input_correction/microphone_status.hpp"
#include "tabs/input_correction/page_interaction.hpp"
#include "tabs/input_correction/preset_library.hpp"

namespace zemb::test {
namespace {

class InputPageTest : public InputTabTest {
protected:
    void SetUp() override {
        InputTabTest::SetUp();
        // Fonts another case built live in its own atlas; this context draws with its default font.
        // Highlighted regions label with a large font of that atlas too: none here.
        savedFonts = roleFonts();
        setRoleFonts({});
        savedDisplay = graphDisplaySettings();
        setGraphDisplaySettings(GraphDisplaySettings{});
    }
    void TearDown() override {
        InputTabTest::TearDown();
        setRoleFonts(savedFonts);
        setGraphDisplaySettings(savedDisplay);
    }
    ImGuiWindow* child(const char* id) {
        for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows)
            if (std::strstr(window->Name, id) != nullptr) return window;
        return nullptr;
    }
    // A preset holding one 6 dB bell at 1 kHz, drawn until the page settled.
    InputCorrectionTab& openWithABell() {
        InputCorrectionTab& t = open();
        t.createPreset();
        t.editedChain().bands() = {{EQFilterType::Peaking, 1000.0f, 6.0f, 1.0f, true}};
        t.editedChain().responseStale() = true;
        for (int i = 0; i < 3; ++i) frame();
        return t;
    }
    InputCorrectionPage& page() { return *tab->page; }
    // Screen position of a frequency and level on the plot as last drawn.
    ImVec2 at(float hz, float db) {
        const GraphPlotRect& p = page().plotOnScreen;
        const GraphViewport& v = page().view.viewport;
        return {p.x + p.width * std::log(hz / v.minHz) / std::log(v.maxHz / v.minHz),
                p.y + p.height * (v.maxDb - db) / (v.maxDb - v.minDb)};
    }
    std::array<ImFont*, kFontRoleCount> savedFonts{};
    GraphDisplaySettings savedDisplay;
    HeadlessUiContext ui;
};

TEST_F(InputPageTest, ClickNearZeroAddsABandRightClickDeletesIt) {
    InputCorrectionTab& t = open();
    t.createPreset();
    for (int i = 0; i < 3; ++i) frame();
    for (const char* id : {"##ic_presets", "##ic_general", "##ic_stage_tile", "##ic_pipeline", "##ic_graph"})
        EXPECT_NE(child(id), nullptr) << id;
    backend->publications.clear();
    click(ImVec2(at(1000.0f, 0.0f).x, at(1000.0f, 0.0f).y + 3.0f));
    ASSERT_EQ(t.editedChain().bands().size(), 1u);
    EXPECT_NEAR(t.editedChain().bands()[0].freqHz, 1000.0f, 20.0f);
    EXPECT_EQ(t.editedChain().bands()[0].gainDb, 0.0f);
    ASSERT_FALSE(backend->publications.empty());
    EXPECT_EQ(backend->publications.back().preset.bands.size(), 1u);

    // Far from the 0 dB line a click adds nothing and deselects.
    click(at(3000.0f, 15.0f));
    EXPECT_EQ(t.editedChain().bands().size(), 1u);
    EXPECT_EQ(t.pageInteraction().selectedBand(), -1);

    click(at(t.editedChain().bands()[0].freqHz, 0.0f), 1);
    EXPECT_TRUE(t.editedChain().bands().empty());
    EXPECT_TRUE(backend->publications.back().preset.bands.empty());
    frame();
    EXPECT_FALSE(t.isPresetDirty(0));  // back where it was saved
}

// A wheel's notch over a band reshapes it; two fingers on a touchpad there move the view and leave
// the band's Q.
TEST_F(InputPageTest, ATouchpadScrollOverABandPansTheViewAndKeepsItsQ) {
    const ScopedWheelRecord wheelRecord;
    InputCorrectionTab& t = open();
    t.createPreset();
    t.editedChain().bands() = {{EQFilterType::Peaking, 1000.0f, 6.0f, 1.0f, true}};
    t.editedChain().responseStale() = true;
    for (int i = 0; i < 3; ++i) frame();
    ImGui::GetIO().MousePos = ImVec2(at(1000.0f, 6.0f).x, at(1000.0f, 6.0f).y);
    frame();
    const GraphViewport before = page().view.viewport;

    wheelNotch(1.0f);
    frame();
    EXPECT_NEAR(t.editedChain().bands()[0].q, 1.15f, 1e-5f);
    EXPECT_EQ(page().view.viewport.maxDb, before.maxDb);

    frame();
    touchpadScroll(-0.4f, 1.4f);
    frame();
    EXPECT_NEAR(t.editedChain().bands()[0].q, 1.15f, 1e-5f);
    const GraphViewport panned = page().view.viewport;
    EXPECT_NE(panned.maxDb, before.maxDb) << "the levels move";
    EXPECT_NEAR(panned.maxDb - panned.minDb, before.maxDb - before.minDb, 1e-3f) << "nothing zooms";
}

// The wheel reshapes a band under the pointer and zooms the view elsewhere; a double click on
// empty plot resets the view; Shift opens the type ring on a band and a click on a slice retypes it.
TEST_F(InputPageTest, WheelRingAndViewResetActOnTheGraph) {
    InputCorrectionTab& t = openWithABell();
    ImGuiIO& io = ImGui::GetIO();

    io.MousePos = ImVec2(at(1000.0f, 6.0f).x, at(1000.0f, 6.0f).y);
    frame();
    io.MouseWheel = 1.0f;
    frame();
    EXPECT_NEAR(t.editedChain().bands()[0].q, 1.15f, 1e-5f);
    EXPECT_EQ(page().view.viewport.minHz, 20.0f);  // the notch went to the band

    io.MousePos = ImVec2(at(200.0f, -10.0f).x, at(200.0f, -10.0f).y);
    frame();
    io.MouseWheel = 1.0f;
    frame();
    const GraphViewport zoomed = page().view.viewport;
    EXPECT_LT(std::log(zoomed.maxHz / zoomed.minHz), std::log(1000.0f));
    EXPECT_NEAR(t.editedChain().bands()[0].q, 1.15f, 1e-5f);

    const ImVec2 empty = at(200.0f, -10.0f);
    io.MousePos = ImVec2(empty.x, empty.y);
    for (int i = 0; i < 2; ++i) {
        io.MouseDown[0] = true;
        frame();
        io.MouseDown[0] = false;
        frame();
    }
    EXPECT_EQ(page().view.viewport.minHz, 20.0f);
    EXPECT_EQ(page().view.viewport.maxHz, 20000.0f);
    EXPECT_EQ(page().view.viewport.maxDb, 20.0f);
    EXPECT_EQ(t.editedChain().bands().size(), 1u);  // far from 0 dB: nothing added

    const ImVec2 handle = at(1000.0f, 6.0f);
    io.MousePos = ImVec2(handle.x, handle.y);
    io.KeyShift = true;
    frame();
    frame();
    ASSERT_EQ(page().ringBand, 0);
    // The slices go clockwise from the top; pick high shelf by its place on the ring.
    const auto types = bandTypeRingTypes();
    std::size_t slot = 0;
    while (slot < types.size() && types[slot] != EQFilterType::HighShelf) ++slot;
    ASSERT_LT(slot, types.size());
    const float angle = -1.5707963f + 6.2831853f * static_cast<float>(slot) / static_cast<float>(types.size());
    backend->publications.clear();
    click(ImVec2(handle.x + 61.0f * std::cos(angle), handle.y + 61.0f * std::sin(angle)));
    EXPECT_EQ(t.editedChain().bands()[0].type, EQFilterType::HighShelf);
    ASSERT_FALSE(backend->publications.empty());
    EXPECT_EQ(backend->publications.back().preset.bands[0].type, EQFilterType::HighShelf);
    io.KeyShift = false;
    frame();
    EXPECT_EQ(page().ringBand, -1);
    EXPECT_EQ(t.editedChain().bands().size(), 1u);
}

// A band handle pressed on the plot follows the pointer while the button is held, as every frame
// publishes the moved band; released, the band stays where it was let go.
TEST_F(InputPageTest, DraggingABandHandleMovesTheBand) {
    InputCorrectionTab& t = openWithABell();
    ImGuiIO& io = ImGui::GetIO();
    const ImVec2 start = at(1000.0f, 6.0f), end = at(3000.0f, -3.0f);
    io.MousePos = start;
    frame();
    backend->publications.clear();
    io.MouseDown[0] = true;
    frame();
    EXPECT_EQ(t.pageInteraction().selectedBand(), 0);
    for (int step = 1; step <= 6; ++step) {
        const float f = static_cast<float>(step) / 6.0f;
        io.MousePos = ImVec2(start.x + (end.x - start.x) * f, start.y + (end.y - start.y) * f);
        frame();
    }
    io.MouseDown[0] = false;
    frame();
    io.MousePos = at(300.0f, 15.0f);
    frame();
    ASSERT_EQ(t.editedChain().bands().size(), 1u);
    EXPECT_NEAR(t.editedChain().bands()[0].freqHz, 3000.0f, 60.0f);
    EXPECT_NEAR(t.editedChain().bands()[0].gainDb, -3.0f, 0.3f);
    EXPECT_FALSE(t.pageInteraction().draggingBand());
    ASSERT_FALSE(backend->publications.empty());
    EXPECT_NEAR(backend->publications.back().preset.bands[0].freqHz, 3000.0f, 60.0f);
}

// Ctrl+click on a band's frequency, gain or Q opens the field to type: the microphone's chain is
// published as it was while Ctrl goes down over the field, through the click and while the value
// is typed, and with the typed value once Return enters it.
TEST_F(InputPageTest, CtrlClickToTypeLeavesTheBandAsPublishedUntilReturn) {
    const auto sent = [](const Preset& preset) {
        if (preset.bands.size() != 1) return std::string("bands: ") + std::to_string(preset.bands.size());
        const EQBand& b = preset.bands[0];
        return b.enabled ? std::to_string(b.freqHz) + " Hz " + std::to_string(b.gainDb) + " dB Q " + std::to_string(b.q)
                         : std::string("off");
    };
    struct Case {
        const char* cell;
        const char* typed;
        EQBand after;
    };
    const Case cases[] = {{"##g", "-3", {EQFilterType::Peaking, 1000.0f, -3.0f, 1.0f, true}},
                          {"##f", "2000", {EQFilterType::Peaking, 2000.0f, 6.0f, 1.0f, true}},
                          {"##q", "0.5", {EQFilterType::Peaking, 1000.0f, 6.0f, 0.5f, true}}};
    ImGuiIO& io = ImGui::GetIO();
    io.KeyMap[ImGuiKey_Enter] = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cell);
        InputCorrectionTab& t = openWithABell();
        Preset before;
        before.bands = t.editedChain().bands();
        ImGuiWindow* rows = child("##ic_band_rows");
        ASSERT_NE(rows, nullptr);
        const int band = 0;
        const ImGuiID id = ImHashStr(c.cell, 0, ImHashStr("band", 0, ImHashData(&band, sizeof band, rows->ID)));
        ImVec2 cell(-1, -1);
        for (float x = rows->Pos.x + 1; x < rows->Pos.x + rows->Size.x && cell.y < 0; x += 2) {
            io.MousePos = ImVec2(x, rows->Pos.y + widgets::bandTableRowHeight() / 2.0f);
            frame();
            if (ImGui::GetCurrentContext()->HoveredId == id) cell = io.MousePos;
        }
        ASSERT_GT(cell.y, 0.0f);
        backend->publications.clear();
        const auto sentSoFar = [&](const char* when) {
            for (const Publication& p : backend->publications) EXPECT_EQ(sent(p.preset), sent(before)) << when;
            backend->publications.clear();
        };
        io.KeyCtrl = true;  // a few frames before the button, as a hand does
        for (int i = 0; i < 4; ++i) frame();
        sentSoFar("with Ctrl held over the field");
        click(cell);
        io.KeyCtrl = false;
        for (int i = 0; i < 3; ++i) frame();
        ASSERT_TRUE(io.WantTextInput) << "the field did not open to type";
        sentSoFar("after the Ctrl+click");
        for (const char* ch = c.typed; *ch; ++ch) {
            io.AddInputCharacter(static_cast<unsigned>(*ch));
            frame();
        }
        sentSoFar("while typing");
        io.KeysDown[40] = true;
        frame();
        io.KeysDown[40] = false;
        for (int i = 0; i < 3; ++i) frame();
        EXPECT_FALSE(io.WantTextInput);
        ASSERT_FALSE(backend->publications.empty()) << "the typed value was not published";
        Preset after;
        after.bands = {c.after};
        EXPECT_EQ(sent(backend->publications.back().preset), sent(after));
    }
}

// The band rows name the highlighted region their band lies in (on the number chip), and the
// general tile's switches wear the theme's palette colours.
TEST_F(InputPageTest, BandRowsNameTheirRegionAndTogglesWearThePalette) {
    GraphDisplaySettings display;
    display.labels.regions = {{"Presence", 2000.0f, 5000.0f, packRegionColor(200, 120, 40, 255), false}};
    setGraphDisplaySettings(display);
    const Theme savedTheme = currentTheme().active;
    constexpr std::uint32_t kEqColour = IM_COL32(0xA0, 0x10, 0xF0, 0xFF);
    currentTheme().active.bandPalette[2] = kEqColour;  // palette colour 3: the equalizer switch
    InputCorrectionTab& t = open();
    t.createPreset();
    t.editedChain().bands() = {{EQFilterType::Peaking, 3000.0f, 2.0f, 1.0f, true}};
    t.editedChain().responseStale() = true;
    for (int i = 0; i < 3; ++i) frame();

    ImGuiWindow* general = child("##ic_general");
    ASSERT_NE(general, nullptr);
    bool painted = false;
    for (const ImDrawVert& v : general->DrawList->VtxBuffer) painted = painted || v.col == kEqColour;
    EXPECT_TRUE(painted);
    currentTheme().active = savedTheme;

    ImGuiWindow* rows = child("##ic_band_rows");
    ASSERT_NE(rows, nullptr);
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(rows->Pos.x + 6.0f, rows->Pos.y + widgets::bandTableRowHeight() / 2.0f);
    for (int i = 0; i < 3; ++i) frame();
    ImGuiWindow* tooltip = ImGui::FindWindowByName("##Tooltip_00");
    ASSERT_NE(tooltip, nullptr);
    EXPECT_TRUE(tooltip->Active);
    EXPECT_NEAR(tooltip->ContentSize.x, ImGui::CalcTextSize("Presence").x, 1.0f);
}

// A chain row dragged below the last row moves its stage to the end and publishes the new order;
// released where it started, nothing moves.
TEST_F(InputPageTest, DraggingAChainRowReordersTheStages) {
    InputCorrectionTab& t = open();
    t.createPreset();
    for (int i = 0; i < 3; ++i) frame();
    ImGuiWindow* column = child("##ic_pipeline");
    ASSERT_NE(column, nullptr);
    ASSERT_EQ(t.editedChain().stageTiles()[0].stage, InputStageBands);
    const std::vector<StageRect> rows = page().chainRowRects;
    ASSERT_EQ(rows.size(), 3u);
    const ImVec2 start((rows[0].x0 + rows[0].x1) / 2, (rows[0].y0 + rows[0].y1) / 2);
    const ImVec2 end(start.x, rows[2].y1 - 2.0f);
    ImGuiIO& io = ImGui::GetIO();
    backend->publications.clear();
    io.MousePos = ImVec2(start.x, start.y);
    frame();
    io.MouseDown[0] = true;
    frame();
    for (int step = 1; step <= 6; ++step) {
        io.MousePos = ImVec2(start.x, start.y + (end.y - start.y) * static_cast<float>(step) / 6.0f);
        frame();
    }
    EXPECT_EQ(page().stageDrag.dragged, 0);
    io.MouseDown[0] = false;
    frame();
    frame();
    EXPECT_EQ(page().stageDrag.dragged, -1);
    EXPECT_EQ(t.editedChain().stageTiles().back().stage, InputStageBands);
    EXPECT_EQ(page().selectedStage, 2);
    ASSERT_FALSE(backend->publications.empty());
    EXPECT_EQ(backend->publications.back().preset.stageOrder.back(), InputStageBands);
}

// A band added on the plot and "+ New" clicked before the edit settled: the new preset starts from
// the edited chain, and Ctrl+Z (once the name field is left) takes the band back off the first one.
TEST_F(InputPageTest, AnEditJustBeforeNewPresetIsStillUndone) {
    InputCorrectionTab& t = open();
    t.createPreset();
    for (int i = 0; i < 3; ++i) frame();
    ImGuiIO& io = ImGui::GetIO();
    io.KeyMap[ImGuiKey_Enter] = 40;
    io.KeyMap[ImGuiKey_Z] = 29;
    // "+ New" sits at the right of the column's header: the first item met from the right.
    ImGuiWindow* column = child("##ic_presets");
    ASSERT_NE(column, nullptr);
    ImVec2 button(-1, -1);
    for (float x = column->Pos.x + column->Size.x - 2.0f; x > column->Pos.x && button.x < 0; x -= 2.0f) {
        io.MousePos = ImVec2(x, column->Pos.y + 12.0f);
        frame();
        if (ImGui::GetCurrentContext()->HoveredId != 0) button = io.MousePos;
    }
    ASSERT_GE(button.x, 0.0f);
    click(ImVec2(at(1000.0f, 0.0f).x, at(1000.0f, 0.0f).y + 3.0f));
    ASSERT_EQ(t.editedChain().bands().size(), 1u);
    const double added = clock;
    click(button);
    ASSERT_EQ(t.presetLibrary().presets().size(), 2u);
    ASSERT_LT(clock - added, 0.35);
    frame();  // the new preset's name field takes the keys
    io.KeysDown[40] = true;  // Enter leaves it
    frame();
    io.KeysDown[40] = false;
    frame();
    io.KeyCtrl = true;
    io.KeysDown[29] = true;
    frame();
    io.KeysDown[29] = false;
    io.KeyCtrl = false;
    frame();
    EXPECT_EQ(t.presetLibrary().selectedPresetIndex(), 0);
    EXPECT_TRUE(t.editedChain().bands().empty());
    EXPECT_EQ(t.presetLibrary().presets()[1].bands.size(), 1u);
}

// A preset read with compressor and gate values out of their ranges: switching the compressor with
// its toggle, or nudging the gate's threshold, publishes every value of that stage in its range.
TEST_F(InputPageTest, AnEditOfTheCompressorOrGateBringsEveryValueIntoRange) {
    std::filesystem::create_directories(presetsPath().parent_path());
    std::ofstream(presetsPath()) << R"({"schema": 1, "presets": [{"id": "a", "name": "Mic", "deviceId": "{mic-a}",
        "compressor": {"ratio": 0.5, "mix": 1.5}, "gate": {"rangeDb": 5, "holdMs": -3}}]})";
    std::filesystem::create_directories(preferencesPath().parent_path());
    std::ofstream(preferencesPath()) << R"({"schema": 1, "activePresetId": "a"})";
    InputCorrectionTab& t = open();
    ASSERT_EQ(t.presetLibrary().selectedPresetIndex(), 0);
    for (int i = 0; i < 3; ++i) frame();
    ImGuiIO& io = ImGui::GetIO();
    // A stage's tile: the stage tiles are drawn in the chain's order.
    struct Tile {
        ImVec2 pos, size;
        ImGuiID handle, threshold;
    };
    const auto tileOf = [&](std::int32_t stage) {
        std::vector<Tile> tiles;
        for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows)
            if (const char* own = std::strrchr(window->Name, '/');  // the tile itself, not a child of it
                own != nullptr && std::strncmp(own, "/##ic_stage_tile", 16) == 0 && window->Active)
                tiles.push_back({window->Pos, window->Size, window->GetID("##ic_stage_handle"),
                                 window->GetID("##ic_gate_threshold")});
        for (std::size_t k = 0; k < t.editedChain().stageTiles().size() && k < tiles.size(); ++k)
            if (t.editedChain().stageTiles()[k].stage == stage) return tiles[k];
        return Tile{};
    };
    // The toggle: the first item other than the header's drag handle met from the header's right.
    const Tile compressorTile = tileOf(InputStageCompressor);
    ImVec2 toggle(-1, -1);
    for (float x = compressorTile.pos.x + compressorTile.size.x - 4.0f; x > compressorTile.pos.x && toggle.x < 0;
         x -= 2.0f) {
        io.MousePos = ImVec2(x, compressorTile.pos.y + 12.0f);
        frame();
        const ImGuiID hovered = ImGui::GetCurrentContext()->HoveredId;
        if (hovered != 0 && hovered != compressorTile.handle) toggle = io.MousePos;
    }
    ASSERT_GE(toggle.x, 0.0f);
    const bool wasEnabled = t.editedChain().compressor().enabled;
    backend->publications.clear();
    click(toggle);
    ASSERT_FALSE(backend->publications.empty());
    const InputCompressorSettings& c = backend->publications.back().preset.compressor;
    EXPECT_NE(c.enabled, wasEnabled);
    EXPECT_EQ(c.ratio, 1.0f);
    EXPECT_EQ(c.mix, 1.0f);

    const Tile gateTile = tileOf(InputStageGate);
    ImVec2 threshold(-1, -1);
    for (float y = gateTile.pos.y + 1.0f; y < gateTile.pos.y + gateTile.size.y && threshold.x < 0; y += 2.0f) {
        io.MousePos = ImVec2(gateTile.pos.x + scalePx(78.0f) + 30.0f, y);
        frame();
        if (ImGui::GetCurrentContext()->HoveredId == gateTile.threshold) threshold = io.MousePos;
    }
    ASSERT_GE(threshold.x, 0.0f);
    backend->publications.clear();
    io.MouseDown[0] = true;
    frame();
    for (int i = 1; i <= 4; ++i) {
        io.MousePos = ImVec2(threshold.x + 5.0f * static_cast<float>(i), threshold.y);
        frame();
    }
    io.MouseDown[0] = false;
    frame();
    ASSERT_FALSE(backend->publications.empty());
    const InputGateSettings& g = backend->publications.back().preset.gate;
    EXPECT_GT(g.thresholdDb, InputGateSettings{}.thresholdDb);
    EXPECT_EQ(g.rangeDb, 0.0f);
    EXPECT_EQ(g.holdMs, 0.0f);
}

// Pointing at a chain row outlines its stage's tile in the accent, slightly see-through, even when
// the accent is too dark to be a text colour.
TEST_F(InputPageTest, PointingAtAChainRowOutlinesItsTileInTheAccent) {
    struct ThemeBack {
        Theme saved = currentTheme().theme();
        ~ThemeBack() { setCurrentTheme(currentTheme(), saved); }
    } themeBack;
    Theme dark = themeBack.saved;
    dark.accent = 0xFF402818u;
    Theme::deriveAccentColors(dark);
    setCurrentTheme(currentTheme(), dark);
    InputCorrectionTab& t = open();
    t.createPreset();
    for (int i = 0; i < 3; ++i) frame();
    const std::vector<StageRect> rows = page().chainRowRects;
    ASSERT_EQ(rows.size(), 3u);
    ASSERT_EQ(t.editedChain().stageTiles()[1].stage, InputStageCompressor);
    ImGui::GetIO().MousePos = ImVec2((rows[1].x0 + rows[1].x1) / 2, (rows[1].y0 + rows[1].y1) / 2);
    for (int i = 0; i < 3; ++i) frame();
    // The outline's pixels in each stage tile's drawing: only the compressor's tile has them.
    const auto outlined = [](ImU32 colour) {
        std::vector<bool> found;
        for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
            const char* own = std::strrchr(window->Name, '/');
            if (own == nullptr || std::strncmp(own, "/##ic_stage_tile", 16) != 0 || !window->Active) continue;
            bool any = false;
            for (const ImDrawVert& vertex : window->DrawList->VtxBuffer) any = any || vertex.col == colour;
            found.push_back(any);
        }
        return found;
    };
    EXPECT_EQ(outlined(0xEB402818u), (std::vector<bool>{false, true, false}));
    EXPECT_EQ(outlined(Theme::accentTextColor(dark)), (std::vector<bool>{false, false, false}));
}

// A right click on a preset row opens the editor for that preset; the editor follows the preset
// by its id and closes when the preset is deleted.
TEST_F(InputPageTest, APresetRowsRightClickOpensItsEditor) {
    InputCorrectionTab& t = open();
    t.createPreset();
    t.createPreset();
    for (int i = 0; i < 3; ++i) frame();
    ImGuiWindow* column = child("##ic_presets_scroll");
    ASSERT_NE(column, nullptr);
    // The second row: 28 px rows from the top of the list.
    click(ImVec2(column->Pos.x + 40.0f, column->Pos.y + 28.0f + 14.0f), 1);
    ASSERT_TRUE(page().presetEditor.open);
    EXPECT_EQ(page().presetEditor.presetId, t.presetLibrary().presets()[1].id);
    EXPECT_STREQ(page().presetEditor.name, t.presetLibrary().presets()[1].name.c_str());
    t.deletePreset(1);
    frame();
    EXPECT_FALSE(page().presetEditor.open);
    EXPECT_EQ(t.presetLibrary().presets().size(), 1u);
}

// A preset row names its microphone under the preset's name, a name longer than ten characters
// cut to its first nine and "...": counted in characters, so a name with letters beyond ASCII is
// never cut inside one.
TEST_F(InputPageTest, APresetRowCutsItsMicrophoneNameByCharacters) {
    InputCorrectionTab& t = open();
    struct Case {
        const char* device;
        const char* shown;  // as drawn, without spaces
    };
    // Each preset is live on the microphone ("* " before the label).
    const Case cases[] = {{"Größenmikrofon", "*Größenmik..."}, {"Außenmikro", "*Außenmikro"},
                          {"Mikrofonü-USB", "*Mikrofonü..."}};
    for (const Case& c : cases) {
        t.createPreset();
        t.presetLibrary().presets().back().deviceName = c.device;
        t.presetLibrary().presets().back().noDevice = false;
    }
    for (int i = 0; i < 3; ++i) frame();
    const ImGuiWindow* column = child("##ic_presets_scroll");
    ASSERT_NE(column, nullptr);
    std::vector<std::string> drawn;
    for (const DrawnLine& line : checkPageFit(1600, 900).runs())
        if (column->Rect().Contains(ImVec2(line.left, line.top))) drawn.push_back(line.text);
    for (const Case& c : cases)
        EXPECT_NE(std::find(drawn.begin(), drawn.end(), c.shown), drawn.end()) << c.device << " is not drawn as " << c.shown;
}

// The general tile at its narrowest (four tiles in a row, a fourth column only just fitting) with
// a large body font: "Lat: 0.0 ms" under the Apply button no longer fits the room the microphone's
// controls leave it, so it is shortened and stays clear of the hum buttons it stands level with.
TEST_F(InputPageTest, ANarrowGeneralTileShortensTheLatencyClearOfTheHumButtons) {
    // The body font twice the size of the buttons' (the built-in font at 26 px beside 13 px), as the
    // theme editor sets one role's size and leaves the others.
    ImGuiIO& io = ImGui::GetIO();
    ImFontConfig large;
    large.SizePixels = 26.0f;
    ImFont* body = io.Fonts->AddFontDefault(&large);
    unsigned char* pixels = nullptr;
    int atlasWidth = 0, atlasHeight = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &atlasWidth, &atlasHeight);
    std::array<ImFont*, kFontRoleCount> fonts{};
    fonts.fill(io.Fonts->Fonts[0]);
    fonts[static_cast<std::size_t>(FontRole::body)] = body;
    setRoleFonts(fonts);
    io.FontDefault = body;
    const Theme savedTheme = currentTheme().active;
    constexpr std::uint32_t kHumColour = IM_COL32(0x10, 0xE0, 0xA0, 0xFF);
    currentTheme().active.bandPalette[4] = kHumColour;  // palette colour 5: the hum buttons

    InputCorrectionTab& t = open();
    backend->deviceFormat = {true, 48000, 32, true, 1};
    t.createPreset();
    t.editedChain().humRemoval().enabled = true;
    constexpr float kPageWidth = 1538, kPageHeight = 900;
    for (int i = 0; i < 3; ++i) frame(kPageWidth, kPageHeight);
    const ImGuiWindow* general = child("##ic_general");
    ASSERT_NE(general, nullptr);
    EXPECT_LE(general->Size.x, 280.0f);  // the narrowest a tile gets at this theme's padding

    const DrawnLine* latency = nullptr;
    const std::vector<DrawnLine> runs = checkPageFit(kPageWidth, kPageHeight).runs(32.0f);  // a 26 px space
    for (const DrawnLine& run : runs)
        if (general->Rect().Contains(ImVec2(run.left, run.top)) && run.text.ends_with("ms")) latency = &run;
    ImRect hum(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX);
    for (const ImDrawVert& vertex : general->DrawList->VtxBuffer)
        if (vertex.col == kHumColour) hum.Add(vertex.pos);
    currentTheme().active = savedTheme;
    ASSERT_NE(latency, nullptr);
    ASSERT_LT(hum.Min.x, hum.Max.x);
    EXPECT_EQ(latency->text, "0.0ms");  // "Lat: " given up (spaces draw no glyph)
    EXPECT_TRUE(latency->top < hum.Max.y && hum.Min.y < latency->bottom) << "level with the hum buttons";
    EXPECT_GE(latency->left, hum.Max.x) << "over the hum buttons";
}

// The microphone chosen in the combo shows its own status in the first frame the page asks for
// it: the next frame once the meter delay has passed, or the frame that ends the delay.
TEST_F(InputPageTest, AMicrophoneChosenInTheComboShowsItsStatusInTheFirstFrameThatAsks) {
    for (const double chosenAfter : {0.0, 1.0}) {
        SCOPED_TRACE(chosenAfter);
        InputCorrectionTab& t = open();
        backend->statusTexts["{mic-b}"] = "Tallomir is not attached to this input endpoint";
        for (const double start = clock; clock < start + chosenAfter;) frame();
        for (int i = 0; i < 3; ++i) frame();
        const ImGuiWindow* general = child("##ic_general");
        ASSERT_NE(general, nullptr);
        // The line of the general tile that reads `text`, as last drawn; none: its text is empty.
        const auto drawn = [&](const std::string& text) {
            for (const DrawnLine& line : checkPageFit(1600, 900).runs())
                if (general->Rect().Contains(ImVec2(line.left, line.top)) && line.text == text) return line;
            return DrawnLine{};
        };
        const DrawnLine combo = drawn("MicA[Default]");
        ASSERT_FALSE(combo.text.empty());
        const bool delayPassed = t.meterLevels().delayElapsed();
        if (delayPassed) {
            EXPECT_FALSE(drawn("Inactive").text.empty()) << "Mic A's status";
        }
        click(ImVec2((combo.left + combo.right) / 2, (combo.top + combo.bottom) / 2));
        frame();
        const ImGuiWindow* list = ImGui::FindWindowByName("##Combo_00");
        ASSERT_TRUE(list != nullptr && list->Active);
        // Mic B: the middle one of the three rows.
        click(ImVec2(list->DC.CursorStartPos.x + 20, list->DC.CursorStartPos.y + list->ContentSize.y / 2));
        ASSERT_EQ(t.selectedDeviceId(), "{mic-b}");
        ASSERT_EQ(t.meterLevels().delayElapsed(), delayPassed);
        do frame();
        while (!t.meterLevels().delayElapsed());
        EXPECT_EQ(t.microphoneStatus().statusText().text(), "Tallomir is not attached to this input endpoint");
        EXPECT_EQ(drawn("Notconfigured-pressApply").text, "Notconfigured-pressApply") << "Mic B's status";
    }
}

// A click on a preset bound to another microphone moves the page to it; the general tile, drawn
// after the presets column, describes that microphone in the click's own frame.
TEST_F(InputPageTest, APresetClickedOnAnotherMicrophoneShowsItsStatusInTheClicksFrame) {
    InputCorrectionTab& t = open();
    backend->statusTexts["{mic-b}"] = "Tallomir is not attached to this input endpoint";
    t.createPreset();
    t.createPreset();
    t.presetLibrary().presets()[0].deviceId = "{mic-a}";
    t.presetLibrary().presets()[1].deviceId = "{mic-b}";
    for (auto& preset : t.presetLibrary().presets()) preset.noDevice = false;
    t.selectPreset(0);
    for (const double start = clock; clock < start + 1.0;) frame();
    const ImGuiWindow* general = child("##ic_general");
    const ImGuiWindow* column = child("##ic_presets_scroll");
    ASSERT_TRUE(general != nullptr && column != nullptr);
    const auto drawn = [&](const std::string& text) {
        for (const DrawnLine& line : checkPageFit(1600, 900).runs())
            if (general->Rect().Contains(ImVec2(line.left, line.top)) && line.text == text) return true;
        return false;
    };
    ASSERT_TRUE(drawn("Inactive")) << "Mic A's status";
    // The second row: 28 px rows from the top of the list.
    click(ImVec2(column->Pos.x + 40.0f, column->Pos.y + 28.0f + 14.0f));
    ASSERT_EQ(t.selectedDeviceId(), "{mic-b}");
    EXPECT_TRUE(drawn("Notconfigured-pressApply")) << "Mic B's status, drawn in the frame of the click";
}

// Nothing asks the microphone's status while the Apply task runs; the frame that ends it shows
// what the task left.
TEST_F(InputPageTest, TheFrameThatEndsAnApplyShowsTheMicrophonesNewStatus) {
    InputCorrectionTab& t = open();
    std::promise<void> release;
    backend->hold = release.get_future().share();
    backend->statuses = {FakeInputBackend::applied("{mic-a}")};
    for (const double start = clock; clock < start + 1.0;) frame();
    const ImGuiWindow* general = child("##ic_general");
    ASSERT_NE(general, nullptr);
    // The words of the general tile that read `text`, as last drawn; none: its text is empty.
    const auto drawn = [&](const std::string& text) {
        for (const DrawnLine& line : checkPageFit(1600, 900).runs(8.0f))
            if (general->Rect().Contains(ImVec2(line.left, line.top)) && line.text == text) return line;
        return DrawnLine{};
    };
    ASSERT_FALSE(drawn("Inactive").text.empty());
    const DrawnLine apply = drawn("Apply");
    ASSERT_FALSE(apply.text.empty());
    click(ImVec2((apply.left + apply.right) / 2, (apply.top + apply.bottom) / 2));
    ASSERT_TRUE(t.endpointTasks().running());

    backend->inputActive = true;  // what the task leaves behind
    const std::size_t askedBefore = backend->statusQuestions().size();
    for (const double start = clock; clock < start + 2.0;) frame();
    EXPECT_EQ(backend->statusQuestions().size(), askedBefore) << "asked while the task runs";

    release.set_value();
    while (t.endpointTasks().running()) frame();
    EXPECT_TRUE(checkPageFit(1600, 900).drewWhole("Tallomir input APO")) << "the status the task left";
}

// Insertion slots in a vertical list and in a grid, and the bar drawn between neighbours.
TEST(StageDrop, SlotsAndBarsInListsAndGrids) {
    const std::vector<StageRect> list = {{0, 0, 100, 20}, {0, 20, 100, 40}, {0, 40, 100, 60}};
    struct Case {
        float x, y;
        int slot, target;
        bool after;
    };
    for (const Case c : {Case{50, 5, 0, 0, false}, Case{50, 25, 1, 1, false}, Case{50, 45, 2, 2, false},
                         Case{50, 200, 3, 2, true}}) {
        const StageDropSlot s = computeDropSlot(list, c.x, c.y);
        EXPECT_EQ(s.slot, c.slot) << c.y;
        EXPECT_EQ(s.target, c.target) << c.y;
        EXPECT_EQ(s.after, c.after) << c.y;
        EXPECT_TRUE(s.vertical);
    }
    const auto between = dropIndicatorRect(list, computeDropSlot(list, 50, 25), 4.0f);
    ASSERT_TRUE(between);
    EXPECT_FLOAT_EQ(between->y0, 18.0f);  // centred on the shared edge
    EXPECT_FLOAT_EQ(between->y1, 22.0f);

    // Two columns: a, b / c. Right of b appends after the first row's last tile.
    const std::vector<StageRect> grid = {{0, 0, 100, 50}, {100, 0, 200, 50}, {0, 50, 100, 100}};
    const StageDropSlot right = computeDropSlot(grid, 190, 10);
    EXPECT_EQ(right.slot, 2);
    EXPECT_EQ(right.target, 1);
    EXPECT_TRUE(right.after);
    EXPECT_FALSE(right.vertical);
    const auto bar = dropIndicatorRect(grid, right, 4.0f);
    ASSERT_TRUE(bar);
    EXPECT_FLOAT_EQ(bar->x0, 198.0f);  // no neighbour on that row: at the tile's right edge
    const StageDropSlot left = computeDropSlot(grid, 10, 300);
    EXPECT_EQ(left.slot, 2);
    EXPECT_EQ(left.target, 2);
    EXPECT_FALSE(left.after);
    EXPECT_FALSE(dropIndicatorRect(grid, StageDropSlot{0, 7, false, false}, 4.0f));

    EXPECT_EQ(droppedPosition(0, 0, 3), -1);  // its own slot
    EXPECT_EQ(droppedPosition(0, 1, 3), -1);  // the slot right after it
    EXPECT_EQ(droppedPosition(0, 3, 3), 2);
    EXPECT_EQ(droppedPosition(2, 0, 3), 0);
    EXPECT_EQ(droppedPosition(5, 0, 3), -1);
}

}  // namespace
}  // namespace zemb::test

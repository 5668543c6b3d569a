#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <thread>

#include <imgui.h>
#include <imgui_internal.h>

#include "headless_ui_context.hpp"
#include "logging/logger.hpp"
#include "native_ui/popup_menu.hpp"
#include "page_fit.hpp"
#include "tab_fixture.hpp"
#include "tabs/input_correction/page_interaction.hpp"
#include "ui/font_roles.hpp"
#include "ui/theme_state.hpp"
#include "widgets/widget_style.hpp"
#include "without_role_fonts.hpp"

namespace zemb::test {
namespace {

TEST(SoundboardTileParts, GridsAndHoldGestures) {
    for (const auto& [count, columns, rows] : {std::tuple{4, 2, 2}, {5, 3, 2}, {6, 3, 2}, {7, 3, 3}, {9, 3, 3}}) {
        EXPECT_EQ(padGridFor(count).columns, columns) << count;
        EXPECT_EQ(padGridFor(count).rows, rows) << count;
    }
    // Shift+F13 is key 124; letters, digits and Delete map, Space and arrows do not.
    EXPECT_EQ(scancodeToVirtualKey(104), 124u);
    EXPECT_EQ(scancodeToVirtualKey(4), 65u);
    EXPECT_EQ(scancodeToVirtualKey(39), 48u);
    EXPECT_EQ(scancodeToVirtualKey(76), 46u);
    EXPECT_EQ(scancodeToVirtualKey(44), 0u);  // Space
    EXPECT_EQ(scancodeToVirtualKey(79), 0u);  // Right arrow
    HoldGesture tap;
    tap.press(1.0);
    EXPECT_EQ(tap.update(1.2), 0);
    EXPECT_EQ(tap.release(1.2), 3);  // 0.2 s: plays
    HoldGesture hold;
    hold.press(1.0);
    EXPECT_EQ(hold.update(1.3), 1);  // 0.3 s: records, once
    EXPECT_EQ(hold.update(1.4), 0);
    EXPECT_EQ(hold.release(1.5), 2);
    EXPECT_EQ(hold.release(1.6), 0);  // not pressed
}

TEST_F(InputTabTest, DroppedFilesGoToThePadUnderThemOnThePage) {
    withSoundboard = true;
    WithoutRoleFonts plainFonts;
    HeadlessUiContext ui;
    InputCorrectionTab& t = open();
    ASSERT_NE(t.soundboard(), nullptr);
    EXPECT_EQ(t.acceptSoundboardDrop({"/tmp/a.wav"}, 10, 10).handled, false);  // before the first frame

    for (int i = 0; i < 2; ++i) {
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(1600, 900);
        io.DeltaTime = 1.0f / 30.0f;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration);
        t.render(1600, 900, true, true);
        ImGui::End();
        ImGui::Render();
    }
    ASSERT_EQ(t.soundboard()->padRectCount, 4);
    const auto& pad = t.soundboard()->padRects[1];
    const float x = (pad[0] + pad[2]) / 2;
    const float y = (pad[1] + pad[3]) / 2;
    // Off every pad (the presets column): not taken, with what the page takes.
    const auto offPads = t.acceptSoundboardDrop({(folder / "noise.bin").string()}, 20, 200);
    EXPECT_FALSE(offPads.handled);
    EXPECT_EQ(offPads.hint, "On this page only a soundboard pad takes files: WAV, FLAC, MP3, M4A, OGG or Opus.");
    const auto refused = t.acceptSoundboardDrop({(folder / "notes.txt").string()}, x, y);
    EXPECT_TRUE(refused.handled);
    EXPECT_EQ(refused.hint, "Drop a sound file on a pad: WAV, FLAC, MP3, M4A, OGG or Opus.");
    const std::string clip = (folder / "jingle.mp3").string();
    EXPECT_TRUE(t.acceptSoundboardDrop({(folder / "notes.txt").string(), clip}, x, y).handled);
    EXPECT_EQ(t.soundboard()->settings.pads[1].clip.string(), clip);
    // The pad's file is kept beside the preferences.
    std::ifstream saved(preferencesPath().parent_path() / "soundboard.json");
    const std::string text((std::istreambuf_iterator<char>(saved)), {});
    EXPECT_NE(text.find("jingle.mp3"), std::string::npos);
}

// A sound file that cannot be played is taken by the pad like any other: its press is what fails,
// and then the pad shows the error look and says so when hovered.
TEST_F(InputTabTest, ABrokenSoundFileShowsItFailedAfterItsPress) {
    withSoundboard = true;
    WithoutRoleFonts plainFonts;
    HeadlessUiContext ui;
    const std::filesystem::path broken = folder / "broken.wav";
    std::ofstream(broken, std::ios::binary) << "RIFF, but only in name\n";
    InputCorrectionTab& t = open();
    frame();
    frame();
    const auto& rect = t.soundboard()->padRects[2];
    const ImVec2 centre((rect[0] + rect[2]) / 2, (rect[1] + rect[3]) / 2);
    const auto dropped = t.acceptSoundboardDrop({broken.string()}, centre.x, centre.y);
    EXPECT_TRUE(dropped.handled);
    EXPECT_EQ(dropped.hint, "");
    frame();
    EXPECT_EQ(t.soundboard()->padVisualState(2), PadVisualState::Ready);

    click(centre);
    // The player answers on its own thread: the pointer rests on the pad until its tooltip says so.
    const std::string tip = "This file could not be played: " + broken.string();
    const ImVec2 tipSize = ImGui::CalcTextSize(tip.c_str(), nullptr, false, widgets::tooltipWrapWidth());
    const auto shown = [&] {
        ImGuiWindow* tooltip = ImGui::FindWindowByName("##Tooltip_00");
        return tooltip != nullptr && tooltip->Active && std::fabs(tooltip->ContentSize.x - tipSize.x) <= 1.0f &&
               std::fabs(tooltip->ContentSize.y - tipSize.y) <= 1.0f;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!shown() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
        frame();
    }
    EXPECT_TRUE(shown()) << "the press failed and the pad says so";
}

// A right click released over a pad opens the pad's menu; its answer, on a later frame, changes
// the pad and is saved; "Show in folder" reveals the pad's file; a menu that answers after the
// tile went changes nothing.
TEST_F(InputTabTest, ThePadMenuActsOnThePadItWasOpenedFor) {
    withSoundboard = true;
    WithoutRoleFonts plainFonts;
    HeadlessUiContext ui;
    InputCorrectionTab& t = open();
    ImGuiIO& io = ImGui::GetIO();
    const auto frame = [&] {
        io.DisplaySize = ImVec2(1600, 900);
        io.DeltaTime = 1.0f / 30.0f;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration);
        t.render(1600, 900, true, true);
        ImGui::End();
        ImGui::Render();
    };
    frame();
    frame();
    SoundboardTile& tile = *t.soundboard();
    const std::filesystem::path clip = folder / "jingle.wav";
    std::ofstream(clip) << "RIFF";
    tile.assignClip(1, clip);
    std::vector<std::filesystem::path> revealed;
    tile.revealFile = [&](const std::filesystem::path& path) { revealed.push_back(path); };

    const auto& pad = tile.padRects[1];
    const auto rightClick = [&] {
        io.MousePos = ImVec2((pad[0] + pad[2]) / 2, (pad[1] + pad[3]) / 2);
        frame();
        io.MouseDown[1] = true;
        frame();
        io.MouseDown[1] = false;
        frame();
    };
    rightClick();
    ASSERT_TRUE(native_ui::menuService().isOpen());
    const auto items = tile.padMenuItems(1);
    const auto find = [&](const std::string& label) {
        for (const auto& item : items)
            if (item.label == label) return item;
        return native_ui::NativeMenuItem{};
    };
    EXPECT_TRUE(find("Show in folder").enabled);
    EXPECT_TRUE(find("Clear pad").enabled);
    EXPECT_FALSE(find("Clear hotkey").enabled);
    EXPECT_TRUE(find("Gain").children.at(2).checked);  // +0 dB
    EXPECT_FALSE(tile.padMenuItems(0).back().enabled);  // an empty pad has nothing to show

    native_ui::menuService().finish(104);  // -6 dB
    EXPECT_EQ(tile.settings.pads[1].gainDb, -6.0f);
    std::ifstream saved(preferencesPath().parent_path() / "soundboard.json");
    const std::string text((std::istreambuf_iterator<char>(saved)), {});
    EXPECT_NE(text.find("-6"), std::string::npos);

    rightClick();
    native_ui::menuService().finish(5);
    ASSERT_EQ(revealed.size(), 1u);
    EXPECT_EQ(revealed[0], clip);

    rightClick();
    native_ui::menuService().finish(202);
    EXPECT_EQ(tile.settings.pads[1].playMode, soundboard::PlayMode::Toggle);

    rightClick();
    ASSERT_TRUE(native_ui::menuService().isOpen());
    tab.reset();
    native_ui::menuService().finish(4);  // "Clear pad" for a tile that is gone
    EXPECT_FALSE(native_ui::menuService().isOpen());
}

// The page with its soundboard on a UI context without a window, driven by the pointer as a user
// drives it; the tile's places follow its frame (padding, 22 px rows 6 px apart at the bottom).
class SoundboardPage : public InputTabTest {
protected:
    void SetUp() override {
        InputTabTest::SetUp();
        withSoundboard = true;
        open();
        tab->pageInteraction().tileStripHeight() = 650.0f;  // the whole tile in view
        frame();
        frame();
    }
    void TearDown() override {
        setInterfaceScale(1.0f);
        InputTabTest::TearDown();
    }
    void doubleClick(ImVec2 at) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = at;
        frame();
        for (int i = 0; i < 2; ++i) {
            io.MouseDown[0] = true;
            frame();
            io.MouseDown[0] = false;
            frame();
        }
    }
    // The tile's child window as last drawn.
    ImRect tileRect() {
        for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows)
            if (std::strstr(window->Name, "##ic_soundboard") != nullptr)
                return ImRect(window->Pos, ImVec2(window->Pos.x + window->Size.x, window->Pos.y + window->Size.y));
        ADD_FAILURE() << "no soundboard tile";
        return {};
    }
    float padding() { return widgets::panelPadding(currentTheme().theme()) + widgets::borderWidth(currentTheme().theme()); }
    // The middle of the output row and of the hear row.
    float outputRowY() { return tileRect().Max.y - padding() - scalePx(11.0f); }
    float hearRowY() { return outputRowY() - scalePx(28.0f); }
    ImVec2 padCentre(int pad) {
        const auto& r = tile().padRects[static_cast<std::size_t>(pad)];
        return ImVec2((r[0] + r[2]) / 2, (r[1] + r[3]) / 2);
    }
    SoundboardTile& tile() { return *tab->soundboard(); }
    soundboard::SoundboardSettings savedSettings() {
        return soundboard::loadSoundboardSettings(preferencesPath().parent_path() / "soundboard.json");
    }

    WithoutRoleFonts plainFonts;
    HeadlessUiContext ui;
};

// "+" in the tile's header adds a pad, "-" beside it (only beyond four pads) takes the last one
// away; with nine pads "+" does nothing. Each change is saved.
TEST_F(SoundboardPage, TheHeaderButtonsAddAndRemovePads) {
    const Theme& theme = currentTheme().theme();
    const float y = tileRect().Min.y + widgets::tileHeaderCenterY(scalePx(20.0f)) + scalePx(10.0f);
    const float plus = tileRect().Max.x - widgets::panelPadding(theme) - scalePx(4.0f);
    const float minus = plus - widgets::visibleLabelWidth(theme, "+", false) - widgets::tileHeaderButtonGap();
    click(ImVec2(minus, y));
    EXPECT_EQ(tile().settings.padCount, 4) << "no \"-\" with four pads";
    click(ImVec2(plus, y));
    EXPECT_EQ(tile().settings.padCount, 5);
    EXPECT_EQ(savedSettings().padCount, 5);
    frame();
    EXPECT_EQ(tile().padRectCount, 5);
    click(ImVec2(minus, y));
    EXPECT_EQ(tile().settings.padCount, 4);
    EXPECT_EQ(savedSettings().padCount, 4);

    tile().settings.padCount = 9;
    frame();
    click(ImVec2(plus, y));
    EXPECT_EQ(tile().settings.padCount, 9);
}

// A double click puts the hear-back volume back to 70 % and the output volume to 100 %; the
// labelled "Hear it back" toggle switches hear-back. What they set is saved. The rows keep their
// places at a larger interface scale too.
TEST_F(SoundboardPage, TheVolumesResetOnADoubleClickAndHearItBackToggles) {
    for (const float scale : {1.0f, 1.5f}) {
        SCOPED_TRACE(scale);
        setInterfaceScale(scale);
        tile().settings.hearBack = false;
        tile().settings.hearVolume = 0.2f;
        tile().settings.outputVolume = 0.3f;
        for (int i = 0; i < 3; ++i) {
            scrollToEnd("##ic_tiles");  // the soundboard's rows in view at either scale
            frame();
        }
        const float right = tileRect().Max.x - padding() - scalePx(6.0f);
        doubleClick(ImVec2(right, hearRowY()));
        EXPECT_FLOAT_EQ(tile().settings.hearVolume, 0.7f);
        EXPECT_FLOAT_EQ(tile().settings.outputVolume, 0.3f);
        EXPECT_FLOAT_EQ(savedSettings().hearVolume, 0.7f);
        doubleClick(ImVec2(right, outputRowY()));
        EXPECT_FLOAT_EQ(tile().settings.outputVolume, 1.0f);
        EXPECT_FLOAT_EQ(savedSettings().outputVolume, 1.0f);

        click(ImVec2(tileRect().Min.x + padding() + scalePx(10.0f), hearRowY()));
        EXPECT_TRUE(tile().settings.hearBack);
        EXPECT_TRUE(savedSettings().hearBack);
    }
}

// Pads scrolled out of the tiles' view take no drop: a file let go over the graph, where a hidden
// pad would lie, stays off the pads.
TEST_F(SoundboardPage, APadOutOfViewTakesNoDrop) {
    tab->pageInteraction().tileStripHeight() = 120.0f;
    frame();
    frame();
    const ImRect hidden = tileRect();
    ASSERT_EQ(tile().padRectCount, 4);
    for (int pad = 0; pad < 4; ++pad) {
        const auto& r = tile().padRects[static_cast<std::size_t>(pad)];
        EXPECT_TRUE(r[0] > r[2] || r[1] > r[3]) << "pad " << pad << " is out of view";
    }
    // Where the first pad lies below the tiles' view.
    const ImVec2 under(hidden.Min.x + hidden.GetWidth() / 4,
                       hidden.Min.y + widgets::tileHeaderHeight() + padding() + scalePx(20.0f));
    const std::string clip = (folder / "jingle.mp3").string();
    EXPECT_FALSE(tab->acceptSoundboardDrop({clip}, under.x, under.y).handled);
    for (const auto& pad : tile().settings.pads) EXPECT_TRUE(pad.clip.empty());
}

// While a pad waits for its hotkey, keys pressed in the same frame are taken in one order: named
// keys, digits, letters, F1 to F24, Scroll Lock, Pause, keypad digits.
TEST_F(SoundboardPage, AHotkeyCaptureTakesTheFirstKeyInItsOrder) {
    struct Case {
        const char* name;
        std::vector<int> scancodes;  // held down together
        std::uint32_t key;
    };
    const Case cases[] = {
        {"a letter and a digit", {4, 30}, 49},
        {"digits 1 and 0", {30, 39}, 48},
        {"F13 and Scroll Lock", {71, 104}, 124},
        {"keypad 1 and F1", {89, 58}, 112},
        {"Pause and keypad 0", {98, 72}, 19},
        {"a letter and Delete", {4, 76}, 46},
    };
    ImGuiIO& io = ImGui::GetIO();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tile().applyPadMenuChoice(0, 2);  // "Set hotkey"
        for (const int code : c.scancodes) io.KeysDown[code] = true;
        frame();
        for (const int code : c.scancodes) io.KeysDown[code] = false;
        frame();
        EXPECT_EQ(tile().capturingPad, -1);
        EXPECT_EQ(tile().settings.pads[0].hotkeyKey, c.key);
        EXPECT_EQ(savedSettings().pads[0].hotkeyKey, c.key);
    }
}

// Loading the board and registering its saved hotkeys writes nothing to the log: a hotkey that
// cannot be had says so in its pad's tooltip.
TEST_F(InputTabTest, TheSoundboardLogsNothingAtStartOrWhenAHotkeyIsSet) {
    soundboard::SoundboardSettings settings;
    settings.pads[0].clip = folder / "jingle.mp3";
    settings.pads[0].hotkeyModifiers = 6;
    settings.pads[0].hotkeyKey = 121;
    ASSERT_TRUE(soundboard::writeSoundboardSettings(preferencesPath().parent_path() / "soundboard.json", settings));
    const std::filesystem::path before = LogSink::instance().currentPath();
    const std::filesystem::path log = folder / "zembroline.log";
    ASSERT_TRUE(LogSink::instance().open({log}));
    withSoundboard = true;
    WithoutRoleFonts plainFonts;
    HeadlessUiContext ui;
    InputCorrectionTab& t = open();
    frame();
    t.soundboard()->applyPadMenuChoice(1, 2);  // "Set hotkey"
    ImGui::GetIO().KeysDown[4] = true;
    frame();
    ImGui::GetIO().KeysDown[4] = false;
    frame();
    EXPECT_EQ(t.soundboard()->settings.pads[1].hotkeyKey, 65u);
    tab.reset();
    std::ifstream read(log);
    const std::string text((std::istreambuf_iterator<char>(read)), {});
    if (!before.empty()) LogSink::instance().open({before});
    EXPECT_EQ(text.find("[soundboard]"), std::string::npos) << text;
}

}  // namespace
}  // namespace zemb::test

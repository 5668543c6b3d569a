#include <cstring>
#include <fstream>

#include <imgui.h>
#include <imgui_internal.h>

#include "headless_ui_context.hpp"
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

// A sound file that cannot be played is checked when it reaches the pad: the drop says why, the
// pad keeps the reason and does not offer to play, and a restart finds the reason again.
TEST_F(InputTabTest, ABrokenSoundFileIsRefusedWithItsReasonWhenItReachesAPad) {
    withSoundboard = true;
    WithoutRoleFonts plainFonts;
    HeadlessUiContext ui;
    const auto drawFrames = [&](InputCorrectionTab& t) {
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
    };
    const std::filesystem::path broken = folder / "broken.wav";
    std::ofstream(broken, std::ios::binary) << "RIFF, but only in name\n";
    InputCorrectionTab& t = open();
    drawFrames(t);
    const auto& pad = t.soundboard()->padRects[2];
    const auto dropped = t.acceptSoundboardDrop({broken.string()}, (pad[0] + pad[2]) / 2, (pad[1] + pad[3]) / 2);
    EXPECT_TRUE(dropped.handled);
    const std::string reason = "The file does not open as sound: it is damaged or not in the format its name says.";
    EXPECT_EQ(dropped.hint, "The pad took the file, but it cannot be played: " + reason);
    EXPECT_EQ(t.soundboard()->playProblem[2], reason);
    EXPECT_EQ(t.soundboard()->padVisualState(2), PadVisualState::Missing) << "not offered to play";

    InputCorrectionTab& again = open();
    drawFrames(again);
    EXPECT_EQ(again.soundboard()->settings.pads[2].clip, broken);
    EXPECT_EQ(again.soundboard()->playProblem[2], reason);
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

}  // namespace
}  // namespace zemb::test

#include <fstream>

#include <imgui.h>

#include "headless_ui_context.hpp"
#include "tab_fixture.hpp"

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
    HeadlessUiContext ui;
    InputCorrectionTab& t = open();
    ASSERT_NE(t.soundboardTile, nullptr);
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
    ASSERT_EQ(t.soundboardTile->padRectCount, 4);
    const auto& pad = t.soundboardTile->padRects[1];
    const float x = (pad[0] + pad[2]) / 2;
    const float y = (pad[1] + pad[3]) / 2;
    const auto refused = t.acceptSoundboardDrop({(folder / "notes.txt").string()}, x, y);
    EXPECT_TRUE(refused.handled);
    EXPECT_EQ(refused.hint, "Drop a sound file on a pad: WAV, FLAC, MP3, M4A, OGG or Opus.");
    const std::string clip = (folder / "jingle.mp3").string();
    EXPECT_TRUE(t.acceptSoundboardDrop({(folder / "notes.txt").string(), clip}, x, y).handled);
    EXPECT_EQ(t.soundboardTile->settings.pads[1].clip.string(), clip);
    // The pad's file is kept beside the preferences.
    std::ifstream saved(preferencesPath().parent_path() / "soundboard.json");
    const std::string text((std::istreambuf_iterator<char>(saved)), {});
    EXPECT_NE(text.find("jingle.mp3"), std::string::npos);
}

}  // namespace
}  // namespace zemb::test

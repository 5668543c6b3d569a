// Ctrl held anywhere over a band row shows the band with its switch turned over (the "peek"), its
// frequency, gain and Q fields included; a Ctrl+click there opens the field to type, which ends the
// peek, and the band itself stays switched on through the click and the typing.
#include <SDL.h>
#include <imgui_internal.h>

#include <string>
#include <string_view>
#include <vector>

#include "equalizer_ui_frames.hpp"
#include "tabs/equalizer/tiles/band_marks.hpp"
#include "widgets/band_table.hpp"
#include "window_key_events.hpp"

namespace zemb::test {
namespace {

class EqualizerBandPeek : public EqualizerFrames {
protected:
    void SetUp() override {
        EqualizerFrames::SetUp();
        ImGuiIO& io = ImGui::GetIO();
        io.KeyMap[ImGuiKey_Enter] = SDL_SCANCODE_RETURN;  // where the window's events put it
        io.KeyMap[ImGuiKey_Escape] = SDL_SCANCODE_ESCAPE;
        tab->profile.activePreset()->bands = {band};
        frames(3);
    }
    void TearDown() override {
        SDL_SetModState(KMOD_NONE);
        EqualizerFrames::TearDown();
    }

    // A key or typed text through the program's event path, then a frame.
    void keyEvent(SDL_Scancode place, SDL_Keycode typed, bool down, SDL_Keymod held = KMOD_NONE) {
        sendKeyEvent(place, typed, down, held);
        frame();
    }
    void ctrl(bool down) { keyEvent(SDL_SCANCODE_LCTRL, SDLK_LCTRL, down, down ? KMOD_LCTRL : KMOD_NONE); }
    void textEvent(const char* text) {
        sendTextEvent(text);
        frame();
    }
    void pointer(ImVec2 at, bool down) {
        ImGui::GetIO().MousePos = at;
        ImGui::GetIO().MouseDown[ImGuiMouseButton_Left] = down;
        frame();
    }

    const ImGuiWindow* rows() const {
        const ImGuiWindow* found = nullptr;
        for (const ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
            const std::string_view name = w->Name;  // a child's own name ends its path
            if (w->Active && name.substr(name.rfind('/') + 1).starts_with("##bandrows")) found = w;
        }
        return found;
    }
    // A point of the first row where the pointer finds `item` ("" for a gap or the gain bar: the
    // row hovered and no item under the pointer), found by moving the pointer along the row.
    ImVec2 rowPoint(const std::string& item) {
        const ImGuiWindow* list = rows();
        if (!list) return {-1, -1};
        const std::int32_t first = 0;
        const ImGuiID scope = ImHashStr("band", 0, ImHashData(&first, sizeof first, list->ID));
        const ImGuiID wanted = item.empty() ? 0 : ImHashStr(item.c_str(), 0, scope);
        const float y = list->Pos.y + 0.5f * widgets::bandTableRowHeight();
        for (float x = list->Pos.x + 1; x < list->Pos.x + list->Size.x - 20; x += 2) {
            pointer(ImVec2(x, y), false);
            if (ImGui::GetCurrentContext()->HoveredId == wanted && tab->bandMarks().highlightedBand() == 0)
                return {x, y};
        }
        return {-1, -1};
    }

    const EQBand band{EQFilterType::Peaking, 1000.0f, -6.0f, 1.0f, true};
};

TEST_F(EqualizerBandPeek, CtrlPeeksOverEveryPartOfTheRow) {
    // The number chip, the type, a gap or the gain bar, and the three value fields.
    for (const char* item : {"##en", "##t", "", "##f", "##g", "##q"}) {
        SCOPED_TRACE(std::string("over '") + item + "'");
        const ImVec2 at = rowPoint(item);
        ASSERT_GT(at.y, 0.0f) << "not found on the row";
        ctrl(true);
        frames(3);
        EXPECT_EQ(tab->bandMarks().ctrlPeekBand(), 0);
        ctrl(false);
        frames(2);
        EXPECT_EQ(tab->bandMarks().ctrlPeekBand(), -1);
    }
    EXPECT_TRUE(tab->profile.activePreset()->bands.at(0).enabled);
}

TEST_F(EqualizerBandPeek, CtrlClickToTypeEndsThePeekAndLeavesTheBandOn) {
    struct Case {
        const char* cell;
        std::vector<const char*> typed;  // one text event each
        SDL_Scancode leave;
        SDL_Keycode leaveKey;
        EQBand after;
    };
    const Case cases[] = {
        {"##g", {"-", "3"}, SDL_SCANCODE_RETURN, SDLK_RETURN, {EQFilterType::Peaking, 1000.0f, -3.0f, 1.0f, true}},
        {"##f", {"2", "0", "0", "0"}, SDL_SCANCODE_RETURN, SDLK_RETURN, {EQFilterType::Peaking, 2000.0f, -6.0f, 1.0f, true}},
        {"##q", {"4"}, SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, band}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cell);
        tab->profile.activePreset()->bands = {band};
        frames(2);
        const ImVec2 cell = rowPoint(c.cell);  // the pointer stays on the field
        ASSERT_GT(cell.y, 0.0f);
        const auto shownAsItIs = [&](const char* when) {
            EXPECT_EQ(tab->bandMarks().ctrlPeekBand(), -1) << when;
            EXPECT_TRUE(tab->profile.activePreset()->bands.at(0).enabled) << when;
        };

        // Ctrl goes down over the field a few frames before the button, as a hand does: a peek.
        ctrl(true);
        for (int i = 0; i < 4; ++i) {
            frame();
            EXPECT_EQ(tab->bandMarks().ctrlPeekBand(), 0) << "with Ctrl held over the field";
            EXPECT_TRUE(tab->profile.activePreset()->bands.at(0).enabled) << "a peek changes nothing";
        }
        pointer(cell, true);
        shownAsItIs("at the Ctrl+click");
        pointer(cell, true);
        pointer(cell, false);
        ctrl(false);
        frames(3);
        ASSERT_TRUE(ImGui::GetIO().WantTextInput) << "the field did not open to type";
        for (const char* text : c.typed) {
            textEvent(text);
            shownAsItIs("while typing");
        }
        keyEvent(c.leave, c.leaveKey, true);
        keyEvent(c.leave, c.leaveKey, false);
        frames(3);
        EXPECT_FALSE(ImGui::GetIO().WantTextInput);
        const EQBand& now = tab->profile.activePreset()->bands.at(0);
        EXPECT_EQ(now.freqHz, c.after.freqHz);
        EXPECT_EQ(now.gainDb, c.after.gainDb);
        EXPECT_EQ(now.q, c.after.q);
        EXPECT_TRUE(now.enabled);
    }
}

}  // namespace
}  // namespace zemb::test

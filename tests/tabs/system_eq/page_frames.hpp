#pragma once
// The System EQ page in real frames, driven like a user: the pointer, its buttons, keys, typed
// text, and a drag source beside the page holding dragged items.
#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <string_view>
#include <vector>

#include "native_ui/drag_drop/drag_items.hpp"
#include "tabs/system_eq/system_eq_tab.hpp"
#include "ui/imgui_compat.hpp"
#include "window_key_events.hpp"

namespace zemb::test {

class PageFrames {
public:
    static constexpr float kWidth = 1280, kHeight = 720;
    inline static const ImVec2 kSourceAt{1200, 660};  // beside the page, over the graph's corner

    explicit PageFrames(std::unique_ptr<SystemEQTab>& tab) : tab(tab) {}

    // One page frame; with `dragged` a source holding those items is drawn beside the page.
    void frame(const std::vector<DragDrop::DragItem>& dragged = {}) {
        ImGui::GetIO().DisplaySize = ImVec2(kWidth, kHeight);
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(kWidth, kHeight));
        ImGui::Begin("system_eq", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        tab->render(kWidth, kHeight);
        ImGui::End();
        if (!dragged.empty()) {
            ImGui::SetNextWindowPos(ImVec2(kSourceAt.x - 20, kSourceAt.y - 20));
            ImGui::SetNextWindowSize(ImVec2(40, 40));
            ImGui::Begin("source", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
            ImGui::Button("items", ImVec2(40, 40));
            if (ImGui::BeginDragDropSource()) {
                DragDrop::beginItemsDrag(dragged);
                DragDrop::setPayload();
                ImGui::EndDragDropSource();
            }
            ImGui::End();
        }
        ImGui::Render();
        if (afterFrame) afterFrame();
    }
    // What the program does after each drawn frame (a case's runtime step), when given.
    std::function<void()> afterFrame;

    void pointer(ImVec2 at, bool down, const std::vector<DragDrop::DragItem>& dragged = {}) {
        ImGui::GetIO().MousePos = at;
        ImGui::GetIO().MouseDown[ImGuiMouseButton_Left] = down;
        frame(dragged);
    }
    void click(ImVec2 at) {
        pointer(at, true);
        pointer(at, false);
    }
    void key(int which) {
        ImGui::GetIO().KeysDown[which] = true;
        frame();
        ImGui::GetIO().KeysDown[which] = false;
        frame();
    }
    // A key pressed with Ctrl (and Shift) held.
    void chord(int which, bool shift = false) {
        ImGui::GetIO().KeyCtrl = true;
        ImGui::GetIO().KeyShift = shift;
        key(which);
        ImGui::GetIO().KeyCtrl = false;
        ImGui::GetIO().KeyShift = false;
    }
    // One key event as the window gives it, through the program's event path, then a frame:
    // `place` is where the key sits (its scancode), `typed` what it types there in the keyboard's
    // layout (its key code); `held` the modifiers held with it.
    void keyEvent(SDL_Scancode place, SDL_Keycode typed, bool down, SDL_Keymod held = KMOD_NONE) {
        sendKeyEvent(place, typed, down, held);
        frame();
    }
    // A key pressed and let go, with Ctrl held when `ctrl`.
    void layoutKey(SDL_Scancode place, SDL_Keycode typed, bool ctrl = false) {
        const SDL_Keymod held = ctrl ? KMOD_LCTRL : KMOD_NONE;
        keyEvent(place, typed, true, held);
        keyEvent(place, typed, false, held);
        SDL_SetModState(KMOD_NONE);
        ImGui::GetIO().KeyCtrl = false;
    }
    // Text typed, as the window's text events give it, then a frame.
    void textEvent(const char* text) {
        sendTextEvent(text);
        frame();
    }
    void type(const char* text) {
        for (const char* c = text; *c; ++c) ImGui::GetIO().AddInputCharacter(static_cast<unsigned>(*c));
        frame();
    }
    // Drags the items from the source beside the page and lets go over the point.
    void dropAt(const std::vector<DragDrop::DragItem>& items, ImVec2 at) {
        pointer(kSourceAt, false, items);
        pointer(kSourceAt, true, items);
        pointer(ImVec2(kSourceAt.x - 10, kSourceAt.y - 10), true, items);
        pointer(at, true, items);
        pointer(at, true, items);
        pointer(at, false, items);
        pointer(ImVec2(kSourceAt.x + 5, kSourceAt.y + 5), false);
    }

    // The named keys at the scancodes the window's event backend reports them by, so that a key
    // read by its name and a key read by its index are told apart.
    static void useWindowKeyMap() {
        static constexpr std::pair<ImGuiKey, SDL_Scancode> kKeys[] = {
            {ImGuiKey_Tab, SDL_SCANCODE_TAB},         {ImGuiKey_LeftArrow, SDL_SCANCODE_LEFT},
            {ImGuiKey_RightArrow, SDL_SCANCODE_RIGHT}, {ImGuiKey_UpArrow, SDL_SCANCODE_UP},
            {ImGuiKey_DownArrow, SDL_SCANCODE_DOWN},   {ImGuiKey_PageUp, SDL_SCANCODE_PAGEUP},
            {ImGuiKey_PageDown, SDL_SCANCODE_PAGEDOWN}, {ImGuiKey_Home, SDL_SCANCODE_HOME},
            {ImGuiKey_End, SDL_SCANCODE_END},          {ImGuiKey_Insert, SDL_SCANCODE_INSERT},
            {ImGuiKey_Delete, SDL_SCANCODE_DELETE},    {ImGuiKey_Backspace, SDL_SCANCODE_BACKSPACE},
            {ImGuiKey_Space, SDL_SCANCODE_SPACE},      {ImGuiKey_Enter, SDL_SCANCODE_RETURN},
            {ImGuiKey_Escape, SDL_SCANCODE_ESCAPE},    {ImGuiKey_KeyPadEnter, SDL_SCANCODE_KP_ENTER},
            {ImGuiKey_A, SDL_SCANCODE_A},              {ImGuiKey_C, SDL_SCANCODE_C},
            {ImGuiKey_V, SDL_SCANCODE_V},              {ImGuiKey_X, SDL_SCANCODE_X},
            {ImGuiKey_Y, SDL_SCANCODE_Y},              {ImGuiKey_Z, SDL_SCANCODE_Z}};
        for (const auto& [name, scancode] : kKeys) ImGui::GetIO().KeyMap[name] = scancode;
    }
    // The last drawn window whose own name starts with `prefix` (a child's name ends its path).
    static const ImGuiWindow* window(std::string_view prefix) {
        const ImGuiWindow* found = nullptr;
        for (const ImGuiWindow* candidate : ImGui::GetCurrentContext()->Windows) {
            const std::string_view name = candidate->Name;
            if (candidate->Active && name.substr(name.rfind('/') + 1).starts_with(prefix)) found = candidate;
        }
        return found;
    }
    // Moves the pointer along the line at `y` of the window until the item `id` is under it.
    ImVec2 findAlong(const ImGuiWindow* in, float y, ImGuiID id) {
        for (float x = in->Pos.x + 1; x < in->Pos.x + in->Size.x; x += 2) {
            pointer(ImVec2(x, y), false);
            if (ImGui::GetCurrentContext()->HoveredId == id) return {x, y};
        }
        return {-1, -1};
    }

private:
    std::unique_ptr<SystemEQTab>& tab;
};

}  // namespace zemb::test

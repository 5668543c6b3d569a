#pragma once
// The System EQ page in real frames, driven like a user: the pointer, its buttons, keys, typed
// text, and a drag source beside the page holding dragged items.
#include <imgui.h>

#include <vector>

#include "native_ui/drag_drop/drag_items.hpp"
#include "tabs/system_eq/system_eq_tab.hpp"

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
    }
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

private:
    std::unique_ptr<SystemEQTab>& tab;
};

}  // namespace zemb::test

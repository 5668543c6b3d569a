#pragma once
// A UI context without a window for widget tests: frames are built and ended, nothing is drawn.
// It is the current context for its lifetime, whatever another case left current (a shared
// context kept for a whole test program, say), and hands the previous one back at the end.
#include <imgui.h>

class HeadlessUiContext {
public:
    HeadlessUiContext() {
        previous_ = ImGui::GetCurrentContext();
        context_ = ImGui::CreateContext();
        ImGui::SetCurrentContext(context_);
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(800, 600);
        io.Fonts->AddFontDefault();
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    }
    ~HeadlessUiContext() {
        ImGui::DestroyContext(context_);
        ImGui::SetCurrentContext(previous_);
    }
    HeadlessUiContext(const HeadlessUiContext&) = delete;
    HeadlessUiContext& operator=(const HeadlessUiContext&) = delete;

private:
    ImGuiContext* previous_;
    ImGuiContext* context_;
};

#pragma once
// A UI context without a window for widget tests: frames are built and ended, nothing is drawn.
#include <imgui.h>

class HeadlessUiContext {
public:
    HeadlessUiContext() {
        context_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(800, 600);
        io.Fonts->AddFontDefault();
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    }
    ~HeadlessUiContext() { ImGui::DestroyContext(context_); }
    HeadlessUiContext(const HeadlessUiContext&) = delete;
    HeadlessUiContext& operator=(const HeadlessUiContext&) = delete;

private:
    ImGuiContext* context_;
};

#pragma once
// One frame of a tab's page drawn in a window at the origin without decorations, and its picture
// from the software rasterizer: the frame of the page picture and first-window tests.
#include <imgui.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "demo_frame.hpp"
#include "raster_rgba.hpp"

namespace zemb::test {

struct PageWindow {
    // Where the window's zero padding holds: for the whole frame (the page's child windows too),
    // or for the window alone.
    enum class Padding { WholeFrame, WindowOnly };

    const char* name;
    ImVec2 size;
    bool borderless = false;  // no window border either
    Padding padding = Padding::WholeFrame;
};

// Begins a frame, draws `page` inside the window and renders the frame's draw data.
inline void drawPageWindow(const PageWindow& window, const std::function<void()>& page) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(window.size);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    if (window.borderless) ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::Begin(window.name, nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    const int pushed = window.borderless ? 2 : 1;
    if (window.padding == PageWindow::Padding::WindowOnly) ImGui::PopStyleVar(pushed);
    page();
    ImGui::End();
    if (window.padding == PageWindow::Padding::WholeFrame) ImGui::PopStyleVar(pushed);
    ImGui::Render();
}

// The rendered frame as the software rasterizer draws it, RGBA rows top to bottom.
inline std::vector<uint8_t> rasterizedFrame(testing::DemoUi& ui, UiRasterizer& rasterizer, int width, int height) {
    rasterizer.render(*ImGui::GetDrawData(), 1, 1, width, height, ui.atlas);
    return rasterizerRgba(rasterizer, width, height);
}

}  // namespace zemb::test

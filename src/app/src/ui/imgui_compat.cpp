#include "ui/imgui_compat.hpp"

#include "ui/pointer_button_repair.hpp"

#include <chrono>
#include <cstring>
#include <thread>

namespace zemb::imgui_compat {

namespace {

// The platform backend reads the pointer from the windowing library's global state, which on X11
// is a cache refreshed only by raw input: a pointer another program warps there (a remote control,
// xdotool) would leave the page pointing where it was, say at a drop's point, until the next
// click. While the pointer is over the window with no button held, the position its motion
// events gave is the live one; a held button keeps the global state, which follows a drag past
// the window's edge.
void followPointerMotion() {
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver == nullptr || std::strcmp(driver, "x11") != 0 || ImGui::IsAnyMouseDown()) return;
    if (SDL_GetMouseFocus() == nullptr) return;
    int x = 0, y = 0;
    SDL_GetMouseState(&x, &y);
    ImGui::GetIO().MousePos = ImVec2(static_cast<float>(x), static_cast<float>(y));
}

}  // namespace

void platformNewFrame() {
    ImGui_ImplSDL2_NewFrame();
    const PointerButtonRepair& repair = pointerButtonRepair();
    if (repair.armed()) {
        ImGuiIO& io = ImGui::GetIO();
        bool held[PointerButtonRepair::kButtons] = {io.MouseDown[0], io.MouseDown[1], io.MouseDown[2]};
        repair.apply(held, SDL_GetGlobalMouseState(nullptr, nullptr));
        for (int b = 0; b < PointerButtonRepair::kButtons; ++b) io.MouseDown[b] = held[b];
    }
    followPointerMotion();
}

void delayNs(uint64_t ns) { std::this_thread::sleep_for(std::chrono::nanoseconds(ns)); }

}  // namespace zemb::imgui_compat

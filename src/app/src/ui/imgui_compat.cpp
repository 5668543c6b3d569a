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

// The place in the UI's key states of the key an event names (processEvent).
SDL_Scancode keyPlace(const SDL_Keysym& key) {
    if (key.sym >= SDLK_a && key.sym <= SDLK_z) return static_cast<SDL_Scancode>(SDL_SCANCODE_A + (key.sym - SDLK_a));
    const bool atLetter = key.scancode >= SDL_SCANCODE_A && key.scancode <= SDL_SCANCODE_Z;
    const bool typesOtherAscii = key.sym > 0 && key.sym < 0x80;
    if (atLetter && typesOtherAscii) return SDL_SCANCODE_UNKNOWN;
    return key.scancode;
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

void processEvent(const SDL_Event& event) {
    if (event.type != SDL_KEYDOWN && event.type != SDL_KEYUP) {
        ImGui_ImplSDL2_ProcessEvent(&event);
        return;
    }
    SDL_Event placed = event;
    placed.key.keysym.scancode = keyPlace(event.key.keysym);
    ImGui_ImplSDL2_ProcessEvent(&placed);
    // The backend takes the modifiers from the windowing library's current state, which is the
    // state after every event already taken from the desktop: a quick Ctrl+S whose Ctrl release
    // came in the same batch would reach the UI as a plain S. The event's own modifiers are those
    // held when its key moved.
    ImGuiIO& io = ImGui::GetIO();
    const Uint16 held = event.key.keysym.mod;
    io.KeyShift = (held & KMOD_SHIFT) != 0;
    io.KeyCtrl = (held & KMOD_CTRL) != 0;
    io.KeyAlt = (held & KMOD_ALT) != 0;
    io.KeySuper = (held & KMOD_GUI) != 0;
}

void delayNs(uint64_t ns) { std::this_thread::sleep_for(std::chrono::nanoseconds(ns)); }

}  // namespace zemb::imgui_compat

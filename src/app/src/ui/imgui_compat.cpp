#include "ui/imgui_compat.hpp"

#include "ui/pointer_button_repair.hpp"

#include <chrono>
#include <thread>

namespace zemb::imgui_compat {

void platformNewFrame() {
    ImGui_ImplSDL2_NewFrame();
    const PointerButtonRepair& repair = pointerButtonRepair();
    if (!repair.armed()) return;
    ImGuiIO& io = ImGui::GetIO();
    bool held[PointerButtonRepair::kButtons] = {io.MouseDown[0], io.MouseDown[1], io.MouseDown[2]};
    repair.apply(held, SDL_GetGlobalMouseState(nullptr, nullptr));
    for (int b = 0; b < PointerButtonRepair::kButtons; ++b) io.MouseDown[b] = held[b];
}

void delayNs(uint64_t ns) { std::this_thread::sleep_for(std::chrono::nanoseconds(ns)); }

}  // namespace zemb::imgui_compat

#include <imgui.h>

#include "tabs/input_correction/input_correction_page.hpp"
#include "tabs/input_correction/input_correction_tab.hpp"

namespace zemb {

void InputCorrectionTab::render(float width, float height, bool active, bool visible) {
    statePass(active, visible, ImGui::IsAnyItemActive());
    page->draw(width, height, active);
}

std::string InputCorrectionTab::graphTitle() const {
    if (selectedPresetIndex >= 0 && selectedPresetIndex < static_cast<int>(presets.size()))
        return presets[static_cast<std::size_t>(selectedPresetIndex)].name;
    return "Microphone correction";
}

}  // namespace zemb

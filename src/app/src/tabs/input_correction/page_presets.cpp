// The presets column and the unsaved-changes prompt.
#include <cstring>

#include <imgui.h>

#include "tabs/input_correction/input_correction_page.hpp"
#include "tabs/input_correction/input_correction_tab.hpp"

namespace zemb {

void InputCorrectionPage::drawPresetsColumn(float width, float) {
    ImGui::TextUnformatted("PRESETS");
    ImGui::SameLine(width - 60.0f);
    if (ImGui::SmallButton("+ New##ic_new_preset")) {
        tab.createPreset();
        renameIndex = tab.selectedPresetIndex;
        std::strncpy(renameBuffer, tab.presets.back().name.c_str(), sizeof renameBuffer - 1);
    }
    ImGui::Separator();
    for (int i = 0; i < static_cast<int>(tab.presets.size()); ++i) {
        ImGui::PushID(i);
        const InputCorrectionPreset& preset = tab.presets[static_cast<std::size_t>(i)];
        if (i == renameIndex) {
            ImGui::SetNextItemWidth(width - 8.0f);
            if (ImGui::IsWindowAppearing() || !ImGui::IsAnyItemActive()) ImGui::SetKeyboardFocusHere();
            const bool enter = ImGui::InputText("##ic_preset_name", renameBuffer, sizeof renameBuffer,
                                                ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll);
            if (enter || ImGui::IsItemDeactivated()) {
                tab.renamePreset(i, renameBuffer);
                renameIndex = -1;
            }
        } else {
            const auto live = tab.livePresetByDevice.find(preset.deviceId);
            const bool isLive = live != tab.livePresetByDevice.end() && live->second == preset.id;
            std::string label = preset.name;
            if (tab.isPresetDirty(i)) label += " *";
            const bool dirty = tab.isPresetDirty(i);
            if (dirty) ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(0xF0, 0xCD, 0x40, 0xFF));
            if (ImGui::Selectable((label + "##ic_preset").c_str(), i == tab.selectedPresetIndex, 0,
                                  ImVec2(width, 28.0f))) {
                tab.requestPresetSwitch(i);
                if (tab.pendingSwitchArmed) ImGui::OpenPopup("UNSAVED CHANGES##ic_unsaved_preset");
            }
            if (dirty) ImGui::PopStyleColor();
            if (ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
                renameIndex = i;
                std::strncpy(renameBuffer, preset.name.c_str(), sizeof renameBuffer - 1);
                renameBuffer[sizeof renameBuffer - 1] = 0;
            }
            ImGui::TextDisabled("%s%s", isLive ? "* " : "",
                                preset.noDevice ? "None" : (preset.deviceName.empty() ? preset.deviceId.c_str()
                                                                                     : preset.deviceName.c_str()));
            if (ImGui::BeginPopupContextItem("##ic_preset_menu")) {
                if (ImGui::MenuItem("Duplicate")) tab.duplicatePreset(i);
                if (ImGui::MenuItem("Delete")) tab.deletePreset(i);
                ImGui::EndPopup();
            }
        }
        ImGui::PopID();
    }
}

void InputCorrectionPage::drawUnsavedChangesPrompt() {
    if (tab.pendingSwitchArmed && !ImGui::IsPopupOpen("UNSAVED CHANGES##ic_unsaved_preset"))
        ImGui::OpenPopup("UNSAVED CHANGES##ic_unsaved_preset");
    if (!ImGui::BeginPopupModal("UNSAVED CHANGES##ic_unsaved_preset", nullptr, ImGuiWindowFlags_AlwaysAutoResize))
        return;
    const int target = tab.pendingPresetSwitch;
    const bool selected = tab.selectedPresetIndex >= 0 && tab.selectedPresetIndex < static_cast<int>(tab.presets.size());
    std::string text = "Save the changes to \"" +
                       (selected ? tab.presets[static_cast<std::size_t>(tab.selectedPresetIndex)].name
                                 : std::string("this preset")) +
                       "\"";
    if (target >= 0 && target < static_cast<int>(tab.presets.size()))
        text += " before switching to \"" + tab.presets[static_cast<std::size_t>(target)].name + "\"?";
    else
        text += "?";
    ImGui::TextUnformatted(text.c_str());
    int answer = -1;
    if (ImGui::Button("Save")) answer = 0;
    ImGui::SameLine();
    if (ImGui::Button("Don't save")) answer = 1;
    ImGui::SameLine();
    if (ImGui::Button("Cancel")) answer = 2;
    if (answer >= 0) {
        tab.resolvePendingSwitch(answer);
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

}  // namespace zemb

#include <string>

#include <imgui.h>

#include "tabs/system_eq/views/views.hpp"
#include "ui/theme_state.hpp"
#include "widgets/buttons.hpp"
#include "widgets/list_rows.hpp"

namespace zemb::system_eq {

void drawPresetsList(SystemEQTab& tab, float width, float) {
    const Theme& theme = currentTheme().theme();
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(px(tab, 6), px(tab, 4)));
    widgets::headerText(theme, "PRESETS");
    Profile* profile = tab.activeProfile();
    if (!profile) {
        ImGui::PushStyleColor(ImGuiCol_Text, theme.textSecondary);
        ImGui::TextWrapped("Select a profile to see its presets.");
        ImGui::PopStyleColor();
        ImGui::PopStyleVar();
        return;
    }
    const float half = (width - px(tab, 6)) * 0.5f;
    if (widgets::styledButton(theme, "New Preset##new_preset", false, half)) tab.addPreset("Preset");
    ImGui::SameLine();
    const Preset* active = tab.activePreset();
    ImGui::BeginDisabled(!active);
    if (widgets::styledButton(theme, "Save##save_preset", false, half) && active)
        tab.savePreset(profile->id, active->id);
    ImGui::EndDisabled();
    for (std::size_t i = 0; i < profile->presets.size(); ++i) {
        const Preset& preset = profile->presets[i];
        const bool unsaved = tab.isPresetUnsaved(preset);
        const std::string title = preset.name + (unsaved ? " *" : "");
        const std::string bands = std::to_string(preset.bands.size()) + " bands";
        const std::string id = "##preset_" + std::to_string(i);
        if (widgets::simpleListRow(theme, title, bands, static_cast<std::int32_t>(i) == profile->activePresetIndex,
                                   id.c_str(), width))
            tab.requestPresetSwitch(static_cast<std::int32_t>(i));
        profile = tab.activeProfile();  // a switch may save, never reorder
    }
    ImGui::PopStyleVar();
}

void drawUnsavedChangesPopup(SystemEQTab& tab) {
    const Theme& theme = currentTheme().theme();
    if (tab.pendingPresetSwitch.openRequest) {
        ImGui::OpenPopup("UNSAVED CHANGES##preset_switch");
        tab.pendingPresetSwitch.openRequest = false;
    }
    if (!ImGui::BeginPopupModal("UNSAVED CHANGES##preset_switch", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    const Preset* current = tab.activePreset();
    ImGui::Text("\"%s\" has unsaved changes.", current ? current->name.c_str() : "");
    std::optional<SystemEQTab::SwitchAnswer> answer;
    if (widgets::styledButton(theme, "Save##switch_save")) answer = SystemEQTab::SwitchAnswer::Save;
    ImGui::SameLine();
    if (widgets::styledButton(theme, "Discard##switch_discard")) answer = SystemEQTab::SwitchAnswer::Discard;
    ImGui::SameLine();
    if (widgets::styledButton(theme, "Cancel##switch_cancel") || ImGui::IsKeyPressed(ImGuiKey_Escape))
        answer = SystemEQTab::SwitchAnswer::Cancel;
    if (answer) {
        tab.answerPresetSwitch(*answer);
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

}  // namespace zemb::system_eq

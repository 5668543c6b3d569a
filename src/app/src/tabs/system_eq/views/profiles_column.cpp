#include <string>

#include <imgui.h>

#include "tabs/system_eq/views/views.hpp"
#include "ui/theme_state.hpp"
#include "widgets/buttons.hpp"
#include "widgets/list_rows.hpp"

namespace zemb::system_eq {

void drawProfilesColumn(SystemEQTab& tab, float width, float) {
    const Theme& theme = currentTheme().theme();
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, px(tab, 4)));
    widgets::headerText(theme, "PROFILES");
    if (widgets::styledButton(theme, "New Profile##new_profile", false, width)) tab.createProfile("New Profile");
    if (tab.profiles.empty()) {
        ImGui::PushStyleColor(ImGuiCol_Text, theme.textSecondary);
        ImGui::TextWrapped("No profiles yet. Create one, then drop a measurement on it.");
        ImGui::PopStyleColor();
    }
    tab.dropTargets.profileRows.clear();
    for (std::size_t i = 0; i < tab.profiles.size(); ++i) {
        const Profile& profile = tab.profiles[i];
        const std::string count = std::to_string(profile.presets.size()) + " presets";
        const std::string id = "##profile_" + std::to_string(i);
        if (widgets::simpleListRow(theme, profile.name, count, static_cast<std::int32_t>(i) == tab.selectedProfile,
                                   id.c_str(), width) &&
            static_cast<std::int32_t>(i) != tab.selectedProfile)
            tab.selectProfile(static_cast<std::int32_t>(i), true);
        const ImVec2 rowMin = ImGui::GetItemRectMin(), rowMax = ImGui::GetItemRectMax();
        tab.dropTargets.profileRows.push_back(
            {static_cast<std::int32_t>(i), {rowMin.x, rowMin.y, rowMax.x, rowMax.y, true}});
        if (ImGui::BeginDragDropTarget()) {
            static const DragDrop::ItemType kMeasurementKinds[] = {DragDrop::ItemType::Measurement};
            if (const std::vector<DragDrop::DragItem>* items =
                    DragDrop::acceptDrop(DragDrop::ItemType::None, kMeasurementKinds)) {
                const std::vector<DragDrop::DragItem> dropped = *items;
                tab.assignMeasurementDropsToProfile(static_cast<std::int32_t>(i), dropped);
            }
            ImGui::EndDragDropTarget();
        }
        if (ImGui::IsItemClicked(ImGuiMouseButton_Right)) {
            const ImVec2 mouse = ImGui::GetMousePos();
            tab.openProfileEditor(static_cast<std::int32_t>(i), mouse.x, mouse.y);
        }
    }
    tab.drawProfileEditor();
    ImGui::PopStyleVar();
}

}  // namespace zemb::system_eq

#include "tools_menu.hpp"

namespace zemb {

void drawToolsMenu(std::span<const ToolMenuEntry> entries, const ChromeRect& button, ImVec2 windowPos) {
    if (!(button.width > 0.0f)) return;
    ImGui::SetCursorPos(ImVec2(button.x - windowPos.x, button.y - windowPos.y));
    if (ImGui::Button("Tools##window_menu", ImVec2(button.width, button.height))) ImGui::OpenPopup("##tools_menu");

    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(scalePx(10.0f), scalePx(8.0f)));
    // Under its label, as the updates menu opens.
    const ChromePoint at = menuAnchorBelow(button);
    ImGui::SetNextWindowPos(ImVec2(at.x, at.y));
    if (ImGui::BeginPopup("##tools_menu")) {
        for (const ToolMenuItem& item : toolsMenuEntries(entries)) {
            const char* id = reinterpret_cast<const char*>(item.identity.data());
            ImGui::PushID(id, id + item.identity.size());
            ImGui::MenuItem(item.label.c_str(), nullptr, false, true);
            ImGui::PopID();
        }
        ImGui::EndPopup();
    }
    ImGui::PopStyleVar();
}

}  // namespace zemb

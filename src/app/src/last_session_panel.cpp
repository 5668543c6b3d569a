// The LAST SESSION panel: shown after a start that found the previous run crashed or did not
// close normally, with a button that saves a diagnostics bundle at once.
#include "app.hpp"

#include "diagnostics/session_marker.hpp"
#include "ui/font_roles.hpp"
#include "ui/imgui_compat.hpp"

namespace zemb {

std::string lastSessionText(const std::vector<PreviousSession>& sessions) {
    return !sessions.empty() && sessions.back().crashDump ? "Zembroline crashed the last time it ran."
                                                          : "Zembroline did not close normally the last time it ran.";
}

void App::drawLastSessionPanel() {
    if (!lastSessionPanelOpen) {
        return;
    }
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(static_cast<float>(windowWidth) * 0.5f + viewport->Pos.x - scalePx(210.0f),
                                   static_cast<float>(windowHeight) * 0.3f + viewport->Pos.y),
                            ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSize(ImVec2(scalePx(420.0f), scalePx(150.0f)), ImGuiCond_FirstUseEver);
    if (ImGui::Begin("LAST SESSION###unclean_end", &lastSessionPanelOpen, ImGuiWindowFlags_NoCollapse)) {
        static const std::vector<PreviousSession> none;
        ImGui::TextWrapped("%s", lastSessionText(sessionMarker ? sessionMarker->previousSessions : none).c_str());
        ImGui::PushStyleColor(ImGuiCol_Text, themeSettings.scaledTheme.textSecondary | 0xFF000000u);
        ImGui::TextWrapped(
            "Saving diagnostics puts the logs and crash report in one file you can send to the "
            "developer. Settings > Diagnostics has it too.");
        ImGui::PopStyleColor();
        ImGui::Spacing();
        if (ImGui::Button("Save diagnostics")) {
            saveDiagnosticsFromSettings();
            lastSessionPanelOpen = false;
        }
        ImGui::SameLine();
        if (ImGui::Button("Dismiss")) {
            lastSessionPanelOpen = false;
        }
    }
    ImGui::End();
}

}  // namespace zemb

// The LAST SESSION panel, shown after a start that found the previous run crashed or did not
// close normally, with a button that saves a diagnostics bundle at once; and the title bar's
// updates button with the menu that checks for, downloads and installs a new version.
#include "app.hpp"

#include "diagnostics/session_marker.hpp"
#include "shell_utilities.hpp"
#include "storage/json_files.hpp"
#include "ui/font_roles.hpp"
#include "ui/imgui_compat.hpp"
#include "widgets/buttons.hpp"
#include "widgets/containers.hpp"
#include "widgets/widget_style.hpp"

namespace zemb {

std::string lastSessionText(const std::vector<PreviousSession>& sessions) {
    return !sessions.empty() && sessions.back().crashDump ? "Zembroline crashed the last time it ran."
                                                          : "Zembroline did not close normally the last time it ran.";
}

void App::drawLastSessionPanel() {
    if (!lastSessionPanelOpen) {
        return;
    }
    const Theme& theme = themeSettings.scaledTheme;
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    widgets::PopoutDesc desc;
    desc.position = ImVec2(static_cast<float>(windowWidth) * 0.5f + viewport->Pos.x - scalePx(210.0f),
                           static_cast<float>(windowHeight) * 0.3f + viewport->Pos.y);
    desc.size = ImVec2(scalePx(420.0f), scalePx(150.0f));
    if (!widgets::beginPopout(theme, "##unclean_end", "LAST SESSION", &lastSessionPanelOpen, desc)) {
        return;
    }
    static const std::vector<PreviousSession> none;
    ImGui::TextWrapped("%s", lastSessionText(sessionMarker ? sessionMarker->previousSessions : none).c_str());
    widgets::mutedTextWrapped(
        "Saving diagnostics puts the logs and crash report in one file you can send to the developer. Settings > "
        "Diagnostics has it too.");
    ImGui::Spacing();
    if (widgets::styledButton(theme, "Save diagnostics", true)) {
        saveDiagnosticsFromSettings();
        lastSessionPanelOpen = false;
    }
    ImGui::SameLine(0.0f, widgets::controlGap());
    if (widgets::styledButton(theme, "Dismiss")) {
        lastSessionPanelOpen = false;
    }
    widgets::endPopout(false);
}

void App::drawUpdatesMenu(const ChromeRect& button, ImVec2 windowPos, const updates::UpdateSnapshot& snapshot,
                          const std::string& label) {
    // The id stays the same while the label changes, so an open menu stays open.
    const std::string id = label + "###window_updates";
    ImGui::SetCursorPos(ImVec2(button.x - windowPos.x, button.y - windowPos.y));
    const bool tinted = snapshot.needsAttention();
    if (tinted) ImGui::PushStyleColor(ImGuiCol_Text, themeSettings.baseTheme.bandPalette[0] | 0xFF000000u);
    if (ImGui::Button(id.c_str(), ImVec2(button.width, button.height))) ImGui::OpenPopup("##updates_menu");
    if (tinted) ImGui::PopStyleColor();

    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(scalePx(10.0f), scalePx(8.0f)));
    updatesMenuOpen = ImGui::BeginPopup("##updates_menu");
    if (updatesMenuOpen) {
        const widgets::UpdateWindowActions actions = widgets::drawUpdateWindowBody(themeSettings.scaledTheme, snapshot);
        const std::filesystem::path folder = applyUpdateMenuActions(actions, updateService.get(), snapshot);
        if (!folder.empty()) openOnDesktop(pathToUtf8(folder));
        ImGui::EndPopup();
    }
    ImGui::PopStyleVar();
}

}  // namespace zemb

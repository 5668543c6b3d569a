// The Tallomir section of the settings window: a read-only view of the pipeline text of the
// selected output endpoint, whole or one section at a time.
#include "app.hpp"

#include "tabs/system_eq/summary/pipeline_summary.hpp"
#include "tabs/system_eq/system_eq_tab.hpp"
#include "settings_headings.hpp"
#include "tallomir_config_text.hpp"
#include "ui/font_roles.hpp"
#include "ui/imgui_compat.hpp"
#include "widgets/buttons.hpp"
#include "widgets/containers.hpp"
#include "widgets/widget_style.hpp"

#include <algorithm>

namespace zemb {

// Draws from a stored copy of the pipeline text, which this method fetches only when the button is
// pressed. Later frames cut the chosen section out of that copy, so a change of the pipeline shows
// here after the next press.
void App::drawTallomirSection() {
    const Theme& theme = themeSettings.scaledTheme;
    settingsSectionTitle(theme, "Tallomir");
    settingsSubHeading(theme, "Config / pipeline viewer");

    // The answer is kept in a variable so that the button's rectangle is recorded directly after
    // it is drawn, pressed or not.
    const bool askedForText =
        widgets::styledButton(theme, configViewLoaded ? "Refresh config view##ceqcfg" : "Show config file##ceqcfg");
    recordSettingsControl("tallomir:show");
    if (askedForText) {
        // The pipeline text comes from the System EQ tab; without it there is nothing to show.
        configViewLoaded = true;
        if (systemEqTab) {
            SystemEQTab::PipelineSummary summary = systemEqTab->pipelineSummaryText();
            configViewText = std::move(summary.text);
            configViewStatus.set(summary.status);
        } else {
            configViewText = "System EQ tab is not available.";
            configViewStatus.set("System EQ unavailable");
        }
    }
    const widgets::ControlTableRow row = widgets::beginControlTable(theme, "##config_view", "View", 0.0f);
    if (row.open) {
        ImGui::SetNextItemWidth(std::max(ImGui::GetContentRegionAvail().x, 1.0f));
        // Seven labels give the indices 0 to 6; a stored 9 becomes 6 before the combo uses it to
        // look up a label.
        configViewIndex = std::clamp(configViewIndex, 0, 6);
        ImGui::Combo("##view", &configViewIndex, kTallomirViewLabels, 7);
        widgets::endControlTable(theme, row);
    }
    if (!configViewStatus.text().empty()) widgets::mutedText("%s", configViewStatus.text().c_str());
    widgets::mutedTextWrapped("This view is read-only and does not reconfigure the endpoint.");
    recordSettingsControl("tallomir:note");
    ImGui::Spacing();
    if (!configViewLoaded) {
        widgets::mutedTextWrapped("Press Show config file to inspect the selected endpoint pipeline.");
        return;
    }
    // A fresh string each frame: ImGui wants a writable buffer, and this one lives until the call
    // below has returned. The size passed there is one more than the text's, to count the
    // terminating null.
    std::string shown = tallomirViewSectionTitle(configViewText, configViewIndex);
    ImGui::PushStyleColor(ImGuiCol_FrameBg, theme.bgInput | 0xFF000000u);
    ImGui::PushStyleColor(ImGuiCol_Text, theme.textPrimary | 0xFF000000u);
    const ImVec2 available = ImGui::GetContentRegionAvail();
    // The box fills the height left less 4 pixels, but is at least 120 high: 300 left gives 296,
    // while 90 left gives 120 and runs past the visible panel.
    ImGui::InputTextMultiline(
        "##tallomir_config_view", shown.data(), shown.size() + 1,
        ImVec2(available.x, std::max(available.y - 4.0f, 120.0f)),
        ImGuiInputTextFlags_ReadOnly | ImGuiInputTextFlags_AllowTabInput | ImGuiInputTextFlags_NoUndoRedo);
    // Matches the two colours pushed above; the early return for a view not yet loaded comes
    // before those pushes.
    ImGui::PopStyleColor(2);
}

}  // namespace zemb

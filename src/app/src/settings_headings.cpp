/*
 * Draws headings by pushing a text colour around one unformatted text and popping it again, so the
 * colour stays off whatever is drawn next.
 */
#include "settings_headings.hpp"

namespace zemb {

void settingsSectionTitle(const char* title, ImU32 colour) {
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::TextUnformatted(title);
    ImGui::PopStyleColor();
    ImGui::Separator();
    ImGui::Spacing();
}

void settingsSectionTitle(const Theme& theme, const char* title) {
    // The OR sets the alpha byte to 255 and keeps the colour: 0x80402010 becomes 0xFF402010.
    settingsSectionTitle(title, theme.textPrimary | 0xFF000000u);
}

void settingsSubHeading(const Theme& theme, const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, theme.textSecondary | 0xFF000000u);
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
    ImGui::Spacing();
}

}  // namespace zemb

#include <string>

#include <imgui.h>

#include "audio_backend/endpoint_task_mailbox.hpp"
#include "tabs/system_eq/views/views.hpp"
#include "ui/theme_state.hpp"
#include "widgets/buttons.hpp"

namespace zemb::system_eq {

namespace {

// Status tones: active, busy, problem, neutral (drawing order, red in the low byte).
std::uint32_t toneColour(EndpointStatusKind kind) {
    switch (kind) {
        case EndpointStatusKind::Active: return 0xFF78DC46u;
        case EndpointStatusKind::Working: return 0xFF46BEE6u;
        case EndpointStatusKind::Attention: return 0xFF505FEBu;
        default: return 0xFF919191u;
    }
}

}  // namespace

void drawOutputBar(SystemEQTab& tab, float width) {
    const Theme& theme = currentTheme().theme();
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(px(tab, 6), px(tab, 4)));
    widgets::headerText(theme, "OUTPUT");
    std::string current = "No output endpoint";
    for (const AudioEndpointEntry& entry : tab.outputEndpoints)
        if (entry.id == tab.endpointId) current = entry.name;
    if (tab.savedEndpointMissing && !tab.savedEndpoint.name.empty())
        current += " (until " + tab.savedEndpoint.name + " is back)";
    ImGui::SetNextItemWidth(width - px(tab, 96));
    ImGui::BeginDisabled(tab.endpointTaskBusy());
    if (ImGui::BeginCombo("##output_endpoint", current.c_str())) {
        for (const AudioEndpointEntry& entry : tab.outputEndpoints) {
            const std::string label = entry.name + (entry.isDefault ? " (default)" : "") + "##" + entry.id;
            if (ImGui::Selectable(label.c_str(), entry.id == tab.endpointId)) tab.selectOutputEndpoint(entry.id);
        }
        ImGui::EndCombo();
    }
    ImGui::SameLine();
    ImGui::BeginDisabled(!tab.backend || tab.endpointId.empty());
    if (widgets::styledButton(theme, "APPLY", false, px(tab, 90))) tab.startApply();
    ImGui::EndDisabled();
    ImGui::EndDisabled();

    bool eq = tab.eqEnabled, correction = tab.correctionEnabled;
    if (ImGui::Checkbox("EQ##eq_enabled", &eq)) tab.setEqEnabled(eq);
    ImGui::SameLine();
    if (ImGui::Checkbox("Correction##correction_enabled", &correction)) tab.setCorrectionEnabled(correction);

    EndpointStatusInputs inputs;
    inputs.statusText = tab.backendStatusText.text();
    inputs.taskText = tab.statusText.text();
    inputs.taskRunning = tab.endpointTaskRunning;
    inputs.taskFinished = tab.endpointTaskFinished;
    inputs.taskSucceeded = tab.endpointTaskSucceeded;
    const EndpointStatusLine line = endpointErrorText(inputs);
    ImGui::PushStyleColor(ImGuiCol_Text, toneColour(line.kind));
    ImGui::TextWrapped("%s", line.headline.c_str());
    ImGui::PopStyleColor();
    if (!tab.statusText.text().empty() && tab.statusText.text() != line.headline) {
        ImGui::PushStyleColor(ImGuiCol_Text, theme.textSecondary);
        ImGui::TextWrapped("%s", tab.statusText.text().c_str());
        ImGui::PopStyleColor();
    }
    ImGui::PopStyleVar();
    ImGui::Separator();
}

}  // namespace zemb::system_eq

// The output bar at the head of the presets column: the output endpoint, APPLY, the EQ and
// correction switches, the processing latency and sample rate, and the endpoint's status lines.
#include <algorithm>
#include <string>

#include <imgui.h>

#include "audio_backend/endpoint_task_mailbox.hpp"
#include "audio_backend/system_eq_support.hpp"
#include "graph/eq_graph.hpp"
#include "tabs/system_eq/endpoint/output_status.hpp"
#include "tabs/system_eq/views/views.hpp"
#include "ui/theme_state.hpp"
#include "widgets/apply_button.hpp"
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

// The processing latency ("Lat: 12.5 ms", with the stages in its tooltip) and the endpoint's
// sample rate, at the right of the switches' row.
void drawLatencyAndRate(SystemEQTab& tab, const Theme& theme, float width) {
    const system_eq::LatencyBreakdown latency = tab.outputLatencyBreakdown();
    std::string text = widgets::formatLatency(latency.totalMs);
    if (const std::string rate = sampleRateLabel(tab.endpointFormat); !rate.empty()) text += "   " + rate;
    const float textWidth = ImGui::CalcTextSize(text.c_str()).x;
    ImGui::SameLine(std::max(ImGui::GetCursorPosX(), width - px(tab, 6) - textWidth));
    ImGui::PushStyleColor(ImGuiCol_Text, theme.textSecondary);
    ImGui::TextUnformatted(text.c_str());
    ImGui::PopStyleColor();
    if (ImGui::IsItemHovered()) widgets::tooltip(theme, latency.text);
}

// The second status line: the display's own, else the page's last status when it adds something,
// or the name of the loaded object while it is active.
std::string secondaryStatusLine(const SystemEQTab& tab, const EndpointStatusLine& line) {
    if (!line.detail.empty()) return line.detail;
    std::string candidate = tab.statusText.text();
    std::string lower = candidate;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    // Convolution news has its own place on the convolution tile.
    if (lower.find("convolution") != std::string::npos || candidate == line.headline ||
        candidate == tab.backendStatusText.text())
        candidate.clear();
    if (line.kind != EndpointStatusKind::Active || tab.endpointTaskRunning) return candidate;
    const bool repeatsResult = tab.endpointTaskSucceeded && tab.applyStatusText.text() == tab.statusText.text();
    return outputBarSubtitle(true, false, candidate, repeatsResult,
                             apoDisplayName(tab.endpointDiagnosis.loadedVersion, tab.endpointDiagnosis.buildVersion));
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
    drawLatencyAndRate(tab, theme, width);

    EndpointStatusInputs inputs;
    inputs.statusText = tab.outputStatusLine(tab.backendStatusText.text());
    // Until the first progress record the running task is named by the page's status.
    const std::string& progress = tab.applyProgressText.text().empty() ? tab.statusText.text() : tab.applyProgressText.text();
    inputs.taskText = tab.endpointTaskRunning ? progress : tab.applyStatusText.text();
    inputs.taskRunning = tab.endpointTaskRunning;
    inputs.taskFinished = tab.endpointTaskFinished;
    inputs.taskSucceeded = tab.endpointTaskSucceeded;
    inputs.diagnosisAlert = tab.endpointDiagnosis.provenance == 2 || tab.endpointDiagnosis.provenance == 3;
    inputs.diagnosisText = tab.endpointDiagnosis.summary;
    const EndpointStatusLine line = endpointErrorText(inputs);
    const std::string secondary = secondaryStatusLine(tab, line);
    const float room = std::max(1.0f, width - px(tab, 12));
    const zemb::TextMeasure measure = [](std::string_view text) {
        return ImGui::CalcTextSize(text.data(), text.data() + text.size()).x;
    };
    ImGui::PushStyleColor(ImGuiCol_Text, toneColour(line.kind));
    const ImVec2 linesMin = ImGui::GetCursorScreenPos();
    ImGui::TextUnformatted(zemb::fitTextToWidth(line.headline, room, measure).c_str());
    if (!secondary.empty()) ImGui::TextUnformatted(zemb::fitTextToWidth(secondary, room, measure).c_str());
    ImGui::PopStyleColor();
    const ImVec2 linesMax(linesMin.x + room, ImGui::GetItemRectMax().y);
    if (ImGui::IsMouseHoveringRect(linesMin, linesMax) && ImGui::IsWindowHovered()) {
        const bool both = !secondary.empty() && secondary != line.headline;
        widgets::tooltip(theme, both ? line.headline + "\n" + secondary : line.headline);
    }
    ImGui::PopStyleVar();
    ImGui::Separator();
}

}  // namespace zemb::system_eq

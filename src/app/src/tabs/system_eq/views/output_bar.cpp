// The "APPLY" tile at the foot of the profiles column: the output endpoint, the EQ and correction
// switches, the Apply button with the processing latency, the sample rate and its "Remove APO"
// menu, and the endpoint's status lines.
#include <algorithm>
#include <cmath>
#include <string>

#include <imgui.h>

#include "audio_backend/endpoint_task_mailbox.hpp"
#include "audio_backend/system_eq_support.hpp"
#include "graph/eq_graph.hpp"
#include "tabs/system_eq/model/profile_library.hpp"
#include "tabs/system_eq/runtime/runtime_publisher.hpp"
#include "tabs/system_eq/endpoint/output_endpoint.hpp"
#include "tabs/system_eq/endpoint/endpoint_reports.hpp"
#include "tabs/system_eq/endpoint/output_status.hpp"
#include "tabs/system_eq/views/page_views.hpp"
#include "tabs/system_eq/views/views.hpp"
#include "ui/theme_state.hpp"
#include "widgets/apply_button.hpp"
#include "widgets/buttons.hpp"
#include "widgets/containers.hpp"
#include "widgets/widget_style.hpp"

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
        candidate == tab.outputEndpoint().backendStatusText().text())
        candidate.clear();
    if (line.kind != EndpointStatusKind::Active || tab.outputEndpoint().endpointTaskBusy()) return candidate;
    const bool repeatsResult = tab.outputEndpoint().endpointTaskSucceeded() && tab.outputEndpoint().applyStatusText().text() == tab.statusText.text();
    return outputBarSubtitle(true, false, candidate, repeatsResult,
                             apoDisplayName(tab.outputEndpoint().endpointDiagnosis().loadedVersion, tab.outputEndpoint().endpointDiagnosis().buildVersion));
}

// The line a failed task gives when the diagnosis takes the first line ahead of it: the failure
// the user just caused is still said, on the second line. Empty when no such failure is on show.
std::string failureBehindDiagnosis(const EndpointStatusInputs& inputs) {
    if (inputs.taskRunning || !inputs.diagnosisAlert || inputs.diagnosisText.empty()) return {};
    EndpointStatusInputs withoutDiagnosis = inputs;
    withoutDiagnosis.diagnosisAlert = false;
    const EndpointStatusLine failure = endpointErrorText(withoutDiagnosis);
    // Without a failure to tell, the line is the status itself.
    return failure.headline == inputs.statusText ? std::string() : failure.headline;
}

// The APPLY tile's status: its headline with its colour class, the failure behind an alerting
// diagnosis, and the second line (that failure, else the component's line).
struct StatusLines {
    EndpointStatusLine line;
    std::string failure, secondary;
};

StatusLines statusLines(SystemEQTab& tab) {
    EndpointStatusInputs inputs;
    inputs.statusText = tab.outputEndpoint().outputStatusLine(tab.outputEndpoint().backendStatusText().text());
    // Until the first progress record the running task is named by the page's status.
    const std::string& progress = tab.outputEndpoint().applyProgressText().text().empty() ? tab.statusText.text() : tab.outputEndpoint().applyProgressText().text();
    inputs.taskText = tab.outputEndpoint().endpointTaskBusy() ? progress : tab.outputEndpoint().applyStatusText().text();
    inputs.taskRunning = tab.outputEndpoint().endpointTaskBusy();
    inputs.taskFinished = tab.outputEndpoint().endpointTaskFinished();
    inputs.taskSucceeded = tab.outputEndpoint().endpointTaskSucceeded();
    inputs.diagnosisAlert = tab.outputEndpoint().endpointDiagnosis().provenance == 2 || tab.outputEndpoint().endpointDiagnosis().provenance == 3;
    inputs.diagnosisText = tab.outputEndpoint().endpointDiagnosis().summary;
    StatusLines lines;
    lines.line = endpointErrorText(inputs);
    lines.failure = failureBehindDiagnosis(inputs);
    lines.secondary = lines.failure.empty() ? secondaryStatusLine(tab, lines.line) : lines.failure;
    return lines;
}

// The status lines sit at the tile's foot, never over the rows above them: the first line's top.
float firstStatusLineY(const SystemEQTab& tab, const StatusLines& lines, float height, float top, float pad) {
    const float lh = std::round(ImGui::GetFontSize());
    const float extra = lines.secondary.empty() ? 0.0f : lh + px(tab, 6);
    return std::max(height - pad - lh - extra, top + ImGui::GetFrameHeight() + px(tab, 6) + px(tab, 20) + px(tab, 6));
}

bool levelWith(const widgets::SecondaryTextBox& box, float y, float lineHeight) {
    return box.right > box.left && y < box.bottom && box.top < y + lineHeight;
}

float textWidth(std::string_view text) { return ImGui::CalcTextSize(text.data(), text.data() + text.size()).x; }

// The output list: every endpoint with its state, the default one marked; choosing one, even
// the one already chosen, publishes to it and re-reads its status.
void drawEndpointCombo(SystemEQTab& tab, const Theme& theme, float width) {
    std::string current = "No output endpoint";
    for (const AudioEndpointEntry& entry : tab.outputEndpoint().outputEndpoints())
        if (entry.id == tab.outputEndpoint().endpointId()) {
            current = entry.name;
            break;
        }
    if (tab.outputEndpoint().savedEndpointMissing() && !tab.outputEndpoint().savedEndpoint().name.empty())
        current += " (until " + tab.outputEndpoint().savedEndpoint().name + " is back)";
    widgets::pushControlStyle(theme);
    ImGui::SetNextItemWidth(width);
    if (ImGui::BeginCombo("##output_endpoint", current.c_str())) {
        for (const AudioEndpointEntry& entry : tab.outputEndpoint().outputEndpoints()) {
            const bool selected = entry.id == tab.outputEndpoint().endpointId();
            const std::string label = outputEndpointItemLabel(entry) + "##" + entry.id;
            if (ImGui::Selectable(label.c_str(), selected)) {
                tab.outputEndpoint().selectOutputEndpoint(entry.id);
                tab.statusText.set(tab.outputEndpoint().backendStatusText().text());
            }
            if (ImGui::IsItemHovered()) widgets::tooltip(theme, tab.endpointReports().outputEndpointTooltip(entry.id));
            if (selected) ImGui::SetItemDefaultFocus();
        }
        ImGui::EndCombo();
    }
    widgets::popControlStyle();
}

}  // namespace

float outputBarHeight(const SystemEQTab& tab) {
    const float font = ImGui::GetFontSize();
    const float pad = widgets::panelPadding(currentTheme().theme());
    return std::max(px(tab, 122), 2.0f * font + ImGui::GetFrameHeight() + widgets::tileHeaderHeight() + 2.0f * pad +
                                      px(tab, 23) + 3.0f * px(tab, 6));
}

void drawOutputBar(SystemEQTab& tab, float width, float height) {
    const Theme& theme = currentTheme().theme();
    widgets::TileFrameDesc tile;
    tile.title = "APPLY";
    tile.width = width;
    tile.height = height;
    const widgets::TileFrameResult frame = widgets::drawTileFrame(theme, tile);
    const float pad = frame.padding;
    const float top = frame.headerHeight + pad;

    ImGui::SetCursorPos(ImVec2(pad, top));
    drawEndpointCombo(tab, theme, width - 2.0f * pad);

    const float row2 = top + ImGui::GetFrameHeight() + px(tab, 6);
    const float eqW = px(tab, 57), corrW = px(tab, 65), gap = px(tab, 5);
    ImGui::SetCursorPos(ImVec2(pad, row2));
    if (widgets::toolbarButton(theme, tab.library().eqEnabled() ? "EQ: ON###eq" : "EQ: OFF###eq",
                               tab.library().eqEnabled(), 0xFF3B6B0Du, eqW))
        tab.setEqEnabled(!tab.library().eqEnabled());
    ImGui::SameLine(0, gap);
    if (widgets::toolbarButton(theme, tab.library().correctionEnabled() ? "Corr: ON###corr" : "Corr: OFF###corr",
                               tab.library().correctionEnabled(), 0xFF945705u, corrW))
        tab.setCorrectionEnabled(!tab.library().correctionEnabled());

    const LatencyBreakdown latency = tab.outputEndpoint().outputLatencyBreakdown();
    widgets::ApplyButtonDesc apply;
    apply.right = width - pad;
    apply.top = row2;
    apply.width = px(tab, 58);
    apply.idSuffix = "##apply";
    apply.busy = tab.outputEndpoint().endpointTaskBusy();
    apply.canRemove = !tab.outputEndpoint().endpointId().empty();
    apply.offerRemove = true;
    apply.latencyText = widgets::formatLatency(latency.totalMs);
    apply.latencyTooltip = latency.text;
    apply.leftLimit = pad + eqW + gap + corrW + gap;
    apply.secondaryText = sampleRateLabel(tab.outputEndpoint().endpointFormat());
    {
        // A headline level with the sample rate that the rate would cut, and that the tile's width
        // holds whole, takes its row: the rate is left out while it shows (the output list's
        // tooltip keeps it), so a line such as the stopped service's is read to its end.
        const StatusLines before = statusLines(tab);
        const float y = firstStatusLineY(tab, before, height, top, pad);
        const widgets::SecondaryTextBox rate = widgets::applyButtonSecondaryBox(apply);
        const float room = std::max(1.0f, width - 2.0f * pad);
        const float beside = std::clamp(rate.left - px(tab, 8) - pad, 1.0f, room);
        const float headline = textWidth(before.line.headline);
        if (levelWith(rate, y, std::round(ImGui::GetFontSize())) && headline > beside && headline <= room)
            apply.secondaryText.clear();
    }
    const widgets::ApplyAction action = widgets::applyButton(theme, apply);
    const ImVec2 origin = ImGui::GetWindowPos();
    tab.pageViews().applyButtonRect = {origin.x + apply.right - apply.width, origin.y + row2, origin.x + apply.right,
                                       origin.y + row2 + px(tab, 23), true};
    if (action == widgets::ApplyAction::Apply) tab.outputEndpoint().startApply();
    if (action == widgets::ApplyAction::Remove) tab.outputEndpoint().detachFromDevice();

    const StatusLines lines = statusLines(tab);
    const EndpointStatusLine& line = lines.line;
    const std::string& failure = lines.failure;
    const std::string& secondary = lines.secondary;
    const float lh = std::round(ImGui::GetFontSize());
    const float firstY = firstStatusLineY(tab, lines, height, top, pad);
    const float room = std::max(1.0f, width - 2.0f * pad);
    const zemb::TextMeasure measure = textWidth;
    // A status line level with the sample rate under the Apply button ends short of it.
    const widgets::SecondaryTextBox rate = widgets::applyButtonSecondaryBox(apply);
    const auto roomAt = [&](float y) {
        return levelWith(rate, y, lh) ? std::clamp(rate.left - px(tab, 8) - pad, 1.0f, room) : room;
    };
    ImGui::PushStyleColor(ImGuiCol_Text, toneColour(line.kind));
    ImGui::SetCursorPos(ImVec2(pad, firstY));
    const ImVec2 linesMin = ImGui::GetCursorScreenPos();
    ImGui::TextUnformatted(zemb::fitTextToWidth(line.headline, roomAt(firstY), measure).c_str());
    if (!secondary.empty()) {
        const float secondY = firstY + lh + px(tab, 6);
        ImGui::SetCursorPos(ImVec2(pad, secondY));
        ImGui::TextUnformatted(zemb::fitTextToWidth(secondary, roomAt(secondY), measure).c_str());
    }
    ImGui::PopStyleColor();
    const ImVec2 linesMax(linesMin.x + room, linesMin.y + (secondary.empty() ? lh : 2.0f * lh));
    if (ImGui::IsMouseHoveringRect(linesMin, linesMax) && ImGui::IsWindowHovered()) {
        const bool both = !secondary.empty() && secondary != line.headline;
        std::string text = both ? line.headline + "\n" + secondary : line.headline;
        // The status that the failure took the second line from.
        if (!failure.empty() && !line.detail.empty() && line.detail != failure) text += "\n" + line.detail;
        widgets::tooltip(theme, text);
    }
}

}  // namespace zemb::system_eq

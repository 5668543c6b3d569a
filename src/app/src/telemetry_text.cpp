#include "telemetry_text.hpp"

namespace zemb {

namespace {

constexpr const char* kSeparator = "  |  ";

}  // namespace

bool drawTelemetryText(const Theme& /*theme*/, const TelemetryText& item, const ImVec4& colour, bool separator) {
    if (!item.visible) {
        return false;
    }
    if (separator) {
        ImGui::TextColored(colour, "%s", kSeparator);
        ImGui::SameLine(0.0f, 0.0f);
    }
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::TextUnformatted(item.text.c_str());
    ImGui::PopStyleColor();
    // The tooltip also shows while another item is held, as a status line should.
    if (!item.tooltip.empty() && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem)) {
        ImGui::BeginTooltip();
        ImGui::TextUnformatted(item.tooltip.c_str());
        ImGui::EndTooltip();
    }
    return true;
}

float telemetryTextWidth(const TelemetryText& item, bool separator) {
    if (!item.visible) {
        return 0.0f;
    }
    float width = ImGui::CalcTextSize(item.text.c_str()).x;
    if (separator) {
        width += ImGui::CalcTextSize(kSeparator).x;
    }
    return width;
}

bool telemetryFitsStatusBar(float statusWidth, float telemetryWidth, float versionWidth, float pad) {
    return statusWidth > 0.0f && statusWidth >= telemetryWidth + versionWidth + 3.0f * pad;
}

}  // namespace zemb

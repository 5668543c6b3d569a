#include "widgets/graph_toolbar.hpp"

#include <algorithm>

#include <imgui.h>

#include "ui/font_roles.hpp"
#include "widgets/buttons.hpp"
#include "widgets/widget_style.hpp"

namespace zemb::widgets {

float graphToolbarHeight() { return roundPx(px(40)); }

float toolbarButtonWidth(std::string_view text) {
    return roundPx(px(18) + measureFontRoleText(int(FontRole::button), text).x);
}

void drawToolbarCaption(const Theme& theme, std::string_view text, float& x, float y, float gap) {
    ImGui::SetCursorPos(ImVec2(x, y));
    ImGui::PushStyleColor(ImGuiCol_Text, theme.textSecondary);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
    x += ImGui::CalcTextSize(text.data(), text.data() + text.size()).x + gap;
}

GraphToolbarResult drawGraphToolbar(const Theme& theme, float available, const GraphToolbarDesc& d) {
    GraphToolbarResult r;
    const float controlY = tileHeaderCenterY(px(20)), textY = tileHeaderCenterY(ImGui::GetTextLineHeight());
    const float g = px(6);
    float x = px(8);
    auto W = [](std::string_view t) { return toolbarButtonWidth(t); };
    auto framePadding = [] { return ImVec2(px(5), std::max(0.0f, (px(20) - ImGui::GetFontSize()) / 2)); };

    const float full = W("Screenshot"), brief = W("Shot");
    const bool compact = available < px(160) + full;
    float shotWidth = 0;
    if (d.fitToWidth) {
        const float chosen = compact ? brief : full;
        if (available >= px(16) + chosen) {
            shotWidth = chosen;
            available = std::max(0.0f, available - chosen - g);
        }
    }

    if (d.showSmoothing && d.smoothingIndex && !d.smoothingLabels.empty() &&
        (!d.fitToWidth || available >= x + ImGui::CalcTextSize("Smoothing").x + px(110))) {
        const int count = int(d.smoothingLabels.size());
        *d.smoothingIndex = std::clamp(*d.smoothingIndex, 0, count - 1);
        drawToolbarCaption(theme, "Smoothing", x, textY, g);
        pushControlStyle(theme);
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, framePadding());
        ImGui::SetCursorPos(ImVec2(x, controlY));
        ImGui::SetNextItemWidth(px(86));
        int index = *d.smoothingIndex;
        if (ImGui::Combo("##gt_smooth", &index, d.smoothingLabels.data(), count)) {
            *d.smoothingIndex = std::clamp(index, 0, count - 1);
            r.smoothingChanged = true;
        }
        ImGui::PopStyleVar();
        popControlStyle();
        x += px(86) + 2 * g;
    }

    if (d.showNormalize && d.normalizeEnabled && d.normalizeHz) {
        const float B = std::max(W("Normalize"), px(78));
        if (!d.fitToWidth || available >= x + B + px(88)) {
            ImGui::SetCursorPos(ImVec2(x, controlY));
            if (styledButton(theme, "Normalize", *d.normalizeEnabled, B)) {
                *d.normalizeEnabled = !*d.normalizeEnabled;
                r.normalizeChanged = true;
            }
            x += B + g;
            pushControlStyle(theme);
            ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, framePadding());
            ImGui::SetCursorPos(ImVec2(x, controlY));
            ImGui::SetNextItemWidth(px(70));
            ImGui::BeginDisabled(!*d.normalizeEnabled);
            r.normalizeChanged |= ImGui::DragFloat("##gt_nrmzhz", d.normalizeHz, 10, 20, 20000, "%.0f Hz");
            ImGui::EndDisabled();
            ImGui::PopStyleVar();
            popControlStyle();
            x += px(70) + 2 * g;
        }
    }

    if (d.showMeasurementComp && d.measurementComp && (!d.fitToWidth || available >= x + W("Measurement Comp.") + g)) {
        ImGui::SetCursorPos(ImVec2(x, controlY));
        const float w = W("Measurement Comp.");
        if (styledButton(theme, "Measurement Comp.", *d.measurementComp, w)) {
            *d.measurementComp = !*d.measurementComp;
            r.measurementCompChanged = true;
        }
        x += w + g;
    }

    if (d.viewToggle && !d.viewToggleLabel.empty()) {
        const float room = available - x - px(8);
        const float w = W(d.viewToggleLabel);
        if (room >= w + (d.showLabels ? W("Labels") + g : 0.0f)) {
            ImGui::PushID("##gt_view_toggle");
            ImGui::SetCursorPos(ImVec2(x, controlY));
            r.viewToggled = labelledButton(theme, "##toggle", d.viewToggleLabel, d.viewToggle, ToggleStyle{w, 0, 0, 0});
            if (!d.viewToggleTooltip.empty() && ImGui::IsItemHovered()) tooltip(theme, d.viewToggleTooltip);
            ImGui::PopID();
            x += w + g;
        }
    }

    if (d.showLabels) {
        const float room = std::max(0.0f, available - x - px(8));
        const bool brief = W("Graph Labels") > room;
        const float w = brief ? W("Labels") : W("Graph Labels");
        if (room >= w) {
            ImGui::SetCursorPos(ImVec2(x, controlY));
            r.labelsClicked = styledButton(theme, brief ? "Labels##graph_labels" : "Graph Labels##graph_labels",
                                           d.labelsOpen && *d.labelsOpen, w);
            if (brief && ImGui::IsItemHovered()) tooltip(theme, "Graph Labels");
            r.labelsButtonMinX = ImGui::GetItemRectMin().x;
            r.labelsButtonMaxY = ImGui::GetItemRectMax().y;
            x += w + g;
        }
    }

    r.endX = x;
    if (shotWidth > 0) {
        ImGui::SetCursorPos(ImVec2(x, controlY));
        r.screenshotClicked =
            styledButton(theme, compact ? "Shot##graph_screenshot" : "Screenshot##graph_screenshot", false, shotWidth);
        if (compact && ImGui::IsItemHovered()) tooltip(theme, "Screenshot");
        r.endX = ImGui::GetItemRectMax().x - ImGui::GetWindowPos().x + g;
    }
    return r;
}

}  // namespace zemb::widgets

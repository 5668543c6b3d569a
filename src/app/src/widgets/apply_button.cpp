/*
 * Draws the Apply control from its right edge leftwards and returns what the user did. A click is
 * reported in the same call, but a menu choice arrives later through a callback, so its button id
 * waits in pendingRemovals() until applyButton next runs for that id. The latency text is
 * shortened to the room left beside or under the button.
 */
#include "widgets/apply_button.hpp"

#include <cmath>
#include <cstdio>
#include <memory>
#include <unordered_set>

#include <imgui.h>

#include "widgets/buttons.hpp"
#include "widgets/context_menu.hpp"
#include "widgets/widget_style.hpp"

namespace zemb::widgets {

namespace {

// Buttons whose "Remove APO" was chosen in the menu and not yet reported.
std::unordered_set<ImGuiID>& pendingRemovals() {
    // Outlives the frame that opened the menu. There is no lock, so the menu's callback must run
    // on the thread that draws.
    static std::unordered_set<ImGuiID> ids;
    return ids;
}

void drawLatency(const Theme& theme, const ApplyButtonDesc& d, float room, float rightX, float y) {
    const std::string text = fitLatencyText(
        d.latencyText, room, [](std::string_view t) { return ImGui::CalcTextSize(t.data(), t.data() + t.size()).x; });
    const float w = ImGui::CalcTextSize(text.c_str()).x;
    ImGui::SetCursorPos(ImVec2(rightX - w, y));
    ImGui::TextUnformatted(text.c_str());
    if (!d.latencyTooltip.empty() && ImGui::IsItemHovered()) tooltip(theme, d.latencyTooltip);
}

}  // namespace

std::string formatLatency(float ms) {
    char text[64];
    std::snprintf(text, sizeof text, "Lat: %.1f ms", double(ms));
    return text;
}

void formatLatencySuffix(std::string& text, std::string_view label, float ms) {
    char number[48];
    std::snprintf(number, sizeof number, ": %.1f ms", double(ms));
    if (!text.empty()) text += '\n';
    text += label;
    text += number;
}

// Tries ever shorter forms: "Lat: 12.6 ms", then "12.6 ms", then "13 ms". The last one is returned
// without measuring, so it can still be too wide.
std::string fitLatencyText(std::string_view text, float maxWidth,
                           const std::function<float(std::string_view)>& measure) {
    if (text.empty() || measure(text) <= maxWidth) return std::string(text);
    std::string rest(text.substr(0, 5) == "Lat: " ? text.substr(5) : text);
    if (measure(rest) <= maxWidth) return rest;
    const size_t space = rest.find(' '), dot = rest.find('.');
    // Without a decimal point in the first word there are no decimals to drop.
    if (dot == std::string::npos || (space != std::string::npos && dot > space)) return rest;
    const double number = std::strtod(rest.c_str(), nullptr);
    char shortened[64];
    // std::round takes halves away from zero, so 12.5 becomes 13, where %.0f alone would commonly
    // print 12.
    std::snprintf(shortened, sizeof shortened, "%.0f%s", std::round(number),
                  space == std::string::npos ? "" : rest.c_str() + space);
    return shortened;
}

SecondaryTextBox applyButtonSecondaryBox(const ApplyButtonDesc& d) {
    if (d.secondaryText.empty()) return {};
    const float w = d.width > 0 ? d.width : px(58);
    const float tw = ImGui::CalcTextSize(d.secondaryText.c_str()).x;
    // With the latency below, both lines end at the right edge; otherwise this text starts at the
    // button's left edge.
    const float left = d.latencyBelow ? d.right - tw : d.right - w;
    // Under the button, which is always drawn px(23) tall.
    const float top = d.top + px(23) + px(4);
    return {left, top, left + tw, top + ImGui::GetTextLineHeight()};
}

bool showRemoveApoMenu(std::function<void()> chosen) {
    static const MenuItem items[] = {{1, "Remove APO", true, false}};
    return requestContextMenu(items, [chosen = std::move(chosen)](int32_t id) {
        if (id == 1 && chosen) chosen();
    });
}

ApplyAction applyButton(const Theme& theme, const ApplyButtonDesc& d) {
    ApplyAction action = ApplyAction::None;
    const float w = d.width > 0 ? d.width : px(58);
    const float buttonX = d.right - w;
    const std::string label = "Apply" + d.idSuffix;
    // ImGui hides the text from ## on but hashes it into the id, so buttons in one window need
    // different suffixes.
    const ImGuiID id = ImGui::GetID(label.c_str());
    // Erasing makes the removal count once. A click on the button in the same call replaces it
    // with Apply.
    if (pendingRemovals().erase(id) > 0) action = ApplyAction::Remove;
    if (!d.latencyText.empty() && !d.latencyBelow) {
        // With right 300, width 60, limit 100 and px(5) = 5, the room is 240 - 5 - 100 = 135.
        const float room = (buttonX - px(5)) - (d.leftLimit > 0 ? d.leftLimit : 0.0f);
        drawLatency(theme, d, room, buttonX - px(5), d.top + px(5));
    }
    ImGui::SetCursorPos(ImVec2(buttonX, d.top));
    if (toolbarButton(theme, label, true, 0xffc76e05u, w)) action = ApplyAction::Apply;
    const float buttonHeight = ImGui::GetItemRectSize().y;
    // The hover test concerns the last item, so it must follow the button directly. The callback
    // captures only the id, since d may be gone when it runs.
    if (ImGui::IsItemHovered() && ImGui::IsMouseReleased(ImGuiMouseButton_Right) && !d.busy && d.canRemove &&
        d.offerRemove)
        showRemoveApoMenu([id] { pendingRemovals().insert(id); });
    float y = d.top + buttonHeight + px(4);
    if (!d.secondaryText.empty()) {
        const SecondaryTextBox box = applyButtonSecondaryBox(d);
        ImGui::SetCursorPos(ImVec2(box.left, y));
        ImGui::TextUnformatted(d.secondaryText.c_str());
        y += ImGui::GetTextLineHeight();
    }
    if (!d.latencyText.empty() && d.latencyBelow) {
        const float room = d.leftLimit > 0 ? d.right - d.leftLimit : d.right;
        drawLatency(theme, d, room, d.right, y);
    }
    return action;
}

}  // namespace zemb::widgets

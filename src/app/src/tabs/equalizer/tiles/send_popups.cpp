#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <imgui.h>

#include "tabs/equalizer/equalizer_tab.hpp"
#include "tabs/equalizer/tiles/side_tiles.hpp"
#include "ui/font_roles.hpp"
#include "ui/theme_state.hpp"
#include "widgets/buttons.hpp"
#include "widgets/containers.hpp"
#include "widgets/value_controls.hpp"
#include "widgets/widget_style.hpp"

namespace zemb::equalizer {

namespace {

// A pop-out centred horizontally on the main viewport, its top `above` pixels above the centre.
widgets::PopoutDesc centredPopout(float above) {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    widgets::PopoutDesc desc;
    const float width = scalePx(380.0f);
    desc.position = ImVec2(viewport->Pos.x + (viewport->Size.x - width) * 0.5f,
                           viewport->Pos.y + viewport->Size.y * 0.5f - scalePx(above));
    desc.positionCondition = ImGuiCond_Appearing;
    desc.size = ImVec2(width, 0.0f);
    desc.minSize = ImVec2(width, 0.0f);
    desc.maxSize = ImVec2(width, 10000.0f);
    return desc;
}

bool escapeInside() {
    return ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows) &&
           ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
}

float labelColumn() { return std::round(2.0f * widgets::controlGap() + ImGui::CalcTextSize("Profile").x); }

}  // namespace

void drawSendPopup(EqualizerTab& tab) {
    if (!tab.sendPopupOpen) return;
    const Theme& theme = currentTheme().theme();
    if (!widgets::beginPopout(theme, "##eq_send_popout", "SEND TO SYSTEM EQ", &tab.sendPopupOpen,
                              centredPopout(120.0f)))
        return;
    const float gap = widgets::controlGap();
    const float width = ImGui::GetContentRegionAvail().x;
    const float label = labelColumn();
    const float rowGap = scalePx(6.0f);

    // While the profiles are read the combo says so and cannot be opened.
    const bool loading = tab.sendChoicesLoading();
    std::vector<const char*> names{loading ? "Reading profiles..." : "New profile"};
    for (const EqualizerTab::SendProfileChoice& choice : tab.sendChoices) names.push_back(choice.name.c_str());
    int choice = tab.sendChoiceIdx;
    ImVec2 at = ImGui::GetCursorPos();
    ImGui::BeginDisabled(loading);
    const widgets::RowResult profileRow = widgets::comboRow(
        theme, "##eq_send_profile", "Profile", &choice, names.data(), static_cast<int>(names.size()), at, width, label);
    ImGui::EndDisabled();
    if (profileRow.changed && choice != tab.sendChoiceIdx) tab.selectSendProfile(choice);
    at.y += profileRow.height + rowGap;

    char name[128];
    std::snprintf(name, sizeof name, "%s", tab.sendName.c_str());
    const widgets::RowResult nameRow =
        widgets::textInputRow(theme, "##eq_send_name", "Preset", name, sizeof name, at, width, label);
    if (nameRow.changed) tab.sendName = name;
    at.y += nameRow.height + rowGap;

    const bool attached = tab.attachedMeasIdx >= 0 &&
                          static_cast<std::size_t>(tab.attachedMeasIdx) < tab.measurements.size() &&
                          tab.measurements[tab.attachedMeasIdx].measurement;
    if (attached) {
        const bool replaces = tab.sendChoiceIdx > 0 &&
                              static_cast<std::size_t>(tab.sendChoiceIdx) <= tab.sendChoices.size() &&
                              tab.sendChoices[tab.sendChoiceIdx - 1].hasMeasurement;
        const widgets::PillDesc pill{"Send measurement", &tab.sendIncludeMeasurement,
                                     replaces ? "This profile already has a measurement; sending replaces it."
                                              : "Also make this EQ's measurement the profile's measurement."};
        const widgets::PillRowResult pills = widgets::pillRow(theme, "##eq_send_measurement", {&pill, 1}, at, width);
        const float textX = pills.itemMax[0].x - ImGui::GetWindowPos().x + gap;
        ImGui::SetCursorPos(ImVec2(textX, at.y + std::round((scalePx(20.0f) - ImGui::GetFontSize()) / 2.0f)));
        ImGui::TextUnformatted(tab.measurements[tab.attachedMeasIdx].measurement->name.c_str());
        at.y += std::max(pills.height, scalePx(20.0f)) + rowGap;
    }

    ImGui::SetCursorPos(at);
    const float buttonWidth = scalePx(80.0f);
    ImGui::BeginDisabled(!tab.canSendPreset());
    const bool send = widgets::styledButton(theme, "Send###eq_send_go", true, buttonWidth);
    ImGui::EndDisabled();
    ImGui::SameLine(0.0f, gap);
    const bool cancel = widgets::styledButton(theme, "Cancel###eq_send_cancel", false, buttonWidth);
    const bool escape = escapeInside();
    widgets::endPopout(false);
    if (send && tab.canSendPreset())
        tab.sendActivePreset();
    else if (cancel || escape)
        tab.sendPopupOpen = false;
}

void drawSendCorrectionPopup(EqualizerTab& tab) {
    if (!tab.sendCorrectionOpen || tab.sendCorrectionChoices.empty()) return;
    const Theme& theme = currentTheme().theme();
    if (!widgets::beginPopout(theme, "##eq_send_correction", "SEND CORRECTION", &tab.sendCorrectionOpen,
                              centredPopout(100.0f)))
        return;
    const float gap = widgets::controlGap();
    const float width = ImGui::GetContentRegionAvail().x;
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
    ImGui::TextWrapped("Send \"%s\" to a System EQ profile's channel corrections?", tab.pendingCorrection.name.c_str());
    ImGui::PopTextWrapPos();
    ImGui::Dummy(ImVec2(0.0f, scalePx(6.0f)));

    const int last = static_cast<int>(tab.sendCorrectionChoices.size()) - 1;
    tab.sendCorrectionChoiceIdx = std::clamp(tab.sendCorrectionChoiceIdx, 0, last);
    std::vector<const char*> names;
    for (const EqualizerTab::SendProfileChoice& choice : tab.sendCorrectionChoices)
        names.push_back(choice.name.c_str());
    ImVec2 at = ImGui::GetCursorPos();
    const widgets::RowResult row =
        widgets::comboRow(theme, "##eq_correction_profile", "Profile", &tab.sendCorrectionChoiceIdx, names.data(),
                          static_cast<int>(names.size()), at, width, labelColumn());
    at.y += row.height + scalePx(6.0f);
    ImGui::SetCursorPos(at);
    const float buttonWidth = scalePx(80.0f);
    const bool send = widgets::styledButton(theme, "Send###eq_correction_go", true, buttonWidth);
    ImGui::SameLine(0.0f, gap);
    const bool notNow = widgets::styledButton(theme, "Not now###eq_correction_later", false, buttonWidth);
    const bool escape = escapeInside();
    widgets::endPopout(false);
    if (send) {
        if (tab.sendCorrection) tab.sendPendingCorrection();
    } else if (notNow || escape) {
        tab.sendCorrectionOpen = false;
    }
}

}  // namespace zemb::equalizer

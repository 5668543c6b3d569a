/*
 * Draws two pop-outs: one sends the active preset to a System EQ profile, the other offers a
 * pending correction to a profile. Whether each is open, its choices and the edited values live in
 * the tab's SystemEqSend, so every frame copies them into local variables for the widgets and
 * writes them back. Buttons and Escape are read while the pop-out is the current window, but acted
 * on only after it has ended.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <imgui.h>

#include "tabs/equalizer/equalizer_tab.hpp"
#include "tabs/equalizer/send/system_eq_send.hpp"
#include "tabs/equalizer/tiles/side_tiles.hpp"
#include "ui/font_roles.hpp"
#include "ui/theme_state.hpp"
#include "widgets/buttons.hpp"
#include "widgets/containers.hpp"
#include "widgets/value_controls.hpp"
#include "widgets/widget_style.hpp"
#include "tabs/equalizer/rows/row_list.hpp"
#include "tabs/equalizer/send/send_to_system_eq.hpp"
#include "widgets/list_rows.hpp"

namespace zemb::equalizer {

namespace {

// A pop-out centred horizontally on the main viewport, its top `above` pixels above the centre.
widgets::PopoutDesc centredPopout(float above) {
    // In a 1920 x 1080 viewport at the origin and scale 1, `above` = 120 gives x = (1920 - 380) /
    // 2 = 770 and y = 540 - 120 = 420.
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    widgets::PopoutDesc desc;
    const float width = scalePx(380.0f);
    desc.position = ImVec2(viewport->Pos.x + (viewport->Size.x - width) * 0.5f,
                           viewport->Pos.y + viewport->Size.y * 0.5f - scalePx(above));
    // The position is applied only when the pop-out appears, so it can be moved afterwards without
    // jumping back.
    desc.positionCondition = ImGuiCond_Appearing;
    // A height of 0 lets the window fit its content, while equal minimum and maximum widths below
    // keep the width fixed.
    desc.size = ImVec2(width, 0.0f);
    desc.minSize = ImVec2(width, 0.0f);
    desc.maxSize = ImVec2(width, 10000.0f);
    return desc;
}

// Must be called between beginPopout and endPopout, as the focus test asks about the current
// window. Key repeat is off, so a held Escape counts once.
bool escapeInside() {
    return ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows) &&
           ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
}

// One column width for the \"Profile\" and \"Preset\" rows, so that their fields start at the same
// x.
float labelColumn() { return std::round(2.0f * widgets::controlGap() + ImGui::CalcTextSize("Profile").x); }

}  // namespace

void drawSendPopup(EqualizerTab& tab) {
    SystemEqSend& sending = tab.send();
    if (!sending.sendPopupOpen()) return;
    const Theme& theme = currentTheme().theme();
    bool open = true;
    const bool shown =
        widgets::beginPopout(theme, "##eq_send_popout", "SEND TO SYSTEM EQ", &open, centredPopout(120.0f));
    // The close button only changes the state; the rest of this frame is still drawn if the
    // pop-out is shown, and the next call returns early.
    if (!open) sending.closeSendPopup();
    if (!shown) return;
    const float gap = widgets::controlGap();
    const float width = ImGui::GetContentRegionAvail().x;
    const float label = labelColumn();
    const float rowGap = scalePx(6.0f);

    // Entry 0 is the new profile, so entry n stands for sendChoices()[n - 1]. The pointers refer
    // to the names in that list and are used only by the combo below.
    std::vector<const char*> names{"New profile"};
    for (const EqualizerTab::SendProfileChoice& choice : sending.sendChoices()) names.push_back(choice.name.c_str());
    int choice = sending.sendChoiceIdx();
    ImVec2 at = ImGui::GetCursorPos();
    const widgets::RowResult profileRow = widgets::comboRow(
        theme, "##eq_send_profile", "Profile", &choice, names.data(), static_cast<int>(names.size()), at, width, label);
    if (profileRow.changed && choice != sending.sendChoiceIdx()) equalizer::selectSendProfile(tab, choice);
    at.y += profileRow.height + rowGap;

    char name[128];
    // Filled after the profile choice has been handled, so a name changed by that choice shows in
    // the same frame.
    widgets::fillRenameBuffer(name, sending.sendName());
    const widgets::RowResult nameRow =
        widgets::textInputRow(theme, "##eq_send_name", "Preset", name, sizeof name, at, width, label);
    if (nameRow.changed) sending.setSendName(name);
    at.y += nameRow.height + rowGap;

    // The index must lie inside the list and its entry must hold a measurement, because the name
    // is read through that pointer below.
    const bool attached =
        tab.rowList().attachedMeasIdx() >= 0 &&
        static_cast<std::size_t>(tab.rowList().attachedMeasIdx()) < tab.rowList().measurements().size() &&
        tab.rowList().measurements()[tab.rowList().attachedMeasIdx()].measurement;
    if (attached) {
        const std::int32_t chosen = sending.sendChoiceIdx();
        // Choice 2 looks at sendChoices()[1]. Choice 0 creates a profile and so has nothing to
        // replace.
        const bool replaces = chosen > 0 && static_cast<std::size_t>(chosen) <= sending.sendChoices().size() &&
                              sending.sendChoices()[chosen - 1].hasMeasurement;
        bool include = sending.sendIncludeMeasurement();
        const widgets::PillDesc pill{"Send measurement", &include,
                                     replaces ? "This profile already has a measurement; sending replaces it."
                                              : "Also make this EQ's measurement the profile's measurement."};
        const widgets::PillRowResult pills = widgets::pillRow(theme, "##eq_send_measurement", {&pill, 1}, at, width);
        sending.setSendIncludeMeasurement(include);
        // The pill's right edge is in screen coordinates but SetCursorPos expects window ones: 340
        // in a window at 200 with a gap of 6 gives 146.
        const float textX = pills.itemMax[0].x - ImGui::GetWindowPos().x + gap;
        ImGui::SetCursorPos(ImVec2(textX, at.y + std::round((scalePx(20.0f) - ImGui::GetFontSize()) / 2.0f)));
        ImGui::TextUnformatted(tab.rowList().measurements()[tab.rowList().attachedMeasIdx()].measurement->name.c_str());
        at.y += std::max(pills.height, scalePx(20.0f)) + rowGap;
    }

    ImGui::SetCursorPos(at);
    const float buttonWidth = scalePx(80.0f);
    ImGui::BeginDisabled(!equalizer::canSendPreset(tab));
    const bool send = widgets::styledButton(theme, "Send###eq_send_go", true, buttonWidth);
    ImGui::EndDisabled();
    ImGui::SameLine(0.0f, gap);
    const bool cancel = widgets::styledButton(theme, "Cancel###eq_send_cancel", false, buttonWidth);
    const bool escape = escapeInside();
    widgets::endPopout(false);
    // Sending wins over cancelling, and the condition is asked again at the moment of sending
    // instead of relying on the greyed button.
    if (send && equalizer::canSendPreset(tab))
        equalizer::sendActivePreset(tab);
    else if (cancel || escape)
        sending.closeSendPopup();
}

void drawSendCorrectionPopup(EqualizerTab& tab) {
    SystemEqSend& sending = tab.send();
    // An empty choice list must stop here: below, `last` would be -1 and std::clamp with bounds 0
    // and -1 is undefined.
    if (!sending.sendCorrectionOpen() || sending.sendCorrectionChoices().empty()) return;
    const Theme& theme = currentTheme().theme();
    bool open = true;
    const bool shown =
        widgets::beginPopout(theme, "##eq_send_correction", "SEND CORRECTION", &open, centredPopout(100.0f));
    if (!open) sending.closeSendCorrection();
    if (!shown) return;
    const float gap = widgets::controlGap();
    const float width = ImGui::GetContentRegionAvail().x;
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
    ImGui::TextWrapped("Send \"%s\" to a System EQ profile's channel corrections?",
                       sending.pendingCorrection().name.c_str());
    ImGui::PopTextWrapPos();
    ImGui::Dummy(ImVec2(0.0f, scalePx(6.0f)));

    const int last = static_cast<int>(sending.sendCorrectionChoices().size()) - 1;
    // The stored index may be beyond the current list: 4 with three choices becomes 2. The combo
    // has no \"New profile\" entry, so its index is used as it is.
    int chosen = std::clamp(sending.sendCorrectionChoiceIdx(), 0, last);
    std::vector<const char*> names;
    for (const EqualizerTab::SendProfileChoice& choice : sending.sendCorrectionChoices())
        names.push_back(choice.name.c_str());
    ImVec2 at = ImGui::GetCursorPos();
    const widgets::RowResult row = widgets::comboRow(theme, "##eq_correction_profile", "Profile", &chosen, names.data(),
                                                     static_cast<int>(names.size()), at, width, labelColumn());
    // Written back every frame, so a clamped index is corrected in the state even when the user
    // changes nothing.
    sending.setSendCorrectionChoiceIdx(chosen);
    at.y += row.height + scalePx(6.0f);
    ImGui::SetCursorPos(at);
    const float buttonWidth = scalePx(80.0f);
    const bool send = widgets::styledButton(theme, "Send###eq_correction_go", true, buttonWidth);
    ImGui::SameLine(0.0f, gap);
    const bool notNow = widgets::styledButton(theme, "Not now###eq_correction_later", false, buttonWidth);
    const bool escape = escapeInside();
    widgets::endPopout(false);
    if (send) {
        // When corrections cannot be sent, the click has no effect and the pop-out stays open for
        // another choice.
        if (sending.canSendCorrections()) equalizer::sendPendingCorrection(tab);
    } else if (notNow || escape) {
        sending.closeSendCorrection();
    }
}

}  // namespace zemb::equalizer

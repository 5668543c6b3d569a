#include "widgets/channel_correction_dialog.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include <imgui.h>

#include "ui/imgui_compat.hpp"
#include "widgets/buttons.hpp"
#include "widgets/containers.hpp"
#include "widgets/list_rows.hpp"
#include "widgets/value_controls.hpp"
#include "widgets/widget_style.hpp"

namespace zemb::widgets {

namespace {

constexpr const char* kReferenceSubtitle = "Reference: receives no filters";

void measurementRow(const Theme& theme, const char* id, std::string_view title, const char* side, bool reference,
                    const char* channel, float width, float gap) {
    ListRowDesc row;
    row.title = title;
    row.rightText = side;
    row.subtitle = reference ? kReferenceSubtitle : channel;
    row.tall = true;
    row.width = width;
    row.backgroundA = 0xff783c28u;
    row.backgroundB = 0xff502814u;
    row.focusBorder = true;
    listRow(theme, row, id);
    ImGui::Dummy(ImVec2(1, gap / 2));
}

bool bandCountRow(const Theme& theme, const char* id, const char* label, int32_t& bands, bool disabled, ImVec2 at,
                  float width, float minLabel) {
    float copy = float(bands);
    ImGui::BeginDisabled(disabled);
    const RowResult r = dragFloatRow(theme, id, label, &copy, 0.1f, 1, 64, "%.0f", at, width, minLabel);
    ImGui::EndDisabled();
    if (r.changed) bands = int32_t(std::lround(copy));
    return r.changed;
}

}  // namespace

int32_t drawChannelCorrectionDialog(const Theme& theme, const char* id, ChannelCorrectionDialogState& state,
                                    std::string_view leftName, std::string_view rightName) {
    if (!state.open) return 0;
    PopoutDesc desc;
    const ImVec2 vp = ImGui::GetMainViewport()->Pos;
    desc.position = ImVec2(vp.x + px(80), vp.y + px(80));
    desc.positionCondition = ImGuiCond_Appearing;
    desc.size = ImVec2(px(460), px(440));
    desc.maxSize = ImVec2(FLT_MAX, FLT_MAX);
    desc.ownPlatformWindow = true;
    if (!beginPopout(theme, id, "CHANNEL CORRECTION", &state.open, desc)) return state.open ? 0 : 2;
    if (ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows) &&
        imgui_compat::namedKeyPressed(ImGuiKey_Escape, true))
        state.open = false;
    pushControlStyle(theme);
    ImGui::BeginChild("##correction_settings_body",
                      ImVec2(0, std::max(ImGui::GetContentRegionAvail().y - px(42), px(80))));
    const float W = ImGui::GetContentRegionAvail().x, g = px(6);
    const float L = roundPx(ImGui::CalcTextSize("Right bands").x + controlGap());
    measurementRow(theme, "##correction_left", leftName, "L", state.leftIsReferenceSide(), "Left channel", W, g);
    measurementRow(theme, "##correction_right", rightName, "R", state.rightIsReferenceSide(), "Right channel", W, g);
    ImGui::Dummy(ImVec2(1, g / 2));
    ImVec2 at = ImGui::GetCursorPos();
    at.y += textInputRow(theme, "##correction_name", "Name", state.name, sizeof state.name, at, W, L).height + g;
    const bool referenceBefore = state.oneSideAsReference;
    const PillDesc pills[] = {
        {"Swap L/R", &state.swapChannels, "Use the left measurement as the right, and back.", false},
        {"One side as reference", &state.oneSideAsReference,
         "Correct one side to match the other instead of both to their average.", false},
        {"Optimized preamp", &state.optimizedPreamp, "Set the shared preamp from the correction's headroom.", false}};
    at.y += pillRow(theme, "##correction_pills", pills, at, W).height + g;
    if (!referenceBefore && state.oneSideAsReference) state.rightIsReference = false;
    if (state.oneSideAsReference) {
        static const char* const sides[] = {"Left (correct Right)", "Right (correct Left)"};
        int index = state.rightIsReference ? 1 : 0;
        if (comboRow(theme, "##correction_reference", "Reference", &index, sides, 2, at, W, L).changed)
            state.rightIsReference = index == 1;
        at.y += px(22) + g;
    }
    bandCountRow(theme, "##correction_left_bands", "Left bands", state.leftBands, state.leftIsReferenceSide(), at, W,
                 L);
    at.y += px(22) + g;
    bandCountRow(theme, "##correction_right_bands", "Right bands", state.rightBands, state.rightIsReferenceSide(), at,
                 W, L);
    at.y += px(22) + g;
    ImGui::BeginDisabled(state.optimizedPreamp);
    dragFloatRow(theme, "##correction_preamp", "Preamp", &state.preamp, 0.1f, -60, 24, "%.1f dB", at, W, L);
    ImGui::EndDisabled();
    at.y += px(22) + g;
    ImGui::SetCursorPos(at);
    ImGui::PushTextWrapPos(at.x + W);
    ImGui::TextUnformatted(state.oneSideAsReference
                               ? "The reference receives no EQ filters. The preamp is shared by both sides."
                               : "Corrects both sides toward their average.");
    ImGui::PopTextWrapPos();
    state.leftBands = std::clamp(state.leftBands, 1, 64);
    state.rightBands = std::clamp(state.rightBands, 1, 64);
    ImGui::EndChild();
    const bool generate = styledButton(theme, "Generate", true, px(96));
    ImGui::SameLine(0, controlGap());
    if (styledButton(theme, "Cancel", false, px(80))) state.open = false;
    popControlStyle();
    endPopout(false);
    if (!state.open) return 2;
    return generate ? 1 : 0;
}

}  // namespace zemb::widgets

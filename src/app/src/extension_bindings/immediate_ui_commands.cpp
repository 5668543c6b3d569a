#include "extension_bindings/immediate_ui_commands.hpp"

#include "extensions/v1/record_checks.hpp"

#include <string>

#include <imgui.h>

namespace zemb {

namespace {

// Ids the current panel pushed: a pop without a push would break the UI's own stack, and what a
// panel leaves pushed is popped after its draw call.
int pushedIds = 0;

void writePoint(float (&out)[2], ImVec2 point) {
    out[0] = point.x;
    out[1] = point.y;
}

}  // namespace

ZEMBResult executeImmediateUiCommand(ZEMBImmediateUiCommandV1& c) {
    // Layout queries and the id stack; every other kind is reported as not offered.
    if (c.flags != 0) return ZEMB_RESULT_UNAVAILABLE;
    switch (c.kind) {
        case 1: writePoint(c.pos0, ImGui::GetCursorPos()); return ZEMB_RESULT_OK;
        case 2: ImGui::SetCursorPos(ImVec2(c.pos0[0], c.pos0[1])); return ZEMB_RESULT_OK;
        case 3: writePoint(c.pos0, ImGui::GetCursorScreenPos()); return ZEMB_RESULT_OK;
        case 4: ImGui::SetCursorScreenPos(ImVec2(c.pos0[0], c.pos0[1])); return ZEMB_RESULT_OK;
        case 5: writePoint(c.pos0, ImGui::GetContentRegionAvail()); return ZEMB_RESULT_OK;
        case 7: c.f0 = ImGui::GetTextLineHeight(); return ZEMB_RESULT_OK;
        case 8: c.f0 = static_cast<float>(ImGui::GetTime()); return ZEMB_RESULT_OK;
        case 20: {
            const std::string id(extensions::v1::viewText(c.text0));
            ImGui::PushID(id.c_str());
            ++pushedIds;
            return ZEMB_RESULT_OK;
        }
        case 21:
            ImGui::PushID(static_cast<int>(c.value));
            ++pushedIds;
            return ZEMB_RESULT_OK;
        case 22:
            if (pushedIds == 0) return ZEMB_RESULT_INVALID_ARGUMENT;
            ImGui::PopID();
            --pushedIds;
            return ZEMB_RESULT_OK;
        default: return ZEMB_RESULT_UNAVAILABLE;
    }
}

void closeImmediateUiScopes() {
    for (; pushedIds > 0; --pushedIds) ImGui::PopID();
}

}  // namespace zemb

#include "extension_bindings/held_drag_field.hpp"

namespace zemb::extension_ui {

namespace {

// Only one item is edited at a time, so one held value serves every field.
struct HeldValue {
    ImGuiID id = 0;
    float value = 0.0f;
};

HeldValue& held() {
    static HeldValue value;
    return value;
}

}  // namespace

bool dragFloatCommittedOnRelease(const char* id, float& value, float speed, float min, float max, const char* format,
                                 ImGuiSliderFlags flags) {
    HeldValue& h = held();
    const ImGuiID key = ImGui::GetID(id);
    float shown = h.id == key ? h.value : value;
    ImGui::DragFloat(id, &shown, speed, min, max, format, flags);
    const bool ended = ImGui::IsItemDeactivatedAfterEdit();
    if (ImGui::IsItemActive())
        h = {key, shown};
    else if (h.id == key)
        h = {};
    if (ended) value = shown;
    return ended;
}

}  // namespace zemb::extension_ui

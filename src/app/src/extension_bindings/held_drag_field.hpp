#pragma once
// A drag field that reports its value only when editing ends: the module keeps handing in its own
// value every frame, so the field holds the dragged value itself until the pointer lets go.
#include <imgui.h>

namespace zemb::extension_ui {

// Draws the field with `value` (the module's); true in the frame the edit ends, with `value` then
// the dragged one. Before that `value` is left as it was.
bool dragFloatCommittedOnRelease(const char* id, float& value, float speed, float min, float max, const char* format,
                                 ImGuiSliderFlags flags = 0);

}  // namespace zemb::extension_ui

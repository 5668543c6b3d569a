// The transient status toast in the bottom-right corner: information, errors and job progress,
// drawn on top of everything with the shell's fade.
#pragma once

#include <cstdint>
#include <string_view>

#include <imgui.h>

#include "ui/theme.hpp"

namespace zemb::widgets {

enum class ToastKind : int32_t { Info = 0, Error = 1, Progress = 2 };

struct ToastView {
    ToastKind kind = ToastKind::Info;
    std::string_view text;
    float progress = 0;
    float alpha = 1;
    float right = 0, bottom = 0;
};

struct ToastLayout {
    ImVec2 min{0, 0}, max{0, 0};
    float wrapWidth = 0;
};

ToastLayout layoutToast(const ToastView& view);
void drawToast(const Theme& theme, const ToastView& view, ImDrawList* drawList = nullptr);

}  // namespace zemb::widgets

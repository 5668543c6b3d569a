#include "widgets/toast.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "widgets/draw_primitives.hpp"
#include "widgets/widget_style.hpp"

namespace zemb::widgets {

ToastLayout layoutToast(const ToastView& v) {
    const float margin = px(12), padX = px(12), padY = px(8);
    ToastLayout L;
    L.wrapWidth = std::max(std::max(std::min(v.right - 2 * margin, px(440)), px(80)) - 2 * padX, px(40));
    const ImVec2 text = ImGui::CalcTextSize(v.text.data(), v.text.data() + v.text.size(), false, L.wrapWidth);
    const float w = 2 * padX + std::min(text.x, L.wrapWidth);
    const float h = 2 * padY + text.y + (v.kind == ToastKind::Progress ? px(3) : 0.0f);
    L.min = ImVec2(v.right - w, v.bottom - h);
    L.max = ImVec2(v.right, v.bottom);
    if (L.min.x < margin) {
        L.max.x += margin - L.min.x;
        L.min.x = margin;
    }
    if (L.min.y < margin) {
        L.max.y += margin - L.min.y;
        L.min.y = margin;
    }
    return L;
}

void drawToast(const Theme& theme, const ToastView& v, ImDrawList* dl) {
    if (v.text.empty() || !(v.alpha > 0)) return;
    if (!dl) dl = ImGui::GetForegroundDrawList();
    const float fade = std::clamp(v.alpha, 0.0f, 1.0f);
    auto faded = [&](uint32_t color, int alpha) {
        return (color & 0x00ffffffu) | uint32_t(std::floor(float(alpha) * fade + 0.5f)) << 24;
    };
    const ToastLayout L = layoutToast(v);
    const bool error = v.kind == ToastKind::Error;
    dl->AddRectFilled(ImVec2(L.min.x + px(2), L.min.y + px(3)), ImVec2(L.max.x + px(2), L.max.y + px(3)), faded(0, 80));
    dl->AddRectFilled(L.min, L.max, faded(error ? 0x002a2cb4u : theme.bgPanel, 248));
    drawCrispRectOutline(dl, L.min, L.max, error ? faded(0x00686eeeu, 255) : faded(theme.outlineColor, 240), 0,
                         hairlineWidth());
    dl->AddText(ImGui::GetFont(), ImGui::GetFontSize(), ImVec2(L.min.x + px(12), L.min.y + px(8)),
                faded(0xffffffu, 255), v.text.data(), v.text.data() + v.text.size(), L.wrapWidth);
    if (v.kind == ToastKind::Progress) {
        const float top = L.max.y - px(2);
        dl->AddRectFilled(ImVec2(L.min.x, top), L.max, faded(0xffffffu, 42));
        const float end =
            L.min.x + (L.max.x - L.min.x) * std::clamp(std::isnan(v.progress) ? 0.0f : v.progress, 0.0f, 1.0f);
        if (end > L.min.x) dl->AddRectFilled(ImVec2(L.min.x, top), ImVec2(end, L.max.y), faded(theme.accent, 255));
    }
}

}  // namespace zemb::widgets

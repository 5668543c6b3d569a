#include "widgets/hidden_parts_on_scrollbar.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include <imgui.h>
#include <imgui_internal.h>

#include "ui/fonts.hpp"

namespace zemb::widgets {

void nameHiddenPartsOnScrollbar(const std::vector<ScrolledPart>& parts, unsigned colour) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (!window->ScrollbarX) return;
    const ImGuiStyle& style = ImGui::GetStyle();
    const ImRect frame = ImGui::GetWindowScrollbarRect(window, ImGuiAxis_X);
    // The track and the grab where the bar draws them: the track inset by up to 3 px, the grab
    // as long as the view's share of the content (at least the grab's least size).
    const float inset = std::clamp(std::floor((frame.GetWidth() - 2.0f) * 0.5f), 0.0f, 3.0f);
    const float trackLeft = frame.Min.x + inset, length = frame.GetWidth() - 2.0f * inset;
    const float view = window->InnerRect.GetWidth();
    const float content = std::max({window->ContentSize.x + 2.0f * window->WindowPadding.x, view, 1.0f});
    if (length <= 0.0f) return;
    const float grab = std::clamp(length * view / content, style.GrabMinSize, length);
    const float ratio = std::clamp(window->Scroll.x / std::max(content - view, 1.0f), 0.0f, 1.0f);
    const float grabLeft = trackLeft + ratio * (length - grab), grabRight = grabLeft + grab;

    ImFont* font = roleFont(FontRole::sectionHeader);
    if (font == nullptr) font = ImGui::GetFont();
    const float size = std::min(font->FontSize, frame.GetHeight());
    ImDrawList* list = window->DrawList;
    list->PushClipRect(frame.Min, frame.Max, false);
    for (const ScrolledPart& part : parts) {
        const bool inView = part.right > window->Scroll.x + 0.5f && part.left < window->Scroll.x + view - 0.5f;
        if (inView) continue;
        float from = trackLeft + part.left / content * length, to = trackLeft + part.right / content * length;
        if (from < grabRight && to > grabLeft) {
            if (from < grabLeft)
                to = grabLeft;
            else
                from = grabRight;
        }
        const ImVec2 text = font->CalcTextSizeA(size, FLT_MAX, 0.0f, part.name.c_str());
        if (text.x > to - from - 4.0f) continue;
        list->AddText(font, size,
                      ImVec2(std::round((from + to - text.x) * 0.5f), std::round(frame.GetCenter().y - text.y * 0.5f)),
                      colour, part.name.c_str());
    }
    list->PopClipRect();
}

}  // namespace zemb::widgets

#include "widgets/hidden_parts_on_scrollbar.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include <imgui.h>
#include <imgui_internal.h>

#include "ui/fonts.hpp"

namespace zemb::widgets {

namespace {

// The scroll bar's track and grab along `axis`, where the bar draws them: the track inset by up to
// 3 px, the grab as long as the view's share of the content (at least the grab's least size).
struct BarGeometry {
    ImRect frame;
    float trackStart = 0.0f, length = 0.0f, content = 1.0f, view = 0.0f, scroll = 0.0f;
    float grabStart = 0.0f, grabEnd = 0.0f;
};

BarGeometry barGeometry(ImGuiWindow* window, ImGuiAxis axis) {
    BarGeometry bar;
    bar.frame = ImGui::GetWindowScrollbarRect(window, axis);
    const float along = axis == ImGuiAxis_X ? bar.frame.GetWidth() : bar.frame.GetHeight();
    const float across = axis == ImGuiAxis_X ? bar.frame.GetHeight() : bar.frame.GetWidth();
    const float inset = std::clamp(std::floor((across - 2.0f) * 0.5f), 0.0f, 3.0f);
    bar.trackStart = (axis == ImGuiAxis_X ? bar.frame.Min.x : bar.frame.Min.y) + inset;
    bar.length = along - 2.0f * inset;
    bar.view = axis == ImGuiAxis_X ? window->InnerRect.GetWidth() : window->InnerRect.GetHeight();
    bar.content = std::max({window->ContentSize[axis] + 2.0f * window->WindowPadding[axis], bar.view, 1.0f});
    bar.scroll = window->Scroll[axis];
    const float grab = std::clamp(bar.length * bar.view / bar.content, ImGui::GetStyle().GrabMinSize,
                                  std::max(bar.length, ImGui::GetStyle().GrabMinSize));
    const float ratio = std::clamp(bar.scroll / std::max(bar.content - bar.view, 1.0f), 0.0f, 1.0f);
    bar.grabStart = bar.trackStart + ratio * (bar.length - grab);
    bar.grabEnd = bar.grabStart + grab;
    return bar;
}

// The place on the track of a part's span, less what the grab covers.
void trackPlace(const BarGeometry& bar, const ScrolledPart& part, float& from, float& to) {
    from = bar.trackStart + part.left / bar.content * bar.length;
    to = bar.trackStart + part.right / bar.content * bar.length;
    if (from < bar.grabEnd && to > bar.grabStart) {
        if (from < bar.grabStart)
            to = bar.grabStart;
        else
            from = bar.grabEnd;
    }
}

ImFont* nameFont() {
    ImFont* font = roleFont(FontRole::sectionHeader);
    return font != nullptr ? font : ImGui::GetFont();
}

}  // namespace

void nameHiddenPartsOnScrollbar(const std::vector<ScrolledPart>& parts, unsigned colour) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (!window->ScrollbarX) return;
    const BarGeometry bar = barGeometry(window, ImGuiAxis_X);
    if (bar.length <= 0.0f) return;
    ImFont* font = nameFont();
    const float size = std::min(font->FontSize, bar.frame.GetHeight());
    ImDrawList* list = window->DrawList;
    list->PushClipRect(bar.frame.Min, bar.frame.Max, false);
    for (const ScrolledPart& part : parts) {
        const bool inView = part.right > bar.scroll + 0.5f && part.left < bar.scroll + bar.view - 0.5f;
        if (inView) continue;
        float from = 0.0f, to = 0.0f;
        trackPlace(bar, part, from, to);
        const ImVec2 text = font->CalcTextSizeA(size, FLT_MAX, 0.0f, part.name.c_str());
        if (text.x > to - from - 4.0f) continue;
        list->AddText(font, size,
                      ImVec2(std::round((from + to - text.x) * 0.5f), std::round(bar.frame.GetCenter().y - text.y * 0.5f)),
                      colour, part.name.c_str());
    }
    list->PopClipRect();
}

void nameHiddenPartsOnVerticalScrollbar(const std::vector<ScrolledPart>& parts, unsigned colour) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (!window->ScrollbarY) return;
    const BarGeometry bar = barGeometry(window, ImGuiAxis_Y);
    if (bar.length <= 0.0f) return;
    ImFont* font = nameFont();
    const float size = std::min(font->FontSize, bar.frame.GetWidth());
    ImDrawList* list = window->DrawList;
    for (const ScrolledPart& part : parts) {
        const bool wholeInView = part.left >= bar.scroll - 0.5f && part.right <= bar.scroll + bar.view + 0.5f;
        if (wholeInView) continue;
        float from = 0.0f, to = 0.0f;
        trackPlace(bar, part, from, to);
        const ImVec2 text = font->CalcTextSizeA(size, FLT_MAX, 0.0f, part.name.c_str());
        if (text.x > to - from - 4.0f) continue;
        // Laid out level about the place's centre, then turned a quarter clockwise around it. The
        // text is laid out unclipped (the font skips glyphs outside the clip rectangle as laid
        // out); turned, it lies within the bar.
        const ImVec2 centre(std::round(bar.frame.GetCenter().x), std::round((from + to) * 0.5f));
        const int first = list->VtxBuffer.Size;
        list->PushClipRectFullScreen();
        list->AddText(font, size, ImVec2(std::round(centre.x - text.x * 0.5f), std::round(centre.y - text.y * 0.5f)),
                      colour, part.name.c_str());
        list->PopClipRect();
        for (int i = first; i < list->VtxBuffer.Size; ++i) {
            ImVec2& at = list->VtxBuffer[i].pos;
            const float dx = at.x - centre.x, dy = at.y - centre.y;
            at = ImVec2(centre.x - dy, centre.y + dx);
        }
    }
}

}  // namespace zemb::widgets

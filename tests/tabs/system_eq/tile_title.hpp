#pragma once
// Whether a tile's title stands whole in its header: drawn whole, no other text drawn across it,
// and nothing the pointer can find (a button, a field) anywhere along it.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>

#include "page_fit.hpp"
#include "widgets/widget_style.hpp"

namespace zemb::test {

// What hides the title `title` (spaces left out, as the fit reads text) of the tile window `tile`
// in the frame `fit` was read from; empty when nothing does. `pointAt` draws a frame with the
// pointer at a point.
inline std::string whatHidesTileTitle(const PageFit& fit, const ImGuiWindow* tile, const std::string& title,
                                      const std::function<void(ImVec2)>& pointAt) {
    const float headerBottom = tile->Pos.y + widgets::tileHeaderHeight();
    const DrawnLine* shown = nullptr;
    for (const DrawnLine& line : fit.lines)
        if (line.text == title && line.left >= tile->Pos.x && line.right <= tile->Pos.x + tile->Size.x &&
            line.top >= tile->Pos.y && line.bottom <= headerBottom)
            shown = &line;
    if (!shown) {
        std::ostringstream out;
        out << "\"" << title << "\" is not drawn whole in the header; the header reads";
        for (const DrawnLine& line : fit.lines)
            if (line.top >= tile->Pos.y && line.bottom <= headerBottom && line.left < tile->Pos.x + tile->Size.x &&
                line.right > tile->Pos.x)
                out << " \"" << line.text << "\"";
        return out.str();
    }
    const DrawnLine drawn = *shown;  // `pointAt` draws frames of its own
    std::ostringstream out;
    for (const DrawnLine& line : fit.lines)
        if (&line != shown && line.left < drawn.right && line.right > drawn.left && line.top < drawn.bottom &&
            line.bottom > drawn.top)
            out << "\"" << line.text << "\" is drawn across it; ";
    const float y = (drawn.top + drawn.bottom) / 2;
    for (float x = drawn.left + 1.0f;; x = std::min(x + 6.0f, drawn.right - 1.0f)) {
        pointAt(ImVec2(x, y));
        if (ImGui::GetCurrentContext()->HoveredId != 0) out << "a control lies over it at x " << x << "; ";
        if (x >= drawn.right - 1.0f) break;
    }
    return out.str();
}

}  // namespace zemb::test

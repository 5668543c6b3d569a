// The draw-list primitives the widgets and graph chrome are drawn from: crisp lines and outlines on
// whole pixels, rotated and role text, bordered bodies, the bottom shine, hatching, gradient
// backgrounds, carets, numbered chips, slider parts and vertex fading. They keep no state.
#pragma once

#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "ui/theme.hpp"

namespace zemb::widgets {

// ---- Pixel primitives ----------------------------------------------------------------------------------
// The centre of the pixel that holds x, where a 1-pixel line stays sharp.
inline float snapToPixelCenter(float x) { return std::floor(x) + 0.5f; }
ImVec2 roundPoint(ImVec2 p);
// Moves both corners of a rectangle to whole pixels.
void roundRect(ImVec2& min, ImVec2& max);
void drawCrispHLine(ImDrawList* drawList, float x0, float x1, float y, float thickness, uint32_t color);
void drawCrispVLine(ImDrawList* drawList, float x, float y0, float y1, float thickness, uint32_t color);
enum : int { kEdgeTop = 1, kEdgeBottom = 2, kEdgeLeft = 4, kEdgeRight = 8 };
void drawRectEdges(ImDrawList* drawList, ImVec2 min, ImVec2 max, float thickness, uint32_t color, int edges);
void drawCrispRectOutline(ImDrawList* drawList, ImVec2 min, ImVec2 max, uint32_t color, float rounding,
                          float thickness);
void drawFontRoleText(ImDrawList* drawList, int role, ImVec2 position, uint32_t color, std::string_view text,
                      float size = 0.0f);
void drawRotatedText(ImDrawList* drawList, int role, ImVec2 position, uint32_t color, std::string_view text,
                     float angle, float size = 0.0f);
void drawLabelBackdrop(ImDrawList* drawList, int role, const Theme& theme, ImVec2 min, ImVec2 max);

// ---- Widget primitives ---------------------------------------------------------------------------------
struct BorderRect {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0, thickness = 1;
};
BorderRect borderRect(const Theme& theme, float x, float y, float width, float height);

struct NumberChip {
    float x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    int32_t number = 0;
    uint32_t color = 0;
    bool dimmed = false, joinAbove = false, joinBelow = false, plain = false;
};

struct PixelRect {
    float x0, y0, x1, y1;
};

void drawBorderedRect(ImDrawList* drawList, const BorderRect& rect, uint32_t fillColor, uint32_t borderColor,
                      float rounding);
void drawFrameRect(ImDrawList* drawList, const BorderRect& rect, uint32_t color);
void drawSelectionRect(ImDrawList* drawList, ImVec2 min, ImVec2 max, const Theme& theme);
void drawBottomShine(ImDrawList* drawList, const Theme& theme, ImVec2 min, ImVec2 max, float inset, float alpha);
void drawHatch(ImDrawList* drawList, ImVec2 min, ImVec2 max, uint32_t color, bool bold);
void drawGradientRect(ImDrawList* drawList, ImVec2 min, ImVec2 max, uint32_t edgeColor, uint32_t baseColor, int style,
                      float strength, float fadeStart);
// Whole-pixel rows of an arrow: kind 1 up, 2 down, 0 none.
std::vector<PixelRect> caretRects(int kind, float x, float y, float width, float height);
// The same rows into `rects` (cleared first), a list the caller keeps so that drawing allocates nothing.
void caretRects(int kind, float x, float y, float width, float height, std::vector<PixelRect>& rects);
void drawCaret(ImDrawList* drawList, int kind, float x, float y, float width, float height, uint32_t color);
// Text colour of a chip: dark over light colours, white over dark ones.
uint32_t chipTextColor(const Theme& theme, uint32_t color, bool dimmed);
void drawNumberChip(ImDrawList* drawList, const Theme& theme, const NumberChip& chip);
void drawSliderTrack(ImDrawList* drawList, const Theme& theme, ImVec2 min, ImVec2 max);
void drawSliderFill(ImDrawList* drawList, float xFrom, float xTo, float top, float bottom, uint32_t color);
void drawSliderKnob(ImDrawList* drawList, const Theme& theme, float x, float y, bool hot);
void fadeVertices(ImDrawList* drawList, int firstVertex, float opacity);

}  // namespace zemb::widgets

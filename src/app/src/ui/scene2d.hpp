// The small drawing layer every graph paints through: one UI draw list with an origin offset (local
// coordinates), pixel snapping for crisp grid lines, rectangles and markers, and curve primitives
// for the graphs. Created on the stack for one drawing pass; UI thread only.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "ui/thick_polyline.hpp"

namespace zemb {

// The centre of a stroke of `width` on whole pixels: a pixel middle for odd widths (and below 2),
// a pixel edge for even ones.
float snapStrokeCenter(float c, float width);

// Liang-Barsky clipping of a segment against a rectangle grown by `margin`; entry and exit fractions.
struct SegmentClip {
    bool visible = false;
    double a = 0, b = 1;
};
SegmentClip clipSegmentToRect(ImVec2 p0, ImVec2 p1, ImVec4 rect, double margin);

class Scene2D {
public:
    // A null draw list means the current window's.
    Scene2D(ImDrawList* drawList, float originX, float originY);

    // ---- Shapes ----------------------------------------------------------------------------------------
    void line(float x0, float y0, float x1, float y1, uint32_t color, float thickness);
    void fillRect(float x, float y, float width, float height, uint32_t color, float rounding = 0.0f);
    void fillRectVerticalGradient(float x, float y, float width, float height, uint32_t topColor, uint32_t bottomColor);
    void strokeRect(float x, float y, float width, float height, uint32_t color, float thickness,
                    float rounding = 0.0f);
    void fillQuad(ImVec2 p0, ImVec2 p1, ImVec2 p2, ImVec2 p3, uint32_t color);
    void fillCircle(float cx, float cy, float radius, uint32_t color);
    void strokeCircle(float cx, float cy, float radius, uint32_t color, float thickness);
    void dot(float x, float y, float radius, uint32_t fillColor, uint32_t outlineColor, float outlineThickness,
             uint32_t haloColor);
    void text(float x, float y, std::string_view text, uint32_t color, ImFont* font = nullptr);

    // ---- Clipping --------------------------------------------------------------------------------------
    void pushClip(float x, float y, float width, float height);
    void popClip();

    // ---- Curves (xs and ys read pairwise up to the shorter) -------------------------------------------
    void polyline(std::span<const float> xs, std::span<const float> ys, uint32_t color, float thickness);
    void coloredPolyline(std::span<const float> xs, std::span<const float> ys, std::span<const uint32_t> colors,
                         float thickness);
    void thickPolyline(std::span<const float> xs, std::span<const float> ys, uint32_t color, float thickness,
                       float fade);
    void dashedPolyline(std::span<const float> xs, std::span<const float> ys, uint32_t color, float thickness,
                        float dashLength, float gapLength);

    // ---- Coordinates -----------------------------------------------------------------------------------
    ImVec2 snapPoint(float x, float y) const;
    ImVec2 toScreen(float x, float y) const;
    ImDrawList* drawList() const { return drawList_; }

private:
    // Keeps the points (origin added) that lie more than 0.01 px from the last kept one.
    size_t collectPoints(std::span<const float> xs, std::span<const float> ys, size_t n);
    void fillSnapped(ImVec2 min, ImVec2 max, uint32_t color);

    // Scratch space of the curve calls, shared by the thread's scenes so that the scenes made anew
    // every frame reuse it and a steady frame allocates nothing.
    struct Scratch {
        std::vector<ImVec2> points;
        std::vector<uint32_t> colors;
        std::vector<size_t> keptIndex;
        ThickPathMesh mesh;
    };
    static Scratch& scratch();

    ImDrawList* drawList_;
    float originX_, originY_;
    std::vector<ImVec2>& points_;
    std::vector<uint32_t>& colors_;
    std::vector<size_t>& keptIndex_;
    ThickPathMesh& mesh_;
};

}  // namespace zemb

/*
 * Turns local graph coordinates into draw list calls by adding the scene's origin to each point.
 * Axis-aligned shapes and markers are then snapped to pixels so their edges stay crisp, while
 * curves keep their fractions. The curve calls gather their points or mesh in scratch buffers
 * shared by the scenes of a thread, so the contents hold only within one call. Dashed curves are
 * also clipped here, segment by segment, against the draw list's current clip rectangle.
 */
#include "ui/scene2d.hpp"

#include <algorithm>
#include <cmath>

namespace zemb {

namespace {

constexpr int kCircleSegments = 48;

float roundf2(float v) { return std::round(v); }

ImVec2 snapCenter(float x, float y, float width) {
    return ImVec2(snapStrokeCenter(x, width), snapStrokeCenter(y, width));
}

}  // namespace

// Puts both sides of the stroke on pixel borders: c = 10.3 with width 1 gives 10.5 and covers 10
// to 11, with width 2 it gives 10 and covers 9 to 11.
float snapStrokeCenter(float c, float width) {
    float k = std::round(width);
    if (k < 2.0f || std::fmod(k, 2.0f) != 0.0f) return std::floor(c) + 0.5f;
    return std::round(c);
}

SegmentClip clipSegmentToRect(ImVec2 p0, ImVec2 p1, ImVec4 rect, double margin) {
    SegmentClip out;
    const double dx = double(p1.x) - p0.x, dy = double(p1.y) - p0.y;
    // Each p and q pair is one side of the grown rectangle: q is the start's distance inside it, p
    // the speed toward it. For x running 0 to 10 against 2 to 8 without margin, -2 / -10 gives
    // entry 0.2 and 8 / 10 gives exit 0.8.
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {p0.x - (rect.x - margin), rect.z + margin - p0.x, p0.y - (rect.y - margin),
                         rect.w + margin - p0.y};
    for (int e = 0; e < 4; ++e) {
        // A segment parallel to this side never crosses it, so it is either wholly outside or not
        // limited by it; this also avoids dividing by zero.
        if (p[e] == 0.0) {
            if (q[e] < 0) return out;
            continue;
        }
        double r = q[e] / p[e];
        if (p[e] < 0)
            out.a = std::max(out.a, r);
        else
            out.b = std::min(out.b, r);
        // On this return a and b are partial results; they mean something only when visible is
        // true.
        if (out.a > out.b) return out;
    }
    out.visible = true;
    return out;
}

Scene2D::Scratch& Scene2D::scratch() {
    thread_local Scratch shared;
    return shared;
}

// The references bind to the buffers of the constructing thread, so a scene must be used on that
// thread. A null draw list needs a current ImGui window.
Scene2D::Scene2D(ImDrawList* drawList, float originX, float originY)
    : drawList_(drawList ? drawList : ImGui::GetWindowDrawList()),
      originX_(originX),
      originY_(originY),
      points_(scratch().points),
      colors_(scratch().colors),
      keptIndex_(scratch().keptIndex),
      mesh_(scratch().mesh) {}

// The origin is added before rounding: 0.3 + 0.4 rounds to 1, while rounding each part alone would
// give 0.
ImVec2 Scene2D::snapPoint(float x, float y) const { return ImVec2(roundf2(x + originX_), roundf2(y + originY_)); }

ImVec2 Scene2D::toScreen(float x, float y) const { return ImVec2(x + originX_, y + originY_); }

// Takes screen coordinates, with the origin already added by the caller.
void Scene2D::fillSnapped(ImVec2 min, ImVec2 max, uint32_t color) { drawList_->AddRectFilled(min, max, color); }

// Horizontal and vertical lines become filled rectangles of whole-pixel thickness, snapped across
// their direction but not along it. Slanted lines keep the exact thickness and go to AddLine.
void Scene2D::line(float x0, float y0, float x1, float y1, uint32_t color, float thickness) {
    ImVec2 p0 = toScreen(x0, y0), p1 = toScreen(x1, y1);
    float w = std::max(std::round(thickness), 1.0f), h = w / 2.0f;
    if (std::fabs(p0.y - p1.y) < 0.001f) {
        float c = snapStrokeCenter(p0.y, w);
        fillSnapped(ImVec2(std::min(p0.x, p1.x), c - h), ImVec2(std::max(p0.x, p1.x), c + h), color);
    } else if (std::fabs(p0.x - p1.x) < 0.001f) {
        float c = snapStrokeCenter(p0.x, w);
        fillSnapped(ImVec2(c - h, std::min(p0.y, p1.y)), ImVec2(c + h, std::max(p0.y, p1.y)), color);
    } else {
        drawList_->AddLine(p0, p1, color, thickness);
    }
}

// Snaps both corners rather than the size, so neighbours that share a coordinate meet on the same
// pixel; the drawn width can differ from the rounded width by one.
void Scene2D::fillRect(float x, float y, float width, float height, uint32_t color, float rounding) {
    drawList_->AddRectFilled(snapPoint(x, y), snapPoint(x + width, y + height), color, rounding, 0);
}

void Scene2D::fillRectVerticalGradient(float x, float y, float width, float height, uint32_t topColor,
                                       uint32_t bottomColor) {
    drawList_->AddRectFilledMultiColor(snapPoint(x, y), snapPoint(x + width, y + height), topColor, topColor,
                                       bottomColor, bottomColor);
}

void Scene2D::strokeRect(float x, float y, float width, float height, uint32_t color, float thickness, float rounding) {
    ImVec2 a = toScreen(x, y), b = toScreen(x + width, y + height);
    if (rounding > 0.0f) {
        drawList_->AddRect(snapCenter(a.x, a.y, thickness), snapCenter(b.x, b.y, thickness), color, rounding, 0,
                           thickness);
        return;
    }
    float t = std::max(std::round(thickness), 1.0f), h = t / 2.0f;
    float X0 = snapStrokeCenter(a.x, t), Y0 = snapStrokeCenter(a.y, t);
    float X1 = snapStrokeCenter(b.x, t), Y1 = snapStrokeCenter(b.y, t);
    // Top and bottom bars include the corners and the side bars fit between them, so a translucent
    // colour is not blended twice there when the rectangle is taller than the stroke.
    fillSnapped(ImVec2(X0 - h, Y0 - h), ImVec2(X1 + h, Y0 + h), color);
    fillSnapped(ImVec2(X0 - h, Y1 - h), ImVec2(X1 + h, Y1 + h), color);
    fillSnapped(ImVec2(X0 - h, Y0 + h), ImVec2(X0 + h, Y1 - h), color);
    fillSnapped(ImVec2(X1 - h, Y0 + h), ImVec2(X1 + h, Y1 - h), color);
}

void Scene2D::fillQuad(ImVec2 p0, ImVec2 p1, ImVec2 p2, ImVec2 p3, uint32_t color) {
    // Strips of quads meet without seams only without the fill's anti-aliased fringe.
    const ImDrawListFlags saved = drawList_->Flags;
    drawList_->Flags &= ~ImDrawListFlags_AntiAliasedFill;
    drawList_->AddQuadFilled(toScreen(p0.x, p0.y), toScreen(p1.x, p1.y), toScreen(p2.x, p2.y), toScreen(p3.x, p3.y),
                             color);
    // The flags belong to the draw list, which other drawing shares, so they must be put back.
    drawList_->Flags = saved;
}

void Scene2D::fillCircle(float cx, float cy, float radius, uint32_t color) {
    ImVec2 c = toScreen(cx, cy);
    // The diameter acts as the stroke width: radius 3.5 gives 7, which is odd, so the centre lands
    // on a pixel middle and the rim on pixel borders.
    drawList_->AddCircleFilled(snapCenter(c.x, c.y, std::round(2.0f * radius)), radius, color, kCircleSegments);
}

void Scene2D::strokeCircle(float cx, float cy, float radius, uint32_t color, float thickness) {
    ImVec2 c = toScreen(cx, cy);
    drawList_->AddCircle(snapCenter(c.x, c.y, std::round(2.0f * radius)), radius, color, kCircleSegments, thickness);
}

void Scene2D::dot(float x, float y, float r, uint32_t fillColor, uint32_t outlineColor, float t, uint32_t haloColor) {
    // AddCircle strokes along radius r - 0.5, so this is the outer edge of the outline: r = 4 with
    // t = 2 gives 4.5. The halo goes first, beneath fill and outline, and all three share one
    // snapped centre.
    const float haloR = r - 0.5f + t / 2.0f;
    ImVec2 c = toScreen(x, y);
    ImVec2 centre = snapCenter(c.x, c.y, std::round(2.0f * haloR));
    drawList_->AddCircleFilled(centre, haloR, haloColor, kCircleSegments);
    drawList_->AddCircleFilled(centre, r, fillColor, kCircleSegments);
    drawList_->AddCircle(centre, r, outlineColor, kCircleSegments, t);
}

void Scene2D::text(float x, float y, std::string_view text, uint32_t color, ImFont* font) {
    if (!font) font = ImGui::GetFont();
    float size = font ? font->FontSize : 0.0f;
    drawList_->AddText(font, size, snapPoint(x, y), color, text.data(), text.data() + text.size());
}

// Intersects with the clip already in force and snaps like fillRect, so clip and fill edges
// coincide. Each call needs a matching popClip.
void Scene2D::pushClip(float x, float y, float width, float height) {
    drawList_->PushClipRect(snapPoint(x, y), snapPoint(x + width, y + height), true);
}

void Scene2D::popClip() { drawList_->PopClipRect(); }

size_t Scene2D::collectPoints(std::span<const float> xs, std::span<const float> ys, size_t n) {
    points_.clear();
    keptIndex_.clear();
    for (size_t i = 0; i < n; ++i) {
        ImVec2 p = toScreen(xs[i], ys[i]);
        if (!points_.empty()) {
            float dx = p.x - points_.back().x, dy = p.y - points_.back().y;
            // Measured from the last kept point, so tiny steps add up: of steps of 0.006 px the
            // first is dropped and the second, at 0.012, is kept. keptIndex_ records the source
            // index for per-point colours.
            if (dx * dx + dy * dy <= 1e-4f) continue;
        }
        points_.push_back(p);
        keptIndex_.push_back(i);
    }
    return points_.size();
}

void Scene2D::polyline(std::span<const float> xs, std::span<const float> ys, uint32_t color, float thickness) {
    if (xs.size() < 2) return;
    if (collectPoints(xs, ys, std::min(xs.size(), ys.size())) < 2) return;
    drawList_->AddPolyline(points_.data(), int(points_.size()), color, 0, thickness);
}

void Scene2D::coloredPolyline(std::span<const float> xs, std::span<const float> ys, std::span<const uint32_t> colors,
                              float thickness) {
    const size_t n = std::min({xs.size(), ys.size(), colors.size()});
    if (n < 2) return;
    const size_t kept = collectPoints(xs, ys, n);
    if (kept < 2) return;
    colors_.clear();
    for (size_t i : keptIndex_) colors_.push_back(colors[i]);
    // Draws in opaque white, then recolours the vertices just added. An index is kept rather than
    // a pointer because the buffer can move as it grows.
    const int before = drawList_->VtxBuffer.Size;
    drawList_->AddPolyline(points_.data(), int(kept), 0xffffffffu, 0, thickness);
    const int added = drawList_->VtxBuffer.Size - before;
    // Vertices per point, when they divide evenly: 40 vertices for 10 points give 4, so vertex 13
    // takes the colour of point 3. Any other layout falls back to the first colour.
    const size_t k = added % int(kept) == 0 ? size_t(added) / kept : 0;
    for (int j = 0; j < added; ++j) {
        ImDrawVert& v = drawList_->VtxBuffer[before + j];
        uint32_t c = colors_[(k >= 1 && k <= 4) ? std::min(size_t(j) / k, kept - 1) : 0];
        uint32_t vertexAlpha = v.col >> 24;
        // The alphas are multiplied so that the transparent vertices of the anti-aliased fringe
        // stay transparent.
        uint32_t alpha = (vertexAlpha * (c >> 24) + 127) / 255;
        v.col = (c & 0x00ffffffu) | alpha << 24;
    }
}

void Scene2D::thickPolyline(std::span<const float> xs, std::span<const float> ys, uint32_t color, float thickness,
                            float fade) {
    if (std::min(xs.size(), ys.size()) < 2) return;
    fade = std::clamp(fade, 0.0f, 1.0f);
    if (fade <= 0.001f) {
        polyline(xs, ys, color, thickness);
        return;
    }
    tessellateThickPolyline(xs, ys, thickness, uint8_t(color >> 24), fade, mesh_);
    if (mesh_.vertices.empty() || mesh_.indices.empty()) return;
    // Exactly the reserved counts must be written below. The base index is read afterwards because
    // PrimReserve can start a new vertex offset and reset _VtxCurrentIdx.
    drawList_->PrimReserve(int(mesh_.indices.size()), int(mesh_.vertices.size()));
    const ImVec2 uv = ImGui::GetFontTexUvWhitePixel();
    const ImDrawIdx base = ImDrawIdx(drawList_->_VtxCurrentIdx);
    for (int index : mesh_.indices) *drawList_->_IdxWritePtr++ = ImDrawIdx(base + index);
    for (const ThickPathVertex& v : mesh_.vertices) {
        drawList_->_VtxWritePtr->pos = ImVec2(v.x + originX_, v.y + originY_);
        drawList_->_VtxWritePtr->uv = uv;
        drawList_->_VtxWritePtr->col = (color & 0x00ffffffu) | uint32_t(v.alpha) << 24;
        ++drawList_->_VtxWritePtr;
        ++drawList_->_VtxCurrentIdx;
    }
}

void Scene2D::dashedPolyline(std::span<const float> xs, std::span<const float> ys, uint32_t color, float thickness,
                             float dashLength, float gapLength) {
    const size_t n = std::min(xs.size(), ys.size());
    if (n < 2) return;
    const float t = std::max(thickness, 1.0f);
    const double d = std::max(std::round(dashLength), 1.0f), g = std::max(std::round(gapLength), 1.0f);
    // A stroke at least as thick as its dash is long becomes dots. Dash 6, gap 4, thickness 2
    // repeats every 10 px; dash 1, gap 3, thickness 2 puts a dot every 5 px.
    const bool dotMode = t >= d;
    const double P = dotMode ? g + std::max(double(t), d) : g + d;
    ImVec4 clip =
        drawList_->_ClipRectStack.Size > 0 ? drawList_->_ClipRectStack.back() : ImVec4(-1e9f, -1e9f, 1e9f, 1e9f);
    std::vector<ImVec2>& run = points_;
    run.clear();
    double phase = 0, toNextDot = 0;
    auto flush = [&] {
        if (run.size() >= 2) drawList_->AddPolyline(run.data(), int(run.size()), color, 0, t);
        run.clear();
    };
    // Moves the pattern over s pixels without drawing, so dashes keep their place along the curve
    // when part of it is clipped away. With period 5, next dot in 2 and s = 9, dots at 2 and 7 are
    // passed and the next is 12 - 9 = 3 away.
    auto advance = [&](double s) {
        flush();
        if (!dotMode)
            phase = std::fmod(phase + s, P);
        else if (toNextDot > s)
            toNextDot -= s;
        else
            toNextDot = P - std::fmod(s - toNextDot, P);
    };
    auto drawDot = [&](ImVec2 p) {
        if (t <= 3.0f) {
            float side = std::round(t), h = side / 2.0f;
            ImVec2 c = snapCenter(p.x, p.y, side);
            drawList_->AddRectFilled(ImVec2(c.x - h, c.y - h), ImVec2(c.x + h, c.y + h), color);
        } else {
            drawList_->AddCircleFilled(p, t / 2.0f, color, 12);
        }
    };
    for (size_t i = 1; i < n; ++i) {
        ImVec2 p0 = toScreen(xs[i - 1], ys[i - 1]), p1 = toScreen(xs[i], ys[i]);
        const double dx = double(p1.x) - p0.x, dy = double(p1.y) - p0.y;
        const double D = std::sqrt(dx * dx + dy * dy);
        // A point that is not finite breaks the curve: the open dash ends and the pattern does not
        // advance.
        if (!std::isfinite(D)) {
            flush();
            continue;
        }
        if (D <= 0.001) continue;
        SegmentClip c = clipSegmentToRect(p0, p1, clip, double(t) + 1.0);
        if (!c.visible) {
            advance(D);
            continue;
        }
        double F = D * c.a, G = D * c.b;
        if (F > 0) advance(F);
        auto at = [&](double dist) { return ImVec2(float(p0.x + dx * dist / D), float(p0.y + dy * dist / D)); };
        if (dotMode) {
            // The inclusive test draws a dot lying on the segment's end here, and toNextDot = P
            // keeps the next segment from repeating it. The first dot sits on the curve's start.
            while (F + toNextDot <= G) {
                F += toNextDot;
                drawDot(at(F));
                toNextDot = P;
            }
            toNextDot -= G - F;
        } else {
            while (F < G) {
                if (phase < d) {
                    if (run.empty()) run.push_back(at(F));
                    double step = std::min(G - F, d - phase);
                    phase += step;
                    F += step;
                    if (phase >= d) {
                        run.push_back(at(F));
                        flush();
                    }
                } else {
                    double step = std::min(G - F, P - phase);
                    phase += step;
                    F += step;
                    if (phase >= P) phase = 0;
                }
            }
            // An open dash gets the segment's end as a joint and continues in the next segment, so
            // it bends round the corner as one polyline.
            if (!run.empty()) run.push_back(at(G));
        }
        // The segment leaves the grown clip rectangle early, so the dash is cut there and the
        // pattern moves over the rest.
        if (c.b < 1.0) advance(D - G);
    }
    flush();
}

}  // namespace zemb

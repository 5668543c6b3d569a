/*
 * Turns widget shapes into ImGui draw-list calls, with borders and thin lines moved to whole
 * pixels so that they stay sharp. Outlines and frames are put together from crisp filled strips,
 * and rounded outline corners are added as stroked arcs. Role text takes its font from the role
 * and changes colour when that role is the highlighted one; the matching backdrop has to be drawn
 * before the text to lie under it. Rotation and fading rewrite vertices that are already in the
 * list, so the order of the calls decides what they affect. Packed colours hold red in the lowest
 * byte and alpha in the highest.
 */
#include "widgets/draw_primitives.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ui/fonts.hpp"
#include "ui/theme_state.hpp"
#include "widgets/widget_style.hpp"

namespace zemb::widgets {

namespace {
// A role outside the table gives null, which drawFontRoleText answers with the current ImGui font.
ImFont* fontOf(int role) { return role >= 0 && role < kFontRoleCount ? roleFont(role) : nullptr; }
}  // namespace

// ---- Pixel primitives ------------------------------------------------------------------------------------

ImVec2 roundPoint(ImVec2 p) { return ImVec2(roundPx(p.x), roundPx(p.y)); }

// Works in place and rounds the corners separately, so the width or height can change by a pixel
// and a very thin rectangle can become empty. Callers that divide or inset afterwards have to
// measure again.
void roundRect(ImVec2& min, ImVec2& max) {
    min = roundPoint(min);
    max = roundPoint(max);
}

// The ends are compared after rounding, so a line given backwards or shorter than its pixel grid
// draws nothing.
void drawCrispHLine(ImDrawList* dl, float x0, float x1, float y, float thickness, uint32_t color) {
    const float a = roundPx(x0), b = roundPx(x1), top = roundPx(y);
    if (thickness <= 0 || a >= b) return;
    // The lower edge is rounded from y + thickness, not added to the rounded top, so two strips
    // that share an edge round it to the same pixel row and meet without gap or overlap.
    dl->AddRectFilled(ImVec2(a, top), ImVec2(b, roundPx(y + thickness)), color);
}

void drawCrispVLine(ImDrawList* dl, float x, float y0, float y1, float thickness, uint32_t color) {
    const float a = roundPx(y0), b = roundPx(y1), left = roundPx(x);
    if (thickness <= 0 || a >= b) return;
    dl->AddRectFilled(ImVec2(left, a), ImVec2(roundPx(x + thickness), b), color);
}

// Draws the edges chosen by the bit mask inside the rectangle. The thickness is cut to the shorter
// side, so a strip never reaches beyond the opposite edge.
void drawRectEdges(ImDrawList* dl, ImVec2 min, ImVec2 max, float thickness, uint32_t color, int edges) {
    const float w = max.x - min.x, h = max.y - min.y;
    if (thickness <= 0 || w <= 0 || h <= 0) return;
    const float t = std::min({thickness, w, h});
    // The vertical strips give way to the horizontal ones that are drawn: from 0 to 20 with
    // thickness 2 they run from 2 to 18. Otherwise a translucent colour would be laid twice over
    // the corners and show darker there. Without a top or bottom edge they reach the full height.
    const float top = (edges & kEdgeTop) ? min.y + t : min.y;
    const float bottom = (edges & kEdgeBottom) ? max.y - t : max.y;
    if (edges & kEdgeTop) drawCrispHLine(dl, min.x, max.x, min.y, t, color);
    if (edges & kEdgeBottom) drawCrispHLine(dl, min.x, max.x, max.y - t, t, color);
    if (edges & kEdgeLeft) drawCrispVLine(dl, min.x, top, bottom, t, color);
    if (edges & kEdgeRight) drawCrispVLine(dl, max.x - t, top, bottom, t, color);
}

// The outline lies wholly inside the rounded rectangle and is at least one pixel thick. The corner
// radius is a whole number no larger than half the shorter side: a 20 by 10 box with rounding 8
// gets radius 5.
void drawCrispRectOutline(ImDrawList* dl, ImVec2 min, ImVec2 max, uint32_t color, float rounding, float thickness) {
    if (!dl || thickness <= 0) return;
    const float t = thickness < 1 ? 1.0f : roundPx(thickness);
    roundRect(min, max);
    const float w = max.x - min.x, h = max.y - min.y;
    if (w <= 0 || h <= 0) return;
    const float r = std::floor(std::min(rounding, std::min(w, h) / 2));
    // A radius no larger than the line thickness leaves no room for an arc, so such boxes get the
    // square corners at the end.
    if (r >= 1 && r > t) {
        drawCrispHLine(dl, min.x + r, max.x - r, min.y, t, color);
        drawCrispHLine(dl, min.x + r, max.x - r, max.y - t, t, color);
        drawCrispVLine(dl, min.x, min.y + r, max.y - r, t, color);
        drawCrispVLine(dl, max.x - t, min.y + r, max.y - r, t, color);
        // A stroke is centred on its path, so the path runs half a thickness inside the radius.
        // With radius 5 and thickness 1 it runs at 4.5 and covers 4 to 5, in line with the
        // straight strips.
        const float rr = r - t / 2;
        const ImVec2 centres[4] = {ImVec2(min.x + r, min.y + r), ImVec2(max.x - r, min.y + r),
                                   ImVec2(max.x - r, max.y - r), ImVec2(min.x + r, max.y - r)};
        for (int i = 0; i < 4; ++i) {
            // Quarter turns starting at pi, which points left. With y growing downwards the angles
            // then go clockwise, so the centres must stay in the order top left, top right, bottom
            // right, bottom left.
            const float a0 = float(M_PI) * (1.0f + 0.5f * float(i));
            dl->PathArcTo(centres[i], rr, a0, a0 + float(M_PI) * 0.5f, 8);
            dl->PathStroke(color, 0, t);
        }
        return;
    }
    drawRectEdges(dl, min, max, t, color, kEdgeTop | kEdgeBottom | kEdgeLeft | kEdgeRight);
}

// A size of 0 or less means the font's own size. The text is passed with its end pointer, so the
// view need not be zero-terminated.
void drawFontRoleText(ImDrawList* dl, int role, ImVec2 position, uint32_t color, std::string_view text, float size) {
    if (text.empty()) return;
    // The highlight replaces the caller's colour altogether, including any alpha it carried.
    if (role == highlightedFontRole()) color = Theme::accentTextColor(currentTheme().theme());
    ImFont* font = fontOf(role);
    ImFont* used = font ? font : ImGui::GetFont();
    const float drawSize = size > 0 ? size : (font ? font->FontSize : ImGui::GetFontSize());
    dl->AddText(used, drawSize, roundPoint(position), color, text.data(), text.data() + text.size());
}

// Lays the text out level, then turns the vertices this call added. At minus a quarter turn a
// glyph 10 pixels to the right of the position ends up 10 pixels above it, so the text reads
// upwards and its height extends to the right.
void drawRotatedText(ImDrawList* dl, int role, ImVec2 position, uint32_t color, std::string_view text, float angle,
                     float size) {
    const int first = dl->VtxBuffer.Size;
    drawFontRoleText(dl, role, position, color, text, size);
    // The pivot must be rounded just as drawFontRoleText rounds its origin, or the turned text
    // would be shifted by a fraction of a pixel.
    const ImVec2 p = roundPoint(position);
    const float c = std::cos(angle), s = std::sin(angle);
    for (int i = first; i < dl->VtxBuffer.Size; ++i) {
        ImVec2& v = dl->VtxBuffer[i].pos;
        const float dx = v.x - p.x, dy = v.y - p.y;
        v = ImVec2(p.x + dx * c - dy * s, p.y + dx * s + dy * c);
    }
}

// Does nothing unless the role is the highlighted one, so callers can put it before any label
// without a test of their own.
void drawLabelBackdrop(ImDrawList* dl, int role, const Theme& theme, ImVec2 min, ImVec2 max) {
    if (role != highlightedFontRole()) return;
    roundRect(min, max);
    dl->AddRectFilled(min, max, withAlpha(theme.accent, 42));
    drawCrispRectOutline(dl, min, max, withAlpha(theme.accent, 155), 0, hairlineWidth());
}

// ---- Widget primitives -----------------------------------------------------------------------------------

BorderRect borderRect(const Theme& theme, float x, float y, float width, float height) {
    // The far edges are rounded from the sum, so neighbours that share a coordinate share a pixel
    // edge.
    return {roundPx(x), roundPx(y), roundPx(x + width), roundPx(y + height), borderWidth(theme)};
}

// Paints the whole body in the border colour and lays the fill over it, so a translucent fill lets
// the border colour through.
void drawBorderedRect(ImDrawList* dl, const BorderRect& r, uint32_t fill, uint32_t border, float rounding) {
    const float w = r.x1 - r.x0, h = r.y1 - r.y0;
    dl->AddRectFilled(ImVec2(r.x0, r.y0), ImVec2(r.x1, r.y1), border, rounding);
    // The border is cut to half the shorter side. A body 4 wide with thickness 2 has no inside
    // left and stays entirely in the border colour.
    const float t = std::min({r.thickness, w / 2, h / 2});
    if (r.x1 - t > r.x0 + t && r.y1 - t > r.y0 + t)
        dl->AddRectFilled(ImVec2(r.x0 + t, r.y0 + t), ImVec2(r.x1 - t, r.y1 - t), fill, std::max(rounding - t, 0.0f));
}

// Unlike drawBorderedRect this leaves the inside unpainted, so it can go over content that is
// already drawn.
void drawFrameRect(ImDrawList* dl, const BorderRect& r, uint32_t color) {
    const float w = r.x1 - r.x0, h = r.y1 - r.y0;
    if (w <= 0 || h <= 0) return;
    drawRectEdges(dl, ImVec2(r.x0, r.y0), ImVec2(r.x1, r.y1), r.thickness, color,
                  kEdgeTop | kEdgeBottom | kEdgeLeft | kEdgeRight);
}

void drawSelectionRect(ImDrawList* dl, ImVec2 min, ImVec2 max, const Theme& theme) {
    if (min.x >= max.x || min.y >= max.y) return;
    dl->AddRectFilled(min, max, withAlpha(theme.accent, 62), panelRounding(theme));
    drawCrispRectOutline(dl, min, max, withAlpha(theme.accent, 210), panelRounding(theme),
                         std::max(1.0f, roundPx(interfaceScale() * 2)));
}

// The theme's strength scales the alpha: 40 at strength 0.5 gives 20. A strength that is not
// finite counts as 0, since clamping would let a NaN through, and a result of 0 draws nothing.
void drawBottomShine(ImDrawList* dl, const Theme& theme, ImVec2 min, ImVec2 max, float inset, float alpha) {
    const float s = std::isfinite(theme.bottomShineStrength) ? theme.bottomShineStrength : 0.0f;
    const float a = roundPx(std::clamp(alpha, 0.0f, 255.0f) * std::clamp(s, 0.0f, 1.0f));
    if (a <= 0) return;
    const float top = roundPx(min.y + (max.y - min.y) * 0.58f);
    const uint32_t bottom = withAlpha(0xffffffu, a);
    // The upper corners are transparent white rather than plain 0, because colour is interpolated
    // along with alpha and a black start would make the fade look grey.
    dl->AddRectFilledMultiColor(ImVec2(min.x, top), max, 0x00ffffffu, 0x00ffffffu, bottom, bottom);
    const float hl = hairlineWidth();
    const float in = std::max(inset, 0.0f);
    drawCrispHLine(dl, min.x + in, max.x - in, roundPx(max.y) - hl, hl, bottom);
}

void drawHatch(ImDrawList* dl, ImVec2 min, ImVec2 max, uint32_t color, bool bold) {
    const float w = max.x - min.x, h = max.y - min.y;
    if (w <= 0 || h <= 0) return;
    // The lines take the inverted colour to stand out against it. The alpha of the given colour is
    // ignored in favour of a fixed 0x96.
    const uint32_t line = ((~color) & 0x00ffffffu) | 0x96000000u;
    const float lw = bold ? 9.0f : 4.0f, step = px(13);
    dl->PushClipRect(min, max, true);
    // Each line climbs h pixels while moving h to the right, so starting at -h brings the first
    // one to the upper left corner. The clip rectangle cuts off what hangs over the sides.
    for (float o = -h; o < w + h; o += step)
        dl->AddLine(ImVec2(min.x + o + lw / 2, max.y), ImVec2(min.x + o + h + lw / 2, min.y), line, lw);
    dl->PopClipRect();
}

void drawGradientRect(ImDrawList* dl, ImVec2 min, ImVec2 max, uint32_t edge, uint32_t base, int style, float strength,
                      float fadeStart) {
    // Out-of-range styles fall to the nearest valid one. The fade start stops at 0.95 so that some
    // width is left for the fade.
    style = std::clamp(style, 0, 3);
    strength = std::clamp(std::isfinite(strength) ? strength : 0.0f, 0.0f, 1.0f);
    fadeStart = std::clamp(std::isfinite(fadeStart) ? fadeStart : 0.0f, 0.0f, 0.95f);
    const uint32_t mix = lerpColor(base, edge, strength);
    switch (style) {
        case 0: {
            // Flat base on the left, then a fade to the mixed colour at the right edge: 100 wide
            // with a fade start of 0.25 is flat up to 25. Both parts use the same whole-pixel
            // seam; style 1 is the mirror image.
            const float xs = std::floor(min.x + (max.x - min.x) * fadeStart);
            if (xs > min.x) dl->AddRectFilled(min, ImVec2(xs, max.y), base);
            dl->AddRectFilledMultiColor(ImVec2(xs, min.y), max, base, mix, mix, base);
            break;
        }
        case 1: {
            const float xs = std::ceil(max.x - (max.x - min.x) * fadeStart);
            if (xs < max.x) dl->AddRectFilled(ImVec2(xs, min.y), max, base);
            dl->AddRectFilledMultiColor(min, ImVec2(xs, max.y), mix, base, base, mix);
            break;
        }
        case 2:
            // The corner colours go clockwise from the top left, so this style is strongest at the
            // top right and weakest at the bottom left.
            dl->AddRectFilledMultiColor(min, max, lerpColor(base, mix, 0.72f), lerpColor(base, mix, 0.82f),
                                        lerpColor(base, mix, 0.28f), lerpColor(base, mix, 0.22f));
            break;
        default: dl->AddRectFilled(min, max, mix);
    }
}

std::vector<PixelRect> caretRects(int kind, float x, float y, float width, float height) {
    std::vector<PixelRect> rects;
    caretRects(kind, x, y, width, height, rects);
    return rects;
}

// x is the left edge and y the vertical centre. An unknown kind leaves the list empty, so nothing
// is drawn.
void caretRects(int kind, float x, float y, float width, float height, std::vector<PixelRect>& rects) {
    rects.clear();
    if (kind != 1 && kind != 2) return;
    // An odd width gives the tip a single middle pixel. Width 8 and height 16 become W 9, n 5 rows
    // and H 10, which leaves a stem of 5; the lower limit of n + 2 keeps at least 2 pixels of
    // stem.
    long W = std::max(std::lround(width), 1L);
    if (W % 2 == 0) W += 1;
    const long n = (W + 1) / 2;
    const long H = std::max(n + 2, std::lround(height * 0.62f));
    // The stem is made odd like the width, so that their difference is even and the stem sits
    // exactly in the middle.
    long s = std::lround(roundPx(interfaceScale() * 1.25f));
    if (s % 2 == 0) s -= 1;
    if (s <= 0) s = 1;
    s = std::min(s, W);
    const float left = roundPx(x), top = roundPx(y - float(H) * 0.5f);
    const float stemX = left + float((W - s) / 2);
    if (kind == 1) {
        for (long i = 0; i < n; ++i)
            rects.push_back(
                {left + float(n - 1 - i), top + float(i), left + float(W - (n - 1 - i)), top + float(i + 1)});
        rects.push_back({stemX, top + float(n), stemX + float(s), top + float(H)});
    } else {
        rects.push_back({stemX, top, stemX + float(s), top + float(H - n)});
        for (long i = 0; i < n; ++i)
            rects.push_back({left + float(i), top + float(H - n + i), left + float(W - i), top + float(H - n + i + 1)});
    }
}

void drawCaret(ImDrawList* dl, int kind, float x, float y, float width, float height, uint32_t color) {
    thread_local std::vector<PixelRect> rects;  // kept, so drawing a caret allocates nothing
    caretRects(kind, x, y, width, height, rects);
    for (const PixelRect& r : rects) dl->AddRectFilled(ImVec2(r.x0, r.y0), ImVec2(r.x1, r.y1), color);
}

uint32_t chipTextColor(const Theme& theme, uint32_t color, bool dimmed) {
    if (dimmed) return theme.textDisabled;
    // Weighted brightness from 0 to 1, alpha ignored. Pure green gives 0.7152 and gets dark text,
    // pure red gives 0.2126 and gets white.
    const float l = 0.2126f * float(color & 0xff) / 255.0f + 0.7152f * float((color >> 8) & 0xff) / 255.0f +
                    0.0722f * float((color >> 16) & 0xff) / 255.0f;
    return l > 0.62f ? 0xff141414u : 0xffffffffu;
}

// A chip keeps a small gap above and below, except on a side where it joins a neighbour. Rounded
// corners are possible just for a chip that is neither plain nor joined above. A number of 0 or
// less leaves it blank.
void drawNumberChip(ImDrawList* dl, const Theme& theme, const NumberChip& chip) {
    const float d = chip.plain ? 0.0f : px(1);
    const float top = chip.joinAbove ? chip.y0 : chip.y0 + d;
    const float bottom = chip.joinBelow ? chip.y1 : chip.y1 - d;
    ImDrawFlags corners = ImDrawFlags_RoundCornersNone;
    if (!chip.joinAbove && !chip.plain)
        corners = chip.joinBelow ? ImDrawFlags_RoundCornersTop : ImDrawFlags_RoundCornersAll;
    const float radius = std::min((bottom - top) / 2, px(5));
    const uint32_t fill = chip.dimmed ? withAlpha(chip.color, 60) : chip.color;
    dl->AddRectFilled(ImVec2(chip.x0, top), ImVec2(chip.x1, bottom), fill,
                      corners == ImDrawFlags_RoundCornersNone ? 0.0f : radius, corners);
    if (chip.number <= 0) return;
    char text[12];
    std::snprintf(text, sizeof text, "%d", chip.number);
    const ImVec2 size = ImGui::CalcTextSize(text);
    const ImVec2 at(roundPx((chip.x0 + chip.x1 - size.x) * 0.5f), roundPx((top + bottom - size.y) * 0.5f));
    dl->AddText(at, chipTextColor(theme, chip.color, chip.dimmed), text);
}

void drawSliderTrack(ImDrawList* dl, const Theme& theme, ImVec2 min, ImVec2 max) {
    dl->AddRectFilled(min, max, scaleColor(theme.bgWindow, 0.45f), px(2));
    drawCrispRectOutline(dl, min, max, 0xc8000000u, px(2), hairlineWidth());
}

// A span shorter than px(1), or one given backwards, draws nothing, so the caller has to pass the
// smaller x first.
void drawSliderFill(ImDrawList* dl, float xFrom, float xTo, float top, float bottom, uint32_t color) {
    if (xTo - xFrom >= px(1)) dl->AddRectFilled(ImVec2(xFrom, top), ImVec2(xTo, bottom), color, px(2));
}

void drawSliderKnob(ImDrawList* dl, const Theme& theme, float x, float y, bool hot) {
    // 6.5 px as drawn at scale 1, half pixel included; whole pixels at any other scale.
    const float scale = interfaceScale();
    // At scale 2 the radius is 13. The centre is rounded as well, so the knob moves in whole
    // pixels.
    const float r = scale == 1.0f ? 6.5f : std::max(1.0f, roundPx(scale * 6.5f));
    const ImVec2 c = roundPoint(ImVec2(x, y));
    dl->AddCircleFilled(c, r, scaleColor(theme.bgPanel, 0.7f), 20);
    dl->AddCircleFilled(c, r - px(3), theme.accent, 16);
    dl->AddCircle(c, r, scaleColor(Theme::roleTextColor(theme, 6), hot ? 2.1f : 1.7f), 20, px(1));
}

// The caller notes VtxBuffer.Size before drawing and passes it here afterwards, before adding
// anything that should keep its opacity. Alpha is multiplied, so 200 at 0.5 becomes 100 and a
// second call fades further.
void fadeVertices(ImDrawList* dl, int firstVertex, float opacity) {
    if (opacity >= 1) return;
    const float k = std::clamp(opacity, 0.0f, 1.0f);
    for (int i = std::max(firstVertex, 0); i < dl->VtxBuffer.Size; ++i) {
        ImU32& col = dl->VtxBuffer[i].col;
        const uint32_t a = uint32_t(std::lround(float(col >> 24) * k));
        col = (col & 0x00ffffffu) | a << 24;
    }
}

}  // namespace zemb::widgets

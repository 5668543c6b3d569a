#include "widgets/buttons.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "ui/fonts.hpp"
#include "widgets/draw_primitives.hpp"
#include "widgets/widget_style.hpp"

namespace zemb::widgets {

namespace {

constexpr int kButtonRole = int(FontRole::button);

// Body, border and shine shared by the push and toolbar buttons.
void drawButtonBody(const Theme& theme, ImVec2 at, float w, float h, uint32_t fill) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const BorderRect r = borderRect(theme, at.x, at.y, w, h);
    drawBorderedRect(dl, r, fill, Theme::roleTextColor(theme, 6), px(3));
    const float t = r.thickness;
    drawBottomShine(dl, theme, ImVec2(r.x0 + t, r.y0 + t), ImVec2(r.x1 - t, r.y1 - t), std::max(px(3) - t, 0.0f), 46);
}

// A release that moved less than the drag threshold is a click, even just past the button's edge.
bool releasedWithoutDrag() {
    if (!ImGui::IsItemDeactivated()) return false;
    const ImVec2 d = ImGui::GetMouseDragDelta(ImGuiMouseButton_Left, 0.0f);
    const float threshold = ImGui::GetIO().MouseDragThreshold;
    return d.x * d.x + d.y * d.y < threshold * threshold;
}

void runDragSource(const DragPayload& payload) {
    if (payload && ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceNoDisableHover)) {
        payload();
        ImGui::EndDragDropSource();
    }
}

bool gTooltipFontPushed = false;

}  // namespace

bool outlinedCheckbox(const Theme& theme, const char* label, bool* value) {
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, std::max(1.0f, std::floor(px(1))));
    ImGui::PushStyleColor(ImGuiCol_Border, theme.textSecondary);
    ImGui::PushStyleColor(ImGuiCol_BorderShadow, 0u);
    const bool changed = ImGui::Checkbox(label, value);
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar();
    return changed;
}

bool styledButton(const Theme& theme, std::string_view label, bool selected, float width, float height,
                  uint32_t fillColor, const DragPayload& dragPayload, int caretKind) {
    const ButtonLabel parts = splitButtonLabel(label);
    const GeneratedId id = generatedId("##sb_", parts.identity);
    const ImVec2 text = measureFontRoleText(kButtonRole, parts.shown);
    const float textHeight = text.y;
    const ImVec2 caret = caretExtent(caretKind != 0, textHeight);
    const float natural = roundPx(text.x + caret.x + caret.y + px(18));
    const float w = width > 0 ? std::max(width, natural) : natural;
    const float h = height > 0 ? height : px(20);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::InvisibleButton(id.c_str(), ImVec2(w, h));
    const bool hovered = ImGui::IsItemHovered(), held = ImGui::IsItemActive();
    const bool clicked = dragPayload ? releasedWithoutDrag() : ImGui::IsItemClicked(ImGuiMouseButton_Left);
    uint32_t fill = selected ? (fillColor ? fillColor : theme.accent) : scaleColor(theme.dropdownBg, 0.88f);
    if (hovered) fill = scaleColor(fill, 1.18f);
    if (held) fill = scaleColor(fill, 0.92f);
    drawButtonBody(theme, at, w, h, fill);
    const float content = text.x + caret.x + caret.y;
    const float tx = at.x + roundPx((w - content) * 0.5f);
    const float ty = at.y + roundPx((h - textHeight) * 0.5f) - 1;
    const uint32_t color = selected ? theme.textPrimary : theme.textSecondary;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    drawRoleText(dl, kButtonRole, labelTextSize(theme), ImVec2(tx, ty), color, parts.shown);
    if (caretKind != 0)
        drawCaret(dl, caretKind, roundPx(tx + text.x + caret.y), ty + textHeight * 0.5f, caret.x, textHeight, color);
    if (hovered) setMouseCursor(1);
    runDragSource(dragPayload);
    return clicked;
}

bool toolbarButton(const Theme& theme, std::string_view label, bool active, uint32_t fillColor, float width,
                   float height) {
    const ButtonLabel parts = splitButtonLabel(label);
    const GeneratedId id = generatedId("##tb_", parts.identity);
    const ImVec2 text = measureFontRoleText(kButtonRole, parts.shown);
    const float natural = roundPx(px(22) + text.x);
    const float w = std::max(natural, width > 0 ? width : natural);
    const float h = height > 0 ? height : px(23);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::InvisibleButton(id.c_str(), ImVec2(w, h));
    const bool hovered = ImGui::IsItemHovered(), held = ImGui::IsItemActive();
    const bool clicked = ImGui::IsItemClicked(ImGuiMouseButton_Left);
    uint32_t fill = active ? fillColor : scaleColor(theme.bgInput, 0.55f);
    if (hovered) fill = scaleColor(fill, 1.18f);
    if (held) fill = scaleColor(fill, 0.9f);
    drawButtonBody(theme, at, w, h, fill);
    drawRoleText(ImGui::GetWindowDrawList(), kButtonRole, labelTextSize(theme),
                 ImVec2(at.x + roundPx((w - text.x) * 0.5f), at.y + roundPx((h - text.y) * 0.5f) - 1),
                 active ? 0xfff5f5ebu : theme.textSecondary, parts.shown);
    if (hovered) setMouseCursor(1);
    return clicked;
}

bool labelledButton(const Theme& theme, const char* id, std::string_view label, bool* value,
                    const ToggleStyle& toggleStyle) {
    if (!value || !id) return false;
    const int style = toggleStyle.style == 0 ? 1 : toggleStyle.style;
    bool selected = *value;
    uint32_t fill = toggleStyle.color;
    if (style == 2) {
        selected = true;
        if (fill == 0) fill = bandColor(theme, *value ? 2 : 0);
    }
    char full[256];  // on the stack: a toggle drawn every frame allocates nothing
    std::snprintf(full, sizeof full, "%.*s###%s", int(std::min<size_t>(label.size(), 200)), label.data(), id);
    if (!styledButton(theme, full, selected, toggleStyle.width, toggleStyle.height, fill)) return false;
    *value = !*value;
    return true;
}

GlyphBox titleBarGlyphBox(float x, float y, float w, float h, float scale) {
    const float x0 = roundPx(x), y0 = roundPx(y);
    w = std::max(roundPx(x + w) - x0, 1.0f);
    h = std::max(roundPx(y + h) - y0, 1.0f);
    const float e = roundPx(std::max(scale, 0.1f) * 10);
    const float side = std::max(std::min(std::min(w, h) - 2, e + 1), 3.0f);
    auto fit = [&](float extent) {
        float s = side;
        if (int64_t(extent - s) % 2 != 0) s -= 1;
        return std::max(s, 1.0f);
    };
    const float bw = fit(w), bh = fit(h);
    const float bx = x0 + std::floor((w - bw) / 2), by = y0 + std::floor((h - bh) / 2);
    return {bx, by, bx + bw, by + bh};
}

bool titleBarButton(const Theme& theme, const char* id, const TitleBarButtonDesc& desc) {
    const float w = desc.width > 0 ? desc.width : ImGui::GetFontSize();
    const float h = desc.height > 0 ? desc.height : ImGui::GetFontSize();
    const bool close = desc.kind == 3;
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0);
    ImGui::PushStyleColor(ImGuiCol_Button, 0u);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, close ? ImVec4(0.77f, 0.16f, 0.16f, 1) : ImVec4(1, 1, 1, 0.09f));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, close ? ImVec4(0.60f, 0.11f, 0.11f, 1) : ImVec4(1, 1, 1, 0.15f));
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const bool clicked = ImGui::Button(id, ImVec2(w, h));
    const bool hovered = ImGui::IsItemHovered();
    ImGui::PopStyleColor(3);
    ImGui::PopStyleVar(2);

    const GlyphBox b = titleBarGlyphBox(at.x, at.y, w, h, desc.scale);
    const float bw = b.x1 - b.x0, bh = b.y1 - b.y0;
    const uint32_t color = close && hovered ? 0xffffffffu : theme.textPrimary;
    const float s = std::min(std::floor(std::min(bw, bh) / 3), std::max(1.0f, std::floor(desc.scale + 0.01f)));
    if (bw <= 0 || bh <= 0 || s < 1) return clicked;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    auto bar = [&](float x0, float y0, float x1, float y1) {
        dl->AddRectFilled(ImVec2(x0, y0), ImVec2(x1, y1), color);
    };
    switch (desc.kind) {
        case 0: {
            const float top = b.y0 + std::floor((bh - s) / 2);
            bar(b.x0, top, b.x1, top + s);
            break;
        }
        case 1:
            drawRectEdges(dl, ImVec2(b.x0, b.y0), ImVec2(b.x1, b.y1), s, color,
                          kEdgeTop | kEdgeBottom | kEdgeLeft | kEdgeRight);
            break;
        case 2: {
            float v = std::min(s + std::max(roundPx(2 * desc.scale), 1.0f), std::floor(std::min(bw, bh) / 2) - s);
            if (s >= v) v = s + 1;
            drawRectEdges(dl, ImVec2(b.x0, b.y0 + v), ImVec2(b.x1 - v, b.y1), s, color,
                          kEdgeTop | kEdgeBottom | kEdgeLeft | kEdgeRight);
            bar(b.x0 + v, b.y0, b.x1, b.y0 + s);
            bar(b.x1 - s, b.y0 + s, b.x1, b.y1 - v);
            bar(b.x0 + v, b.y0 + s, b.x0 + v + s, b.y0 + v);
            bar(b.x1 - v, b.y1 - v - s, b.x1 - s, b.y1 - v);
            break;
        }
        default: {
            const float lw = std::max(1.0f, std::floor(desc.scale + 0.01f));
            dl->AddLine(ImVec2(b.x0 + 0.5f, b.y0 + 0.5f), ImVec2(b.x1 - 0.5f, b.y1 - 0.5f), color, lw);
            dl->AddLine(ImVec2(b.x0 + 0.5f, b.y1 - 0.5f), ImVec2(b.x1 - 0.5f, b.y0 + 0.5f), color, lw);
        }
    }
    return clicked;
}

bool closeButton(const Theme& theme, const char* id, float size) {
    return titleBarButton(theme, id, TitleBarButtonDesc{3, size, size, interfaceScale()});
}

PadButtonResult padButton(const Theme& theme, const char* id, const PadButtonDesc& desc) {
    const float w = std::max(px(40), desc.width), h = std::max(px(40), desc.height);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::InvisibleButton(id, ImVec2(w, h), ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
    PadButtonResult r;
    r.hovered = ImGui::IsItemHovered();
    r.held = ImGui::IsItemActive() && ImGui::IsMouseDown(ImGuiMouseButton_Left);
    r.pressStarted = ImGui::IsItemActivated() && ImGui::IsMouseDown(ImGuiMouseButton_Left);
    if (ImGui::IsItemDeactivated() && ImGui::IsMouseReleased(ImGuiMouseButton_Left)) {
        r.released = true;
        r.clicked = r.hovered;
    }
    r.rightClicked = r.hovered && ImGui::IsMouseReleased(ImGuiMouseButton_Right);

    ImDrawList* dl = ImGui::GetWindowDrawList();
    uint32_t fill = desc.active ? bandColor(theme, 0) : scaleColor(theme.dropdownBg, 0.88f);
    if (r.hovered) fill = scaleColor(fill, 1.18f);
    if (r.held) fill = scaleColor(fill, 0.92f);
    const BorderRect rect = borderRect(theme, at.x, at.y, w, h);
    drawBorderedRect(dl, rect, fill, Theme::roleTextColor(theme, 6), px(3));
    const float t = rect.thickness, inner = std::max(px(3) - t, 0.0f);
    const ImVec2 imin(rect.x0 + t, rect.y0 + t), imax(rect.x1 - t, rect.y1 - t);
    if (desc.progress >= 0 && !desc.active)
        dl->AddRectFilled(imin, ImVec2(imin.x + (imax.x - imin.x) * std::clamp(desc.progress, 0.0f, 1.0f), imax.y),
                          withAlpha(theme.accent, 96), inner);
    drawBottomShine(dl, theme, imin, imax, inner, 46);
    if (desc.showDot && !desc.active)
        dl->AddCircleFilled(ImVec2(imax.x - px(9), imin.y + px(9)), px(4), bandColor(theme, 0));

    const float size = roleFontSize(kButtonRole, labelTextSize(theme));
    const std::string title = ellipsizeToWidth(kButtonRole, size, desc.title, w - px(12));
    const std::string subtitle = ellipsizeToWidth(kButtonRole, size, desc.subtitle, w - px(12));
    const ImVec2 ts = measureFontRoleText(kButtonRole, title);
    const ImVec2 ss = desc.subtitle.empty() ? ImVec2(0, 0) : measureFontRoleText(kButtonRole, subtitle);
    const float gap = desc.subtitle.empty() ? 0.0f : px(3);
    const float top = at.y + roundPx((h - ts.y - gap - ss.y) * 0.5f);
    const uint32_t titleColor = desc.alertTitle ? bandColor(theme, 0)
                                : desc.dimmed   ? theme.textSecondary
                                                : theme.textPrimary;
    drawRoleText(dl, kButtonRole, labelTextSize(theme), ImVec2(at.x + roundPx((w - ts.x) * 0.5f), top), titleColor,
                 title);
    if (!desc.subtitle.empty())
        drawRoleText(dl, kButtonRole, labelTextSize(theme), ImVec2(at.x + roundPx((w - ss.x) * 0.5f), top + ts.y + gap),
                     theme.textSecondary, subtitle);
    if (r.hovered) setMouseCursor(1);
    return r;
}

void dragHandle(const char* id, float width, float height, const DragPayload& dragPayload) {
    const ImVec2 saved = ImGui::GetCursorPos();
    ImGui::InvisibleButton(id, ImVec2(std::max(width, 1.0f), std::max(height, 1.0f)));
    runDragSource(dragPayload);
    ImGui::SetCursorPos(saved);
}

namespace {
float headerLetterSpacing() { return std::max(1.0f, roundPx(interfaceScale() * 1.5f)); }
}  // namespace

float headerTextWidth(const Theme& theme, std::string_view text) {
    const int role = int(FontRole::sectionHeader);
    return measureSpacedText(role, text, roleFontSize(role, labelTextSize(theme)), headerLetterSpacing());
}

float headerText(const Theme& theme, std::string_view text, const HeaderTextOptions& options) {
    const int role = int(FontRole::sectionHeader);
    const float sp = headerLetterSpacing();
    const float size = roleFontSize(role, labelTextSize(theme));
    ImFont* font = roleFont(role);
    ImFont* used = font ? font : ImGui::GetFont();
    const float k = size / used->FontSize;
    float top = FLT_MAX, bottom = -FLT_MAX;
    for (char c : text) {
        if (const ImFontGlyph* g = used->FindGlyphNoFallback(ImWchar(uint8_t(c))); g && g->Visible) {
            top = std::min(top, g->Y0 * k);
            bottom = std::max(bottom, g->Y1 * k);
        }
    }
    if (top > bottom) top = bottom = 0;
    const float g = std::max(bottom - top, 0.0f);
    const float width = measureSpacedText(role, text, size, sp);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    float H;
    float reserve = width;
    if (options.banded) {
        H = roundPx(std::max(px(8) + g, tileHeaderHeight() * 0.5f));
        const float bandWidth = options.width > 0 ? options.width : ImGui::GetContentRegionAvail().x;
        reserve = bandWidth;
        dl->AddRectFilled(at, ImVec2(at.x + bandWidth, at.y + H), theme.subheaderBg);
        dl->PushClipRect(at, ImVec2(at.x + bandWidth, at.y + H), true);
        drawSpacedText(dl, theme, role, size, ImVec2(at.x + px(6), at.y + (H - g) * 0.5f - top), theme.subheaderText,
                       text, sp, false);
        dl->PopClipRect();
    } else {
        H = size;
        drawSpacedText(dl, theme, role, size, ImVec2(at.x, at.y + (H - size) * 0.5f),
                       fontRoleColor(theme, role, theme.textPrimary), text, sp, false);
    }
    ImGui::Dummy(ImVec2(std::max(reserve, 1.0f), H));
    return width;
}

bool beginTooltip(const Theme& theme) {
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(panelPadding(theme), panelPadding(theme)));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(itemGap(theme), itemGap(theme)));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, panelRounding(theme));
    ImGui::PushStyleColor(ImGuiCol_PopupBg, theme.bgPanel);
    ImGui::PushStyleColor(ImGuiCol_Border, Theme::roleTextColor(theme, 6));
    ImGui::PushStyleColor(ImGuiCol_Text, theme.textPrimary);
    ImFont* body = roleFont(FontRole::body);
    gTooltipFontPushed = body != nullptr;
    if (body) ImGui::PushFont(body);
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + tooltipWrapWidth());
    return true;
}

void endTooltip() {
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
    if (gTooltipFontPushed) ImGui::PopFont();
    gTooltipFontPushed = false;
    ImGui::PopStyleColor(3);
    ImGui::PopStyleVar(3);
}

void tooltip(const Theme& theme, std::string_view text) {
    if (!beginTooltip(theme)) return;
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    endTooltip();
}

void tooltipf(const Theme& theme, const char* format, ...) {
    if (!beginTooltip(theme)) return;
    va_list args;
    va_start(args, format);
    ImGui::TextV(format, args);
    va_end(args);
    endTooltip();
}

}  // namespace zemb::widgets

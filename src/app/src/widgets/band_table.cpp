#include "widgets/band_table.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <imgui.h>
#include <imgui_internal.h>

#include "ui/font_roles.hpp"
#include "ui/imgui_compat.hpp"
#include "ui/fonts.hpp"
#include "widgets/draw_primitives.hpp"
#include "widgets/widget_style.hpp"

namespace zemb::widgets {

namespace {
constexpr int kTableMetaRole = int(FontRole::listMeta);
float textWidth(const char* s) { return ImGui::CalcTextSize(s).x; }
}  // namespace

float bandGainRange(float x) {
    if (!std::isfinite(x)) return 6;
    return std::max(std::ceil(std::fabs(x) / 3 - 0.0001f) * 3, 6.0f);
}

BandTableLayout bandTableLayout(int32_t density, float width) {
    const bool c = density == 1;
    BandTableLayout L;
    const float fs = ImGui::GetFontSize();
    L.paddingX = px(c ? 3 : 5);
    L.paddingY = px(c ? 1 : 3);
    L.columnGap = px(c ? 4 : 6);
    L.rowHeight = std::max(roundPx(interfaceScale() * (c ? 4.0f : 10.0f) + fs), px(c ? 19 : 24));
    const float B = roundPx(px(c ? 22 : 28));
    L.enableWidth = B;
    float t = std::ceil(2 * L.paddingX + textWidth("PK") + fs + 2 * L.paddingY);
    float f = std::ceil(px(2) + textWidth("20.00") + textWidth("kHz") + 2 * L.paddingX);
    float g = std::ceil(px(2) + textWidth("-24.0") + textWidth("dB") + 2 * L.paddingX);
    float q = std::ceil(2 * L.paddingX + textWidth("10.00"));
    const float C = L.columnGap;
    const float D = B + t + f + g + q + 4 * C;
    const float spare = width - D - C;
    if (spare >= px(40)) {
        L.gainBarWidth = std::floor(spare);
    } else if (width < D) {
        const float k = std::max(width - B - 4 * C, 0.0f) / (t + f + g + q);
        t = std::floor(t * k), f = std::floor(f * k), g = std::floor(g * k), q = std::floor(q * k);
    }
    L.typeWidth = t, L.frequencyWidth = f, L.gainWidth = g, L.qWidth = q;
    L.typeX = B;
    L.frequencyX = B + t + C;
    L.gainBarX = L.frequencyX + f + C;
    L.gainX = L.gainBarWidth > 0 ? L.gainBarX + L.gainBarWidth + C : L.gainBarX;
    L.qX = L.gainX + g + C;
    return L;
}

float bandTableRowHeight() { return roundPx(roleFontSize(kTableMetaRole, ImGui::GetFontSize()) + 7); }

uint32_t gainTextColor(float gain) { return gain >= 0 ? 0xffa0c67fu : 0xffa0a0e6u; }

void formatGainCell(float gain, char* buffer, size_t size, int decimals) {
    if (std::fabs(gain) < 0.5f * std::pow(0.1f, float(decimals)))
        std::snprintf(buffer, size, "%.*f", decimals, 0.0);
    else
        std::snprintf(buffer, size, "%+.*f", decimals, double(gain));
}

float gainBarEnd(float left, float right, float gain, float range) {
    if (range <= 0) range = 12;
    const float cx = roundPx((left + right) / 2);
    return roundPx((right - left - 2) * std::clamp(gain / range, -1.0f, 1.0f) * 0.5f + cx);
}

void drawBandTableHeader(const Theme& theme, int32_t density, float width, float gainRange) {
    const BandTableLayout L = bandTableLayout(density, width);
    const float H = bandTableRowHeight();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float m = roleFontSize(kTableMetaRole, metaTextSize(theme));
    const float y = roundPx((H - 3 - m) * 0.5f + p.y);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const uint32_t color = withAlpha(theme.textDisabled, 255);
    const float sp = px(1);
    auto spaced = [&](const char* t) { return measureSpacedText(kTableMetaRole, t, metaTextSize(theme), sp); };
    const float margin = px(density == 1 ? 3 : 4);
    drawSpacedText(dl, theme, kTableMetaRole, metaTextSize(theme),
                   ImVec2(p.x + L.enableX + (L.enableWidth - margin - spaced("#")) * 0.5f, y), color, "#", sp, false);
    drawSpacedText(dl, theme, kTableMetaRole, metaTextSize(theme), ImVec2(p.x + L.typeX + L.paddingX, y), color, "TYPE",
                   sp, false);
    auto right = [&](const char* t, float x, float w) {
        drawSpacedText(dl, theme, kTableMetaRole, metaTextSize(theme), ImVec2(p.x + x + w - L.paddingX - spaced(t), y),
                       color, t, sp, false);
    };
    right("FREQ", L.frequencyX, L.frequencyWidth);
    right("GAIN", L.gainX, L.gainWidth);
    right("Q", L.qX, L.qWidth);
    if (L.gainBarWidth > 0) {
        char text[32];
        std::snprintf(text, sizeof text, "\xC2\xB1%.0f dB", double(gainRange > 0 ? gainRange : 12));
        const ImVec2 ts = measureFontRoleText(kTableMetaRole, text);
        drawRoleColoredText(dl, theme, kTableMetaRole, metaTextSize(theme),
                            ImVec2(p.x + L.gainBarX + (L.gainBarWidth - ts.x) * 0.5f, y),
                            withAlpha(theme.textDisabled, 255), text);
    }
    const float t = borderWidth(theme);
    drawCrispHLine(dl, p.x, p.x + width, std::floor(p.y + H - px(2)), t,
                   withAlpha(Theme::roleTextColor(theme, 2), 150));
    ImGui::Dummy(ImVec2(std::max(width, 1.0f), H));
}

namespace {

struct CellContext {
    ImVec2 origin;
    float cy, ty, paddingX;
    bool anyActive = false;
    bool changed = false;
    bool anyHovered = false;
};

// `text`(decimals, buffer, size) writes the display text with that many decimals and gives its unit
// (or null); `decimals` is how many the cell shows when they fit.
template <typename Text>
void valueCell(CellContext& ctx, const Theme& theme, const char* id, float* value, float x, float w, float speed,
               float minimum, float maximum, const char* format, int decimals, const Text& text, uint32_t color) {
    char keyName[24];
    std::snprintf(keyName, sizeof keyName, "%s.typing", id);
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID key = ImGui::GetID(keyName);
    const bool wasTyping = storage->GetBool(key, false);
    ImGui::SetCursorScreenPos(ImVec2(ctx.origin.x + x, ctx.cy));
    ImGui::SetNextItemWidth(std::max(w, 1.0f));
    ImGui::PushStyleColor(ImGuiCol_Text, wasTyping ? theme.textPrimary : 0u);
    // While the field takes typed text, each keystroke's partial number ("2" on the way to "2000")
    // goes to a copy; the band gets the value once the field is left with Return, Tab or a click
    // elsewhere, and nothing when it is left with Escape.
    const ImGuiID itemId = ImGui::GetID(id), typedKey = key + 1, typedFrameKey = key + 2;
    const bool escape = imgui_compat::namedKeyPressed(ImGuiKey_Escape);
    const auto enter = [&](float typed) {
        storage->SetInt(typedFrameKey, -1);
        if (escape || typed == *value) return;
        *value = typed;
        ctx.changed = true;
    };
    // Left before it was drawn in this frame (a click on an item drawn before it): the copy of the
    // last frame still counts, an older one belongs to a row that was not drawn since.
    if (storage->GetInt(typedFrameKey, -1) == ImGui::GetFrameCount() - 1 && !ImGui::TempInputIsActive(itemId))
        enter(storage->GetFloat(typedKey, *value));
    const bool textMode = ImGui::TempInputIsActive(itemId);
    float typed = textMode ? storage->GetFloat(typedKey, *value) : *value;
    const bool edited = ImGui::DragFloat(id, textMode ? &typed : value, speed, minimum, maximum, format);
    ImGui::PopStyleColor();
    if (!textMode) ctx.changed |= edited;
    if (ImGui::TempInputIsActive(itemId)) {
        storage->SetFloat(typedKey, textMode ? typed : *value);
        storage->SetInt(typedFrameKey, ImGui::GetFrameCount());
    } else if (textMode) {
        enter(typed);
    }
    const bool active = ImGui::IsItemActive();
    ctx.anyActive |= active;
    ctx.anyHovered |= ImGui::IsItemHovered();
    storage->SetBool(key, active && ImGui::GetIO().WantTextInput);
    if (wasTyping) return;
    char display[32];
    const char* unit = text(decimals, display, sizeof display);
    const float left = ctx.origin.x + x, rightEdge = left + w - ctx.paddingX;
    const auto unitWidth = [&] { return unit && *unit ? ImGui::CalcTextSize(unit).x : 0.0f; };
    const auto numberX = [&] {
        const float end = unit && *unit ? rightEdge - unitWidth() - px(2) : rightEdge;
        return roundPx(end - ImGui::CalcTextSize(display).x);
    };
    // Fewer decimals rather than a number whose leading digit (or minus) the column cuts off; a
    // plus may lose some ink, as the gain's colour says it too.
    const auto inkCut = [&] {
        const ImFont* font = ImGui::GetFont();
        const char* first = display + (display[0] == '+' && display[1] ? 1 : 0);
        const float bearing = font->FindGlyph(ImWchar(*first))->X0 * ImGui::GetFontSize() / font->FontSize;
        return numberX() + ImGui::CalcTextSize(display, first).x + bearing < left - 0.5f;
    };
    while (decimals > 0 && inkCut()) unit = text(--decimals, display, sizeof display);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->PushClipRect(ImVec2(left, ctx.origin.y), ImVec2(left + w, ctx.origin.y + 1e5f), true);
    if (unit && *unit) dl->AddText(ImVec2(roundPx(rightEdge - unitWidth()), ctx.ty), theme.textDisabled, unit);
    dl->AddText(ImVec2(numberX(), ctx.ty), color, display);
    dl->PopClipRect();
}

}  // namespace

BandRowResult drawBandTableRow(const Theme& theme, const char* id, const BandRowDesc& d) {
    BandRowResult r;
    ImGui::PushID(id);
    const float width = d.width > 0 ? d.width : ImGui::GetContentRegionAvail().x;
    const BandTableLayout L = bandTableLayout(d.density, width);
    const float rh = L.rowHeight;
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float x0 = p.x, y0 = p.y;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const int firstVertex = dl->VtxBuffer.Size;
    const bool enabled = d.enabled ? *d.enabled : true;
    const bool highlighted = d.selected || d.focused;
    r.hovered = ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) &&
                ImGui::IsMouseHoveringRect(ImVec2(x0, y0), ImVec2(x0 + width, y0 + rh), false);
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID liveKey = ImGui::GetID("##live");
    const bool live = r.hovered || highlighted || storage->GetBool(liveKey, false);
    const float fs = ImGui::GetFontSize();
    CellContext ctx{p, roundPx((rh - (2 * L.paddingY + fs)) * 0.5f + y0), roundPx((rh - fs) * 0.5f + y0), L.paddingX};

    const float m = px(d.density == 1 ? 3 : 4);
    const float chipLeft = roundPx(x0 + L.enableX), chipRight = roundPx(x0 + L.enableX + L.enableWidth - m);
    const float R = chipRight + std::floor(m / 2);
    if (highlighted) dl->AddRectFilled(ImVec2(R, y0), ImVec2(x0 + width, y0 + rh), withAlpha(theme.accent, 26));
    const float hl = hairlineWidth();
    drawCrispHLine(dl, R, x0 + width, y0 + rh - hl, hl, withAlpha(Theme::roleTextColor(theme, 2), 90));
    drawNumberChip(dl, theme,
                   NumberChip{chipLeft, chipRight, y0, y0 + rh, d.bandNumber, d.color, !enabled, d.chipJoinAbove,
                              d.chipJoinBelow, false});
    ImGui::SetCursorScreenPos(ImVec2(x0, y0));
    bool toggledByClick = false;
    if (ImGui::InvisibleButton("##en", ImVec2(L.enableWidth, rh)) && d.enabled) {
        *d.enabled = !*d.enabled;
        r.changed = r.enableToggled = toggledByClick = true;
    }
    if (d.regionLabel && *d.regionLabel && ImGui::IsItemHovered() && !ImGui::IsAnyItemActive())
        ImGui::SetTooltip("%s", d.regionLabel);
    if (L.gainBarWidth > 0 && d.gain) {
        const float left = roundPx(x0 + L.gainBarX), right = roundPx(x0 + L.gainBarX + L.gainBarWidth);
        const float mid = y0 + rh / 2, half = px(2);
        drawSliderTrack(dl, theme, ImVec2(left, mid - half), ImVec2(right, mid + half));
        const float cx = roundPx((left + right) / 2);
        const float end = gainBarEnd(left, right, *d.gain, d.gainRange);
        dl->AddRectFilled(ImVec2(std::min(cx, end), mid - half), ImVec2(std::max(cx, end), mid + half),
                          enabled ? d.color : 0xff6e6e6eu, px(2));
        dl->AddRectFilled(ImVec2(cx, mid - half - px(3)), ImVec2(cx + hl, mid + half + px(3)),
                          withAlpha(theme.textSecondary, 120));
    }
    pushControlStyle(theme);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(L.paddingX, L.paddingY));
    if (!live) {
        ImGui::PushStyleColor(ImGuiCol_FrameBg, 0u);
        ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, 0u);
        ImGui::PushStyleColor(ImGuiCol_FrameBgActive, 0u);
        ImGui::PushStyleColor(ImGuiCol_Border, 0u);
    }
    if (d.typeIndex && d.typeNames) {
        ImGui::SetCursorScreenPos(ImVec2(x0 + L.typeX, ctx.cy));
        ImGui::SetNextItemWidth(std::max(L.typeWidth, 1.0f));
        const char* preview = d.typeCount < 1 ? "" : d.typeNames[std::clamp(*d.typeIndex, 0, d.typeCount - 1)];
        ImGui::PushStyleColor(ImGuiCol_Text, enabled ? theme.textSecondary : theme.textDisabled);
        const bool open = ImGui::BeginCombo("##t", preview, live ? 0 : ImGuiComboFlags_NoArrowButton);
        ImGui::PopStyleColor();
        if (open) {
            ImGui::PushStyleColor(ImGuiCol_Text, theme.textPrimary);
            for (int i = 0; i < d.typeCount; ++i) {
                const bool current = i == *d.typeIndex;
                if (ImGui::Selectable(d.typeNames[i], current)) {
                    *d.typeIndex = i;
                    r.changed = true;
                }
                if (current) ImGui::SetItemDefaultFocus();
            }
            ImGui::PopStyleColor();
            ImGui::EndCombo();
        }
        ctx.anyActive |= ImGui::IsItemActive();
    }
    if (d.frequency) {
        const float hz = *d.frequency;
        valueCell(ctx, theme, "##f", d.frequency, L.frequencyX, L.frequencyWidth, 1, d.frequencyMin, d.frequencyMax,
                  "%.0f", 2,
                  [hz](int decimals, char* out, size_t size) { return formatFrequency(hz, out, size, decimals); },
                  enabled ? theme.textPrimary : theme.textDisabled);
    }
    if (d.gain) {
        const float gain = *d.gain;
        valueCell(
            ctx, theme, "##g", d.gain, L.gainX, L.gainWidth, 0.1f, d.gainMin, d.gainMax, "%.1f", 1,
            [gain](int decimals, char* out, size_t size) {
                formatGainCell(gain, out, size, decimals);
                return "dB";
            },
            enabled ? gainTextColor(*d.gain) : theme.textDisabled);
    }
    if (d.q) {
        const float q = *d.q;
        valueCell(
            ctx, theme, "##q", d.q, L.qX, L.qWidth, 0.05f, d.qMin, d.qMax, "%.2f", 2,
            [q](int decimals, char* out, size_t size) -> const char* {
                std::snprintf(out, size, "%.*f", decimals, double(q));
                return nullptr;
            },
            enabled ? theme.textPrimary : theme.textDisabled);
    }
    r.changed |= ctx.changed;
    r.valueFieldHovered = ctx.anyHovered;
    storage->SetBool(liveKey, ctx.anyActive);
    if (!live) ImGui::PopStyleColor(4);
    ImGui::PopStyleVar();
    popControlStyle();
    ImGui::SetCursorScreenPos(ImVec2(x0, y0 + rh));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0));
    ImGui::Dummy(ImVec2(std::max(width, 1.0f), 0));
    ImGui::PopStyleVar();
    if (highlighted || r.hovered) {
        const uint32_t ring = highlighted ? withAlpha(theme.accent, 160) : 0x24ffffffu;
        drawRectEdges(dl, ImVec2(R, y0), ImVec2(x0 + width, y0 + rh), std::min({hl, width, rh}), ring,
                      kEdgeTop | kEdgeBottom | kEdgeLeft | kEdgeRight);
    }
    if (r.hovered) {
        if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) && !toggledByClick) r.clicked = true;
        if (ImGui::IsMouseClicked(ImGuiMouseButton_Right)) r.removeRequested = true;
        if (!ImGui::GetIO().WantTextInput && !ImGui::IsAnyItemActive() &&
            !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId)) {
            if (imgui_compat::namedKeyPressed(ImGuiKey_Space) && d.enabled) {
                *d.enabled = !*d.enabled;
                r.changed = r.enableToggled = true;
            }
            if (imgui_compat::namedKeyPressed(ImGuiKey_Delete) || imgui_compat::namedKeyPressed(ImGuiKey_Backspace))
                r.removeRequested = true;
        }
    }
    if (d.focused && d.scrollIntoView) {
        const float T = dl->GetClipRectMin().y, U = dl->GetClipRectMax().y;
        const float clipHeight = U - T;
        if (y0 < T - 1) {
            ImGui::SetScrollFromPosY(y0 - ImGui::GetWindowPos().y, 0.0f);
            r.scrolled = true;
        } else if (y0 + rh > U + 1 && (clipHeight >= rh || y0 > T + 1)) {
            if (clipHeight >= rh)
                ImGui::SetScrollFromPosY(y0 + rh - ImGui::GetWindowPos().y, 1.0f);
            else
                ImGui::SetScrollFromPosY(y0 - ImGui::GetWindowPos().y, 0.0f);
            r.scrolled = true;
        }
    }
    fadeVertices(dl, firstVertex, d.opacity);
    ImGui::PopID();
    return r;
}

}  // namespace zemb::widgets

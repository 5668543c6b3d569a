#include "widgets/list_rows.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <imgui_internal.h>

#include <imgui.h>

#include "ui/colour_utils.hpp"
#include "ui/font_roles.hpp"
#include "ui/fonts.hpp"
#include "ui/theme_state.hpp"
#include "widgets/buttons.hpp"
#include "widgets/draw_primitives.hpp"
#include "widgets/widget_style.hpp"

namespace zemb::widgets {

namespace {
constexpr int kItemRole = int(FontRole::listItem), kMetaRole = int(FontRole::listMeta);

ImFont* roleFontOrNull(int role) { return roleFont(role); }

uint32_t addToChannels(uint32_t c, int delta, int alpha) {
    uint32_t out = 0;
    for (int i = 0; i < 3; ++i) out |= uint32_t(std::clamp(int((c >> (8 * i)) & 0xff) + delta, 0, 255)) << (8 * i);
    return out | uint32_t(std::clamp(alpha, 0, 255)) << 24;
}

float eased(int easing, float u) {
    switch (std::clamp(easing, 0, 2)) {
        case 1: return u * u * (3 - 2 * u);
        case 2: return 1 - (1 - u) * (1 - u);
        default: return u;
    }
}
}  // namespace

uint32_t listRowSubtitleColor(const Theme& theme, uint32_t backgroundA, uint32_t backgroundB, bool hot) {
    const uint32_t backgrounds[] = {scaleColor(backgroundA, hot ? 1.12f : 1.0f),
                                    scaleColor(backgroundB, hot ? 1.04f : 1.0f)};
    return readableTextColor(theme.textDisabled, backgrounds);
}

bool listRow(const Theme& theme, const ListRowDesc& d, const char* id) {
    const float w = d.width > 0 ? d.width : ImGui::GetContentRegionAvail().x;
    const float h = d.height > 0 ? d.height : listRowHeight(d.tall);
    const ImVec2 p0 = ImGui::GetCursorScreenPos();
    const float x0 = p0.x, y0 = p0.y, x1 = x0 + w, y1 = y0 + h;
    const bool released = ImGui::InvisibleButton(id, ImVec2(std::max(w, 1.0f), std::max(h, 1.0f)));
    const bool hovered = ImGui::IsItemHovered();
    const bool hot = hovered || d.forceHover;
    bool clicked = d.clickOnRelease ? released : ImGui::IsItemClicked(ImGuiMouseButton_Left);
    if (d.chipNumber > 0 && d.chipClickedOut) {
        const float pressX = ImGui::GetIO().MouseClickedPos[0].x;
        if (pressX > x0 && pressX < roundPx(x0 + px(24))) {
            clicked = false;
            const ImVec2 drag = ImGui::GetMouseDragDelta(ImGuiMouseButton_Left, 0.0f);
            const float t = ImGui::GetIO().MouseDragThreshold;
            if (ImGui::IsItemDeactivated() && hovered && drag.x * drag.x + drag.y * drag.y < t * t)
                *d.chipClickedOut = true;
        }
    }

    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 mn(x0, y0), mx(x1, y1);
    const int style = d.gradientStyle < 0 ? theme.listGradientStyle : std::min(d.gradientStyle, 3);
    const float strength =
        std::clamp(d.gradientStrength < 0 ? theme.listGradientStrength : d.gradientStrength, 0.f, 1.f);
    // A fade start of (almost) zero would leave no solid part: such a row fades from 45 %.
    const float fade = sanitizeFadeStart(d.gradientFadeStart < 0 ? theme.listGradientFadeStart : d.gradientFadeStart);
    drawGradientRect(dl, mn, mx, scaleColor(d.backgroundA, hot ? 1.12f : 1.0f),
                     scaleColor(d.backgroundB, hot ? 1.04f : 1.0f), style, strength, fade);
    if (hot && d.hoverFill) dl->AddRectFilled(mn, mx, d.hoverFill);
    if (d.progress >= 0) dl->AddRectFilled(ImVec2(x0 + w * std::clamp(d.progress, 0.0f, 1.0f), y0), mx, theme.bgPanel);
    if (d.rangeTo > d.rangeFrom)
        dl->AddRectFilled(ImVec2(x0 + w * std::clamp(d.rangeFrom, 0.0f, 1.0f), y0),
                          ImVec2(x0 + w * std::clamp(d.rangeTo, 0.0f, 1.0f), y1), theme.accent);
    if (d.hatched) drawHatch(dl, mn, mx, scaleColor(d.backgroundA, 1.0f), d.hatchBold);
    drawBottomShine(dl, theme, mn, mx, 0, 46);
    if (d.outlineColor) {
        const float in = px(2);
        drawCrispRectOutline(dl, ImVec2(x0 + in, y0 + in), ImVec2(x1 - in, y1 - in), d.outlineColor, 0,
                             hairlineWidth());
    }
    if (hot && !d.selected) dl->AddRectFilled(mn, mx, 0x0affffffu);
    if (d.focusBorder) {
        const float t = std::min({borderWidth(theme), w, h});
        const int kind = d.focusKind == 0 ? 5 : d.focusKind;
        drawRectEdges(
            dl, roundPoint(mn), roundPoint(mx), t,
            withAlpha(Theme::roleTextColor(theme, kind, static_cast<const ThemePreviewKey*>(d.focusHighlight)), 230),
            kEdgeTop | kEdgeBottom | kEdgeLeft | kEdgeRight);
    }
    uint32_t bar = 0;
    const float markThickness = std::max(1.0f, roundPx(interfaceScale() * 1.5f));
    if (d.current) {
        drawCrispRectOutline(dl, mn, mx, 0xc8ffffffu, 0, markThickness);
        bar = 0xc8ffffffu;
    } else if (d.selected) {
        drawCrispRectOutline(dl, mn, mx, 0xe6fff5ebu, 0, markThickness);
        bar = theme.accent;
    }
    if (d.dropTarget) bar = 0xff40cdf0u;
    float textX;
    if (d.chipNumber > 0) {
        NumberChip chip{roundPx(x0),  roundPx(x0 + px(24)), y0,
                        y1,           d.chipNumber,         d.chipColor ? d.chipColor : theme.accent,
                        d.chipDimmed, d.chipJoinAbove,      d.chipJoinBelow,
                        true};
        drawNumberChip(dl, theme, chip);
        textX = chip.x1 + panelPadding(theme);
    } else {
        if (bar) dl->AddRectFilled(mn, ImVec2(x0 + px(3), y1), bar);
        textX = x0 + ((d.selected || d.dropTarget) ? 8.0f : panelPadding(theme));
    }
    const float T = roleFontSize(kItemRole, labelTextSize(theme)), M = roleFontSize(kMetaRole, metaTextSize(theme));
    const float titleY = d.tall ? y0 + 6 : y0 + (h - T) * 0.5f;
    const float y2 = titleY + T + 2;
    float rightX = x1 - panelPadding(theme);
    if (!d.rightText.empty()) {
        const ImVec2 rs = measureFontRoleText(kMetaRole, d.rightText);
        const float ry = d.tall ? y2 : y0 + (h - M) * 0.5f;
        rightX = x1 - rs.x - panelPadding(theme);
        if (!d.hideRightText)
            drawRoleColoredText(dl, theme, kMetaRole, metaTextSize(theme), ImVec2(rightX, ry), theme.textSecondary,
                                d.rightText);
        if (d.rightTextMinOut) d.rightTextMinOut[0] = rightX - 4, d.rightTextMinOut[1] = ry - 3;
        if (d.rightTextMaxOut) d.rightTextMaxOut[0] = x1, d.rightTextMaxOut[1] = ry + M + 3;
    }
    float e = d.tall ? x1 - panelPadding(theme) : rightX - 4;
    if (d.tall && !d.badge.empty()) {
        const ImVec2 bs = measureFontRoleText(kMetaRole, d.badge);
        const ImVec2 at(e - bs.x, titleY + std::max(T - M, 0.0f));
        if (d.badgeColor)
            drawRoleText(dl, kMetaRole, metaTextSize(theme), at, d.badgeColor, d.badge);
        else
            drawRoleColoredText(dl, theme, kMetaRole, metaTextSize(theme), at, theme.textSecondary, d.badge);
        e -= bs.x + 6;
    }
    if (d.warning) {
        const float s = std::max(roundPx(T * 0.85f), 5.0f);
        e = std::floor(e);
        const float top = roundPx((T - s) * 0.5f + titleY);
        const ImDrawListFlags saved = dl->Flags;
        dl->Flags &= ~ImDrawListFlags_AntiAliasedFill;
        dl->AddTriangleFilled(ImVec2(roundPx((2 * e - s) / 2), top), ImVec2(e, top + s), ImVec2(e - s, top + s),
                              bandColor(theme, 3));
        dl->Flags = saved;
        const float q = std::max(roundPx(s / 7), 1.0f), gap = std::max(roundPx(s * 0.12f), 1.0f);
        const float cx = std::floor(e - s / 2 - q / 2);
        const float dotTop = top + s - q - gap;
        dl->AddRectFilled(ImVec2(cx, top + roundPx(s * 0.38f)), ImVec2(cx + q, dotTop - q), 0xff081418u);
        dl->AddRectFilled(ImVec2(cx, dotTop), ImVec2(cx + q, dotTop + q), 0xff081418u);
        if (d.warningMinOut) d.warningMinOut[0] = e - s, d.warningMinOut[1] = top;
        if (d.warningMaxOut) d.warningMaxOut[0] = e, d.warningMaxOut[1] = top + s;
        e -= s + 4;
    }
    dl->PushClipRect(ImVec2(x0, y0), ImVec2(std::max(e, textX), y1), true);
    if (d.titleColor)
        drawRoleText(dl, kItemRole, labelTextSize(theme), ImVec2(textX, titleY), d.titleColor, d.title);
    else
        drawRoleColoredText(dl, theme, kItemRole, labelTextSize(theme), ImVec2(textX, titleY), theme.textPrimary,
                            d.title);
    dl->PopClipRect();
    if (d.tall && !d.subtitle.empty()) {
        dl->PushClipRect(ImVec2(x0, y0), ImVec2(std::max(rightX - 6, textX), y1), true);
        drawRoleColoredText(dl, theme, kMetaRole, metaTextSize(theme), ImVec2(textX, y2),
                            listRowSubtitleColor(theme, d.backgroundA, d.backgroundB, hot), d.subtitle);
        dl->PopClipRect();
    }
    ImGui::SetCursorScreenPos(ImVec2(x0, y1));
    return clicked;
}

bool sectionListItem(const Theme& theme, std::string_view label, bool selected, float width, const char* id) {
    return simpleListRow(theme, label, {}, selected, id, width);
}

bool selectableRow(const Theme& theme, std::string_view description, bool selected, const char* label) {
    return simpleListRow(theme, description, {}, selected, label);
}

bool simpleListRow(const Theme& theme, std::string_view title, std::string_view rightText, bool selected,
                   const char* id, float width) {
    const float w = width > 0 ? width : ImGui::GetContentRegionAvail().x;
    const float h = px(28);
    const ImVec2 mn = ImGui::GetCursorScreenPos(), mx(mn.x + w, mn.y + h);
    ImGui::InvisibleButton(id, ImVec2(std::max(w, 1.0f), h));
    const bool clicked = ImGui::IsItemClicked(ImGuiMouseButton_Left), hovered = ImGui::IsItemHovered();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(mn, mx, withAlpha(theme.bgPanel, 245));
    const float s = std::clamp(theme.simpleListGradientStrength, 0.0f, 1.0f);
    const uint32_t c1 = addToChannels(theme.bgPanelAlt, 10, int(float(selected ? 120 : 72) * s));
    const uint32_t c2 = addToChannels(theme.bgInput, 8, int(float(selected ? 105 : 58) * s));
    const uint32_t c3 = addToChannels(theme.bgInput, -4, int(float(selected ? 82 : 46) * s));
    const uint32_t c4 = addToChannels(theme.bgPanelAlt, -4, int(float(selected ? 82 : 44) * s));
    switch (std::clamp(theme.simpleListGradientStyle, 0, 3)) {
        case 0: dl->AddRectFilledMultiColor(mn, mx, c1, c2, c3, c4); break;
        case 1: dl->AddRectFilledMultiColor(mn, mx, c2, c1, c4, c3); break;
        case 2: dl->AddRectFilledMultiColor(mn, mx, c1, c1, c3, c4); break;
        default: dl->AddRectFilled(mn, mx, c1);
    }
    drawBottomShine(dl, theme, mn, mx, 0, 46);
    if (selected) {
        dl->AddRectFilled(mn, mx, withAlpha(theme.accent, 26));
        drawCrispRectOutline(dl, mn, mx, 0x96f0e1d2u, 0, hairlineWidth());
        dl->AddRectFilled(mn, ImVec2(mn.x + px(3), mx.y), theme.accent);
    } else if (hovered) {
        dl->AddRectFilled(mn, mx, 0x0affffffu);
    }
    drawCrispHLine(dl, mn.x, mx.x, mx.y - hairlineWidth(), hairlineWidth(), 0x0cffffffu);
    const float T = roleFontSize(kItemRole, labelTextSize(theme));
    drawRoleColoredText(dl, theme, kItemRole, labelTextSize(theme),
                        ImVec2(mn.x + (selected ? 8.0f : panelPadding(theme)), mn.y + (h - T) * 0.5f),
                        selected ? theme.textPrimary : theme.textSecondary, title);
    if (!rightText.empty()) {
        const ImVec2 rs = measureFontRoleText(kMetaRole, rightText);
        drawRoleColoredText(dl, theme, kMetaRole, metaTextSize(theme),
                            ImVec2(mx.x - panelPadding(theme) - rs.x, mn.y + (h - rs.y) * 0.5f), theme.textDisabled,
                            rightText);
    }
    ImGui::SetCursorScreenPos(ImVec2(mn.x, mn.y + h + 1));
    return clicked;
}

void fillRenameBuffer(char* buffer, std::size_t capacity, std::string_view name) {
    if (buffer == nullptr || capacity == 0) return;
    std::size_t length = std::min(name.size(), capacity - 1);
    // A byte 10xxxxxx continues a character: a cut before it would split that character.
    if (length < name.size())
        while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0u) == 0x80u) --length;
    std::memcpy(buffer, name.data(), length);
    buffer[length] = '\0';
}

bool inlineRename(const Theme& theme, const ListRowDesc& rowDesc, const char* id, char* buffer, size_t bufferSize,
                  bool* focusRequest, bool simpleStyle, std::string_view mark) {
    const float w = rowDesc.width > 0 ? rowDesc.width : ImGui::GetContentRegionAvail().x;
    const ImVec2 p0 = ImGui::GetCursorScreenPos();
    float h;
    ImGui::BeginDisabled();
    ImGui::PushID(id);
    if (simpleStyle) {
        h = px(28);
        simpleListRow(theme, rowDesc.title, rowDesc.rightText, false, "##rename_row", w);
    } else {
        ListRowDesc copy = rowDesc;
        copy.title = {};
        copy.forceHover = false;
        copy.width = w;
        h = rowDesc.height > 0 ? rowDesc.height : listRowHeight(rowDesc.tall);
        copy.height = h;
        listRow(theme, copy, "##rename_row");
    }
    ImGui::PopID();
    ImGui::EndDisabled();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(ImVec2(p0.x + 2, p0.y + 2), ImVec2(p0.x + w - 2, p0.y + h - 2), 0x5a000000u);
    ImFont* font = roleFontOrNull(kItemRole);
    if (font) ImGui::PushFont(font);
    ImGui::SetCursorScreenPos(ImVec2(p0.x + px(8), p0.y + (h - ImGui::GetFontSize()) * 0.5f));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0);
    ImGui::PushStyleColor(ImGuiCol_FrameBg, 0u);
    ImGui::PushStyleColor(ImGuiCol_Text, theme.textPrimary);
    const float r = rowDesc.rightText.empty() ? 0.0f : measureFontRoleText(kMetaRole, rowDesc.rightText).x + px(8);
    float markWidth = 0.0f;
    if (!mark.empty()) {
        const ImVec2 at = ImGui::GetCursorScreenPos();
        dl->AddText(ImGui::GetFont(), ImGui::GetFontSize(), at, theme.textPrimary, mark.data(), mark.data() + mark.size());
        markWidth = ImGui::CalcTextSize(mark.data(), mark.data() + mark.size()).x;
        ImGui::SetCursorScreenPos(ImVec2(at.x + markWidth, at.y));
    }
    ImGui::SetNextItemWidth(std::max(w - px(16) - r - markWidth, 1.0f));
    if (focusRequest && *focusRequest) {
        ImGui::SetKeyboardFocusHere();
        *focusRequest = false;
    }
    ImGui::PushID(id);
    const bool enter = ImGui::InputText("##inline_name", buffer, bufferSize,
                                        ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll);
    const bool committed = enter || ImGui::IsItemDeactivated();
    ImGui::PopID();
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar(2);
    if (font) ImGui::PopFont();
    ImGui::SetCursorScreenPos(ImVec2(p0.x, p0.y + h + (simpleStyle ? 1.0f : 0.0f)));
    return committed;
}

int nearestRailRow(std::span<const RailRow> rows, float centreY) {
    int best = -1;
    float bestDistance = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        const float d = std::fabs((rows[i].y0 + rows[i].y1) * 0.5f - centreY);
        if (best < 0 || d < bestDistance) best = int(i), bestDistance = d;
    }
    return best;
}

int32_t listRail(const Theme& theme, const char* id, std::span<const RailRow> rows, int32_t currentId,
                 RailDragState& drag, bool contained, const RailClip* clip, bool compact) {
    const RailRow* row = nullptr;
    for (const RailRow& r : rows)
        if (r.id == currentId) row = &r;
    if (!row) {
        drag.dragging = false;
        return currentId;
    }
    ImGuiIO& io = ImGui::GetIO();
    const float rh = row->y1 - row->y0;
    float y = drag.dragging && io.MouseDown[0] ? io.MousePos.y - drag.grabOffset : row->y0;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 eq = measureFontRoleText(kMetaRole, "EQ");
    const float D = contained ? std::max(px(8) + roleFontSize(kMetaRole, ImGui::GetFontSize()), px(20))
                              : std::max(px(10) + eq.x, px(24));
    float E = dl->GetClipRectMin().y, G = dl->GetClipRectMax().y;
    if (clip) E = std::max(E, clip->y0), G = std::min(G, clip->y1);
    const bool pinned = y + rh < E || y > G;
    if (pinned && contained) y = std::clamp(y, E, std::max(E, G - rh));
    const ImVec2 markerMin(row->x1, std::max(E, y)), markerMax(row->x1 + D, std::min(G, y + rh));
    bool hovered = false;
    ImGui::PushID(id);
    if (!contained) {
        char name[48];
        std::snprintf(name, sizeof name, "##list_bookmark_%08X", ImGui::GetID(id));
        ImGui::SetNextWindowPos(markerMin);
        ImGui::SetNextWindowSize(
            ImVec2(std::max(markerMax.x - markerMin.x, 1.0f), std::max(markerMax.y - markerMin.y, 1.0f)));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(1, 1));
        ImGui::Begin(name, nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground |
                         ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav |
                         ImGuiWindowFlags_NoSavedSettings);
        if (ImGui::IsMouseHoveringRect(markerMin, markerMax) && !ImGui::IsAnyItemActive() &&
            !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId))
            ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
        ImGui::InvisibleButton(
            "##grip", ImVec2(std::max(markerMax.x - markerMin.x, 1.0f), std::max(markerMax.y - markerMin.y, 1.0f)));
        if (ImGui::IsItemActivated()) drag.dragging = true, drag.grabOffset = io.MousePos.y - row->y0;
        hovered = ImGui::IsItemHovered();
        dl = ImGui::GetWindowDrawList();
        ImGui::End();
        ImGui::PopStyleVar(3);
    } else {
        const ImVec2 saved = ImGui::GetCursorScreenPos();
        const ImVec2 size(std::max(markerMax.x - markerMin.x, 1.0f), std::max(markerMax.y - markerMin.y, 1.0f));
        ImGui::SetCursorScreenPos(markerMin);
        // In a clipped list the grip gets its own small window, so it takes the mouse ahead of
        // whatever the list draws under the marker.
        if (clip)
            ImGui::BeginChild("##rail_host", size, false,
                              ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoNav);
        ImGui::InvisibleButton("##contained_grip", size);
        if (ImGui::IsItemActivated()) drag.dragging = true, drag.grabOffset = io.MousePos.y - y;
        hovered = ImGui::IsItemHovered();
        if (clip) ImGui::EndChild();
        ImGui::SetCursorScreenPos(saved);
    }
    int32_t result = currentId;
    if (drag.dragging) {
        const int nearest = nearestRailRow(rows, y + rh / 2);
        if (nearest >= 0) result = rows[size_t(nearest)].id;
        if (io.MouseDown[0]) {
            const float step = px(300) * io.DeltaTime;
            const float scroll = clip ? clip->scrollY : ImGui::GetScrollY();
            const float maxScroll = clip ? clip->scrollMaxY : ImGui::GetScrollMaxY();
            float next = scroll;
            if (io.MousePos.y < E + px(22)) next = std::max(scroll - step, 0.0f);
            if (io.MousePos.y > G - px(22)) next = std::min(scroll + step, maxScroll);
            if (next != scroll) {
                if (clip)
                    drag.scrollY = next;
                else
                    ImGui::SetScrollY(next);
            }
        } else {
            drag.dragging = false;
            y = row->y0;
        }
    }
    const float bw = std::max(px(2), borderWidth(theme));
    dl->PushClipRect(ImVec2(row->x0, E), ImVec2(row->x1 + D, G), true);
    if (!contained) {
        drawFrameRect(dl, BorderRect{row->x0, row->y0, row->x1, row->y1, bw}, theme.outlineColor | 0xff000000u);
        dl->AddRectFilled(markerMin, markerMax, theme.bgPanel);
        drawFrameRect(dl, BorderRect{markerMin.x, markerMin.y, markerMax.x, markerMax.y, std::max(px(4), bw)},
                      theme.outlineColor | 0xff000000u);
        dl->AddText(
            ImVec2(roundPx((markerMin.x + markerMax.x - eq.x) / 2), roundPx((markerMin.y + markerMax.y - eq.y) / 2)),
            compact ? theme.textSecondary : theme.textPrimary | 0xff000000u, "EQ");
    } else {
        const uint32_t fill = compact ? scaleColor(theme.textSecondary, 0.4f) : theme.accent;
        dl->AddRectFilled(markerMin, markerMax, fill, px(4),
                          pinned && !drag.dragging ? ImDrawFlags_RoundCornersAll : ImDrawFlags_RoundCornersRight);
        const uint32_t line = compact ? theme.textSecondary : 0xffffffffu;
        const float t = std::max(1.0f, roundPx(2 * interfaceScale()));
        if (pinned)
            dl->AddRect(markerMin, markerMax, line, px(4), 0, t);
        else
            dl->AddRect(ImVec2(row->x0, row->y0), markerMax, line, px(4), 0, t);
        const float height = markerMax.y - markerMin.y;
        if (height >= px(6) + eq.x)
            drawRotatedText(dl, kMetaRole,
                            ImVec2((markerMin.x + markerMax.x - eq.y) / 2, (markerMin.y + markerMax.y + eq.x) / 2),
                            line, "EQ", float(-M_PI / 2));
        if (pinned && !drag.dragging) {
            const float cx = (markerMin.x + markerMax.x) / 2;
            if (row->y1 < E) {
                const float top = markerMin.y + px(6);
                dl->AddTriangleFilled(ImVec2(cx, top), ImVec2(cx + px(4), top + px(6)), ImVec2(cx - px(4), top + px(6)),
                                      line);
            } else {
                const float bottom = markerMax.y - px(6);
                dl->AddTriangleFilled(ImVec2(cx - px(4), bottom - px(6)), ImVec2(cx + px(4), bottom - px(6)),
                                      ImVec2(cx, bottom), line);
            }
        }
    }
    dl->PopClipRect();
    ImGui::PopID();
    if (hovered && !drag.dragging) tooltip(theme, "Drag to choose the measurement that receives EQ");
    return result;
}

void stepSegmentAnimation(SegmentAnimation& a, const Theme& theme, int selected, float frameSeconds) {
    const float target = float(selected);
    if (!a.initialized) {
        a = SegmentAnimation{target, target, target, 0, false, true};
        return;
    }
    const bool slide = theme.animationsEnabled && !theme.reducedAnimations && theme.tabSwitchEnabled;
    if (!slide) {
        a.position = a.from = a.to = target;
        a.animating = false;
        return;
    }
    if (target != a.to) {
        a.elapsed = 0;
        a.from = a.position;
        a.to = target;
        a.animating = a.from != a.to;
    }
    if (!a.animating) return;
    const float D = std::clamp(theme.tabSwitchSeconds, 0.01f, 2.0f);
    a.elapsed += std::max(frameSeconds, 0.0f);
    const float u = std::clamp(a.elapsed / D, 0.0f, 1.0f);
    a.position = a.from + (a.to - a.from) * eased(theme.tabSwitchEasing, u);
    if (a.elapsed >= D) {
        a.position = a.to;
        a.animating = false;
    }
}

bool segmentedControl(const Theme& theme, const char* id, std::span<const std::string_view> labels, int* selectedIndex,
                      SegmentAnimation& animation, float width, bool disabled) {
    const int n = int(labels.size());
    if (n == 0) return false;
    ImGui::PushID(id);
    const float h = px(34);
    const float w = width > 0 ? width : ImGui::GetContentRegionAvail().x;
    const float g = w / float(n);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const int firstVertex = dl->VtxBuffer.Size;
    if (disabled) {
        ImGui::BeginDisabled();
        ImGui::PushStyleVar(ImGuiStyleVar_Alpha, 1.0f);
    }
    const int selected = selectedIndex ? *selectedIndex : -1;
    const bool valid = selected >= 0 && selected < n;
    if (valid) stepSegmentAnimation(animation, theme, selected, ImGui::GetIO().DeltaTime);
    const float hl0 = g * animation.position, hl1 = hl0 + g;
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    bool changed = false;
    for (int j = 0; j < n; ++j) {
        const float sx = roundPx(float(j) * g), ex = j == n - 1 ? w : roundPx(float(j + 1) * g);
        ImGui::SetCursorScreenPos(ImVec2(origin.x + sx, origin.y));
        ListRowDesc row;
        row.title = labels[size_t(j)];
        row.backgroundA = row.backgroundB = theme.bgPanelAlt | 0xff000000u;
        row.gradientStyle = 3;
        row.clickOnRelease = true;
        row.width = ex - sx;
        row.height = h;
        if (valid) {
            row.rangeFrom = std::clamp((hl0 - sx) / (ex - sx), 0.0f, 1.0f);
            row.rangeTo = std::clamp((hl1 - sx) / (ex - sx), 0.0f, 1.0f);
        }
        ImGui::PushID(j);
        if (listRow(theme, row, "##segment") && j != selected && selectedIndex) {
            *selectedIndex = j;
            changed = true;
        }
        ImGui::PopID();
    }
    const uint32_t border = Theme::roleTextColor(theme, 6);
    drawFrameRect(dl, borderRect(theme, origin.x, origin.y, w, h), border);
    for (int j = 1; j < n; ++j) {
        const float x = origin.x + roundPx(float(j) * g);
        dl->AddRectFilled(ImVec2(x, origin.y), ImVec2(x + px(1), origin.y + h), border);
    }
    ImGui::SetCursorScreenPos(ImVec2(origin.x, origin.y + h));
    if (disabled) {
        ImGui::PopStyleVar();
        ImGui::EndDisabled();
        changed = false;
        fadeVertices(dl, firstVertex, ImGui::GetStyle().DisabledAlpha);
    }
    ImGui::PopID();
    return changed;
}

}  // namespace zemb::widgets

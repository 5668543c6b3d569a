#include "widgets/value_controls.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ui/font_roles.hpp"
#include "widgets/buttons.hpp"
#include "widgets/draw_primitives.hpp"
#include "widgets/widget_style.hpp"

namespace zemb::widgets {

namespace {

constexpr int kControlMetaRole = int(FontRole::listMeta);

// Places the label and positions the cursor at the control; returns the control's width.
float beginRow(std::string_view label, ImVec2 position, float width, float minLabelWidth, float rowHeight) {
    rowLabel(label, position, rowHeight);
    const float labelWidth = labelColumnWidth(label, minLabelWidth);
    ImGui::SetCursorPos(ImVec2(position.x + labelWidth, position.y));
    return controlWidth(width, labelWidth);
}

}  // namespace

std::string filterEdgeLabel(float hz, bool isHighEdge) {
    char text[32];
    if (hz <= 0) return isHighEdge ? "LP off" : "HP off";
    if (hz < 1000)
        std::snprintf(text, sizeof text, "%.0f Hz", double(hz));
    else
        std::snprintf(text, sizeof text, "%.1f kHz", double(hz) / 1000.0);
    return text;
}

FrequencyScale::FrequencyScale(float minimumHz, float maximumHz) {
    lo = std::max(minimumHz, 1.0f);
    hi = std::max(maximumHz, 2 * lo);
    L0 = std::log10(lo);
    span = std::max(std::log10(hi) - L0, 0.001f);
}

float FrequencyScale::t(float hz) const {
    return std::clamp((std::log10(std::clamp(hz, lo, hi)) - L0) / span, 0.0f, 1.0f);
}

float FrequencyScale::hzAt(float u) const { return std::pow(10.0f, L0 + span * u); }

void rowLabel(std::string_view label, ImVec2 position, float rowHeight) {
    if (label.empty()) return;
    ImGui::SetCursorPos(ImVec2(position.x, position.y + roundPx((rowHeight - ImGui::GetFontSize()) * 0.5f)));
    ImGui::TextUnformatted(label.data(), label.data() + label.size());
}

RowResult comboRow(const Theme&, const char* id, std::string_view label, int* current, const char* const* items,
                   int count, ImVec2 position, float width, float minLabelWidth) {
    RowResult r;
    ImGui::SetNextItemWidth(beginRow(label, position, width, minLabelWidth, px(22)));
    r.changed = ImGui::Combo(id, current, items, count, -1);
    r.height = ImGui::GetItemRectSize().y;
    return r;
}

RowResult dragFloatRow(const Theme&, const char* id, std::string_view label, float* value, float speed, float minimum,
                       float maximum, const char* format, ImVec2 position, float width, float minLabelWidth) {
    RowResult r;
    ImGui::SetNextItemWidth(beginRow(label, position, width, minLabelWidth, px(22)));
    r.changed = ImGui::DragFloat(id, value, speed, minimum, maximum, format, ImGuiSliderFlags_AlwaysClamp);
    r.height = ImGui::GetItemRectSize().y;
    return r;
}

RowResult textInputRow(const Theme&, const char* id, std::string_view label, char* buffer, size_t bufferSize,
                       ImVec2 position, float width, float minLabelWidth) {
    RowResult r;
    ImGui::SetNextItemWidth(beginRow(label, position, width, minLabelWidth, px(22)));
    r.changed = ImGui::InputText(id, buffer, bufferSize);
    r.height = ImGui::GetItemRectSize().y;
    return r;
}

RowResult valueSliderRow(const Theme& theme, const char* id, std::string_view label, float* value, float minimum,
                         float maximum, const char* format, ImVec2 position, float width, float minLabelWidth,
                         float rowHeight, OptionalValue resetValue) {
    const float w = beginRow(label, position, width, minLabelWidth, rowHeight);
    return {valueSlider(theme, id, value, minimum, maximum, format, w, rowHeight, 0, resetValue), rowHeight};
}

RowResult logSliderRow(const Theme& theme, const char* id, std::string_view label, float* low, float* high,
                       float minimumHz, float maximumHz, ImVec2 position, float width, float minLabelWidth,
                       float rowHeight, OptionalValue lowReset, OptionalValue highReset, bool allowOff) {
    const float w = beginRow(label, position, width, minLabelWidth, rowHeight);
    return {
        frequencyRangeSlider(theme, id, low, high, minimumHz, maximumHz, w, rowHeight, lowReset, highReset, allowOff),
        rowHeight};
}

RowResult comboBox(const Theme&, const char* id, std::string_view label, int* current, const char* const* items,
                   int count, ImVec2 position, float width, int* hoveredOut, float minLabelWidth) {
    RowResult r;
    if (hoveredOut) *hoveredOut = -1;
    ImGui::SetNextItemWidth(beginRow(label, position, width, minLabelWidth, px(22)));
    const bool valid = current && *current >= 0 && *current < count;
    if (ImGui::BeginCombo(id, valid ? items[*current] : "")) {
        for (int i = 0; i < count; ++i) {
            const bool selected = current && i == *current;
            if (ImGui::Selectable(items[i], selected) && current) {
                *current = i;
                r.changed = true;
            }
            if (hoveredOut && ImGui::IsItemHovered()) *hoveredOut = i;
            if (selected) ImGui::SetItemDefaultFocus();
        }
        ImGui::EndCombo();
    }
    r.height = ImGui::GetItemRectSize().y;
    return r;
}

RowResult rangeDragRow(const Theme&, const char* id, std::string_view label, float* low, float* high, float speed,
                       float lowMinimum, float lowMaximum, float highMinimum, float highMaximum, const char* format,
                       ImVec2 position, float width, float minLabelWidth) {
    RowResult r;
    const float cw = beginRow(label, position, width, minLabelWidth, px(22));
    const float gap = ImGui::CalcTextSize("to").x + 2 * controlGap();
    const float fieldWidth = std::max(std::floor((cw - gap) * 0.5f), 1.0f);
    const ImVec2 start = ImGui::GetCursorPos();
    ImGui::PushID(id);
    ImGui::SetNextItemWidth(fieldWidth);
    r.changed |= ImGui::DragFloat("##low", low, speed, lowMinimum, std::min(lowMaximum, *high), format,
                                  ImGuiSliderFlags_AlwaysClamp);
    r.height = ImGui::GetItemRectSize().y;
    const ImVec2 toSize = ImGui::CalcTextSize("to");
    ImGui::SetCursorPos(ImVec2(start.x + fieldWidth + (gap - toSize.x) * 0.5f, start.y + (r.height - toSize.y) * 0.5f));
    ImGui::TextUnformatted("to");
    ImGui::SetCursorPos(ImVec2(start.x + fieldWidth + gap, start.y));
    ImGui::SetNextItemWidth(std::max(cw - fieldWidth - gap, 1.0f));
    r.changed |= ImGui::DragFloat("##high", high, speed, std::max(*low, highMinimum), highMaximum, format,
                                  ImGuiSliderFlags_AlwaysClamp);
    ImGui::PopID();
    return r;
}

namespace {
struct ClearRequest {
    bool pending = false;
};
int clearCallback(ImGuiInputTextCallbackData* data) {
    auto* request = static_cast<ClearRequest*>(data->UserData);
    if (request->pending) {
        data->DeleteChars(0, data->BufTextLen);
        request->pending = false;
    }
    return 0;
}
}  // namespace

bool searchField(const Theme& theme, const char* id, char* buffer, size_t bufferSize, const SearchFieldDesc& d) {
    pushControlStyle(theme);
    const float border = std::clamp(theme.outlineThickness, px(1), px(4));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(panelPadding(theme), px(6)));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, border);
    ImGui::PushStyleColor(ImGuiCol_FrameBg, theme.searchFieldBg);
    ImGui::PushStyleColor(ImGuiCol_Text, theme.searchFieldText);
    ImGui::PushStyleColor(ImGuiCol_TextDisabled, theme.searchFieldHint);
    const float w = d.width > 0 ? d.width : ImGui::GetContentRegionAvail().x;
    const bool trailing = d.trailingLabel && *d.trailingLabel;
    const float tw =
        trailing ? std::min(d.trailingWidth > 0 ? d.trailingWidth : visibleLabelWidth(theme, d.trailingLabel, false), w)
                 : 0.0f;
    const float fieldWidth = trailing ? std::max(w - tw + border, 1.0f) : w;
    const ImVec2 fieldAt = ImGui::GetCursorScreenPos();
    ImGui::SetNextItemWidth(fieldWidth);
    bool changed;
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID clearKey = ImGui::GetID((std::string(id) + "#clear").c_str());
    ClearRequest request{storage->GetBool(clearKey, false)};
    if (d.rightClickClears)
        changed = ImGui::InputTextWithHint(id, d.hint, buffer, bufferSize,
                                           d.inputFlags | ImGuiInputTextFlags_CallbackAlways, clearCallback, &request);
    else
        changed = ImGui::InputTextWithHint(id, d.hint, buffer, bufferSize, d.inputFlags);
    const float fieldHeight = ImGui::GetItemRectSize().y;
    if (d.rightClickClears && ImGui::IsItemHovered() && ImGui::IsMouseClicked(ImGuiMouseButton_Right)) {
        bool cleared = false;
        if (bufferSize > 0 && buffer[0] != 0) {
            buffer[0] = 0;
            cleared = true;
        }
        if (ImGui::IsItemActive()) {
            request.pending = true;
            cleared = true;
        }
        if (cleared && !(d.inputFlags & ImGuiInputTextFlags_EnterReturnsTrue)) changed = true;
    }
    if (d.rightClickClears) storage->SetBool(clearKey, request.pending);
    if (d.trailingClicked) *d.trailingClicked = false;
    if (trailing) {
        ImGui::PushID(id);
        ImGui::SetCursorScreenPos(ImVec2(fieldAt.x + fieldWidth - border, fieldAt.y));
        const ImVec2 at = ImGui::GetCursorScreenPos();
        const bool clicked = ImGui::InvisibleButton("##trailing", ImVec2(tw, fieldHeight));
        if (d.trailingClicked) *d.trailingClicked = clicked;
        const bool hovered = ImGui::IsItemHovered();
        const ImGuiCol fill = ImGui::IsItemActive() ? ImGuiCol_FrameBgActive
                              : hovered             ? ImGuiCol_FrameBgHovered
                                                    : ImGuiCol_FrameBg;
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const ImVec2 end(at.x + tw, at.y + fieldHeight);
        dl->AddRectFilled(at, end, ImGui::GetColorU32(fill));
        BorderRect r = borderRect(theme, at.x, at.y, tw, fieldHeight);
        r.thickness = border;
        drawFrameRect(dl, r, ImGui::GetColorU32(ImGuiCol_Border));
        const std::string_view shown = visibleLabel(d.trailingLabel);
        const ImVec2 ts = measureFontRoleText(int(FontRole::button), shown);
        drawRoleText(dl, int(FontRole::button), labelTextSize(theme),
                     ImVec2(at.x + (tw - ts.x) * 0.5f, at.y + (fieldHeight - ts.y) * 0.5f), theme.textSecondary, shown);
        if (hovered) setMouseCursor(1);
        ImGui::PopID();
    }
    ImGui::PopStyleColor(3);
    ImGui::PopStyleVar(3);
    popControlStyle();
    return changed;
}

bool labelledDragFloat(const Theme& theme, const char* id, const LabelledDragDesc& d) {
    if (!d.value) return false;
    const ImVec2 cursor = ImGui::GetCursorScreenPos();
    const ImVec2 ls = measureFontRoleText(int(FontRole::button), d.label);
    drawRoleText(ImGui::GetWindowDrawList(), int(FontRole::button), labelTextSize(theme),
                 ImVec2(cursor.x, roundPx(cursor.y + 3)), d.dimmed ? theme.textDisabled : theme.textSecondary, d.label);
    ImGui::SetCursorScreenPos(ImVec2(roundPx(cursor.x + ls.x + 5), cursor.y));
    ImGui::SetNextItemWidth(d.width);
    const std::string fieldId = std::string_view(id).substr(0, 2) == "##" ? std::string(id) : "##" + std::string(id);
    if (d.dimmed) ImGui::PushStyleColor(ImGuiCol_Text, theme.textDisabled);
    const bool changed = ImGui::DragFloat(fieldId.c_str(), d.value, d.speed, d.minimum, d.maximum, d.format, d.flags);
    if (d.dimmed) ImGui::PopStyleColor();
    return changed;
}

bool deferredDragFloat(const Theme& theme, const char* id, LabelledDragDesc d, float current, float* committed) {
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID k = ImGui::GetID(id);
    float shown = storage->GetBool(k + 1, false) ? storage->GetFloat(k, current) : current;
    d.value = &shown;
    labelledDragFloat(theme, id, d);
    const bool active = ImGui::IsItemActive();
    storage->SetBool(k + 1, active);
    if (active) storage->SetFloat(k, shown);
    if (ImGui::IsItemDeactivatedAfterEdit()) {
        storage->SetBool(k + 1, false);
        if (committed) *committed = shown;
        return true;
    }
    return false;
}

bool valueSlider(const Theme& theme, const char* id, float* value, float minimum, float maximum, const char* format,
                 float width, float height, float fieldWidth, OptionalValue resetValue) {
    if (!value) return false;
    if (width <= 0) width = ImGui::CalcItemWidth();
    if (height <= 0) height = px(22);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::InvisibleButton(id, ImVec2(std::max(width, 1.0f), height));
    const bool hovered = ImGui::IsItemHovered(), active = ImGui::IsItemActive();
    const SliderGeometry g = sliderGeometry(width, fieldWidth);
    // Ranges narrower than 1 are clamped so a drag never passes the maximum.
    const float span = maximum - minimum;
    const float left = at.x + g.left, right = at.x + g.right;
    bool changed = false;
    if (resetValue.present && hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
        const float v = std::clamp(resetValue.value, minimum, maximum);
        changed = v != *value;
        *value = v;
    } else if (active) {
        const float t = std::clamp((ImGui::GetIO().MousePos.x - left) / (right - left), 0.0f, 1.0f);
        const float v = std::clamp(minimum + span * t, std::min(minimum, maximum), std::max(minimum, maximum));
        changed = v != *value;
        *value = v;
    }
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float cy = roundPx(at.y + height * 0.5f), half = sliderTrackThickness() * 0.5f;
    drawSliderTrack(dl, theme, ImVec2(roundPx(at.x), cy - half), ImVec2(roundPx(at.x + g.trackWidth), cy + half));
    const float frac = span != 0 ? std::clamp((*value - minimum) / span, 0.0f, 1.0f) : 0.0f;
    const float knob = roundPx(left + (right - left) * frac);
    drawSliderFill(dl, roundPx(at.x) + px(1), knob, cy - half, cy + half, theme.accent);
    drawSliderKnob(dl, theme, knob, cy, hovered || active);
    char text[64];
    std::snprintf(text, sizeof text, format, double(*value));
    const ImVec2 ts = measureFontRoleText(kControlMetaRole, text);
    drawRoleText(dl, kControlMetaRole, metaTextSize(theme),
                 ImVec2(std::max(at.x + width - ts.x, at.x + g.trackWidth + px(8)), cy - ts.y * 0.5f),
                 theme.textPrimary, text);
    if (hovered) setMouseCursor(1);
    return changed;
}

bool frequencyRangeSlider(const Theme& theme, const char* id, float* low, float* high, float minimumHz, float maximumHz,
                          float width, float height, OptionalValue lowReset, OptionalValue highReset, bool allowOff) {
    if (!low || !high) return false;
    const FrequencyScale fs(minimumHz, maximumHz);
    if (width <= 0) width = ImGui::CalcItemWidth();
    if (height <= 0) height = px(36);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::InvisibleButton(id, ImVec2(std::max(width, 1.0f), height));
    const bool hovered = ImGui::IsItemHovered(), active = ImGui::IsItemActive();
    const SliderGeometry g = sliderGeometry(width, 0);
    const float left = at.x + g.left, right = at.x + g.right;
    auto x = [&](float t) { return roundPx(left + (right - left) * t); };
    float tLow = 0, tHigh = 1;
    auto shown = [&] {
        const float vlo = *low > 0 ? std::clamp(*low, fs.lo, fs.hi) : fs.lo;
        const float vhi = *high > 0 ? std::clamp(*high, fs.lo, fs.hi) : fs.hi;
        tLow = *low > 0 ? fs.t(std::min(vlo, vhi)) : 0.0f;
        tHigh = *high > 0 ? fs.t(vhi) : 1.0f;
        return std::pair(vlo, vhi);
    };
    shown();
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID key = ImGui::GetID(id) ^ 0x35D3A9B1u;
    const float mouseX = ImGui::GetIO().MousePos.x;
    if (ImGui::IsItemActivated())
        storage->SetInt(key, std::fabs(mouseX - x(tHigh)) < std::fabs(mouseX - x(tLow)) ? 1 : 0);
    bool changed = false;
    auto store = [&](float* target, float v) {
        if (std::fabs(v - *target) > 0.5f) {
            *target = v;
            changed = true;
        }
    };
    if (hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left) && (lowReset.present || highReset.present)) {
        const bool highSide = mouseX >= at.x + g.trackWidth * 0.5f;
        const OptionalValue& reset = highSide ? highReset : lowReset;
        if (reset.present) {
            float* target = highSide ? high : low;
            const float v = std::clamp(reset.value, 0.0f, fs.hi);
            changed = v != *target;
            *target = v;
        }
    } else if (active && right > left) {
        float u = std::clamp((mouseX - left) / (right - left), 0.0f, 1.0f);
        if (storage->GetInt(key, 0) == 0) {
            u = std::min(u, std::max(tHigh - 0.015f, 0.0f));
            store(low, u > 0.01f ? fs.hzAt(u) : allowOff ? 0.0f : fs.lo);
        } else {
            u = std::max(u, std::min(tLow + 0.015f, 1.0f));
            store(high, u < 0.99f ? fs.hzAt(u) : allowOff ? 0.0f : fs.hi);
        }
    }
    if (ImGui::IsItemDeactivated()) storage->SetInt(key, 0);
    const auto [vlo, vhi] = shown();
    if (vhi < vlo) {
        *low = vhi <= fs.lo ? 0.0f : vhi;
        changed = true;
        shown();
    }
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float cy = roundPx(at.y + height * 0.5f), half = sliderTrackThickness() * 0.5f;
    drawSliderTrack(dl, theme, ImVec2(roundPx(at.x), cy - half), ImVec2(roundPx(at.x + g.trackWidth), cy + half));
    drawSliderFill(dl, x(tLow), x(tHigh), cy - half, cy + half, withAlpha(theme.accent, 185));
    drawSliderKnob(dl, theme, x(tLow), cy, hovered || active);
    drawSliderKnob(dl, theme, x(tHigh), cy, hovered || active);
    const std::string lowText = filterEdgeLabel(*low, false), highText = filterEdgeLabel(*high, true);
    const ImVec2 ls = measureFontRoleText(kControlMetaRole, lowText),
                 hs = measureFontRoleText(kControlMetaRole, highText);
    const float ty = std::min(cy + half + 2, at.y + height - ls.y);
    drawRoleText(dl, kControlMetaRole, metaTextSize(theme), ImVec2(at.x + 1, ty), theme.textPrimary, lowText);
    drawRoleText(dl, kControlMetaRole, metaTextSize(theme),
                 ImVec2(std::max(at.x + g.trackWidth - hs.x - 1, at.x + ls.x + 6), ty), theme.textPrimary, highText);
    if (hovered) setMouseCursor(1);
    return changed;
}

PillRowResult pillRow(const Theme& theme, const char* id, std::span<const PillDesc> pills, ImVec2 position,
                      float maxWidth) {
    PillRowResult r;
    if (pills.empty()) return r;
    const float lineHeight = px(20), gap = px(4);
    ImGui::PushID(id);
    float x = position.x, y = position.y;
    for (size_t i = 0; i < pills.size(); ++i) {
        const PillDesc& pill = pills[i];
        const float w = std::min(maxWidth, visibleLabelWidth(theme, pill.label, false));
        if (x > position.x && x + w > position.x + maxWidth + 0.5f) {
            x = position.x;
            y += lineHeight + gap;
        }
        ImGui::SetCursorPos(ImVec2(x, y));
        // A pill that cannot change is drawn off, whatever its value.
        bool local = false;
        bool* target = pill.disabled || !pill.value ? &local : pill.value;
        if (pill.disabled) ImGui::BeginDisabled();
        ImGui::PushID(int(i));
        if (labelledButton(theme, "##pill", pill.label, target, ToggleStyle{w, lineHeight, 0, 1}))
            r.clicked = int32_t(i);
        ImGui::PopID();
        if (pill.disabled) ImGui::EndDisabled();
        if (pill.tooltip && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            tooltipf(theme, "%s", pill.tooltip);
        if (i < 12) {
            r.itemMin[i] = ImGui::GetItemRectMin();
            r.itemMax[i] = ImGui::GetItemRectMax();
        }
        x += w + gap;
    }
    r.height = y + lineHeight - position.y;
    ImGui::PopID();
    return r;
}

RowResult valueRow(const Theme& theme, const char* id, std::span<const ValueCell> cells, ImVec2 position, float width,
                   int columns) {
    RowResult r;
    if (columns < 2) columns = 1;
    const int n = int(cells.size());
    const float fs = ImGui::GetFontSize();
    const float ch = roundPx(px(9) + 2 * fs);
    const int rows = (n + columns - 1) / columns;
    r.height = float(rows) * ch;
    ImGui::PushID(id);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(px(4), px(1)));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0);
    ImGui::PushStyleColor(ImGuiCol_FrameBg, 0u);
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, 0x10ffffffu);
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, 0x1cffffffu);
    ImGui::PushStyleColor(ImGuiCol_Text, theme.textPrimary);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 windowPos = ImGui::GetWindowPos();
    const ImVec2 scroll(ImGui::GetScrollX(), ImGui::GetScrollY());
    const ImVec2 origin(windowPos.x + position.x - scroll.x, windowPos.y + position.y - scroll.y);
    const uint32_t line = theme.outlineColor;
    for (int i = 0; i < n; ++i) {
        const ValueCell& cell = cells[size_t(i)];
        const int row = i / columns, c = i % columns;
        const bool lone = i == n - 1 && c == 0 && columns > 1;
        float cx0 = std::floor(float(c) * width / float(columns)),
              cx1 = std::floor(float(c + 1) * width / float(columns));
        if (lone) cx0 = 0, cx1 = width;
        const float top = float(row) * ch;
        const ImVec2 ts = ImGui::CalcTextSize(cell.label.data(), cell.label.data() + cell.label.size());
        dl->AddText(ImVec2(roundPx(origin.x + (cx0 + cx1 - ts.x) * 0.5f), origin.y + top + px(3)),
                    cell.disabled ? theme.textDisabled : theme.textSecondary, cell.label.data(),
                    cell.label.data() + cell.label.size());
        if (cell.value) {
            ImGui::SetCursorPos(ImVec2(position.x + cx0 + px(4), position.y + top + px(3) + fs + px(1)));
            ImGui::SetNextItemWidth(std::max(cx1 - cx0 - px(8), 1.0f));
            if (cell.disabled) ImGui::BeginDisabled();
            ImGui::PushID(i);
            r.changed |= ImGui::DragFloat("##value", cell.value, cell.speed, cell.minimum, cell.maximum, cell.format,
                                          ImGuiSliderFlags_AlwaysClamp);
            ImGui::PopID();
            if (cell.disabled) ImGui::EndDisabled();
            if (cell.tooltip && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) tooltip(theme, cell.tooltip);
        }
        if (c == 0)
            dl->AddRectFilled(ImVec2(origin.x, origin.y + top), ImVec2(origin.x + width, origin.y + top + 1), line);
        if (c > 0 && !lone)
            dl->AddRectFilled(ImVec2(origin.x + cx0, origin.y + top), ImVec2(origin.x + cx0 + 1, origin.y + top + ch),
                              line);
    }
    dl->AddRectFilled(ImVec2(origin.x, origin.y + r.height - 1), ImVec2(origin.x + width, origin.y + r.height), line);
    ImGui::PopStyleColor(4);
    ImGui::PopStyleVar(2);
    ImGui::PopID();
    ImGui::SetCursorPos(ImVec2(position.x, position.y + r.height));
    return r;
}

}  // namespace zemb::widgets

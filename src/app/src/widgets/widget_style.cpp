#include "widgets/widget_style.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "graph/graph_input.hpp"
#include "system_eq_presets/meter_and_pointer.hpp"
#include "ui/colour_utils.hpp"
#include "ui/imgui_compat.hpp"
#include "ui/font_roles.hpp"
#include "ui/fonts.hpp"
#include "ui/theme_state.hpp"

namespace zemb::widgets {

namespace {
uint8_t channel(uint32_t c, int i) { return uint8_t(c >> (8 * i)); }
uint32_t pack(float r, float g, float b, float a) {
    auto byte = [](float v) { return uint32_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    return byte(r) | byte(g) << 8 | byte(b) << 16 | byte(a) << 24;
}
ImFont* styleFontOf(int role) { return role >= 0 && role < kFontRoleCount ? roleFont(role) : nullptr; }
}  // namespace

// ---- Lengths -------------------------------------------------------------------------------------------

float px(float unscaled) { return scalePx(unscaled); }
float hairlineWidth() { return std::max(1.0f, std::floor(interfaceScale() + 0.01f)); }
float borderWidth(const Theme& theme) { return clampBorderWidth(theme.outlineThickness); }

// ---- Colours -------------------------------------------------------------------------------------------

uint32_t scaleColor(uint32_t color, float f) {
    auto c = [&](int i) { return std::clamp(channel(color, i) / 255.0f * f, 0.0f, 1.0f); };
    return pack(c(0), c(1), c(2), 0) | (color & 0xff000000u);
}

uint32_t withAlpha(uint32_t color, float alpha) {
    const uint32_t a = uint32_t(std::lround(std::clamp(alpha / 255.0f, 0.0f, 1.0f) * 255.0f));
    return (color & 0x00ffffffu) | a << 24;
}

uint32_t lerpColor(uint32_t a, uint32_t b, float t) {
    t = std::clamp(t, 0.0f, 1.0f);
    uint32_t out = 0;
    for (int i = 0; i < 4; ++i) {
        const float v = float(channel(a, i)) + (float(channel(b, i)) - float(channel(a, i))) * t;
        out |= uint32_t(std::clamp(std::lround(v), 0L, 255L)) << (8 * i);
    }
    return out;
}

// ---- Labels and metrics --------------------------------------------------------------------------------

std::string_view visibleLabel(std::string_view label) { return label.substr(0, label.find("##")); }

ButtonLabel splitButtonLabel(std::string_view label) {
    const size_t triple = label.find("###");
    if (triple != std::string_view::npos) return {label.substr(0, triple), label.substr(triple + 3)};
    return {visibleLabel(label), label};
}

GeneratedId generatedId(std::string_view prefix, std::string_view identity) {
    GeneratedId id;
    const size_t first = std::min(prefix.size(), sizeof id.text - 1);
    const size_t second = std::min(identity.size(), sizeof id.text - 1 - first);
    std::memcpy(id.text, prefix.data(), first);
    std::memcpy(id.text + first, identity.data(), second);
    id.text[first + second] = '\0';
    return id;
}

float controlGap() { return px(kControlGapPx); }
float listRowHeight(bool tall) { return px(tall ? 46.0f : 34.0f); }

float tileHeaderHeight() {
    const float a = hairlineWidth();
    const float b = roundPx(px(20));
    float candidate = roundPx(std::max(px(6) + b, px(8) + ImGui::GetFontSize() - a));
    if (int64_t(candidate - b) % 2 != 0) candidate += 1;
    return candidate + a;
}

float tileHeaderCenterY(float h) {
    const float a = hairlineWidth();
    return a + roundPx((tileHeaderHeight() - a - h) * 0.5f);
}

float tileHeaderButtonGap() { return roundPx(px(4)); }

float labelColumnWidth(std::string_view label, float minWidth) {
    if (minWidth < 0) minWidth = px(52);
    if (label.empty()) return minWidth;
    const float w = ImGui::CalcTextSize(label.data(), label.data() + label.size()).x;
    return std::max(std::ceil(w) + px(6), minWidth);
}

float controlWidth(float available, float labelWidth) { return std::max(available - labelWidth, 40.0f); }

float caretSize(float h) {
    long n = std::lround(h * 0.5f);
    if (n < 6) return 5;
    if (n % 2 == 0) n += 1;
    return float(n);
}

ImVec2 caretExtent(bool hasCaret, float textHeight) {
    if (!hasCaret) return ImVec2(0, 0);
    return ImVec2(caretSize(textHeight), roundPx(px(4)));
}

float visibleLabelWidth(const Theme& theme, std::string_view label, bool hasCaret) {
    const std::string_view shown = visibleLabel(label);
    const ImVec2 size = measureFontRoleText(int(FontRole::button), shown);
    const float textHeight = roleFontSize(int(FontRole::button), labelTextSize(theme));
    const ImVec2 caret = caretExtent(hasCaret, textHeight);
    return roundPx(px(18) + size.x + caret.x + caret.y);
}

float sliderTrackThickness() { return px(4); }

SliderGeometry sliderGeometry(float width, float fieldWidth) {
    if (fieldWidth <= 0) fieldWidth = px(52);
    SliderGeometry g;
    g.trackWidth = std::max(width - fieldWidth - px(8), px(24));
    g.left = px(7);
    g.right = std::max(g.trackWidth - px(7), px(7) + 1);
    return g;
}

float tooltipWrapWidth() { return roundPx(ImGui::GetFontSize() * 26.0f); }

// ---- Text in font roles ---------------------------------------------------------------------------------

int& highlightedFontRole() {
    static int role = -1;
    return role;
}

uint32_t fontRoleColor(const Theme& theme, int role, uint32_t fallback) {
    if (role == highlightedFontRole()) return Theme::accentTextColor(theme);
    const uint32_t own = theme.fontFor(role).packedColor();
    return (own & 0xff000000u) != 0 ? own : fallback;
}

ImVec2 measureFontRoleText(int role, std::string_view text) {
    if (ImFont* font = styleFontOf(role))
        return font->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
    return ImGui::CalcTextSize(text.data(), text.data() + text.size());
}

float roleFontSize(int role, float fallback) {
    ImFont* font = styleFontOf(role);
    return font ? font->FontSize : fallback;
}

void drawRoleText(ImDrawList* drawList, int role, float fallbackSize, ImVec2 position, uint32_t color,
                  std::string_view text) {
    if (text.empty()) return;
    if (role == highlightedFontRole()) color = Theme::accentTextColor(currentTheme().theme());
    ImFont* font = styleFontOf(role);
    const ImVec2 p(roundPx(position.x), roundPx(position.y));
    if (font)
        drawList->AddText(font, font->FontSize, p, color, text.data(), text.data() + text.size());
    else
        drawList->AddText(ImGui::GetFont(), fallbackSize, p, color, text.data(), text.data() + text.size());
}

void drawRoleColoredText(ImDrawList* drawList, const Theme& theme, int role, float fallbackSize, ImVec2 position,
                         uint32_t color, std::string_view text) {
    drawRoleText(drawList, role, fallbackSize, position, fontRoleColor(theme, role, color), text);
}

float measureSpacedText(int role, std::string_view text, float fallbackSize, float spacing) {
    if (text.empty()) return 0;
    ImFont* font = styleFontOf(role);
    ImFont* used = font ? font : ImGui::GetFont();
    const float size = font ? font->FontSize : fallbackSize;
    float width = 0;
    for (char c : text) width += used->CalcTextSizeA(size, FLT_MAX, 0.0f, &c, &c + 1).x + spacing;
    return width - spacing;
}

void drawSpacedText(ImDrawList* drawList, const Theme& theme, int role, float fallbackSize, ImVec2 position,
                    uint32_t color, std::string_view text, float spacing, bool useRoleColour) {
    ImFont* font = styleFontOf(role);
    ImFont* used = font ? font : ImGui::GetFont();
    const float size = font ? font->FontSize : fallbackSize;
    if (useRoleColour || role == highlightedFontRole()) color = fontRoleColor(theme, role, color);
    float x = position.x;
    for (char c : text) {
        drawList->AddText(used, size, ImVec2(roundPx(x), roundPx(position.y)), color, &c, &c + 1);
        x += used->CalcTextSizeA(size, FLT_MAX, 0.0f, &c, &c + 1).x + spacing;
    }
}

std::string ellipsizeToWidth(int role, float size, std::string_view text, float maxWidth) {
    auto width = [&](std::string_view t) {
        ImFont* font = styleFontOf(role);
        ImFont* used = font ? font : ImGui::GetFont();
        return used->CalcTextSizeA(size > 0 ? size : used->FontSize, FLT_MAX, 0.0f, t.data(), t.data() + t.size()).x;
    };
    if (width(text) <= maxWidth) return std::string(text);
    // Glyph advances add up, so the kept part and the dots are measured apart and joined once.
    const float dots = width("...");
    std::string_view kept = text;
    while (!kept.empty()) {
        while (!kept.empty() && (uint8_t(kept.back()) & 0xC0) == 0x80) kept.remove_suffix(1);
        if (!kept.empty()) kept.remove_suffix(1);
        if (width(kept) + dots <= maxWidth) return std::string(kept) + "...";
    }
    return "...";
}

const char* formatFrequency(float hz, char* buffer, size_t size, int kiloDecimals) {
    if (hz < 999.5f) {
        std::snprintf(buffer, size, "%.0f", double(hz));
        return "Hz";
    }
    std::snprintf(buffer, size, "%.*f", kiloDecimals, double(hz) / 1000.0);
    std::string_view s(buffer);
    size_t end = s.size();
    if (s.find('.') != std::string_view::npos) {
        while (end > 0 && buffer[end - 1] == '0') --end;
        if (end > 0 && buffer[end - 1] == '.') --end;
    }
    buffer[end] = 0;
    return "kHz";
}

uint32_t mutedTextColor() {
    const ImVec4* colors = ImGui::GetStyle().Colors;
    const uint32_t backgrounds[] = {ImGui::ColorConvertFloat4ToU32(colors[ImGuiCol_WindowBg]),
                                    ImGui::ColorConvertFloat4ToU32(colors[ImGuiCol_ChildBg]),
                                    ImGui::ColorConvertFloat4ToU32(colors[ImGuiCol_PopupBg])};
    return readableTextColor(ImGui::ColorConvertFloat4ToU32(colors[ImGuiCol_TextDisabled]), backgrounds);
}

void mutedTextWrapped(const char* format, ...) {
    ImGui::PushStyleColor(ImGuiCol_Text, mutedTextColor());
    ImGui::PushTextWrapPos(0.0f);
    va_list args;
    va_start(args, format);
    ImGui::TextV(format, args);
    va_end(args);
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

void mutedText(const char* format, ...) {
    ImGui::PushStyleColor(ImGuiCol_Text, mutedTextColor());
    va_list args;
    va_start(args, format);
    ImGui::TextV(format, args);
    va_end(args);
    ImGui::PopStyleColor();
}

// ---- Control style, cursor, layout ---------------------------------------------------------------------

void pushControlStyle(const Theme& theme) {
    const uint32_t d = theme.dropdownBg;
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, px(3));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_PopupRounding, px(3));
    ImGui::PushStyleColor(ImGuiCol_FrameBg, scaleColor(d, 0.88f));
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, scaleColor(d, 1.18f));
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, scaleColor(d, 1.18f));
    ImGui::PushStyleColor(ImGuiCol_Border, Theme::roleTextColor(theme, 6));
    ImGui::PushStyleColor(ImGuiCol_PopupBg, d);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, d);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, scaleColor(d, 0.92f));
    ImGui::PushStyleColor(ImGuiCol_ScrollbarBg, scaleColor(d, 0.68f));
    ImGui::PushStyleColor(ImGuiCol_Header, withAlpha(theme.accent, 42));
    ImGui::PushStyleColor(ImGuiCol_HeaderHovered, 0x12ffffffu);
    ImGui::PushStyleColor(ImGuiCol_HeaderActive, withAlpha(theme.accent, 95));
    ImGui::PushStyleColor(ImGuiCol_Text, withAlpha(theme.textPrimary, 255));
}

void popControlStyle() {
    ImGui::PopStyleColor(12);
    ImGui::PopStyleVar(3);
}

void setMouseCursor(int kind) {
    if (const auto cursor = toImGuiMouseCursor(kind)) ImGui::SetMouseCursor(*cursor);
}

void reserveUntil(const char* id, ImVec2 from, ImVec2 to, bool dummyOnly) {
    const ImVec2 saved = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(from);
    const ImVec2 size(std::max(to.x - from.x, 1.0f), std::max(to.y - from.y, 1.0f));
    if (dummyOnly)
        ImGui::Dummy(size);
    else
        ImGui::InvisibleButton(id, size);
    ImGui::SetItemAllowOverlap();
    ImGui::SetCursorScreenPos(saved);
}

// ---- Fractional wheel ----------------------------------------------------------------------------------

void FractionalWheelState::update(float dx, float dy, double now) {
    auto integral = [](float d) { return std::fabs(d - std::round(d)) <= 0.001f; };
    if (!integral(dx) || !integral(dy)) {
        fractional = true;
    } else if (!seen || now - lastTime > 0.3) {
        fractional = false;
    }
    lastTime = now;
    seen = true;
}

FractionalWheelState& fractionalWheelState() {
    static FractionalWheelState state;
    return state;
}

void recordWheelEvent(const SDL_Event& event) {
    FractionalWheelState& wheel = fractionalWheelState();
    wheel.update(imgui_compat::wheelDeltaX(event), imgui_compat::wheelDeltaY(event), imgui_compat::eventSeconds(event));
    wheel.ctrlHeld = (SDL_GetModState() & KMOD_CTRL) != 0;
}

GraphWheelSource graphWheelSource() {
    const FractionalWheelState& wheel = fractionalWheelState();
    return GraphWheelSource{wheel.fractional, wheel.ctrlHeld};
}

}  // namespace zemb::widgets

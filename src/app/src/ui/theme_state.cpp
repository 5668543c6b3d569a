#include "ui/theme_state.hpp"

#include <imgui.h>

namespace zemb {

namespace {

// Byte offsets are not used: the table maps an index to a field through the theme itself, so
// copies of a theme resolve to their own fields.
template <typename ThemeT, typename Out>
Out* colorField(ThemeT& t, int field) {
    switch (field) {
        case 0: return &t.bgWindow;
        case 1: return &t.bgPanel;
        case 2: return &t.bgPanelAlt;
        case 3: return &t.bgInput;
        case 4: return &t.searchFieldBg;
        case 5: return &t.searchFieldText;
        case 6: return &t.searchFieldHint;
        case 7: return &t.sectionHeaderBg;
        case 8: return &t.subheaderBg;
        case 9: return &t.subheaderText;
        case 10: return &t.dropdownBg;
        case 11: return &t.profileButtonBg;
        case 12: return &t.presetButtonBg;
        case 13: return &t.accent;
        case 14: return &t.accentDim;
        case 15: return &t.accentBright;
        case 16: return &t.textPrimary;
        case 17: return &t.textSecondary;
        case 18: return &t.textDisabled;
        case 19: return &t.accentCopy1;
        case 20: return &t.graphBg;
        case 21: return &t.graphPaddingBg;
        case 22: return &t.graphGrid;
        case 23: return &t.graphGridSub;
        case 24: return &t.graphOutline;
        case 25: return &t.graphResult;
        case 26: return &t.graphTarget;
        case 27: return &t.graphClip;
        case 28: return &t.graphHeadroom;
        case 29: return &t.graphHeatLow;
        case 30: return &t.graphHeatMid;
        case 31: return &t.graphHeatHigh;
        case 32: return &t.graphConvolutionColor1;
        case 33: return &t.graphConvolutionColor2;
        case 34: return &t.graphCrossfeed;
        case 46: return &t.tabBarBg;
        case 47: return &t.tabColorA;
        case 48: return &t.tabColorB;
        case 49: return &t.tabTextSelected;
        case 50: return &t.tabText;
        case 51: return &t.accentCopy2;
        case 52: return &t.dividerColor;
        case 53: return &t.outlineColor;
        case 54: return &t.windowOutlineColor;
        case 55: return &t.outlineCopy;
        case 56: return &t.accentCopy3;
        default:
            if (field >= 35 && field <= 45) return &t.bandPalette[field - 35];
            return nullptr;
    }
}

int colorIndexOf(const Theme& theme, const void* address) {
    for (int i = 0; i < kThemeColorCount; ++i)
        if (themeColorField(theme, i) == address) return i;
    return -1;
}

ThemePreviewKey colorKey(int field) {
    ThemePreviewKey key;
    if (field >= 0) key.color = ThemeColorRef{field, 0, 0};
    return key;
}

ThemePreviewKey colorKeyOf(const Theme& theme, const uint32_t& field) { return colorKey(colorIndexOf(theme, &field)); }

ImVec4 toVec4(uint32_t c) { return ImGui::ColorConvertU32ToFloat4(c); }

}  // namespace

uint32_t* themeColorField(Theme& theme, int field) { return colorField<Theme, uint32_t>(theme, field); }

const uint32_t* themeColorField(const Theme& theme, int field) {
    return colorField<const Theme, const uint32_t>(theme, field);
}

ThemeColorRef findThemeColorEntry(const Theme& theme, const void* fieldAddress) {
    int index = colorIndexOf(theme, fieldAddress);
    if (index < 0) return {};
    return ThemeColorRef{index, 0, 0};
}

int32_t ThemeState::addListener(std::function<void(ThemeState&)> callback) {
    int32_t id = nextListenerId++;
    listeners.emplace_back(id, std::move(callback));
    return id;
}

void ThemeState::removeListener(int32_t id) {
    std::erase_if(listeners, [id](const auto& entry) { return entry.first == id; });
}

void ThemeState::update(const std::function<void(Theme&)>& change) {
    change(active);
    Theme::deriveAccentColors(active);
    previewActive = false;
    for (auto& [id, listener] : listeners) listener(*this);
}

void ThemeState::updatePreview(const ThemePreviewKey& key) {
    if (key.empty()) {
        clearPreview();
        return;
    }
    if (previewActive && key == previewKey) return;
    previewKey = key;
    preview = buildPreviewTheme(active, key);
    previewActive = true;
}

ThemeState& currentTheme() {
    static ThemeState state;
    return state;
}

void setCurrentTheme(ThemeState& state, Theme theme) {
    state.update([&](Theme& active) { active = std::move(theme); });
}

Theme buildPreviewTheme(const Theme& theme, const ThemePreviewKey& key) {
    Theme out = theme;
    uint32_t h = Theme::accentTextColor(theme);
    if (!key.color.empty()) {
        if (uint32_t* field = themeColorField(out, key.color.field)) {
            long distance = 0;
            for (int i = 0; i < 3; ++i) {
                long d = long(*field >> (8 * i) & 0xff) - long(h >> (8 * i) & 0xff);
                distance += d * d;
            }
            if (distance < 10000) h = 0xffffdc46u;
            *field = h;
            if (field == &out.accent) Theme::deriveAccentColors(out);
        }
    }
    if (key.role >= 0 && key.role < kFontRoleCount) out.fonts[key.role].setPackedColor(h);
    switch (key.kind) {
        case 1:
        case 2:
        case 5:
        case 6: out.outlineCopy = out.dividerColor = out.outlineColor = h; break;
        case 3: out.graphOutline = h; break;
        case 4: out.graphGrid = h; break;
        case 7: out.sectionHeaderBg = h; break;
        case 8: out.windowOutlineColor = h; break;
        default: break;
    }
    return out;
}

uint32_t Theme::roleTextColor(const Theme& theme, int kind, const ThemePreviewKey* key) {
    const ThemePreviewKey& k = key ? *key : themeHoverKey();
    uint32_t highlight = (theme.accent & 0x00ffffffu) | 0xeb000000u;
    bool outlineFamily = kind == 1 || kind == 2 || kind == 5 || kind == 6;
    if ((k.kind == 1 && outlineFamily) || (kind != 0 && kind == k.kind)) return highlight;
    switch (kind) {
        case 3: return theme.graphOutline;
        case 4: return theme.graphGrid;
        case 7: return theme.dividerColor;
        case 8: return theme.windowOutlineColor;
        default: return theme.outlineColor;
    }
}

ThemePreviewKey& themeHoverKey() {
    static ThemePreviewKey key;
    return key;
}

bool themeHoverNames(int32_t kind) { return kind != 0 && themeHoverKey().kind == kind; }

ThemePreviewKey snapshotThemeHoverKey(bool settingsOpen) {
    if (settingsOpen) return themeHoverKey();
    themeHoverKey() = ThemePreviewKey{};
    return {};
}

bool themeHoverKeyChanged(bool settingsOpen, const ThemePreviewKey& key) {
    if (!settingsOpen) themeHoverKey() = ThemePreviewKey{};
    return !(themeHoverKey() == key);
}

ThemePreviewKey previewKeyForField(const Theme& t, const void* f) {
    auto is = [f](const auto&... fields) { return ((f == static_cast<const void*>(&fields)) || ...); };
    if (is(t.targetLineWidth, t.targetLineOpacity)) return colorKeyOf(t, t.graphTarget);
    if (is(t.compensatedLineWidth, t.compensatedLineOpacity, t.compensatedHoverDash, t.compensatedHoverGap))
        return colorKeyOf(t, t.graphResult);
    if (is(t.graphPadding)) return colorKeyOf(t, t.graphPaddingBg);
    if (is(t.windowOutlineThickness, t.uiScale)) return colorKeyOf(t, t.windowOutlineColor);
    if (is(t.styleRounding, t.stylePadding, t.styleSpacing)) return colorKeyOf(t, t.outlineColor);
    if (is(t.listGradientStrength, t.listGradientFadeStart)) return colorKeyOf(t, t.profileButtonBg);
    if (is(t.presetGradientStrength, t.presetGradientFadeStart)) return colorKeyOf(t, t.presetButtonBg);
    if (is(t.simpleListGradientStrength, t.bottomShineStrength)) return colorKeyOf(t, t.bgPanelAlt);
    if (is(t.tabGradientStrength, t.tabGradientFadeStart, t.tabBarHeight)) return colorKeyOf(t, t.tabColorA);
    if (is(t.tabIndicatorHeight)) return colorKeyOf(t, t.accentCopy2);
    ThemePreviewKey key;
    if (is(t.measurementLineWidth, t.measurementLineOpacity)) key.kind = kPreviewMeasurementCurves;
    if (is(t.bandCurveThickness, t.bandCurveOpacity, t.bandCurveFade)) key.kind = kPreviewBandCurves;
    if (is(t.bandDotSize, t.bandDotOutlineThickness, t.bandDotFillOpacity, t.bandDotOutlineOpacity,
           t.tempBandDisableOpacity))
        key.kind = kPreviewBandDots;
    if (is(t.tracerSize, t.tracerOutlineThickness, t.tracerFillOpacity, t.tracerOutlineOpacity))
        key.kind = kPreviewTracer;
    return key;
}

ThemePreviewKey gradientStylePreviewKey(const Theme& t, const void* f) {
    if (f == &t.listGradientStyle) return colorKeyOf(t, t.profileButtonBg);
    if (f == &t.presetGradientStyle) return colorKeyOf(t, t.presetButtonBg);
    if (f == &t.simpleListGradientStyle) return colorKeyOf(t, t.bgPanelAlt);
    if (f == &t.tabGradientStyle) return colorKeyOf(t, t.tabColorA);
    return {};
}

void applyThemeToImGuiStyle(const Theme& theme) {
    ImGuiStyle& style = ImGui::GetStyle();
    style.WindowPadding = ImVec2(theme.stylePadding, theme.stylePadding);
    style.FramePadding = ImVec2(theme.stylePadding, theme.styleSpacing);
    style.ItemSpacing = ImVec2(2.0f * theme.styleSpacing, theme.styleSpacing);
    style.ScrollbarSize = scalePx(12.0f);
    style.GrabMinSize = scalePx(8.0f);
    style.WindowBorderSize = style.ChildBorderSize = style.PopupBorderSize = 1.0f;
    style.FrameBorderSize = 0.0f;
    style.WindowRounding = style.FrameRounding = style.ScrollbarRounding = style.GrabRounding = theme.styleRounding;
    style.ChildRounding = style.PopupRounding = style.TabRounding = 0.0f;
    ImVec4* c = style.Colors;
    c[ImGuiCol_Text] = toVec4(theme.textPrimary);
    c[ImGuiCol_TextDisabled] = toVec4(theme.textDisabled);
    c[ImGuiCol_WindowBg] = toVec4(theme.bgWindow);
    c[ImGuiCol_ChildBg] = toVec4(theme.bgPanel);
    c[ImGuiCol_PopupBg] = toVec4(theme.dropdownBg);
    c[ImGuiCol_Border] = toVec4(theme.outlineColor);
    c[ImGuiCol_FrameBg] = toVec4(theme.bgInput);
    c[ImGuiCol_FrameBgHovered] = toVec4(theme.bgPanelAlt);
    c[ImGuiCol_FrameBgActive] = toVec4(theme.accent);
    c[ImGuiCol_TitleBg] = c[ImGuiCol_TitleBgActive] = toVec4(theme.bgWindow);
    c[ImGuiCol_ScrollbarBg] = toVec4(theme.bgWindow);
    c[ImGuiCol_ScrollbarGrab] = toVec4(theme.textDisabled);
    c[ImGuiCol_ScrollbarGrabHovered] = toVec4(theme.textSecondary);
    c[ImGuiCol_ScrollbarGrabActive] = toVec4(theme.accent);
    c[ImGuiCol_CheckMark] = toVec4(theme.accent);
    c[ImGuiCol_SliderGrab] = toVec4(theme.accent);
    c[ImGuiCol_SliderGrabActive] = toVec4(theme.accentBright);
    c[ImGuiCol_Button] = toVec4(theme.bgInput);
    c[ImGuiCol_ButtonHovered] = toVec4(theme.bgPanelAlt);
    c[ImGuiCol_ButtonActive] = toVec4(theme.accent);
    c[ImGuiCol_Header] = toVec4(theme.bgInput);
    c[ImGuiCol_HeaderHovered] = toVec4(theme.bgPanelAlt);
    c[ImGuiCol_HeaderActive] = toVec4(theme.accent);
    c[ImGuiCol_Separator] = toVec4(theme.outlineColor);
}

}  // namespace zemb

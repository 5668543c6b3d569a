#include "ui/theme.hpp"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "ui/theme_document.hpp"

namespace zemb {

namespace {

FontSpec slot(const char* family, float size, bool bold) {
    FontSpec fontSpec;
    fontSpec.family = family;
    fontSpec.sizePt = size;
    fontSpec.bold = bold;
    return fontSpec;
}

uint8_t channel(uint32_t color, int index) { return uint8_t(color >> (8 * index)); }

nlohmann::json fontsWithoutFiles(const Theme& theme) {
    nlohmann::json fonts = writeThemeFontsJson(theme);
    for (auto& [key, value] : fonts.items()) {
        value.erase("path");
        value.erase("file");
    }
    return fonts;
}

}  // namespace

std::array<FontSpec, kFontRoleCount> Theme::defaultFontSlots() {
    return {slot("Segoe UI", 17, false), slot("Segoe UI", 14, false),      slot("Segoe UI", 22, true),
            slot("Segoe UI", 24, false), slot("Segoe UI", 18, false),      slot("Segoe UI", 16, true),
            slot("Segoe UI", 17, false), slot("Cascadia Code", 14, false), slot("Segoe UI", 16, false),
            slot("Segoe UI", 20, false), slot("Segoe UI", 15, false),      slot("Segoe UI", 13, false),
            slot("Segoe UI", 16, false), slot("Segoe UI", 22, true)};
}

bool Theme::operator==(const Theme& other) const {
    return bandDensity == other.bandDensity && bandAutoCompact == other.bandAutoCompact &&
           bandAutoCompactThreshold == other.bandAutoCompactThreshold &&
           writeThemeColorsJson(*this) == writeThemeColorsJson(other) &&
           writeThemeGraphLinesJson(*this) == writeThemeGraphLinesJson(other) &&
           fontsWithoutFiles(*this) == fontsWithoutFiles(other);
}

FontSpec& Theme::fontFor(int role) { return fonts[role >= 0 && role < kFontRoleCount ? role : 0]; }

const FontSpec& Theme::fontFor(int role) const { return fonts[role >= 0 && role < kFontRoleCount ? role : 0]; }

void Theme::deriveAccentColors(Theme& theme) {
    uint32_t a = theme.accent;
    uint32_t bright = a & 0xff000000u;
    uint32_t dim = a & 0xff000000u;
    for (int i = 0; i < 3; ++i) {
        float c = channel(a, i);
        auto b = uint32_t(std::clamp(c + (255.0f - c) * 0.18f, 0.0f, 255.0f));
        auto d = uint32_t(std::clamp(c * 0.63f, 0.0f, 255.0f));
        bright |= b << (8 * i);
        dim |= d << (8 * i);
    }
    theme.accentBright = bright;
    theme.accentDim = dim;
    theme.accentCopy1 = theme.accentCopy2 = theme.accentCopy3 = a;
}

Theme Theme::scaled(const Theme& theme, float s) {
    Theme out = theme;
    if (!std::isfinite(s) || !(s > 0.0f) || s == 1.0f) return out;
    for (float* px : {&out.graphPadding, &out.measurementLineWidth, &out.targetLineWidth, &out.compensatedLineWidth,
                      &out.compensatedHoverDash, &out.compensatedHoverGap, &out.bandCurveThickness, &out.bandDotSize,
                      &out.bandDotOutlineThickness, &out.tracerSize, &out.tracerOutlineThickness, &out.tabBarHeight,
                      &out.tabIndicatorHeight, &out.stylePadding, &out.styleSpacing, &out.styleRounding,
                      &out.bodyFontSizePt, &out.smallFontSizePt, &out.headerFontSizePt})
        *px = scalePxBy(*px, s);
    for (FontSpec& fontSpec : out.fonts) fontSpec.sizePt = scalePxBy(fontSpec.sizePt, s);
    for (float* t : {&out.outlineThickness, &out.windowOutlineThickness, &out.outlineThicknessCopy})
        *t = scaleThicknessBy(*t, s);
    return out;
}

uint32_t Theme::accentTextColor(const Theme& theme) {
    uint32_t a = theme.accent;
    if (int(channel(a, 0)) + channel(a, 1) + channel(a, 2) >= 240) return a | 0xff000000u;
    return 0xff3cbeffu;
}

void Theme::keepBehaviourSettingsFrom(const Theme& other) {
    uiScale = other.uiScale;
    pointerMotionFrameCapHz = other.pointerMotionFrameCapHz;
    animationsEnabled = other.animationsEnabled;
    autoEQCompensationEnabled = other.autoEQCompensationEnabled;
    autoEQCompensationSeconds = other.autoEQCompensationSeconds;
    autoEQCompensationFadeOutSeconds = other.autoEQCompensationFadeOutSeconds;
    autoEQCompensationEasing = other.autoEQCompensationEasing;
    autoEQBandEnabled = other.autoEQBandEnabled;
    autoEQBandMoveSeconds = other.autoEQBandMoveSeconds;
    autoEQBandStagger = other.autoEQBandStagger;
    autoEQBandEasing = other.autoEQBandEasing;
    tabSwitchEnabled = other.tabSwitchEnabled;
    tabSwitchSeconds = other.tabSwitchSeconds;
    tabSwitchEasing = other.tabSwitchEasing;
    reducedAnimations = other.reducedAnimations;
    bandSplitMerge = other.bandSplitMerge;
    systemReducedAnimations = other.systemReducedAnimations;
}

}  // namespace zemb

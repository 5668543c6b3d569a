// The value record of the interface's look and motion: colours, gradients, graph lines, metrics,
// animation settings, font slots, band-list density and the interface scale.
// Colours are 0xAABBGGRR (red in the low byte), the packing of the draw lists; sizes are pixels at
// interface scale 1; opacities are fractions; times are seconds.
#pragma once

#include <array>
#include <cstdint>

#include "ui/font_roles.hpp"

namespace zemb {

struct ThemePreviewKey;

// Gradient styles of rows and tabs.
enum : int32_t { kGradientColorRight = 0, kGradientColorLeft = 1, kGradientTopShine = 2, kGradientFlat = 3 };
// Easing curves of the animations.
enum : int32_t { kEasingLinear = 0, kEasingSmoothstep = 1, kEasingEaseOut = 2 };

struct Theme {
    uint32_t bgWindow = 0xff121212;
    uint32_t bgPanel = 0xff1a1a1a;
    uint32_t bgPanelAlt = 0xff222222;
    uint32_t bgInput = 0xff282828;
    uint32_t sectionHeaderBg = 0xff141414;
    uint32_t subheaderBg = 0xff1e1e1e;
    uint32_t subheaderText = 0xffaaaaaa;
    uint32_t dropdownBg = 0xff282828;
    uint32_t profileButtonBg = 0xff1e1e1e;
    uint32_t presetButtonBg = 0xff242424;
    int32_t listGradientStyle = 0;
    float listGradientStrength = 1.0f;
    float listGradientFadeStart = 0.0f;
    int32_t presetGradientStyle = 0;
    float presetGradientStrength = 1.0f;
    float presetGradientFadeStart = 0.45f;
    int32_t simpleListGradientStyle = 2;
    float simpleListGradientStrength = 0.7f;
    bool flatStripesInverted = false;
    float tempBandDisableOpacity = 0.5f;
    float bottomShineStrength = 0.0f;
    uint32_t accent = 0xff1e64ff;
    uint32_t accentDim = 0xff1441a0;
    uint32_t accentBright = 0xff3c82ff;
    uint32_t textPrimary = 0xffdcdcdc;
    uint32_t textSecondary = 0xff8c8c8c;
    uint32_t textDisabled = 0xff4b4b4b;
    uint32_t accentCopy1 = 0xff1e64ff;
    uint32_t searchFieldBg = 0xff232323;
    uint32_t searchFieldText = 0xffdcdcdc;
    uint32_t searchFieldHint = 0xff4b4b4b;
    uint32_t graphBg = 0xff0a0a0a;
    uint32_t graphPaddingBg = 0x00121212;
    uint32_t graphGrid = 0xff262626;
    uint32_t graphGridSub = 0xff1c1c1c;
    uint32_t graphOutline = 0xc8464646;
    uint32_t graphResult = 0xffe6e6e6;
    uint32_t graphTarget = 0xffffa05a;
    uint32_t graphClip = 0xff2d2de6;
    uint32_t graphHeadroom = 0xff013947;
    uint32_t graphHeatLow = 0xff46b423;
    uint32_t graphHeatMid = 0xff28cde6;
    uint32_t graphHeatHigh = 0xff2d2de6;
    uint32_t graphConvolutionColor1 = 0xffc87904;
    uint32_t graphConvolutionColor2 = 0xff2286c8;
    uint32_t graphCrossfeed = 0xff28cde6;
    float graphPadding = 0.0f;
    float measurementLineWidth = 2.0f;
    float measurementLineOpacity = 0.78f;
    float targetLineWidth = 2.0f;
    float targetLineOpacity = 0.82f;
    float compensatedLineWidth = 2.0f;
    float compensatedLineOpacity = 0.95f;
    float compensatedHoverDash = 8.0f;
    float compensatedHoverGap = 5.0f;
    float bandCurveThickness = 1.0f;
    float bandCurveOpacity = 0.6f;
    float bandCurveFade = 1.0f;
    float bandDotSize = 6.0f;
    float bandDotFillOpacity = 0.6f;
    float bandDotOutlineThickness = 2.0f;
    float bandDotOutlineOpacity = 0.86f;
    float tracerSize = 6.0f;
    float tracerFillOpacity = 0.36f;
    float tracerOutlineThickness = 2.0f;
    float tracerOutlineOpacity = 0.64f;
    std::array<uint32_t, 11> bandPalette = {0xff3c3cdc, 0xffdc783c, 0xff64c83c, 0xff3cc8dc, 0xffd2c83c, 0xffb43c5a,
                                            0xffb4643c, 0xff64a03c, 0xff3ca0b4, 0xff3c50b4, 0xff3c3cc8};
    uint32_t tabBarBg = 0xff161616;
    uint32_t tabColorA = 0xff2a2a2a;
    uint32_t tabColorB = 0xff161616;
    int32_t tabGradientStyle = 3;
    float tabGradientStrength = 1.0f;
    float tabGradientFadeStart = 0.45f;
    uint32_t tabTextSelected = 0xffdcdcdc;
    uint32_t tabText = 0xff5a5a5a;
    uint32_t accentCopy2 = 0xff1e64ff;
    uint32_t dividerColor = 0xff323232;
    uint32_t outlineColor = 0xff323232;
    float outlineThickness = 1.0f;
    uint32_t windowOutlineColor = 0xff323232;
    float windowOutlineThickness = 1.0f;
    uint32_t outlineCopy = 0xff323232;
    uint32_t accentCopy3 = 0xff1e64ff;
    float tabBarHeight = 36.0f;
    float tabIndicatorHeight = 2.0f;
    float stylePadding = 8.0f;
    float styleSpacing = 4.0f;
    float styleRounding = 0.0f;
    float outlineThicknessCopy = 1.0f;
    int32_t pointerMotionFrameCapHz = 0;
    bool animationsEnabled = true;
    bool autoEQCompensationEnabled = true;
    float autoEQCompensationSeconds = 0.18f;
    float autoEQCompensationFadeOutSeconds = 0.3f;
    int32_t autoEQCompensationEasing = 1;
    bool autoEQBandEnabled = true;
    float autoEQBandMoveSeconds = 0.9f;
    float autoEQBandStagger = 0.42f;
    int32_t autoEQBandEasing = 1;
    bool tabSwitchEnabled = true;
    float tabSwitchSeconds = 0.28f;
    int32_t tabSwitchEasing = 2;
    bool reducedAnimations = false;  // the user's own choice, saved with the theme
    bool bandSplitMerge = false;
    // The system's preference for fewer animations, read at start-up; never saved, so the user's
    // choice above stays theirs.
    bool systemReducedAnimations = false;
    std::string bodyFontPath;
    float bodyFontSizePt = 17.0f;
    float smallFontSizePt = 14.0f;
    float headerFontSizePt = 22.0f;
    std::array<FontSpec, kFontRoleCount> fonts = defaultFontSlots();
    int32_t bandDensity = 0;
    bool bandAutoCompact = true;
    int32_t bandAutoCompactThreshold = 20;
    float uiScale = 1.0f;

    // ---- Construction and comparison --------------------------------------------------------------

    // The fourteen default font slots, in FontRole order.
    static std::array<FontSpec, kFontRoleCount> defaultFontSlots();
    // Equality of the carried appearance: colours, graph lines, band-list settings and fonts without
    // their file and path.
    bool operator==(const Theme& other) const;

    // ---- Derived values ----------------------------------------------------------------------------

    // The role's font slot; outside 0..13 the body slot.
    FontSpec& fontFor(int role);
    const FontSpec& fontFor(int role) const;
    // Recomputes accentDim, accentBright and the three accent copies from `accent`.
    static void deriveAccentColors(Theme& theme);
    // A copy with every pixel size and font size at interface scale `scale`.
    static Theme scaled(const Theme& theme, float scale);
    // The accent when it is bright enough to read as text, else a fixed amber.
    static uint32_t accentTextColor(const Theme& theme);
    // The outline colour of an element of a preview kind; highlighted while `key` (or, when null,
    // the process-wide hover key) names that kind.
    static uint32_t roleTextColor(const Theme& theme, int kind, const ThemePreviewKey* key = nullptr);
    // Copies the interface scale, the pointer-motion cap and every animation setting.
    void keepBehaviourSettingsFrom(const Theme& other);
};

}  // namespace zemb

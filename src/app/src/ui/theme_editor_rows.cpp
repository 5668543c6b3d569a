#include "ui/theme_editor_rows.hpp"

#include "ui/theme_state.hpp"

#include <algorithm>
#include <cmath>

namespace zemb {

namespace {

using K = ThemeRowKind;
using T = Theme;

ThemeRow colour(const char* group, const char* label, const char* id, std::uint32_t T::*field,
                std::int32_t preview = 0) {
    return {group, label, id, K::Colour, field, 0, 0, preview};
}
ThemeRow fraction(const char* group, const char* label, const char* id, float T::*field, float max) {
    return {group, label, id, K::Fraction, field, 0, max};
}
ThemeRow seconds(const char* label, const char* id, float T::*field, float max) {
    return {nullptr, label, id, K::Seconds, field, 0.01f, max};
}
ThemeRow pixels(const char* group, const char* label, const char* id, float T::*field, float min, float max) {
    return {group, label, id, K::Pixels, field, min, max};
}
ThemeRow percent(const char* label, const char* id, float T::*field) {
    return {nullptr, label, id, K::Percent, field, 0, 1};
}
ThemeRow check(const char* group, const char* label, const char* id, bool T::*field) {
    return {group, label, id, K::Check, field};
}
ThemeRow style(const char* label, const char* id, std::int32_t T::*field) {
    return {nullptr, label, id, K::GradientStyle, field};
}
ThemeRow easing(const char* label, const char* id, std::int32_t T::*field) {
    return {nullptr, label, id, K::Easing, field};
}
ThemeRow font(const char* group, const char* label, const char* key, FontRole role, float indent = 0) {
    return {group, label, key, K::Font, std::monostate{}, 0, 0, 0, static_cast<std::int32_t>(role), indent};
}

const std::vector<ThemeRow>& buildRows() {
    static const std::vector<ThemeRow> rows = {
        colour("UI / BASE", "Accent color", "##acc", &T::accent),
        colour(nullptr, "Window background", "##bg0", &T::bgWindow),
        colour(nullptr, "Panel background", "##bg1", &T::bgPanel),
        colour(nullptr, "Section header", "##section_header_bg", &T::sectionHeaderBg, kPreviewSectionHeaders),
        colour("UI / SUBHEADERS", "Subheader background", "##subheader_bg", &T::subheaderBg),
        colour(nullptr, "Subheader text", "##subheader_text", &T::subheaderText),
        colour("UI / OUTLINES", "Outline color", "##outline_color", &T::outlineColor, kPreviewOutlines),
        colour(nullptr, "Window frame color", "##window_outline_color", &T::windowOutlineColor, kPreviewWindowFrame),
        pixels(nullptr, "Window frame thickness", "##window_outline_thickness", &T::windowOutlineThickness, 1, 4),
        colour("UI / MENUS AND LISTS", "Alt panel background", "##bg_panel_alt", &T::bgPanelAlt),
        colour(nullptr, "Input/control background", "##bg_input", &T::bgInput),
        colour(nullptr, "Dropdown background", "##dropdown_bg", &T::dropdownBg),
        colour(nullptr, "Profile button color", "##profile_button_bg", &T::profileButtonBg),
        colour(nullptr, "Preset button color", "##preset_button_bg", &T::presetButtonBg),
        fraction(nullptr, "Bottom shine", "##bottom_shine_strength", &T::bottomShineStrength, 1),
        style("Profile/measurement gradient", "##list_gradient_style", &T::listGradientStyle),
        fraction(nullptr, "Profile/measurement intensity", "##list_gradient_strength", &T::listGradientStrength, 1),
        fraction(nullptr, "Profile/measurement fade start", "##list_gradient_fade_start", &T::listGradientFadeStart,
                 0.95f),
        fraction(nullptr, "Temp. band disable opacity", "##temp_band_disable_opacity", &T::tempBandDisableOpacity, 1),
        check(nullptr, "Invert flat-reference stripes", "##flat_stripes_inverted", &T::flatStripesInverted),
        style("Preset row gradient", "##preset_gradient_style", &T::presetGradientStyle),
        fraction(nullptr, "Preset row intensity", "##preset_gradient_strength", &T::presetGradientStrength, 1),
        fraction(nullptr, "Preset fade start", "##preset_gradient_fade_start", &T::presetGradientFadeStart, 0.95f),
        colour(nullptr, "Tab colour A", "##tab_color_a", &T::tabColorA),
        colour(nullptr, "Tab colour B", "##tab_color_b", &T::tabColorB),
        style("Tab gradient", "##tab_gradient_style", &T::tabGradientStyle),
        fraction(nullptr, "Tab intensity", "##tab_gradient_strength", &T::tabGradientStrength, 1),
        fraction(nullptr, "Tab fade start", "##tab_gradient_fade_start", &T::tabGradientFadeStart, 0.95f),
        style("Simple row gradient", "##simple_list_gradient_style", &T::simpleListGradientStyle),
        fraction(nullptr, "Simple row intensity", "##simple_list_gradient_strength", &T::simpleListGradientStrength, 1),
        colour("UI / SEARCH FIELDS", "Search background", "##search_bg", &T::searchFieldBg),
        colour(nullptr, "Search text", "##search_text", &T::searchFieldText),
        colour(nullptr, "Search hint", "##search_hint", &T::searchFieldHint),
        {nullptr, "", "##search_style_preview", K::SearchPreview, std::monostate{}},
        {"EQ BAND LIST", "Band density", "##band_density", K::BandDensity, &T::bandDensity},
        check(nullptr, "Auto-compact when crowded", "##band_auto_compact", &T::bandAutoCompact),
        {nullptr, "Auto-compact past N bands", "##band_auto_threshold", K::Integer, &T::bandAutoCompactThreshold, 1,
         200},
        {"RENDERING", "Motion frame cap (Hz, 0 = display)", "##motion_frame_cap", K::Integer,
         &T::pointerMotionFrameCapHz, 0, 1000},
        check("ANIMATIONS", "Enable animations", "##anim_enabled", &T::animationsEnabled),
        check(nullptr, "Reduced animations", "##anim_reduced", &T::reducedAnimations),
        check(nullptr, "Split/merge bands", "##anim_split_merge", &T::bandSplitMerge),
        check(nullptr, "AutoEQ compensation", "##aeq_comp_enabled", &T::autoEQCompensationEnabled),
        seconds("AutoEQ compensate time", "##aeq_comp_time", &T::autoEQCompensationSeconds, 3),
        seconds("AutoEQ uncompensate time", "##aeq_comp_out_time", &T::autoEQCompensationFadeOutSeconds, 3),
        easing("Compensation behavior", "##aeq_comp_easing", &T::autoEQCompensationEasing),
        check(nullptr, "AutoEQ band motion", "##aeq_band_enabled", &T::autoEQBandEnabled),
        seconds("Band move time", "##aeq_band_time", &T::autoEQBandMoveSeconds, 5),
        fraction(nullptr, "Band stagger", "##aeq_band_stagger", &T::autoEQBandStagger, 1),
        easing("Band move behavior", "##aeq_band_easing", &T::autoEQBandEasing),
        check(nullptr, "Tab slide transition", "##tab_slide_enabled", &T::tabSwitchEnabled),
        seconds("Tab slide time", "##tab_slide_time", &T::tabSwitchSeconds, 2),
        easing("Tab slide behavior", "##tab_slide_easing", &T::tabSwitchEasing),
        colour("TEXT COLORS", "Primary text", "##text_primary", &T::textPrimary),
        colour(nullptr, "Secondary text", "##text_secondary", &T::textSecondary),
        colour(nullptr, "Disabled text", "##text_disabled", &T::textDisabled),
        colour("GRAPH / COLORS", "Graph background", "##gbg", &T::graphBg),
        colour(nullptr, "Graph padding background", "##graph_padding_bg", &T::graphPaddingBg),
        colour(nullptr, "Graph outline", "##graph_outline", &T::graphOutline, kPreviewGraphOutline),
        colour(nullptr, "Graph grid", "##graph_grid", &T::graphGrid, kPreviewGraphGrid),
        colour(nullptr, "Graph subgrid", "##graph_subgrid", &T::graphGridSub),
        colour(nullptr, "Result line", "##res", &T::graphResult),
        colour(nullptr, "Target / preview line", "##target_preview_color", &T::graphTarget),
        colour(nullptr, "Clipping line", "##graph_clip_line", &T::graphClip),
        colour(nullptr, "Headroom ticker", "##graph_headroom_ticker", &T::graphHeadroom),
        colour(nullptr, "Heatmap low", "##graph_heat_low", &T::graphHeatLow),
        colour(nullptr, "Heatmap mid", "##graph_heat_mid", &T::graphHeatMid),
        colour(nullptr, "Heatmap high", "##graph_heat_high", &T::graphHeatHigh),
        colour(nullptr, "Convolution color 1", "##graph_convolution_color_1", &T::graphConvolutionColor1),
        colour(nullptr, "Convolution color 2", "##graph_convolution_color_2", &T::graphConvolutionColor2),
        colour(nullptr, "Crossfeed preview", "##graph_crossfeed", &T::graphCrossfeed),
        pixels("GRAPH LAYOUT", "Graph padding size", "##graph_padding", &T::graphPadding, 0, 80),
        {"GRAPH LINES", "", "", K::Heading, std::monostate{}},
        pixels("MEASUREMENTS", "Measurement width", "##measurement_width", &T::measurementLineWidth, 1, 12),
        percent("Measurement opacity", "##measurement_opacity", &T::measurementLineOpacity),
        colour("TARGET / PREVIEW", "Target / preview color", "##target_preview_color_graph", &T::graphTarget),
        pixels(nullptr, "Target/preview width", "##target_width", &T::targetLineWidth, 1, 12),
        percent("Target/preview opacity", "##target_opacity", &T::targetLineOpacity),
        pixels(nullptr, "Preview dash", "##preview_dash", &T::compensatedHoverDash, 1, 32),
        pixels(nullptr, "Preview gap", "##preview_gap", &T::compensatedHoverGap, 1, 32),
        pixels("WHITE COMPENSATED LINE", "White line width", "##white_width", &T::compensatedLineWidth, 1, 12),
        percent("White line opacity", "##white_opacity", &T::compensatedLineOpacity),
        pixels("BAND CURVES", "Band curve width", "##band_curve_width", &T::bandCurveThickness, 1, 8),
        percent("Band curve opacity", "##band_curve_opacity", &T::bandCurveOpacity),
        percent("Band curve fade", "##band_curve_fade", &T::bandCurveFade),
        pixels("BAND DOTS", "Band dot size", "##band_dot_size", &T::bandDotSize, 2, 16),
        pixels(nullptr, "Band dot outline", "##band_dot_outline", &T::bandDotOutlineThickness, 1, 8),
        percent("Dot fill opacity", "##band_dot_fill_opacity", &T::bandDotFillOpacity),
        percent("Dot outline opacity", "##band_dot_outline_opacity", &T::bandDotOutlineOpacity),
        pixels("TRACER", "Tracer size", "##tracer_size", &T::tracerSize, 2, 16),
        pixels(nullptr, "Tracer outline", "##tracer_outline", &T::tracerOutlineThickness, 1, 8),
        percent("Tracer fill opacity", "##tracer_fill_opacity", &T::tracerFillOpacity),
        percent("Tracer outline opacity", "##tracer_outline_opacity", &T::tracerOutlineOpacity),
        {nullptr, "Dot style selectors are reserved; outline/fill values are live now.", "", K::Note, std::monostate{}},
        font("FONTS", "Header", "header", FontRole::sectionHeader),
        font(nullptr, "Title", "title", FontRole::header),
        font(nullptr, "Window title", "window_title", FontRole::windowTitle),
        font(nullptr, "Body", "body", FontRole::body),
        font(nullptr, "Small", "small", FontRole::small),
        font(nullptr, "Large", "large", FontRole::large),
        font(nullptr, "Tab", "tab", FontRole::tab),
        font(nullptr, "List item", "list_item", FontRole::listItem),
        font(nullptr, "List meta", "list_meta", FontRole::listMeta),
        font(nullptr, "Button", "button", FontRole::button),
        font(nullptr, "Graph labels", "graph_label", FontRole::graphLabel),
        {nullptr, "Graph axis", "##row", K::AxisCaption, std::monostate{}},
        font(nullptr, "Axis markers", "graph_axis", FontRole::graphAxis, 18),
        font(nullptr, "Axis titles", "graph_axis_title", FontRole::graphAxisTitle, 18),
        font(nullptr, "Control", "control", FontRole::control),
    };
    return rows;
}

}  // namespace

std::span<const ThemeRow> themeEditorRows() { return buildRows(); }

std::int32_t clampGradientStyle(std::int32_t value) { return std::clamp(value, 0, 3); }
std::int32_t clampEasing(std::int32_t value) { return std::clamp(value, 0, 2); }
std::int32_t normaliseBandDensity(std::int32_t value) { return value == 1 ? 1 : 0; }
float clampFraction(float value, float max) { return std::clamp(value, 0.0f, max); }
float clampSeconds(float value, float max) { return std::clamp(value, 0.01f, max); }
float clampPixels(float value, float min, float max) { return std::round(std::clamp(value, min, max)); }
float percentShown(float field) { return std::round(std::clamp(field, 0.0f, 1.0f) * 100.0f); }
float percentStored(float percent) { return std::round(std::clamp(percent, 0.0f, 100.0f)) / 100.0f; }
std::int32_t clampInteger(std::int32_t value, std::int32_t min, std::int32_t max) {
    return std::clamp(value, min, max);
}

}  // namespace zemb

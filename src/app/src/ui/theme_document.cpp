// Sections: number rules | colours | graph lines | behaviour sections | fonts.
#include "ui/theme_document.hpp"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

namespace zemb {

namespace {

using nlohmann::json;

bool has(const json& object, const char* key) { return object.is_object() && object.contains(key); }

void readColor(const json& object, const char* key, uint32_t& field) {
    if (!object.is_object()) return;
    if (auto it = object.find(key); it != object.end()) field = readThemeColor(*it, field);
}

// Flat colour keys of "colors" with the fields they carry, in reading order.
template <typename ThemeT, typename Fn>
void forEachFlatColor(ThemeT& t, Fn&& fn) {
    fn("accent", t.accent);
    fn("bgWindow", t.bgWindow);
    fn("bgPanel", t.bgPanel);
    fn("bgPanelAlt", t.bgPanelAlt);
    fn("bgInput", t.bgInput);
    fn("sectionHeaderBg", t.sectionHeaderBg);
    fn("dropdownBg", t.dropdownBg);
    fn("profileButtonBg", t.profileButtonBg);
    fn("presetButtonBg", t.presetButtonBg);
    // The settings window edits these too; they are carried so that such edits survive a restart.
    fn("textPrimary", t.textPrimary);
    fn("textSecondary", t.textSecondary);
    fn("textDisabled", t.textDisabled);
    fn("tabColorA", t.tabColorA);
    fn("tabColorB", t.tabColorB);
}

template <typename ThemeT, typename Fn>
void forEachGraphColor(ThemeT& t, Fn&& fn) {
    // flat key, key inside "graph" (null when the graph object does not carry it), field
    fn("graphBg", "background", t.graphBg);
    fn("graphPaddingBg", "paddingBackground", t.graphPaddingBg);
    fn("graphGrid", nullptr, t.graphGrid);
    fn("graphGridSub", nullptr, t.graphGridSub);
    fn("graphOutline", "outline", t.graphOutline);
    fn("graphResult", "resultLine", t.graphResult);
    fn("graphTarget", "targetPreviewLine", t.graphTarget);
    fn("graphClip", "clipLine", t.graphClip);
    fn("graphHeadroom", "headroomTicker", t.graphHeadroom);
    fn("graphHeatLow", "heatmapLow", t.graphHeatLow);
    fn("graphHeatMid", "heatmapMid", t.graphHeatMid);
    fn("graphHeatHigh", "heatmapHigh", t.graphHeatHigh);
    fn("graphConvolutionColor1", "convolutionColor1", t.graphConvolutionColor1);
    fn("graphConvolutionColor2", "convolutionColor2", t.graphConvolutionColor2);
}

struct LineKey {
    const char* key;
    float Theme::*field;
    float lo, hi;
    bool round;
};

constexpr LineKey kGraphLines[] = {
    {"measurementLineWidth", &Theme::measurementLineWidth, 1, 12, true},
    {"targetLineWidth", &Theme::targetLineWidth, 1, 12, true},
    {"compensatedLineWidth", &Theme::compensatedLineWidth, 1, 12, true},
    {"compensatedHoverDash", &Theme::compensatedHoverDash, 1, 32, true},
    {"compensatedHoverGap", &Theme::compensatedHoverGap, 1, 32, true},
    {"bandCurveThickness", &Theme::bandCurveThickness, 1, 8, true},
    {"bandDotOutlineThickness", &Theme::bandDotOutlineThickness, 1, 8, true},
    {"tracerOutlineThickness", &Theme::tracerOutlineThickness, 1, 8, true},
    {"bandDotSize", &Theme::bandDotSize, 2, 16, true},
    {"tracerSize", &Theme::tracerSize, 2, 16, true},
    {"measurementLineOpacity", &Theme::measurementLineOpacity, 0, 1, false},
    {"targetLineOpacity", &Theme::targetLineOpacity, 0, 1, false},
    {"compensatedLineOpacity", &Theme::compensatedLineOpacity, 0, 1, false},
    {"bandCurveOpacity", &Theme::bandCurveOpacity, 0, 1, false},
    {"bandCurveFade", &Theme::bandCurveFade, 0, 1, false},
    {"bandDotFillOpacity", &Theme::bandDotFillOpacity, 0, 1, false},
    {"bandDotOutlineOpacity", &Theme::bandDotOutlineOpacity, 0, 1, false},
    {"tracerFillOpacity", &Theme::tracerFillOpacity, 0, 1, false},
    {"tracerOutlineOpacity", &Theme::tracerOutlineOpacity, 0, 1, false},
};

}  // namespace

//==============================================================================================
// Number rules
//==============================================================================================

int32_t readClampedInt(const json& object, const char* key, int32_t current, int32_t lo, int32_t hi) {
    double v = readJsonNumber(object, key, current);
    if (std::isnan(v)) return current;
    return int32_t(std::clamp(std::trunc(v), double(lo), double(hi)));
}

float readClampedFloat(const json& object, const char* key, float current, float lo, float hi, bool round) {
    double v = readJsonNumber(object, key, current);
    if (std::isnan(v)) return current;
    auto f = float(std::clamp(v, double(lo), double(hi)));
    return round ? roundHalfAway(f) : f;
}

float outlineThicknessRule(double value) {
    if (!std::isfinite(value)) return 1.0f;
    return roundHalfAway(float(std::clamp(value, 1.0, 4.0)));
}

//==============================================================================================
// Colours
//==============================================================================================

void readThemeOptionalColors(const json& colors, Theme& t) {
    if (!colors.is_object()) return;
    uint32_t dropdown = t.dropdownBg;
    readColor(colors, "dropdownBg", dropdown);
    uint32_t fallback = dropdown & 0xff000000u;
    for (int i = 0; i < 3; ++i) fallback |= uint32_t(float(dropdown >> (8 * i) & 0xff) * 0.88f) << (8 * i);
    t.searchFieldBg = fallback;
    readColor(colors, "searchFieldBg", t.searchFieldBg);
    t.searchFieldText = t.textPrimary;
    readColor(colors, "searchFieldText", t.searchFieldText);
    t.searchFieldHint = t.textDisabled;
    readColor(colors, "searchFieldHint", t.searchFieldHint);
    readColor(colors, "subheaderBg", t.subheaderBg);
    readColor(colors, "subheaderText", t.subheaderText);
    readColor(colors, "graphCrossfeed", t.graphCrossfeed);
    if (auto it = colors.find("border"); it != colors.end() && it->is_object()) {
        uint32_t border = readThemeColor(*it, t.outlineColor);
        t.dividerColor = t.outlineColor = t.windowOutlineColor = border;
    }
    if (has(colors, "outlineColor"))
        readColor(colors, "outlineColor", t.outlineColor);
    else if (has(colors, "dividerColor"))
        t.outlineColor = readThemeColor(colors["dividerColor"], t.outlineColor);
    readColor(colors, "windowOutlineColor", t.windowOutlineColor);
    double width = readJsonNumber(colors, "borderWidth", t.outlineThickness);
    t.outlineThickness = outlineThicknessRule(readJsonNumber(colors, "outlineThickness", width));
    t.windowOutlineThickness = outlineThicknessRule(readJsonNumber(colors, "windowOutlineThickness", width));
    t.dividerColor = t.outlineCopy = t.outlineColor;
    t.outlineThicknessCopy = t.outlineThickness;
}

json writeThemeOptionalColors(const Theme& t) {
    return json{{"subheaderBg", writeThemeColor(t.subheaderBg)},
                {"subheaderText", writeThemeColor(t.subheaderText)},
                {"searchFieldBg", writeThemeColor(t.searchFieldBg)},
                {"searchFieldText", writeThemeColor(t.searchFieldText)},
                {"searchFieldHint", writeThemeColor(t.searchFieldHint)},
                {"graphCrossfeed", writeThemeColor(t.graphCrossfeed)},
                {"dividerColor", writeThemeColor(t.outlineColor)},
                {"outlineColor", writeThemeColor(t.outlineColor)},
                {"outlineThickness", outlineThicknessRule(t.outlineThickness)},
                {"windowOutlineThickness", outlineThicknessRule(t.windowOutlineThickness)},
                {"windowOutlineColor", writeThemeColor(t.windowOutlineColor)}};
}

void readThemeColorsJson(const json& colors, Theme& t) {
    if (!colors.is_object()) return;
    readThemeOptionalColors(colors, t);
    bool heatMidGiven = has(colors, "graphHeatMid");
    bool heatEndsGiven = has(colors, "graphHeatLow") || has(colors, "graphHeatHigh");
    forEachFlatColor(t, [&](const char* key, uint32_t& field) { readColor(colors, key, field); });
    auto styles = [&](const char* key, int32_t& field) { field = readClampedInt(colors, key, field, 0, 3); };
    auto fractions = [&](const char* key, float& field) { field = readClampedFloat(colors, key, field, 0.0f, 1.0f); };
    auto fades = [&](const char* key, float& field) { field = readClampedFloat(colors, key, field, 0.0f, 0.95f); };
    styles("listGradientStyle", t.listGradientStyle);
    styles("presetGradientStyle", t.presetGradientStyle);
    styles("simpleListGradientStyle", t.simpleListGradientStyle);
    styles("tabGradientStyle", t.tabGradientStyle);
    fractions("listGradientStrength", t.listGradientStrength);
    fractions("presetGradientStrength", t.presetGradientStrength);
    fractions("simpleListGradientStrength", t.simpleListGradientStrength);
    fractions("tabGradientStrength", t.tabGradientStrength);
    fractions("bottomShineStrength", t.bottomShineStrength);
    fractions("tempBandDisableOpacity", t.tempBandDisableOpacity);
    fades("listGradientFadeStart", t.listGradientFadeStart);
    fades("presetGradientFadeStart", t.presetGradientFadeStart);
    fades("tabGradientFadeStart", t.tabGradientFadeStart);
    t.flatStripesInverted = readJsonBool(colors, "flatStripesInverted", t.flatStripesInverted);
    forEachGraphColor(t, [&](const char* key, const char*, uint32_t& field) { readColor(colors, key, field); });
    t.graphPadding = readClampedFloat(colors, "graphPadding", t.graphPadding, 0, 80, true);
    if (auto it = colors.find("graph"); it != colors.end() && it->is_object()) {
        const json& graph = *it;
        heatMidGiven = heatMidGiven || has(graph, "heatmapMid");
        heatEndsGiven = heatEndsGiven || has(graph, "heatmapLow") || has(graph, "heatmapHigh");
        forEachGraphColor(t, [&](const char*, const char* key, uint32_t& field) {
            if (key) readColor(graph, key, field);
        });
        t.graphPadding = readClampedFloat(graph, "padding", t.graphPadding, 0, 80, true);
    }
    // Documents from before the middle heat colour existed get the whole default heat scale.
    if (!heatMidGiven && heatEndsGiven) {
        t.graphHeatLow = 0xff46b423;
        t.graphHeatMid = 0xff28cde6;
        t.graphHeatHigh = 0xff2d2de6;
    }
}

json writeThemeColorsJson(const Theme& t) {
    json colors = writeThemeOptionalColors(t);
    forEachFlatColor(t, [&](const char* key, const uint32_t& field) { colors[key] = writeThemeColor(field); });
    colors["listGradientStyle"] = t.listGradientStyle;
    colors["presetGradientStyle"] = t.presetGradientStyle;
    colors["simpleListGradientStyle"] = t.simpleListGradientStyle;
    colors["tabGradientStyle"] = t.tabGradientStyle;
    colors["listGradientStrength"] = t.listGradientStrength;
    colors["presetGradientStrength"] = t.presetGradientStrength;
    colors["simpleListGradientStrength"] = t.simpleListGradientStrength;
    colors["tabGradientStrength"] = t.tabGradientStrength;
    colors["bottomShineStrength"] = t.bottomShineStrength;
    colors["tempBandDisableOpacity"] = t.tempBandDisableOpacity;
    colors["listGradientFadeStart"] = t.listGradientFadeStart;
    colors["presetGradientFadeStart"] = t.presetGradientFadeStart;
    colors["tabGradientFadeStart"] = t.tabGradientFadeStart;
    colors["flatStripesInverted"] = t.flatStripesInverted;
    json graph = json::object();
    forEachGraphColor(t, [&](const char* flat, const char* nested, const uint32_t& field) {
        colors[flat] = writeThemeColor(field);
        if (nested) graph[nested] = writeThemeColor(field);
    });
    colors["graphPadding"] = t.graphPadding;
    graph["padding"] = t.graphPadding;
    colors["graph"] = std::move(graph);
    return colors;
}

//==============================================================================================
// Graph lines
//==============================================================================================

json writeThemeGraphLinesJson(const Theme& t) {
    json lines = json::object();
    for (const LineKey& k : kGraphLines) lines[k.key] = t.*k.field;
    return lines;
}

void readThemeGraphLinesJson(const json& lines, Theme& t) {
    if (!lines.is_object()) return;
    for (const LineKey& k : kGraphLines) t.*k.field = readClampedFloat(lines, k.key, t.*k.field, k.lo, k.hi, k.round);
}

//==============================================================================================
// Behaviour sections
//==============================================================================================

void readThemeRenderingJson(const json& rendering, Theme& t) {
    if (!rendering.is_object()) return;
    t.pointerMotionFrameCapHz =
        readClampedInt(rendering, "pointerMotionFrameCapHz", t.pointerMotionFrameCapHz, 0, 1000);
}

json writeThemeAnimationsJson(const Theme& t) {
    return json{{"enabled", t.animationsEnabled},
                {"autoEQCompensationEnabled", t.autoEQCompensationEnabled},
                {"autoEQCompensationSeconds", t.autoEQCompensationSeconds},
                {"autoEQCompensationFadeOutSeconds", t.autoEQCompensationFadeOutSeconds},
                {"autoEQCompensationEasing", t.autoEQCompensationEasing},
                {"autoEQBandEnabled", t.autoEQBandEnabled},
                {"autoEQBandMoveSeconds", t.autoEQBandMoveSeconds},
                {"autoEQBandStagger", t.autoEQBandStagger},
                {"autoEQBandEasing", t.autoEQBandEasing},
                {"tabSwitchEnabled", t.tabSwitchEnabled},
                {"tabSwitchSeconds", t.tabSwitchSeconds},
                {"tabSwitchEasing", t.tabSwitchEasing},
                {"reducedAnimations", t.reducedAnimations},
                {"bandSplitMerge", t.bandSplitMerge}};
}

void readThemeAnimationsJson(const json& a, Theme& t) {
    if (!a.is_object()) return;
    t.animationsEnabled = readJsonBool(a, "enabled", t.animationsEnabled);
    t.autoEQCompensationEnabled = readJsonBool(a, "autoEQCompensationEnabled", t.autoEQCompensationEnabled);
    t.autoEQCompensationSeconds =
        readClampedFloat(a, "autoEQCompensationSeconds", t.autoEQCompensationSeconds, 0.01f, 3);
    t.autoEQCompensationFadeOutSeconds =
        readClampedFloat(a, "autoEQCompensationFadeOutSeconds", t.autoEQCompensationFadeOutSeconds, 0.01f, 3);
    t.autoEQCompensationEasing = readClampedInt(a, "autoEQCompensationEasing", t.autoEQCompensationEasing, 0, 2);
    t.autoEQBandEnabled = readJsonBool(a, "autoEQBandEnabled", t.autoEQBandEnabled);
    t.autoEQBandMoveSeconds = readClampedFloat(a, "autoEQBandMoveSeconds", t.autoEQBandMoveSeconds, 0.01f, 5);
    t.autoEQBandStagger = readClampedFloat(a, "autoEQBandStagger", t.autoEQBandStagger, 0, 1);
    t.autoEQBandEasing = readClampedInt(a, "autoEQBandEasing", t.autoEQBandEasing, 0, 2);
    t.tabSwitchEnabled = readJsonBool(a, "tabSwitchEnabled", t.tabSwitchEnabled);
    t.tabSwitchSeconds = readClampedFloat(a, "tabSwitchSeconds", t.tabSwitchSeconds, 0.01f, 2);
    t.tabSwitchEasing = readClampedInt(a, "tabSwitchEasing", t.tabSwitchEasing, 0, 2);
    t.reducedAnimations = readJsonBool(a, "reducedAnimations", t.reducedAnimations);
    t.bandSplitMerge = readJsonBool(a, "bandSplitMerge", t.bandSplitMerge);
}

void readThemeBandListJson(const json& d, Theme& t) {
    if (!d.is_object()) return;
    if (auto it = d.find("bandDensity"); it != d.end() && (it->is_number() || it->is_boolean()))
        t.bandDensity = readClampedInt(d, "bandDensity", 0, -1, 2) == 1 ? 1 : 0;
    t.bandAutoCompact = readJsonBool(d, "bandAutoCompact", t.bandAutoCompact);
    t.bandAutoCompactThreshold = readClampedInt(d, "bandAutoCompactThreshold", t.bandAutoCompactThreshold, 1, 200);
}

//==============================================================================================
// Fonts
//==============================================================================================

void readThemeFontsJson(const json& fonts, Theme& t) {
    if (!fonts.is_object()) return;
    for (int role = 0; role < kFontRoleCount; ++role)
        if (auto it = fonts.find(fontRoleName(role)); it != fonts.end()) readFontSpec(*it, t.fonts[size_t(role)]);
}

json writeThemeFontsJson(const Theme& t) {
    json fonts = json::object();
    for (int role = 0; role < kFontRoleCount; ++role) fonts[fontRoleName(role)] = writeFontSpec(t.fonts[size_t(role)]);
    return fonts;
}

}  // namespace zemb

// The JSON sections of a theme as the theme settings document and theme files carry them:
// "colors", "graphLines", "rendering", "animations", the band-list keys and "fonts". Readers work
// key by key over the current values: a missing key or a value of the wrong JSON kind keeps the
// field, numbers are clamped to their ranges. Nothing here throws for bad input.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "ui/theme.hpp"

namespace zemb {

// ---- Colours ----------------------------------------------------------------------------------

// The "colors" section: every colour, gradient and outline key, the nested "graph" object and the
// optional keys (also the five text and tab colours that the settings window edits).
nlohmann::json writeThemeColorsJson(const Theme& theme);
// Reads a "colors" object (optional keys first, then the flat keys, then "graph", then the
// heat-map rule); anything but an object changes nothing.
void readThemeColorsJson(const nlohmann::json& colors, Theme& theme);
// The optional colour keys: search field, subheader, crossfeed, outline and border forms.
void readThemeOptionalColors(const nlohmann::json& colors, Theme& theme);
nlohmann::json writeThemeOptionalColors(const Theme& theme);

// ---- Graph lines ---------------------------------------------------------------------------------

nlohmann::json writeThemeGraphLinesJson(const Theme& theme);
void readThemeGraphLinesJson(const nlohmann::json& lines, Theme& theme);

// ---- Behaviour sections --------------------------------------------------------------------------

// "rendering": {"pointerMotionFrameCapHz"}.
void readThemeRenderingJson(const nlohmann::json& rendering, Theme& theme);
// "animations": the fourteen animation keys.
nlohmann::json writeThemeAnimationsJson(const Theme& theme);
void readThemeAnimationsJson(const nlohmann::json& animations, Theme& theme);
// "bandDensity", "bandAutoCompact", "bandAutoCompactThreshold" of the document's top level.
void readThemeBandListJson(const nlohmann::json& document, Theme& theme);

// ---- Fonts ------------------------------------------------------------------------------------------

// Each role key present is read into its slot; absent roles keep theirs.
void readThemeFontsJson(const nlohmann::json& fonts, Theme& theme);
nlohmann::json writeThemeFontsJson(const Theme& theme);

// ---- Number rules -------------------------------------------------------------------------------

// An integer member: the integer part of a number (a boolean as 0 or 1), clamped; else current.
int32_t readClampedInt(const nlohmann::json& object, const char* key, int32_t current, int32_t lo, int32_t hi);
// A float member clamped to lo..hi, rounded to a whole number when `round` is set; else current.
float readClampedFloat(const nlohmann::json& object, const char* key, float current, float lo, float hi,
                       bool round = false);
// The outline thickness rule: 1 when not finite, else clamped to 1..4 and rounded.
float outlineThicknessRule(double value);

}  // namespace zemb

// What every widget shares: the theme values they read under their own names, lengths at the
// interface scale, colour arithmetic, label and identifier rules, text in a font role, the control
// style, the mouse cursor and the fractional-wheel tracker. UI thread only.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include <imgui.h>

#include "ui/theme.hpp"

union SDL_Event;

namespace zemb {
struct GraphWheelSource;
}  // namespace zemb

namespace zemb::widgets {

// ---- Theme values under the names the widgets use ------------------------------------------------
inline float panelPadding(const Theme& t) { return t.stylePadding; }
inline float itemGap(const Theme& t) { return t.styleSpacing; }
inline float panelRounding(const Theme& t) { return t.styleRounding; }
inline float labelTextSize(const Theme& t) { return t.bodyFontSizePt; }
inline float metaTextSize(const Theme& t) { return t.smallFontSizePt; }
// Band colours 0 red, 2 green, 3 yellow by default.
inline uint32_t bandColor(const Theme& t, int index) { return t.bandPalette[size_t(index) % t.bandPalette.size()]; }

// ---- Lengths -----------------------------------------------------------------------------------------
float px(float unscaled);  // the interface-scale rule for a fixed widget length
float hairlineWidth();
// The theme's outline thickness as a border width.
float borderWidth(const Theme& theme);
// Whole pixels, halves away from zero.
inline float roundPx(float v) { return std::round(v); }

// ---- Colours -----------------------------------------------------------------------------------------
uint32_t scaleColor(uint32_t color, float factor);
uint32_t withAlpha(uint32_t color, float alpha);
uint32_t lerpColor(uint32_t a, uint32_t b, float t);

// ---- Labels and metrics ------------------------------------------------------------------------------
std::string_view visibleLabel(std::string_view label);
// Visible text and identifier part of a styled-button label ("###" keeps the identity).
struct ButtonLabel {
    std::string_view shown;
    std::string_view identity;
};
ButtonLabel splitButtonLabel(std::string_view label);
// "prefix" + identity cut at 191 bytes, as the buttons' generated identifiers.
// The two parts joined and cut to 191 bytes, in a buffer of its own (no allocation per frame).
struct GeneratedId {
    char text[192] = {};
    const char* c_str() const { return text; }
    operator std::string_view() const { return text; }
};
GeneratedId generatedId(std::string_view prefix, std::string_view identity);

inline constexpr float kControlGapPx = 14.0f;
float controlGap();
float listRowHeight(bool tall);
float tileHeaderHeight();
float tileHeaderCenterY(float itemHeight);
float tileHeaderButtonGap();
float labelColumnWidth(std::string_view label, float minWidth);
float controlWidth(float available, float labelWidth);
float caretSize(float textHeight);
ImVec2 caretExtent(bool hasCaret, float textHeight);  // (caret width, gap)
float visibleLabelWidth(const Theme& theme, std::string_view label, bool hasCaret);
float sliderTrackThickness();
struct SliderGeometry {
    float trackWidth = 0, left = 0, right = 0;
};
SliderGeometry sliderGeometry(float width, float fieldWidth);
float tooltipWrapWidth();

// ---- Text in font roles ------------------------------------------------------------------------------
// The role the theme editor points at this frame, -1 for none.
int& highlightedFontRole();
uint32_t fontRoleColor(const Theme& theme, int role, uint32_t fallback);
ImVec2 measureFontRoleText(int role, std::string_view text);
float roleFontSize(int role, float fallback);
void drawRoleText(ImDrawList* drawList, int role, float fallbackSize, ImVec2 position, uint32_t color,
                  std::string_view text);
void drawRoleColoredText(ImDrawList* drawList, const Theme& theme, int role, float fallbackSize, ImVec2 position,
                         uint32_t color, std::string_view text);
float measureSpacedText(int role, std::string_view text, float fallbackSize, float spacing);
void drawSpacedText(ImDrawList* drawList, const Theme& theme, int role, float fallbackSize, ImVec2 position,
                    uint32_t color, std::string_view text, float spacing, bool useRoleColour);
std::string ellipsizeToWidth(int role, float size, std::string_view text, float maxWidth);
// Writes the number into buffer (at least 16 bytes) and returns the unit; kilohertz get at most
// `kiloDecimals` decimals, trailing zeros dropped.
const char* formatFrequency(float hz, char* buffer, size_t size, int kiloDecimals = 2);
void mutedTextWrapped(const char* format, ...) IM_FMTARGS(1);
// One line of muted text in `mutedTextColor`, not wrapped.
void mutedText(const char* format, ...) IM_FMTARGS(1);
// The style's disabled-text colour, lifted where needed until it reads on the window, panel and
// popup backgrounds of the style: muted notes are text the user must read.
uint32_t mutedTextColor();

// ---- Control style, cursor, layout -------------------------------------------------------------------
void pushControlStyle(const Theme& theme);
void popControlStyle();
void setMouseCursor(int kind);
void reserveUntil(const char* id, ImVec2 from, ImVec2 to, bool dummyOnly);

// ---- Fractional wheel ---------------------------------------------------------------------------------
struct FractionalWheelState {
    bool fractional = false;
    bool ctrlHeld = false;
    bool seen = false;
    double lastTime = 0.0;
    void update(float dx, float dy, double now);
};
FractionalWheelState& fractionalWheelState();
// The shell's record of one wheel event: whether it came from a touchpad (fractional deltas) and
// whether Ctrl came with it.
void recordWheelEvent(const SDL_Event& event);
// What the graphs need to know of the wheel that the UI library does not tell them.
GraphWheelSource graphWheelSource();

}  // namespace zemb::widgets

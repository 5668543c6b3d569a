// The program's buttons: the themed push button, toolbar buttons, toggles, the title-bar glyph
// buttons, sound pads and an invisible drag handle; beside them header text and the themed tooltip.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "ui/theme.hpp"

namespace zemb::widgets {

// A drag source's payload callback; may be empty.
using DragPayload = std::function<void()>;

struct TitleBarButtonDesc {
    int32_t kind = 0;  // 0 minimise, 1 maximise, 2 restore, 3 close
    float width = 0, height = 0;
    float scale = 1;
};

struct ToggleStyle {
    float width = 0, height = 0;
    uint32_t color = 0;  // 0: automatic
    uint8_t style = 0;   // 0 default (1); 1 highlighted while on; 2 coloured by state
};

struct PadButtonDesc {
    std::string_view title, subtitle;
    float width = 0, height = 0;
    float progress = -1;
    bool showDot = false, active = false, dimmed = false, alertTitle = false;
};

struct PadButtonResult {
    bool clicked = false, pressStarted = false, released = false, held = false, rightClicked = false, hovered = false;
};

struct HeaderTextOptions {
    bool banded = false;
    float width = 0;
};

// Glyph box of a title-bar button inside an item of w x h (whole pixels).
struct GlyphBox {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
GlyphBox titleBarGlyphBox(float x, float y, float w, float h, float scale);

bool styledButton(const Theme& theme, std::string_view label, bool selected = false, float width = 0, float height = 0,
                  uint32_t fillColor = 0, const DragPayload& dragPayload = {}, int caretKind = 0);
bool toolbarButton(const Theme& theme, std::string_view label, bool active, uint32_t fillColor, float width = 0,
                   float height = 0);
// A check box whose box is outlined in the secondary text colour: the box's own fill is close to
// the dark panels' colour and alone barely shows.
bool outlinedCheckbox(const Theme& theme, const char* label, bool* value);
bool labelledButton(const Theme& theme, const char* id, std::string_view label, bool* value,
                    const ToggleStyle& toggleStyle = {});
bool titleBarButton(const Theme& theme, const char* id, const TitleBarButtonDesc& desc);
bool closeButton(const Theme& theme, const char* id, float size);
PadButtonResult padButton(const Theme& theme, const char* id, const PadButtonDesc& desc);
void dragHandle(const char* id, float width, float height, const DragPayload& dragPayload);
float headerText(const Theme& theme, std::string_view text, const HeaderTextOptions& options = {});
// How wide headerText draws `text`.
float headerTextWidth(const Theme& theme, std::string_view text);

bool beginTooltip(const Theme& theme);
void endTooltip();
void tooltip(const Theme& theme, std::string_view text);
void tooltipf(const Theme& theme, const char* format, ...);

}  // namespace zemb::widgets

// Font roles, font specifications, the colour object of the theme documents and the rules by
// which the interface scale turns sizes at scale 1 into whole pixels.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace zemb {

// ---- Types -----------------------------------------------------------------------------------

// The fourteen text roles of the interface, in document order.
enum class FontRole : int32_t {
    body = 0,
    small = 1,
    header = 2,
    large = 3,
    tab = 4,
    sectionHeader = 5,
    listItem = 6,
    listMeta = 7,
    button = 8,
    graphLabel = 9,
    graphAxis = 10,
    graphAxisTitle = 11,
    control = 12,
    windowTitle = 13,
};
inline constexpr int kFontRoleCount = 14;

// One role's choice of font.
struct FontSpec {
    std::string family;    // "default" (any case) or empty means the built-in font
    std::string path;      // full path of the font file in use; empty when unresolved
    float sizePt = 13.0f;  // whole points; the pixel height at interface scale 1
    bool bold = false;
    bool italic = false;
    uint8_t color[4] = {0, 0, 0, 0};  // red, green, blue, alpha; alpha 0 means "no own colour"
    std::string file;                 // plain name of a font shipped with the program, empty when none

    // Equal in everything but `file`; a NaN size is never equal.
    bool operator==(const FontSpec& other) const;
    // The colour packed as 0xAABBGGRR.
    uint32_t packedColor() const;
    void setPackedColor(uint32_t packed);
};

// ---- Font roles --------------------------------------------------------------------------------

// The document key of a role, or nullptr outside 0..13.
const char* fontRoleName(int role);

// ---- JSON forms --------------------------------------------------------------------------------

// Reads a font object over `fontSpec`; anything but an object leaves it unchanged.
void readFontSpec(const nlohmann::json& value, FontSpec& fontSpec);
nlohmann::json writeFontSpec(const FontSpec& fontSpec);

// The colour object {"r","g","b","a"} over a default colour (0xAABBGGRR).
uint32_t readThemeColor(const nlohmann::json& value, uint32_t fallback);
nlohmann::json writeThemeColor(uint32_t color);

// ---- Document value readers (wrong JSON kinds keep the current value) --------------------------

// A number member read over `current`; a boolean counts as 0 or 1; other kinds keep `current`.
double readJsonNumber(const nlohmann::json& object, const char* key, double current);
bool readJsonBool(const nlohmann::json& object, const char* key, bool current);
std::string readJsonString(const nlohmann::json& object, const char* key, const std::string& current);

// ---- Scale rules -------------------------------------------------------------------------------

// Rounds halves away from zero.
float roundHalfAway(float value);
// A size at scale 1 to whole pixels at scale s; never vanishes (0 stays 0).
float scalePxBy(float value, float scale);
// Line thickness at a scale: a one-pixel line stays one pixel until the scale reaches 2.
float scaleThicknessBy(float value, float scale);
// The interface scale a document may set: 1 when not finite or <= 0, else clamped to 0.75..2.
float clampInterfaceScale(float value);

// The process-wide interface scale (1 until first set) and the pixel rule applied with it.
float interfaceScale();
void setInterfaceScale(float scale);
float scalePx(float pixels);

namespace widgets {
// Every drawn outline width: round(width) within 1 .. max(1, round(4 x interface scale)).
float clampBorderWidth(float width);
}  // namespace widgets

}  // namespace zemb

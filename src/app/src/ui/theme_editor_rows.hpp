#pragma once
// The rows of the theme editor: which Theme field each row edits, with which control, range and
// preview, in drawing order under their group titles; and the rules that turn a control's raw
// result into the stored value. The drawing lives with the settings window.
#include "ui/font_roles.hpp"
#include "ui/theme.hpp"

#include <cstdint>
#include <span>
#include <variant>
#include <vector>

namespace zemb {

enum class ThemeRowKind {
    Colour,
    GradientStyle,  // combo "Color right", "Color left", "Top shine", "Flat"
    Fraction,       // 0..max, "%.2f"
    Seconds,        // 0.01..max, "%.2f s"
    Easing,         // combo "Linear", "Smoothstep", "Ease out"
    Pixels,         // min..max, "%.0f px", whole numbers
    Percent,        // the field holds 0..1, the control 0..100 %
    Check,
    Integer,        // min..max, "%d"
    BandDensity,    // combo "Comfortable", "Compact"
    Font,           // the font picker of one role
    SearchPreview,  // a working search field in the edited colours
    AxisCaption,    // the "Graph axis" label row with its muted caption
    Note,           // muted wrapped text
    Heading,        // only its group title: a title that stands over further titled groups
};

using ThemeField =
    std::variant<std::monostate, std::uint32_t Theme::*, float Theme::*, std::int32_t Theme::*, bool Theme::*>;

struct ThemeRow {
    const char* group;  // the group title this row opens, or null
    const char* label;
    const char* id;  // the control's id ("##acc"), or the font key ("body") for font rows
    ThemeRowKind kind;
    ThemeField field;
    float min = 0.0f;
    float max = 0.0f;
    std::int32_t previewKind = 0;  // a fixed preview kind, 0 for the field's own lookup
    std::int32_t fontRole = -1;
    float labelIndent = 0.0f;  // unscaled pixels
};

// Every row in drawing order.
std::span<const ThemeRow> themeEditorRows();

// --- Value rules ---------------------------------------------------------------------------------

std::int32_t clampGradientStyle(std::int32_t value);
std::int32_t clampEasing(std::int32_t value);
// Any stored band density other than 1 (compact) reads and saves as 0.
std::int32_t normaliseBandDensity(std::int32_t value);
float clampFraction(float value, float max);
float clampSeconds(float value, float max);
// Clamped to min..max and rounded to a whole number.
float clampPixels(float value, float min, float max);
// The percentage a 0..1 field shows, and the field a typed percentage stores.
float percentShown(float field);
float percentStored(float percent);
std::int32_t clampInteger(std::int32_t value, std::int32_t min, std::int32_t max);

inline constexpr const char* kGradientStyleNames[] = {"Color right", "Color left", "Top shine", "Flat"};
inline constexpr const char* kEasingNames[] = {"Linear", "Smoothstep", "Ease out"};
inline constexpr const char* kBandDensityNames[] = {"Comfortable", "Compact"};

}  // namespace zemb

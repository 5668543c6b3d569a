#pragma once
// The one colour editor of the program: a saturation/value picker with a hue bar or wheel, a
// hexadecimal and a decimal field, copy and paste through the clipboard, and its own undo
// history; a swatch that opens it in a popup; and a picker pop-out with apply, cancel and clear
// that puts the colour back when cancelled. Immediate-mode, UI thread only.
#include "ui/theme.hpp"
#include "widgets/undo_history.hpp"

#include <imgui.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zemb::widgets {

using ColorFloats = std::array<float, 4>;

struct ColorEditorOptions {
    float width = 0.0f;  // <= 0: the available width; at least 80 px
    bool alpha = false;
    bool hueWheel = false;
    bool showPreview = false;
    bool shortcutsWhenWindowFocused = false;
};

// What one editor remembers between frames.
struct EditorState {
    UndoHistory history{64};
    bool pickerEditing = false;
    ColorFloats beforeEdit{};
    std::optional<ColorFloats> pending;
    bool focused = false;
    std::int32_t lastFrame = -10;
    ImVec2 rectMin{}, rectMax{};
    std::string message;
    double messageUntil = -1.0;
    char hexText[16] = {};
    char rgbText[32] = {};
    bool hexEditing = false;
    bool rgbEditing = false;
};

struct ColorSwatchOptions {
    float width = 0.0f;
    float height = 0.0f;
    bool alpha = false;
    bool alphaPreviewHalf = false;
    float editorWidth = 0.0f;
};

struct ColorPickerPopupOptions {
    float width = 260.0f;
    bool alpha = false;
    bool showPreview = true;
    bool hueWheel = false;
    std::string_view applyLabel = "Apply";
    std::string_view cancelLabel = "Cancel";
    std::string_view clearLabel = "Clear Color";
};

enum class ColorPickerAction : std::int32_t { None = 0, Changed = 1, Applied = 2, Cancelled = 3, Cleared = 4 };

struct ColorPickerPopupResult {
    ColorPickerAction action = ColorPickerAction::None;
    std::uint32_t color = 0xFF000000;
};

inline constexpr const char* kNotAColour = "Not a colour";
inline constexpr const char* kNoColourOnClipboard = "No colour on the clipboard";

// The frame in which a colour editor last claimed Ctrl+Z, Ctrl+Y and Ctrl+Shift+Z; the tabs'
// undo keys wait until two frames after it.
extern std::int32_t colorEditorShortcutFrame;

// The editor; true when the colour changed in this call.
bool colorEditor(const Theme& theme, const char* id, ColorFloats& color, const ColorEditorOptions& options);
// An RGB colour row (hue wheel, no alpha).
bool colorEditorRgb(const Theme& theme, const char* id, std::array<float, 3>& rgb, float sizeX);
// A swatch that opens the editor in a popup; true on change.
bool colorSwatch(const Theme& theme, const char* id, std::uint32_t& color, const ColorSwatchOptions& options);
// The titled picker pop-out; the colour is put back when cancelled or closed.
ColorPickerPopupResult colorPickerPopup(const Theme& theme, const char* id, const char* title, std::uint32_t& color,
                                        bool& open, const ColorPickerPopupOptions& options);

// Records one undo step of the editor (nothing when the colours are equal).
void pushStep(EditorState& state, const ColorFloats& before, const ColorFloats& after);
// The state of the editor drawn with `id` in the current window scope, if it exists.
EditorState* findEditorState(const char* id);  // read by tests

// Packing of float colours: round(clamp(c, 0, 1) * 255) per channel.
std::uint32_t packColor(const ColorFloats& color);
ColorFloats unpackColor(std::uint32_t color);
bool sameColor(const ColorFloats& a, const ColorFloats& b);

}  // namespace zemb::widgets

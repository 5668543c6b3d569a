// The process-wide theme in effect: the active (scaled) theme the application publishes, and the
// preview theme that highlights what a theme-editor row affects while the pointer rests on it.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "ui/theme.hpp"

namespace zemb {

// ---- Preview keys ------------------------------------------------------------------------------

// What a preview key names (0 nothing; 1..8 outlines and backgrounds; 9..12 graph elements).
enum ThemePreviewKind : int32_t {
    kPreviewNone = 0,
    kPreviewOutlines = 1,
    kPreviewTileOutlines = 2,
    kPreviewGraphOutline = 3,
    kPreviewGraphGrid = 4,
    kPreviewBandListOutlines = 5,
    kPreviewControlOutlines = 6,
    kPreviewSectionHeaders = 7,
    kPreviewWindowFrame = 8,
    kPreviewMeasurementCurves = 9,
    kPreviewBandCurves = 10,
    kPreviewBandDots = 11,
    kPreviewTracer = 12,
};

// A colour field of the Theme: `field` indexes the colour table (−1 none); `zero` is always 0;
// `index` is 0 for a reference and −1 for none.
struct ThemeColorRef {
    int32_t field = -1;
    int32_t zero = 0;
    int32_t index = -1;
    bool empty() const { return index < 0; }
    bool operator==(const ThemeColorRef&) const = default;
};

struct ThemePreviewKey {
    int32_t kind = kPreviewNone;
    ThemeColorRef color;
    int32_t role = -1;
    bool empty() const { return kind == kPreviewNone && color.empty() && role < 0; }
    bool operator==(const ThemePreviewKey&) const = default;
};

// ---- The colour table ---------------------------------------------------------------------------

// The 57 colour fields a reference can name, in table order.
inline constexpr int kThemeColorCount = 57;
// The field of a table entry (null outside the table).
uint32_t* themeColorField(Theme& theme, int field);
const uint32_t* themeColorField(const Theme& theme, int field);
// The reference of a colour field given by its address, or the empty reference.
ThemeColorRef findThemeColorEntry(const Theme& theme, const void* fieldAddress);

// ---- Theme state --------------------------------------------------------------------------------

// Owned by the UI thread; only its one-time construction is thread-safe.
struct ThemeState {
    Theme active;
    Theme preview;
    ThemePreviewKey previewKey;
    bool previewActive = false;
    std::vector<std::pair<int32_t, std::function<void(ThemeState&)>>> listeners;
    int32_t nextListenerId = 1;

    // The theme in effect: the preview while one is active, else the active theme.
    const Theme& theme() const { return previewActive ? preview : active; }
    int32_t addListener(std::function<void(ThemeState&)> callback);
    void removeListener(int32_t id);
    // Changes the active theme in place, then derives the accents, ends the preview and notifies.
    void update(const std::function<void(Theme&)>& change);
    // Starts, keeps or ends the preview for this frame's hover key.
    void updatePreview(const ThemePreviewKey& key);
    void clearPreview() { previewActive = false; }
};

// The process-wide theme state.
ThemeState& currentTheme();
// Publishes a theme: derives its accents, ends any preview and notifies the listeners.
void setCurrentTheme(ThemeState& state, Theme theme);
// The theme with the key's colour, font role and outline kind painted in the highlight colour.
Theme buildPreviewTheme(const Theme& theme, const ThemePreviewKey& key);

// ---- Hover key ------------------------------------------------------------------------------------

// The key of the theme-editor row under the pointer (UI thread only).
ThemePreviewKey& themeHoverKey();
// A copy of the hover key while the settings window is open; otherwise empties it.
ThemePreviewKey snapshotThemeHoverKey(bool settingsOpen);
// True while the theme editor's pointer rests on a row of that kind (a graph element, kinds 9 to 12):
// the graphs then draw those elements in the accent's text colour.
bool themeHoverNames(int32_t kind);
// True when the hover key differs from the one the frame started with.
bool themeHoverKeyChanged(bool settingsOpen, const ThemePreviewKey& key);

// ---- Field lookups ---------------------------------------------------------------------------------

// The preview key of a non-colour field given by its address.
ThemePreviewKey previewKeyForField(const Theme& theme, const void* fieldAddress);
// The preview key of a gradient-style field given by its address.
ThemePreviewKey gradientStylePreviewKey(const Theme& theme, const void* fieldAddress);

// ---- Immediate-mode style ------------------------------------------------------------------------

// Sets the UI library's global style sizes and colours from a (scaled) theme.
void applyThemeToImGuiStyle(const Theme& theme);

}  // namespace zemb

// The role fonts of the interface: turning font specifications into fonts of the UI's atlas at
// the interface scale, with fallbacks to the built-in font, the shipped and installed font files,
// and the debounced font preview of the theme editor. UI thread only.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ui/theme.hpp"

struct ImFont;

namespace zemb {

class UiRenderer;

// ---- Types -----------------------------------------------------------------------------------

// One installed font face: its family, the name the font picker shows ("Noto Sans Bold"), its file.
struct InstalledFont {
    std::string family;
    std::string path;  // UTF-8
    bool bold = false;
    bool italic = false;
    std::string label;
    // By label ignoring letter case, then file.
    bool operator<(const InstalledFont& other) const;
    bool operator==(const InstalledFont& other) const = default;
};

// ---- Process-wide fonts ----------------------------------------------------------------------------

// The font of a role after the last rebuild, or null before the first one (widgets then keep the
// current font).
ImFont* roleFont(FontRole role);
ImFont* roleFont(int role);
// All role fonts at once, for drawing that swaps in fonts of its own for a while (offscreen pictures).
std::array<ImFont*, kFontRoleCount> roleFonts();
void setRoleFonts(const std::array<ImFont*, kFontRoleCount>& fonts);
// Highlighted frequency labels of graphs.
ImFont* largeGraphLabelFont();
// The compact fonts extensions may ask for: list meta, and every other role.
ImFont* compactMetaFont();
ImFont* compactAxisFont();
// Back to "no fonts yet": the atlas that held them is cleared or its UI context goes away.
void forgetProcessFonts();

// ---- Font files -----------------------------------------------------------------------------------

// Removes one trailing font-type suffix of a registry font name (" (TrueType)", " (OpenType)",
// " (Type 1)", " (Raster)", the first that matches).
std::string fontTypeSuffix(std::string name);
// The family of an installed font's display name: one registry type suffix and one style suffix off.
std::string stripFontStyleSuffix(std::string_view name);
// A file directly inside the fonts folder, or an empty path (names with separators or a leading dot
// are refused).
std::filesystem::path resolveShippedFontFile(const std::filesystem::path& folder, std::string_view name);
// True for a face that holds symbols rather than text (judged by family and file name).
bool isSymbolFont(std::string_view family, std::string_view filePath);
// Fills fontSpec.path: an existing path stays; else the shipped file; else an installed face of the family.
void resolveFontPath(FontSpec& fontSpec, const std::filesystem::path& fontsFolder,
                     const std::vector<InstalledFont>& installed);
// The first installed face of the font's family (letter case ignored) in the font's style, and the
// first of that family in any style; faces without a file are skipped.
struct InstalledFaceMatch {
    const InstalledFont* styled = nullptr;
    const InstalledFont* anyStyle = nullptr;
};
InstalledFaceMatch findInstalledFace(const std::vector<InstalledFont>& installed, const FontSpec& fontSpec);
// After bold or italic changed: the installed face of the family in the new style (its file and
// family), else any face of the family (its file only); otherwise the font stays as it was.
void restyleFontSpec(FontSpec& fontSpec, const std::vector<InstalledFont>& installed);
// The fonts folder this build fills from the system's font packages (Noto Sans, Noto Sans Mono).
std::filesystem::path builtInFontsFolder();
// The face's name as the font picker lists it: the family and, unless regular, the style.
std::string installedFontLabel(std::string_view family, std::string_view style);
// Lists the font faces of the given folders (recursively), sorted, without duplicates or symbol fonts.
std::vector<InstalledFont> listInstalledFonts(const std::vector<std::filesystem::path>& folders);

// ---- The application's fonts ---------------------------------------------------------------------

class UiFonts {
public:
    static constexpr int kHandleCount = kFontRoleCount + 1;  // the roles and the compact control font
    static constexpr double kPreviewDelaySeconds = 0.18;

    std::filesystem::path fontsFolder;
    std::vector<InstalledFont> installedFonts;
    // Folders searched for installed faces; the system's font folders unless set.
    std::vector<std::filesystem::path> installedFontFolders;
    float appliedScale = 1.0f;
    bool fontsDirty = true;
    std::array<ImFont*, kHandleCount> handles{};
    int32_t pendingFontPreviewRole = -1;
    FontSpec pendingFontPreview;
    double fontPreviewDueTime = 0.0;
    int32_t overriddenRole = -1;
    FontSpec savedFontSpec;
    // The mapped font files the atlas's fonts read their glyphs from (the atlas does not own
    // them); kept until the next rebuild clears the atlas.
    std::shared_ptr<const void> atlasFontFiles;

    // Fills the installed-font list once ("Default" first).
    void ensureInstalledFontsListed();
    // Re-resolves the font file of every slot of the base theme; lists the installed fonts only
    // when a slot needs one of them.
    void refreshFontChoices(Theme& base);
    // Rebuilds the atlas from the base theme at the applied scale and uploads it through the
    // renderer; only on success publishes the scaled theme, applies the style and clears fontsDirty.
    bool rebuildFonts(Theme& base, Theme& scaled, UiRenderer& renderer);
    // The theme editor's font preview, debounced by 0.18 s.
    void requestFontPreview(const Theme& base, int role, const FontSpec& fontSpec, double now);
    // Applies a due preview to the base theme; before it is due asks for a frame at the deadline.
    void processFontPreview(Theme& base, double now, const std::function<void(double deadline)>& requestFrameAt);
    // Drops a pending preview of the role and restores an overridden slot.
    void resetFontOverride(Theme& base, int role);
    // Drops a pending preview of the role and ends its override keeping the slot as it is: the
    // user picked a font and the slot is about to take it.
    void commitFontSelection(int role);
};

}  // namespace zemb

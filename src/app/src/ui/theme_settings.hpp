// The application's look and the document that keeps it: the base, scaled and default themes,
// "theme_settings.json" with the interface settings saved beside the theme, theme files, and the
// publication of the scaled theme. The application holds one ThemeSettings; its own methods of the
// same names forward here. UI thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "ui/fonts.hpp"
#include "ui/theme.hpp"

namespace zemb {

// The sections of the document that belong to other parts of the program, and the application's
// reactions. Empty hooks leave their section out (reading) or write nothing for it.
struct ThemeSettingsHooks {
    std::function<void(const nlohmann::json&)> readGeneral;  // "general": resource telemetry
    std::function<nlohmann::json()> writeGeneral;
    std::function<void(const nlohmann::json&)> readGraphDisplay;  // "graphDisplay"
    std::function<nlohmann::json()> writeGraphDisplay;
    // After the start-up read: the graph display settings now in force become the saved state.
    std::function<void()> recordGraphDisplaySaved;
    // The effective interface scale (override, then the base theme's uiScale); clampInterfaceScale of
    // the base theme's uiScale when empty.
    std::function<float()> effectiveUiScale;
    // The scale changed by `ratio`: minimum window size and splitter sizes follow.
    std::function<void(float ratio)> onInterfaceScaleChanged;
    // The refresh rate of the window's display (whole Hz, 1..1000), 0 when unknown.
    std::function<int()> displayRefreshRate;
};

class ThemeSettings {
public:
    Theme baseTheme;
    Theme scaledTheme;
    Theme defaultTheme;
    bool followsDefault = true;
    std::filesystem::path themeSettingsPath;
    std::filesystem::path themesFolder;
    std::string defaultThemeFileName;
    bool systemEqRuntimeTransitionEnabled = true;
    int32_t systemEqRuntimeTransitionMs = 70;
    UiFonts fonts;
    ThemeSettingsHooks hooks;

    // ---- The document ------------------------------------------------------------------------------

    // Reads a document into the base theme and the settings; themeOnly leaves out "general",
    // "graphDisplay", "tallomir" and "uiScale".
    void applyThemeSettingsJson(const nlohmann::json& document, bool themeOnly);
    // The whole document of the current state (clears followsDefault when the base theme left the default).
    nlohmann::json buildThemeSettingsDocument();
    // Builds the document and writes it to `path`, creating its folder; a failure is logged.
    bool buildThemeSettingsJson(const std::filesystem::path& path);
    // The start-up read, after the base theme was set to the default theme; then the motion settings.
    void loadThemeSettings();
    // Writes the document to themeSettingsPath, then the motion settings beside it.
    void saveThemeSettings();

    // ---- Theme files -----------------------------------------------------------------------------------

    // The theme a document describes on top of the constructor defaults; leaves the base theme as it was.
    Theme parseThemeJson(const nlohmann::json& document);
    // Builds the default theme from the shipped theme document (null: constructor defaults) and
    // makes the base theme a copy of it.
    void setDefaultThemeDocument(const nlohmann::json& document);
    // Loads a theme file into the base theme (look only; behaviour settings stay) and saves.
    bool loadThemeSettingsFile(const std::filesystem::path& path);
    // Back to the default theme's look, keeping the behaviour settings; saves.
    void resetToDefaultTheme();

    // ---- Publication -----------------------------------------------------------------------------------

    // Recomputes the interface scale and publishes the scaled base theme as the current theme.
    void applyTheme();
    // The process-wide UI style from a theme.
    static void applyThemeToImGuiStyle(const Theme& theme);

    // The document's folder default: the Settings section's "theme_settings.json".
    static std::filesystem::path defaultThemeSettingsPath();
};

}  // namespace zemb

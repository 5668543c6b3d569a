// Sections: the document | theme files | publication.
#include "ui/theme_settings.hpp"

#include <SDL.h>

#include <cmath>
#include <system_error>

#include "storage/json_files.hpp"
#include "storage/section_folders.hpp"
#include "storage/storage_locations.hpp"
#include "ui/motion_settings.hpp"
#include "ui/theme_document.hpp"
#include "ui/theme_state.hpp"

namespace zemb {

namespace {

using nlohmann::json;

// The keys a start-up read keeps while the base theme follows the default theme.
constexpr const char* kFollowingDefaultKeys[] = {"version",   "uiScale",    "general", "graphDisplay",
                                                 "rendering", "animations", "tallomir"};

}  // namespace

//==============================================================================================
// The document
//==============================================================================================

std::filesystem::path ThemeSettings::defaultThemeSettingsPath() {
    return storage::sectionPath(storage::currentLocations(), storage::StorageSection::Settings) / "theme_settings.json";
}

void ThemeSettings::applyThemeSettingsJson(const json& document, bool themeOnly) {
    if (!document.is_object()) return;
    Theme& t = baseTheme;
    if (!themeOnly && hooks.readGeneral)
        if (auto it = document.find("general"); it != document.end() && it->is_object()) hooks.readGeneral(*it);
    if (auto it = document.find("colors"); it != document.end()) readThemeColorsJson(*it, t);
    if (auto it = document.find("graphLines"); it != document.end()) readThemeGraphLinesJson(*it, t);
    if (!themeOnly && hooks.readGraphDisplay)
        if (auto it = document.find("graphDisplay"); it != document.end() && it->is_object())
            hooks.readGraphDisplay(*it);
    if (auto it = document.find("rendering"); it != document.end()) readThemeRenderingJson(*it, t);
    if (auto it = document.find("animations"); it != document.end()) readThemeAnimationsJson(*it, t);
    if (!themeOnly) {
        if (auto it = document.find("tallomir"); it != document.end() && it->is_object()) {
            systemEqRuntimeTransitionEnabled =
                readJsonBool(*it, "systemEqRuntimeTransitionEnabled", systemEqRuntimeTransitionEnabled);
            systemEqRuntimeTransitionMs = int32_t(
                readClampedFloat(*it, "systemEqRuntimeTransitionMs", float(systemEqRuntimeTransitionMs), 0, 250, true));
        }
        if (auto it = document.find("uiScale"); it != document.end() && (it->is_number() || it->is_boolean()))
            t.uiScale = clampInterfaceScale(float(readJsonNumber(document, "uiScale", t.uiScale)));
    }
    readThemeBandListJson(document, t);
    if (auto it = document.find("fonts"); it != document.end()) readThemeFontsJson(*it, t);
}

json ThemeSettings::buildThemeSettingsDocument() {
    if (followsDefault && !(baseTheme == defaultTheme)) followsDefault = false;
    const Theme& t = baseTheme;
    json doc = json::object();
    doc["version"] = 1;
    doc["followsDefault"] = followsDefault;
    doc["general"] = hooks.writeGeneral ? hooks.writeGeneral() : json::object();
    doc["uiScale"] = t.uiScale;
    doc["bandDensity"] = t.bandDensity;
    doc["bandAutoCompact"] = t.bandAutoCompact;
    doc["bandAutoCompactThreshold"] = t.bandAutoCompactThreshold;
    doc["colors"] = writeThemeColorsJson(t);
    doc["graphLines"] = writeThemeGraphLinesJson(t);
    doc["graphDisplay"] = hooks.writeGraphDisplay ? hooks.writeGraphDisplay() : json::object();
    doc["rendering"] = json{{"pointerMotionFrameCapHz", t.pointerMotionFrameCapHz}};
    doc["animations"] = writeThemeAnimationsJson(t);
    doc["tallomir"] = json{{"systemEqRuntimeTransitionEnabled", systemEqRuntimeTransitionEnabled},
                           {"systemEqRuntimeTransitionMs", systemEqRuntimeTransitionMs}};
    doc["fonts"] = writeThemeFontsJson(t);
    return doc;
}

bool ThemeSettings::buildThemeSettingsJson(const std::filesystem::path& path) {
    std::error_code ec;
    if (!path.parent_path().empty()) std::filesystem::create_directories(path.parent_path(), ec);
    std::string error;
    if (!writeJsonFile(path, buildThemeSettingsDocument(), error, true)) {
        SDL_Log("Cannot save theme settings: %s", error.c_str());
        return false;
    }
    return true;
}

void ThemeSettings::loadThemeSettings() {
    if (themeSettingsPath.empty()) themeSettingsPath = defaultThemeSettingsPath();
    const int displayRate = hooks.displayRefreshRate ? hooks.displayRefreshRate() : 0;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(themeSettingsPath, ec)) {
        baseTheme.pointerMotionFrameCapHz = displayRate;
    } else {
        json document = readUserJsonDocument(themeSettingsPath).value;
        if (document.is_object()) {
            if (!document.contains("rendering")) baseTheme.pointerMotionFrameCapHz = displayRate;
            if (auto it = document.find("followsDefault"); it != document.end() && it->is_boolean())
                followsDefault = it->get<bool>();
            else
                followsDefault = parseThemeJson(document) == defaultTheme;
            if (followsDefault) {
                json reduced = json::object();
                for (const char* key : kFollowingDefaultKeys)
                    if (auto it = document.find(key); it != document.end()) reduced[key] = *it;
                document = std::move(reduced);
            }
            applyThemeSettingsJson(document, false);
        }
    }
    loadMotionSettings(themeSettingsPath, baseTheme);
    if (hooks.recordGraphDisplaySaved) hooks.recordGraphDisplaySaved();
}

void ThemeSettings::saveThemeSettings() {
    if (themeSettingsPath.empty()) themeSettingsPath = defaultThemeSettingsPath();
    buildThemeSettingsJson(themeSettingsPath);
    saveMotionSettings(themeSettingsPath, baseTheme);
}

//==============================================================================================
// Theme files
//==============================================================================================

Theme ThemeSettings::parseThemeJson(const json& document) {
    Theme kept = baseTheme;
    baseTheme = Theme{};
    if (document.is_object()) applyThemeSettingsJson(document, true);
    Theme::deriveAccentColors(baseTheme);
    Theme result = baseTheme;
    baseTheme = std::move(kept);
    return result;
}

void ThemeSettings::setDefaultThemeDocument(const json& document) {
    defaultTheme = parseThemeJson(document);
    baseTheme = defaultTheme;
}

bool ThemeSettings::loadThemeSettingsFile(const std::filesystem::path& path) {
    std::error_code ec;
    if (path.empty() || !std::filesystem::exists(path, ec)) return false;
    json document = readJsonFile(path);
    if (!document.is_object()) return false;
    Theme kept = baseTheme;
    baseTheme = defaultTheme;
    applyThemeSettingsJson(document, true);
    baseTheme.keepBehaviourSettingsFrom(kept);
    followsDefault = baseTheme == defaultTheme;
    if (themeSettingsPath.empty()) themeSettingsPath = defaultThemeSettingsPath();
    fonts.refreshFontChoices(baseTheme);
    applyTheme();
    fonts.fontsDirty = true;
    buildThemeSettingsJson(themeSettingsPath);
    return true;
}

void ThemeSettings::resetToDefaultTheme() {
    Theme kept = baseTheme;
    baseTheme = defaultTheme;
    baseTheme.keepBehaviourSettingsFrom(kept);
    followsDefault = true;
    fonts.refreshFontChoices(baseTheme);
    applyTheme();
    fonts.fontsDirty = true;
    saveThemeSettings();
}

//==============================================================================================
// Publication
//==============================================================================================

void ThemeSettings::applyTheme() {
    const float s = hooks.effectiveUiScale ? hooks.effectiveUiScale() : clampInterfaceScale(baseTheme.uiScale);
    if (!(s == fonts.appliedScale)) {
        const float ratio = s / fonts.appliedScale;
        fonts.appliedScale = s;
        fonts.fontsDirty = true;
        if (hooks.onInterfaceScaleChanged) hooks.onInterfaceScaleChanged(ratio);
    }
    setInterfaceScale(std::isfinite(s) && s > 0.0f ? s : 1.0f);
    scaledTheme = Theme::scaled(baseTheme, s);
    setCurrentTheme(currentTheme(), scaledTheme);
    applyThemeToImGuiStyle(scaledTheme);
}

void ThemeSettings::applyThemeToImGuiStyle(const Theme& theme) { zemb::applyThemeToImGuiStyle(theme); }

}  // namespace zemb

/*
 * Takes settings from a shipped JSON document along two paths. applyManagedSettings changes the
 * defaults and puts the user's base theme back afterwards, while applyOwnerSettingsPush changes
 * the current values and records the push's revision. Both pass the theme sections through
 * readDefaultSettingsSections and leave everything alone when the document is not an object.
 */
#include "shipped_settings.hpp"

#include "storage/shipped_defaults.hpp"
#include "system_eq_presets/system_eq_config.hpp"

namespace zemb {

namespace {

// A member of another type than expected is passed over; start-up goes on.
void readFloat(const nlohmann::json& object, const char* key, float& value) {
    const auto it = object.find(key);
    if (it != object.end() && it->is_number()) value = it->get<float>();
}

void readShippedBool(const nlohmann::json& object, const char* key, bool& value) {
    const auto it = object.find(key);
    if (it != object.end() && it->is_boolean()) value = it->get<bool>();
}

}  // namespace

std::optional<GraphViewport> readGraphConstraints(const nlohmann::json& equalizer, GraphViewport start) {
    if (!equalizer.is_object()) return std::nullopt;
    const auto it = equalizer.find("constraints");
    if (it == equalizer.end() || !it->is_object()) return std::nullopt;
    // A missing or non-numeric limit keeps its value from `start`, so the order is checked on the
    // mixed result.
    readFloat(*it, "minHz", start.minHz);
    readFloat(*it, "maxHz", start.maxHz);
    readFloat(*it, "minDb", start.minDb);
    readFloat(*it, "maxDb", start.maxDb);
    // Equal limits fail too: a minHz and maxHz of 20 give none.
    if (!(start.maxHz > start.minHz && start.maxDb > start.minDb)) return std::nullopt;
    return start;
}

void applyManagedSettings(const nlohmann::json& shipped, ThemeSettings& themes) {
    if (!shipped.is_object()) return;
    // The sections land in the base theme, so the default theme stands in for it meanwhile.
    const Theme kept = themes.baseTheme;
    // The sections are laid over the default theme, so a value they leave out keeps its default
    // and not the user's choice.
    themes.baseTheme = themes.defaultTheme;
    themes.applyThemeSettingsJson(readDefaultSettingsSections(shipped), false);
    themes.defaultTheme = themes.baseTheme;
    themes.baseTheme = kept;

    if (const auto equalizer = shipped.find("equalizer"); equalizer != shipped.end()) {
        if (const auto limits = readGraphConstraints(*equalizer)) setGraphConstraintDefaults(*limits);
    }
    if (const auto systemEq = shipped.find("systemEq"); systemEq != shipped.end() && systemEq->is_object()) {
        bool allow = false;
        readShippedBool(*systemEq, "allowClippingOnPreview", allow);
        // Reached whenever "systemEq" is an object: without a boolean member the default is set to
        // false.
        setAllowClippingOnPreviewDefault(allow);
    }
}

std::optional<AppliedSettingsPush> applyOwnerSettingsPush(const nlohmann::json& shipped, AppSettings& settings,
                                                          ThemeSettings& themes) {
    if (!shipped.is_object()) return std::nullopt;
    // The recorded revision goes in so that the parser can tell a new push from one already
    // applied.
    SettingsPush push = parseSettingsPush(shipped, settings.settingsPushRevision);
    if (push.settings.is_null() || push.settings.empty()) return std::nullopt;

    readShippedBool(push.settings, "hardwareAcceleration", settings.hardwareAcceleration);
    readShippedBool(push.settings, "automaticUpdates", settings.automaticUpdates);
    const nlohmann::json sections = readDefaultSettingsSections(push.settings);
    if (!sections.empty()) {
        themes.applyThemeSettingsJson(sections, false);
        themes.saveThemeSettings();
    }
    settings.settingsPushRevision = push.revision;
    // The selection is moved out last, as the reads above still need it.
    return AppliedSettingsPush{push.revision, std::move(push.settings)};
}

}  // namespace zemb

#pragma once
// The installation's shipped settings document at start-up: its managed values become the
// defaults that "Reset to defaults" returns to, and an owner push newer than the one last applied
// overwrites the user's current values once. UI thread only.
#include <optional>

#include <nlohmann/json.hpp>

#include "app_settings.hpp"
#include "graph/graph_constraint_defaults.hpp"
#include "ui/theme_settings.hpp"

namespace zemb {

// The animation, general and System EQ transition sections go into the default theme (and the
// settings the hooks of `themes` keep); the graph constraints and the preview-clipping choice
// become the process-wide defaults. A document that is not an object changes nothing. Call after
// the default theme was built and before the user's theme settings are read.
void applyManagedSettings(const nlohmann::json& shipped, ThemeSettings& themes);

// The four graph limits of "equalizer"."constraints" read over `start`; none when the section is
// missing or the limits are not ordered (maxHz > minHz, maxDb > minDb).
std::optional<GraphViewport> readGraphConstraints(const nlohmann::json& equalizer,
                                                  GraphViewport start = kBuiltInGraphConstraints);

// What an owner push selected, once it has been applied to the application and theme settings.
struct AppliedSettingsPush {
    int revision = 0;
    nlohmann::json selection;  // the selected members, for the pages that take their part
};

// Applies a push newer than `settings.settingsPushRevision`: the two switches of the application
// settings, and the animation, general and transition sections into the user's current theme
// settings (saved). Records the revision in `settings`; the caller saves them. None when the push
// selects nothing (it is then evaluated again at the next start).
std::optional<AppliedSettingsPush> applyOwnerSettingsPush(const nlohmann::json& shipped, AppSettings& settings,
                                                          ThemeSettings& themes);

}  // namespace zemb

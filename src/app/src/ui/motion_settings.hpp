// "motion_settings.json": the user's reduced-animations and band split/merge choices, kept beside
// the theme settings document and read after it, so they survive a replaced or unreadable theme.
#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "ui/theme.hpp"

namespace zemb {

enum class MotionSettingsOutcome : int { Read = 0, NoFile = 1, Unreadable = 2 };

// The document beside the theme settings document.
std::filesystem::path motionSettingsPath(const std::filesystem::path& themeSettingsPath);
// Applies the boolean keys present; true when at least one was applied.
bool readMotionSettingsJson(Theme& theme, const nlohmann::json& value);
MotionSettingsOutcome loadMotionSettingsFile(const std::filesystem::path& path, Theme& theme);
nlohmann::json motionSettingsToJson(const Theme& theme);
bool writeMotionSettingsFile(const std::filesystem::path& path, const Theme& theme, std::string& error);
// The start-up read with its log line; records the standing choice when missing or unreadable.
void loadMotionSettings(const std::filesystem::path& themeSettingsPath, Theme& theme);
// Writes the document; a failure is logged as a warning under "settings".
void saveMotionSettings(const std::filesystem::path& themeSettingsPath, const Theme& theme);

}  // namespace zemb

#include "ui/motion_settings.hpp"

#include <system_error>

#include "logging/logger.hpp"
#include "storage/json_files.hpp"

namespace zemb {

std::filesystem::path motionSettingsPath(const std::filesystem::path& themeSettingsPath) {
    return themeSettingsPath.parent_path() / "motion_settings.json";
}

bool readMotionSettingsJson(Theme& theme, const nlohmann::json& value) {
    if (!value.is_object()) return false;
    bool applied = false;
    if (auto it = value.find("reducedAnimations"); it != value.end() && it->is_boolean()) {
        theme.reducedAnimations = it->get<bool>();
        applied = true;
    }
    if (auto it = value.find("bandSplitMerge"); it != value.end() && it->is_boolean()) {
        theme.bandSplitMerge = it->get<bool>();
        applied = true;
    }
    return applied;
}

MotionSettingsOutcome loadMotionSettingsFile(const std::filesystem::path& path, Theme& theme) {
    std::error_code ec;
    auto status = std::filesystem::status(path, ec);
    if (ec || status.type() == std::filesystem::file_type::not_found) return MotionSettingsOutcome::NoFile;
    return readMotionSettingsJson(theme, readUserJsonDocument(path).value) ? MotionSettingsOutcome::Read
                                                                           : MotionSettingsOutcome::Unreadable;
}

nlohmann::json motionSettingsToJson(const Theme& theme) {
    return nlohmann::json{
        {"version", 1}, {"reducedAnimations", theme.reducedAnimations}, {"bandSplitMerge", theme.bandSplitMerge}};
}

bool writeMotionSettingsFile(const std::filesystem::path& path, const Theme& theme, std::string& error) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);  // a failure shows in the write
    return writeJsonFile(path, motionSettingsToJson(theme), error, true);
}

void loadMotionSettings(const std::filesystem::path& themeSettingsPath, Theme& theme) {
    MotionSettingsOutcome outcome = loadMotionSettingsFile(motionSettingsPath(themeSettingsPath), theme);
    std::string summary = std::string("Reduced animations ") + (theme.reducedAnimations ? "on" : "off") +
                          ", Split/merge " + (theme.bandSplitMerge ? "on" : "off");
    switch (outcome) {
        case MotionSettingsOutcome::Read:
            logging::write(LogLevel::Info, "settings", summary + " (saved choice)");
            break;
        case MotionSettingsOutcome::NoFile:
            logging::write(LogLevel::Info, "settings", summary + " (no motion_settings.json yet; recorded)");
            saveMotionSettings(themeSettingsPath, theme);
            break;
        case MotionSettingsOutcome::Unreadable:
            logging::write(LogLevel::Warn, "settings",
                           summary +
                               ": motion_settings.json was unreadable, so the saved choice was lost; recorded the "
                               "value standing instead");
            saveMotionSettings(themeSettingsPath, theme);
            break;
    }
}

void saveMotionSettings(const std::filesystem::path& themeSettingsPath, const Theme& theme) {
    std::string error;
    if (!writeMotionSettingsFile(motionSettingsPath(themeSettingsPath), theme, error))
        logging::write(LogLevel::Warn, "settings", "Cannot save Reduced animations and Split/merge: " + error);
}

}  // namespace zemb

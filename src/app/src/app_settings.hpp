#pragma once
// "app_settings.json": the application-level values that are not part of the theme. Read once
// at start-up, written back whenever one of them changes. UI thread.
#include "native_ui/window_placement.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace zemb {

struct AppSettings {
    bool hardwareAcceleration = true;                       // draw with the GPU renderer
    bool automaticUpdates = true;                           // check for updates at start and daily
    bool gpuChecked = false;                                // the first-run GPU check has been done
    std::int32_t settingsPushRevision = 0;                  // last owner settings push applied; never negative
    std::optional<native_ui::SavedWindowPlacement> window;  // placement at the last shutdown
    std::string lastTab;                                    // tab selected at the last shutdown
    std::string startTab;                                   // tab to open when no last tab is known

    // The tab to select at start: the last one, else the start tab.
    const std::string& initialTab() const { return lastTab.empty() ? startTab : lastTab; }

    bool operator==(const AppSettings&) const = default;
};

// Longest tab identifier and monitor name taken from the file.
inline constexpr std::size_t kMaxTabIdBytes = 128;
inline constexpr std::size_t kMaxMonitorNameBytes = 256;
// Bounds of a stored window coordinate.
inline constexpr std::int64_t kMaxWindowCoordinate = 1048576;

// --- document ---
// The settings a document describes, over the defaults (members of the wrong kind are skipped).
AppSettings readAppSettings(const nlohmann::json& document);
// The placement held in the document's "window" member, when it passes every check.
std::optional<native_ui::SavedWindowPlacement> readWindowPlacement(const nlohmann::json& document);
// The member's text when it is a string of at most 128 bytes, else "".
std::string readBoundedString(const nlohmann::json& document, const char* key);
// The document to write.
nlohmann::json writeAppSettings(const AppSettings& settings);

// --- file ---
// Reads the file over the defaults; a missing, unreadable or broken file gives the defaults.
// Only the first JSON value of the file is read.
AppSettings loadAppSettingsFile(const std::filesystem::path& path);

}  // namespace zemb

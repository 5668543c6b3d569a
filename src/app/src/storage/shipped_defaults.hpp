#pragma once
// The installed defaults held in memory after start-up: the default theme, graph display
// settings, shipped settings, source calibration, convolution choice and the shipped named
// theme's file name, read from the installation's assets/content/bootstrap.json with fallbacks on
// the documents the program carries itself. A usable result is always returned; the problems met
// are collected into one message.
#include <filesystem>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace zemb {

// ---------------------------------------------------------------------------------------------
// Types
// ---------------------------------------------------------------------------------------------

struct ShippedDefaults {
    nlohmann::json theme;              // the default native theme document; null when none usable
    nlohmann::json graphDisplay;       // the graph display document that loaded; null when none
    nlohmann::json sourceCalibration;  // the source-calibration entry's value; null when absent
    nlohmann::json convolution;        // the convolution entry's value; null when absent
    nlohmann::json settings;           // the shipped settings document; null when none usable
    std::string themeFileName;         // `file` of the last "Themes" entry; empty when none
    bool hasTheme = false;
    bool hasGraphDisplay = false;
    std::string problems;  // the problems met, joined with "; "
};

// The values of one pushed settings change; revision 0 and an empty object when none applies.
struct SettingsPush {
    int revision = 0;
    nlohmann::json settings = nlohmann::json::object();
};

// The values the bootstrap carries for the installed defaults.
struct InstalledBootstrapValues {
    nlohmann::json theme;
    nlohmann::json graphDisplay;
    nlohmann::json sourceCalibration;
    nlohmann::json settings;
    nlohmann::json convolution;
    std::string themeFileName;
};

// ---------------------------------------------------------------------------------------------
// Operations
// ---------------------------------------------------------------------------------------------

// The graph module's loader of a graph display default: true when the document loaded (the
// caller keeps the record). The one rule that decides whether the installed document is taken.
using GraphDisplayLoader = std::function<bool(const nlohmann::json&)>;

// Loads the installed defaults from the bootstrap at `bootstrapPath`, falling back on the
// embedded documents; a graph display document counts when `loads` takes it. Never throws.
ShippedDefaults loadShippedDefaults(const std::filesystem::path& bootstrapPath, const GraphDisplayLoader& loads);

// Reads the bootstrap's values (at most 16 MiB); false with the problem. Members of another JSON
// type than expected are passed over. Never throws.
bool readInstalledBootstrap(const std::filesystem::path& bootstrapPath, InstalledBootstrapValues& values,
                            std::string& error);

// True for an object whose "version" is 1 and whose "fonts", when present, is an object of
// objects without a machine-local "path".
bool isValidNativeTheme(const nlohmann::json& theme);

// The settings a document's owner push asks to apply when its revision is newer than `storedRevision`.
SettingsPush parseSettingsPush(const nlohmann::json& document, int storedRevision);

// The members "general", "animations" and "tallomir" of a settings document that are objects.
nlohmann::json readDefaultSettingsSections(const nlohmann::json& document);

}  // namespace zemb

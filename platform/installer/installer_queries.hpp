#pragma once
// Every query the installer runs on a package, as fixed texts. The database library trusts a
// damaged table's structure when a query names its columns, so opening a package runs each of
// these once in a child process first (installer_database.cpp), and InstallerDatabase::query
// refuses any other text. Values are picked from the rows by the caller, never written into a
// query.
#include <string_view>

namespace platform::installer_queries {

inline constexpr std::string_view kTables = "SELECT `Name` FROM `_Tables`";
inline constexpr std::string_view kProperties = "SELECT `Property`, `Value` FROM `Property`";
inline constexpr std::string_view kDirectories = "SELECT `Directory`, `Directory_Parent`, `DefaultDir` FROM `Directory`";
inline constexpr std::string_view kComponents = "SELECT `Component`, `Directory_`, `Condition`, `KeyPath` FROM `Component`";
inline constexpr std::string_view kFiles = "SELECT `File`, `Component_`, `FileName` FROM `File`";
inline constexpr std::string_view kExecuteSequence =
    "SELECT `Action`, `Condition`, `Sequence` FROM `InstallExecuteSequence`";
inline constexpr std::string_view kCustomActions = "SELECT `Action`, `Type`, `Source`, `Target` FROM `CustomAction`";
inline constexpr std::string_view kActionFailedMessage = "SELECT `Message` FROM `Error` WHERE `Error` = 1722";
inline constexpr std::string_view kLaunchConditions = "SELECT `Condition`, `Description` FROM `LaunchCondition`";
inline constexpr std::string_view kUpgrades =
    "SELECT `UpgradeCode`, `VersionMin`, `VersionMax`, `Attributes`, `ActionProperty` FROM `Upgrade`";
inline constexpr std::string_view kMedia = "SELECT `Cabinet` FROM `Media`";
inline constexpr std::string_view kShortcuts = "SELECT `Directory_`, `Name`, `Component_`, `Target`, `WkDir` FROM `Shortcut`";
inline constexpr std::string_view kRegistry = "SELECT `Root`, `Key`, `Name`, `Value`, `Component_` FROM `Registry`";

inline constexpr std::string_view kAll[] = {
    kTables, kProperties, kDirectories, kComponents, kFiles, kExecuteSequence, kCustomActions,
    kActionFailedMessage, kLaunchConditions, kUpgrades, kMedia, kShortcuts, kRegistry,
};

}  // namespace platform::installer_queries

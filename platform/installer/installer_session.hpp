#pragma once
// One run of a package: its properties, the execute sequence with the standard actions this
// suite's packages use, custom actions, and the journal that rolls a failed or cancelled run back.
#include "platform/installed_products.hpp"
#include "platform/installer/installer_database.hpp"
#include "platform/files.hpp"
#include "platform/installer/windows_installer.hpp"

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class InstallerSession {
public:
    InstallerSession(const InstallerUi& ui, const std::optional<std::filesystem::path>& logFile,
                     InstallerSession* parent = nullptr);
    ~InstallerSession();

    std::uint32_t run(const std::filesystem::path& package, std::string_view commandLine);

private:
    struct Component {
        std::string id, directory, condition, keyPath;
    };
    struct FileEntry {
        std::string key, component, name;
    };
    enum class Outcome { Success, UserExit, Failure };

    // Properties, formatting and folders.
    std::string property(std::string_view name) const;
    void setProperty(const std::string& name, std::string value);
    std::string format(std::string_view text) const;
    bool condition(std::string_view text) const;
    std::optional<std::filesystem::path> directoryPath(const std::string& id, int depth = 0) const;
    std::optional<std::filesystem::path> filePath(const std::string& fileKey) const;

    // Messages to the caller's interface; false when it answered Cancel.
    int message(std::uint32_t type, InstallerRecord record);
    bool actionStart(const std::string& action);
    bool actionData(const std::string& text);
    bool progress(int type, long long a, long long b = 0, long long c = 0);
    void error(std::string text);
    void log(const std::string& line);

    // The sequence.
    Outcome runSequence();
    Outcome runAction(const std::string& action);
    Outcome runCustomAction(const std::string& action);
    Outcome holdAction(const std::string& action, const Status& finalFailure);
    void runExitActions(int sequence);
    Outcome findRelatedProducts();
    Outcome launchConditions();
    Outcome removeExistingProducts();
    Outcome removeEverything();
    Outcome installValidate();
    Outcome installFiles();
    Outcome layForRestart(const std::filesystem::path& source, const std::filesystem::path& destination);
    Outcome createShortcuts();
    Outcome writeRegistryValues();
    Outcome registerProduct();

    // The journal: what to undo, newest last.
    void remember(std::function<void()> undo);
    Status removeFileKeepingBackup(const std::filesystem::path& path);
    Status createFolders(const std::filesystem::path& folder);
    void rollback();
    void commit();
    std::filesystem::path backupFolder();

    Status loadTables();
    bool removing() const;

    InstallerUi ui_;
    std::optional<std::filesystem::path> logPath_;
    File ownLog_;  // opened without following a link planted at its name
    InstallerSession* parent_;
    std::optional<InstallerDatabase> database_;
    std::filesystem::path package_;
    std::map<std::string, std::string> properties_;  // names are case-sensitive
    std::map<std::string, std::filesystem::path> folderOverrides_;
    std::map<std::string, std::pair<std::string, std::string>> directories_;  // id → (parent, name)
    std::vector<Component> components_;
    std::vector<FileEntry> files_;
    std::vector<std::string> installedComponents_;
    InstalledProduct laid_;  // what this run laid down
    std::vector<std::function<void()>> undo_;
    std::filesystem::path backup_;
    int backupCount_ = 0;
    int restartCount_ = 0;
    bool restartRequired_ = false;  // a held file is replaced or removed at the next restart
};

}  // namespace platform

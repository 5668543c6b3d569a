// The session itself: opening the package, its folders and properties, and the run from
// start to commit or rollback.
#include "platform/installer/installer_session.hpp"

#include "platform/installer/installer_session_fields.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"

namespace platform {

using installer_fields::field;
using installer_fields::longName;
using installer_fields::folderText;

namespace fs = std::filesystem;

namespace {

// "NAME=value NAME2=\"a b\"" → pairs; names are kept as written.
std::vector<std::pair<std::string, std::string>> parsePublicProperties(std::string_view line) {
    // Walks the line once with `i` as the position. For example, A=1 B="x ""y""" gives A with 1
    // and B with x "y", the doubled quotes becoming single ones.
    std::vector<std::pair<std::string, std::string>> result;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        // With no further equals sign the loop ends, so trailing words that assign nothing are
        // dropped.
        const std::size_t equals = line.find('=', i);
        if (i >= line.size() || equals == std::string_view::npos) break;
        std::string name(line.substr(i, equals - i));
        i = equals + 1;
        std::string value;
        if (i < line.size() && line[i] == '"') {
            ++i;
            while (i < line.size()) {
                if (line[i] == '"') {
                    // A doubled quote stands for one literal quote and must be tested before the
                    // closing quote, or the value would end there. A value whose quote is never
                    // closed runs to the end of the line.
                    if (i + 1 < line.size() && line[i + 1] == '"') {
                        value += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                value += line[i++];
            }
        } else {
            while (i < line.size() && line[i] != ' ') value += line[i++];
        }
        // An empty value is kept as a pair, so NAME= sets the property to empty text. Repeated
        // names stay in order, and run lets the last one win.
        result.emplace_back(std::move(name), std::move(value));
    }
    return result;
}

}  // namespace

InstallerSession::InstallerSession(const InstallerUi& ui, const std::optional<fs::path>& logFile,
                                   InstallerSession* parent)
    : ui_(ui), logPath_(logFile), parent_(parent) {
    // Only a session without a parent opens a log file of its own. If that fails, ownLog_ stays
    // unset and the session carries on.
    if (parent_ == nullptr && logPath_) {
        std::error_code ec;
        fs::create_directories(logPath_->parent_path(), ec);
        OpenOptions options{.read = false, .write = true, .disposition = Disposition::CreateAlways};
        options.refuseLinks = true;
        if (auto opened = openFile(*logPath_, options)) ownLog_ = std::move(*opened);
    }
}

InstallerSession::~InstallerSession() {
    // A nested session leaves the backup folder alone, just as its run returns before commit and
    // rollback. The error code keeps a failed removal from throwing out of the destructor.
    if (parent_ == nullptr && !backup_.empty()) {
        std::error_code ec;
        fs::remove_all(backup_, ec);
    }
}

// Needs database_ to be set. Field numbers follow the column order of each SELECT in
// installer_queries.hpp, so changing a query there means changing the indexes here.
Status InstallerSession::loadTables() {
    auto directories = database_->query(installer_queries::kDirectories);
    auto components = database_->query(installer_queries::kComponents);
    auto files = database_->query(installer_queries::kFiles);
    // Only a failed query counts as a missing table; one that exists but has no rows is accepted.
    if (!directories || !components || !files) {
        return Status{ERROR_INSTALL_PACKAGE_INVALID, "The package lacks its Directory, Component or File table"};
    }
    for (const auto& row : *directories) directories_[field(row, 0)] = {field(row, 1), field(row, 2)};
    for (const auto& row : *components) {
        components_.push_back({field(row, 0), field(row, 1), field(row, 2), field(row, 3)});
    }
    for (const auto& row : *files) files_.push_back({field(row, 0), field(row, 1), longName(field(row, 2))});
    if (auto rows = database_->query(installer_queries::kProperties)) {
        for (const auto& row : *rows) properties_[field(row, 0)] = field(row, 1);
    }
    return Status::success();
}

// Properties are built in layers, each overwriting the one before: the package's Property table,
// the machine's folders, UILevel, the command line, and last the installed state. The sequence
// runs only once all are in place, and its outcome decides between commit and rollback.
std::uint32_t InstallerSession::run(const fs::path& package, std::string_view commandLine) {
    package_ = package;
    log("Command line: " + std::string(commandLine));
    auto database = InstallerDatabase::open(package);
    if (!database) {
        error(database.status().message);
        // Any other failure, such as code 2 for a missing file or a reading process that could not
        // be started, is reported as ERROR_INSTALL_PACKAGE_OPEN_FAILED.
        return database.code() == ERROR_INSTALL_PACKAGE_INVALID ? ERROR_INSTALL_PACKAGE_INVALID
                                                                 : ERROR_INSTALL_PACKAGE_OPEN_FAILED;
    }
    database_ = std::move(*database);
    if (const Status loaded = loadTables(); !loaded) {
        error(loaded.message);
        return ERROR_INSTALL_PACKAGE_INVALID;
    }

    // The machine's folders, then what the caller passes.
    const auto known = [](KnownFolder folder) {
        auto path = knownFolderPath(folder);
        return path ? *path : fs::path();
    };
    const fs::path localAppData = known(KnownFolder::LocalAppData);
    const std::map<std::string, fs::path> systemFolders = {
        {"TARGETDIR", platformRootPath()},
        {"ProgramFiles64Folder", known(KnownFolder::ProgramFiles)},
        {"LocalAppDataFolder", localAppData},
        {"DesktopFolder", known(KnownFolder::Desktop)},
        {"ProgramMenuFolder", localAppData / "applications"},  // this desktop's Start menu
        {"TempFolder", temporaryFolder()},
    };
    for (const auto& [name, folder] : systemFolders) {
        // Each folder is stored twice, as a path here and as text among the properties, replacing
        // a value of the same name from the Property table.
        folderOverrides_[name] = folder;
        properties_[name] = folderText(folder);
    }
    properties_["UILevel"] = std::to_string(ui_.level);
    for (const auto& [name, value] : parsePublicProperties(commandLine)) properties_[name] = value;
    const std::string productCode = property("ProductCode");
    // ProductState is set in both branches after the command line, so a caller cannot supply it.
    if (findInstalledProduct(productCode)) {
        properties_["Installed"] = "1";
        properties_["ProductState"] = std::to_string(INSTALLSTATE_DEFAULT);
    } else {
        properties_["ProductState"] = std::to_string(INSTALLSTATE_UNKNOWN);
        // Removing a product that is not installed stops here, before the sequence has run, so
        // there is nothing to roll back.
        if (removing()) {
            error("This action is only valid for products that are currently installed.");
            return ERROR_UNKNOWN_PRODUCT;
        }
    }

    const Outcome outcome = runSequence();
    // A nested session only reports its outcome; commit, rollback and exit actions are left to
    // sessions without a parent.
    if (parent_ != nullptr) {
        return outcome == Outcome::Success ? ERROR_SUCCESS
                                           : (outcome == Outcome::UserExit ? ERROR_INSTALL_USEREXIT : ERROR_INSTALL_FAILURE);
    }
    if (outcome == Outcome::Success) {
        // Exit actions come after commit here and after rollback below, so they run once the
        // outcome is settled. The argument tells them which: -1 for success, -2 when the user
        // cancelled, -3 for any other failure.
        commit();
        runExitActions(-1);
        log("Product: " + property("ProductName") + " -- Installation completed successfully.");
        if (!restartRequired_) return ERROR_SUCCESS;
        // With REBOOT=ReallySuppress (the setup program's and the updater's runs) the caller is
        // told; this stand-in never restarts the machine in any case.
        log("Product: " + property("ProductName") + " -- A restart is required to finish the installation.");
        return ERROR_SUCCESS_REBOOT_REQUIRED;
    }
    rollback();
    runExitActions(outcome == Outcome::UserExit ? -2 : -3);
    log("Product: " + property("ProductName") + " -- Installation failed.");
    return outcome == Outcome::UserExit ? ERROR_INSTALL_USEREXIT : ERROR_INSTALL_FAILURE;
}

}  // namespace platform

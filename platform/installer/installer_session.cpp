#include "platform/installer/installer_session.hpp"

#include "platform/faults.hpp"
#include "platform/files.hpp"
#include "platform/owned_files.hpp"
#include "platform/folders.hpp"
#include "platform/installer/installer_conditions.hpp"
#include "platform/local_time.hpp"
#include "platform/process.hpp"
#include "platform/files_in_use.hpp"
#include "platform/restart_operations.hpp"
#include "platform/registry.hpp"
#include "platform/winpath.hpp"

#include <algorithm>
#include <set>
#include <charconv>
#include <chrono>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

namespace fs = std::filesystem;

const std::map<std::string, std::string, std::less<>>& actionDescriptions() {
    static const std::map<std::string, std::string, std::less<>> descriptions = {
        {"FindRelatedProducts", "Searching for related applications"},
        {"LaunchConditions", "Evaluating launch conditions"},
        {"CostInitialize", "Computing space requirements"},
        {"FileCost", "Computing space requirements"},
        {"CostFinalize", "Computing space requirements"},
        {"InstallValidate", "Validating install"},
        {"RemoveExistingProducts", "Removing applications"},
        {"ProcessComponents", "Updating component registration"},
        {"RemoveRegistryValues", "Removing system registry values"},
        {"RemoveShortcuts", "Removing shortcuts"},
        {"RemoveFiles", "Removing files"},
        {"RemoveFolders", "Removing folders"},
        {"CreateFolders", "Creating folders"},
        {"InstallFiles", "Copying new files"},
        {"CreateShortcuts", "Creating shortcuts"},
        {"WriteRegistryValues", "Writing system registry values"},
        {"RegisterUser", "Registering user"},
        {"RegisterProduct", "Registering product"},
        {"PublishFeatures", "Publishing Product Features"},
        {"PublishProduct", "Publishing product information"},
        {"Rollback", "Rolling back action:"},
    };
    return descriptions;
}

// "NAME=value NAME2=\"a b\"" → pairs; names are kept as written.
std::vector<std::pair<std::string, std::string>> parsePublicProperties(std::string_view line) {
    std::vector<std::pair<std::string, std::string>> result;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        const std::size_t equals = line.find('=', i);
        if (i >= line.size() || equals == std::string_view::npos) break;
        std::string name(line.substr(i, equals - i));
        i = equals + 1;
        std::string value;
        if (i < line.size() && line[i] == '"') {
            ++i;
            while (i < line.size()) {
                if (line[i] == '"') {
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
        result.emplace_back(std::move(name), std::move(value));
    }
    return result;
}

// "short|long" (and "target:source") → the long target name.
std::string longName(const std::string& field) {
    std::string name = field.substr(0, field.find(':'));
    const std::size_t bar = name.find('|');
    return bar == std::string::npos ? name : name.substr(bar + 1);
}

// A file or folder name from the package must stay in its folder.
bool isPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string::npos;
}

std::string folderText(const fs::path& folder) {
    std::string text = folder.string();
    if (text.empty() || text.back() != '/') text += '/';
    return text;
}

// A Windows-shaped folder text from a property ("…/Apps\Zembroline") as a host path.
fs::path hostFolder(std::string text) {
    std::replace(text.begin(), text.end(), '\\', '/');
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return fs::path(text).lexically_normal();
}

std::string field(const InstallerRow& row, std::size_t index) {
    return index < row.size() && row[index] ? *row[index] : std::string();
}

int integerField(const InstallerRow& row, std::size_t index) {
    const std::string text = field(row, index);
    int value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// Versions "a.b.c[.d]" as numbers, compared field by field.
std::vector<long> versionFields(const std::string& version) {
    std::vector<long> fields;
    std::size_t start = 0;
    while (start <= version.size()) {
        const std::size_t dot = version.find('.', start);
        const std::string part = version.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        long value = 0;
        std::from_chars(part.data(), part.data() + part.size(), value);
        fields.push_back(value);
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    fields.resize(4, 0);
    return fields;
}

int compareVersions(const std::string& a, const std::string& b) {
    const auto x = versionFields(a), y = versionFields(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

}  // namespace

InstallerSession::InstallerSession(const InstallerUi& ui, const std::optional<fs::path>& logFile,
                                   InstallerSession* parent)
    : ui_(ui), logPath_(logFile), parent_(parent) {
    if (parent_ == nullptr && logPath_) {
        std::error_code ec;
        fs::create_directories(logPath_->parent_path(), ec);
        OpenOptions options{.read = false, .write = true, .disposition = Disposition::CreateAlways};
        options.refuseLinks = true;
        if (auto opened = openFile(*logPath_, options)) ownLog_ = std::move(*opened);
    }
}

InstallerSession::~InstallerSession() {
    if (parent_ == nullptr && !backup_.empty()) {
        std::error_code ec;
        fs::remove_all(backup_, ec);
    }
}

// ---------------------------------------------------------------------------------------------
// Properties and text
// ---------------------------------------------------------------------------------------------

std::string InstallerSession::property(std::string_view name) const {
    const auto it = properties_.find(std::string(name));
    return it == properties_.end() ? std::string() : it->second;
}

void InstallerSession::setProperty(const std::string& name, std::string value) {
    log("PROPERTY CHANGE: " + name + " = '" + value + "'");
    properties_[name] = std::move(value);
}

std::string InstallerSession::format(std::string_view text) const {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '[') {
            out += text[i];
            continue;
        }
        const std::size_t close = text.find(']', i + 1);
        if (close == std::string_view::npos) {
            out += text.substr(i);
            break;
        }
        const std::string inner(text.substr(i + 1, close - i - 1));
        if (inner.size() == 2 && inner[0] == '\\') {
            out += inner[1];
        } else if (inner == "~") {
            // a null separator: nothing in a single value
        } else if (!inner.empty() && (inner[0] == '#' || inner[0] == '!')) {
            if (const auto path = filePath(inner.substr(1))) out += path->string();
        } else {
            out += property(inner);
        }
        i = close;
    }
    return out;
}

bool InstallerSession::condition(std::string_view text) const {
    return evaluateInstallerCondition(text, [this](std::string_view name) { return property(name); }).value_or(false);
}

std::optional<fs::path> InstallerSession::directoryPath(const std::string& id, int depth) const {
    if (depth > 64) return std::nullopt;  // a cycle in the table
    if (const auto it = folderOverrides_.find(id); it != folderOverrides_.end()) return it->second;
    const auto it = directories_.find(id);
    if (it == directories_.end()) return std::nullopt;
    const auto& [parentId, name] = it->second;
    if (parentId.empty() || parentId == id) return platformRootPath();
    auto parentPath = directoryPath(parentId, depth + 1);
    if (!parentPath) return std::nullopt;
    const std::string target = longName(name);
    if (target == "." || target.empty()) return parentPath;
    if (!isPlainName(target)) return std::nullopt;
    return *parentPath / target;
}

std::optional<fs::path> InstallerSession::filePath(const std::string& fileKey) const {
    for (const auto& file : files_) {
        if (file.key != fileKey) continue;
        for (const auto& component : components_) {
            if (component.id != file.component) continue;
            auto folder = directoryPath(component.directory);
            if (!folder || !isPlainName(file.name)) return std::nullopt;
            return *folder / file.name;
        }
    }
    return std::nullopt;
}

bool InstallerSession::removing() const { return winpath::equalsIgnoreCase(property("REMOVE"), "ALL"); }

// ---------------------------------------------------------------------------------------------
// Messages and the log
// ---------------------------------------------------------------------------------------------

void InstallerSession::log(const std::string& line) {
    if (parent_ != nullptr) {
        parent_->log(line);
        return;
    }
    if (!ownLog_.isOpen()) return;
    std::tm now{};
    toLocalCalendar(std::time(nullptr), now);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "MSI (s) (%02d:%02d:%02d): ", now.tm_hour, now.tm_min, now.tm_sec);
    (void)ownLog_.write(std::string(stamp) + line + "\n");
}

int InstallerSession::message(std::uint32_t type, InstallerRecord record) {
    const std::uint32_t kind = type & 0xFF000000u;
    if (kind == INSTALLMESSAGE_ERROR || kind == INSTALLMESSAGE_WARNING || kind == INSTALLMESSAGE_FATALEXIT) {
        log("Note: " + formatInstallerRecord(record));
    }
    if (!ui_.handler || (ui_.filter & installLogModeFor(kind)) == 0) return 0;
    return ui_.handler(type, record);
}

bool InstallerSession::actionStart(const std::string& action) {
    const auto it = actionDescriptions().find(action);
    const std::string description = it == actionDescriptions().end() ? std::string() : it->second;
    log("Doing action: " + action);
    return message(INSTALLMESSAGE_ACTIONSTART, {{"Action [Time]: [1]. [2]", action, description, std::string()}}) !=
           IDCANCEL;
}

bool InstallerSession::actionData(const std::string& text) {
    return message(INSTALLMESSAGE_ACTIONDATA, {{"[1]", text}}) != IDCANCEL;
}

bool InstallerSession::progress(int type, long long a, long long b, long long c) {
    return message(INSTALLMESSAGE_PROGRESS,
                   {{std::nullopt, std::to_string(type), std::to_string(a), std::to_string(b), std::to_string(c)}}) !=
           IDCANCEL;
}

void InstallerSession::error(std::string text) {
    message(INSTALLMESSAGE_ERROR /* | MB_OK */, {{"[1]", std::move(text)}});
}

// ---------------------------------------------------------------------------------------------
// The journal
// ---------------------------------------------------------------------------------------------

void InstallerSession::remember(std::function<void()> undo) {
    if (parent_ != nullptr) {
        parent_->remember(std::move(undo));
        return;
    }
    undo_.push_back(std::move(undo));
}

fs::path InstallerSession::backupFolder() {
    if (parent_ != nullptr) return parent_->backupFolder();
    if (backup_.empty()) {
        backup_ = installerStateFolder() / ("rollback-" + std::to_string(::getpid()) + "-" +
                                            std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        std::error_code ec;
        fs::create_directories(backup_, ec);
    }
    return backup_;
}

Status InstallerSession::removeFileKeepingBackup(const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec))) return Status::success();
    InstallerSession* root = this;
    while (root->parent_ != nullptr) root = root->parent_;
    const fs::path kept = backupFolder() / ("kept-" + std::to_string(root->backupCount_++));
    fs::rename(path, kept, ec);
    if (ec) {
        // Across file systems: copy, then remove.
        fs::copy(path, kept, fs::copy_options::copy_symlinks, ec);
        if (!ec) fs::remove(path, ec);
        if (ec) return Status{ERROR_ACCESS_DENIED, "Could not remove " + path.string() + ": " + ec.message()};
    }
    remember([path, kept] {
        std::error_code e;
        fs::create_directories(path.parent_path(), e);
        fs::rename(kept, path, e);
    });
    return Status::success();
}

Status InstallerSession::createFolders(const fs::path& folder) {
    std::vector<fs::path> missing;
    for (fs::path p = folder; !p.empty() && p != p.parent_path(); p = p.parent_path()) {
        std::error_code ec;
        if (fs::exists(fs::symlink_status(p, ec))) break;
        missing.push_back(p);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        std::error_code ec;
        if (!fs::create_directory(*it, ec) && ec) {
            return Status{ERROR_ACCESS_DENIED, "Could not create the folder " + it->string() + ": " + ec.message()};
        }
        const fs::path made = *it;
        remember([made] {
            std::error_code e;
            fs::remove(made, e);  // only when empty
        });
        laid_.folders.push_back(made);
    }
    return Status::success();
}

void InstallerSession::rollback() {
    if (undo_.empty()) return;
    actionStart("Rollback");
    progress(0, static_cast<long long>(undo_.size()), 1, 0);
    for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) {
        (*it)();
        progress(2, 1);
    }
    undo_.clear();
    log("Rollback finished.");
}

void InstallerSession::commit() { undo_.clear(); }

// ---------------------------------------------------------------------------------------------
// The run
// ---------------------------------------------------------------------------------------------

Status InstallerSession::loadTables() {
    auto directories = database_->query("SELECT `Directory`, `Directory_Parent`, `DefaultDir` FROM `Directory`");
    auto components = database_->query("SELECT `Component`, `Directory_`, `Condition`, `KeyPath` FROM `Component`");
    auto files = database_->query("SELECT `File`, `Component_`, `FileName` FROM `File`");
    if (!directories || !components || !files) {
        return Status{ERROR_INSTALL_PACKAGE_INVALID, "The package lacks its Directory, Component or File table"};
    }
    for (const auto& row : *directories) directories_[field(row, 0)] = {field(row, 1), field(row, 2)};
    for (const auto& row : *components) {
        components_.push_back({field(row, 0), field(row, 1), field(row, 2), field(row, 3)});
    }
    for (const auto& row : *files) files_.push_back({field(row, 0), field(row, 1), longName(field(row, 2))});
    if (auto rows = database_->query("SELECT `Property`, `Value` FROM `Property`")) {
        for (const auto& row : *rows) properties_[field(row, 0)] = field(row, 1);
    }
    return Status::success();
}

std::uint32_t InstallerSession::run(const fs::path& package, std::string_view commandLine) {
    package_ = package;
    log("Command line: " + std::string(commandLine));
    auto database = InstallerDatabase::open(package);
    if (!database) {
        error(database.status().message);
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
        folderOverrides_[name] = folder;
        properties_[name] = folderText(folder);
    }
    properties_["UILevel"] = std::to_string(ui_.level);
    for (const auto& [name, value] : parsePublicProperties(commandLine)) properties_[name] = value;
    const std::string productCode = property("ProductCode");
    if (findInstalledProduct(productCode)) {
        properties_["Installed"] = "1";
        properties_["ProductState"] = std::to_string(INSTALLSTATE_DEFAULT);
    } else {
        properties_["ProductState"] = std::to_string(INSTALLSTATE_UNKNOWN);
        if (removing()) {
            error("This action is only valid for products that are currently installed.");
            return ERROR_UNKNOWN_PRODUCT;
        }
    }

    const Outcome outcome = runSequence();
    if (parent_ != nullptr) {
        return outcome == Outcome::Success ? ERROR_SUCCESS
                                           : (outcome == Outcome::UserExit ? ERROR_INSTALL_USEREXIT : ERROR_INSTALL_FAILURE);
    }
    if (outcome == Outcome::Success) {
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

InstallerSession::Outcome InstallerSession::runSequence() {
    auto rows = database_->query("SELECT `Action`, `Condition`, `Sequence` FROM `InstallExecuteSequence`");
    if (!rows) {
        error("The package has no execute sequence.");
        return Outcome::Failure;
    }
    std::vector<std::tuple<int, std::string, std::string>> steps;
    for (const auto& row : *rows) {
        const int sequence = integerField(row, 2);
        if (sequence > 0) steps.emplace_back(sequence, field(row, 0), field(row, 1));
    }
    std::sort(steps.begin(), steps.end());
    bool executing = false;
    for (const auto& [sequence, action, when] : steps) {
        if (!condition(when)) {
            log("Skipping action: " + action + " (condition is false)");
            continue;
        }
        if (!actionStart(action)) return Outcome::UserExit;
        if (scriptedFaultsEnabled()) {
            if (const Status fault = scriptedFault(fault::installerAction, fs::path("/") / action); !fault) {
                error("Action " + action + " failed: " + fault.message);
                return Outcome::Failure;
            }
            if (const Status held = scriptedFault(fault::installerActionHeld, fs::path("/") / action); !held) {
                if (const Outcome outcome = holdAction(action, held); outcome != Outcome::Success) return outcome;
            }
        }
        if (action == "InstallInitialize") {
            executing = true;
            if (!progress(0, static_cast<long long>(files_.size() + steps.size()), 0, 0)) return Outcome::UserExit;
        }
        const Outcome outcome = runAction(action);
        log("Action ended: " + action + ". Return value " + (outcome == Outcome::Success ? "1." : "3."));
        if (outcome != Outcome::Success) return outcome;
        if (executing && !progress(2, 1)) return Outcome::UserExit;
    }
    return Outcome::Success;
}

// A scripted long action: progress that moves nothing, every 20 ms, until the caller cancels.
InstallerSession::Outcome InstallerSession::holdAction(const std::string& action, const Status& finalFailure) {
    log("Action held: " + action);
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < until) {
        if (!progress(2, 0)) return Outcome::UserExit;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    error("Action " + action + " failed: " + finalFailure.message);
    return Outcome::Failure;
}

InstallerSession::Outcome InstallerSession::runAction(const std::string& action) {
    if (action == "FindRelatedProducts") return findRelatedProducts();
    if (action == "LaunchConditions") return launchConditions();
    if (action == "RemoveExistingProducts") return removeExistingProducts();
    if (action == "InstallValidate") return installValidate();
    if (action == "ProcessComponents") {
        installedComponents_.clear();
        for (const auto& component : components_) {
            if (component.condition.empty() || condition(component.condition)) {
                installedComponents_.push_back(component.id);
            }
        }
        return Outcome::Success;
    }
    if (action == "RemoveFiles") return removing() ? removeEverything() : Outcome::Success;
    if (action == "InstallFiles") return removing() ? Outcome::Success : installFiles();
    if (action == "CreateShortcuts") return removing() ? Outcome::Success : createShortcuts();
    if (action == "WriteRegistryValues") return removing() ? Outcome::Success : writeRegistryValues();
    if (action == "RegisterProduct") return registerProduct();
    auto custom = database_->query("SELECT `Action` FROM `CustomAction` WHERE `Action` = '" + action + "'");
    if (custom && !custom->empty()) return runCustomAction(action);
    return Outcome::Success;  // a standard action with nothing to do here
}

void InstallerSession::runExitActions(int sequence) {
    auto rows = database_->query("SELECT `Action`, `Condition` FROM `InstallExecuteSequence` WHERE `Sequence` = " +
                                 std::to_string(sequence));
    if (!rows) return;
    for (const auto& row : *rows) {
        if (!condition(field(row, 1))) continue;
        log("Doing action: " + field(row, 0));
        runCustomAction(field(row, 0));  // the run's result is already decided
    }
}

InstallerSession::Outcome InstallerSession::findRelatedProducts() {
    auto rows = database_->query(
        "SELECT `UpgradeCode`, `VersionMin`, `VersionMax`, `Attributes`, `ActionProperty` FROM `Upgrade`");
    if (!rows) return Outcome::Success;  // no upgrade rules
    for (const auto& row : *rows) {
        const int attributes = integerField(row, 3);
        const std::string minimum = field(row, 1), maximum = field(row, 2);
        std::string found;
        for (const auto& product : installedProducts()) {
            if (!equalGuids(product.upgradeCode, field(row, 0)) || equalGuids(product.productCode, property("ProductCode")))
                continue;
            if (!minimum.empty()) {
                const int c = compareVersions(product.version, minimum);
                if (c < 0 || (c == 0 && (attributes & 0x100) == 0)) continue;
            }
            if (!maximum.empty()) {
                const int c = compareVersions(product.version, maximum);
                if (c > 0 || (c == 0 && (attributes & 0x200) == 0)) continue;
            }
            if (!found.empty()) found += ';';
            found += product.productCode;
        }
        if (!found.empty()) setProperty(field(row, 4), found);
    }
    return Outcome::Success;
}

InstallerSession::Outcome InstallerSession::launchConditions() {
    auto rows = database_->query("SELECT `Condition`, `Description` FROM `LaunchCondition`");
    if (!rows) return Outcome::Success;
    for (const auto& row : *rows) {
        if (!condition(field(row, 0))) {
            error(format(field(row, 1)));
            return Outcome::Failure;
        }
    }
    return Outcome::Success;
}

InstallerSession::Outcome InstallerSession::removeExistingProducts() {
    if (removing()) return Outcome::Success;
    auto rows = database_->query("SELECT `Attributes`, `ActionProperty` FROM `Upgrade`");
    if (!rows) return Outcome::Success;
    for (const auto& row : *rows) {
        if ((integerField(row, 0) & 0x2) != 0) continue;  // only detect
        std::string codes = property(field(row, 1));
        std::size_t start = 0;
        while (start < codes.size()) {
            const std::size_t end = std::min(codes.find(';', start), codes.size());
            const std::string code = codes.substr(start, end - start);
            start = end + 1;
            const auto older = findInstalledProduct(code);
            if (!older) continue;
            log("Removing the older version " + older->version + " (" + code + ")");
            InstallerSession nested(ui_, std::nullopt, this);
            const std::uint32_t result =
                nested.run(older->localPackage, "REMOVE=ALL UPGRADINGPRODUCTCODE=" + property("ProductCode"));
            if (result == ERROR_INSTALL_USEREXIT) return Outcome::UserExit;
            if (result != ERROR_SUCCESS) return Outcome::Failure;
            if (nested.restartRequired_) restartRequired_ = true;
        }
    }
    return Outcome::Success;
}

InstallerSession::Outcome InstallerSession::removeEverything() {
    const auto product = findInstalledProduct(property("ProductCode"));
    if (!product) return Outcome::Success;
    for (const auto& value : product->registryValues) {
        auto key = openRegistryKey(RegistryHive::CurrentUser, value.key, KEY_ALL_ACCESS);
        if (!key) continue;
        std::uint32_t type = 0, size = 0;
        if (!queryRegistryValue(*key, value.name, type, nullptr, size)) continue;
        std::vector<std::uint8_t> bytes(size);
        queryRegistryValue(*key, value.name, type, bytes.data(), size);
        deleteRegistryValue(*key, value.name);
        remember([value, type, bytes] {
            if (auto k = createRegistryKey(RegistryHive::CurrentUser, value.key, KEY_ALL_ACCESS)) {
                setRegistryValue(k->key, value.name, type, bytes);
            }
        });
    }
    // A held file is moved aside at once, as Windows Installer moves it; it is gone after the restart.
    if (!processesUsingFiles(product->files).empty()) restartRequired_ = true;
    for (const auto& file : product->files) {
        if (!actionData(file.filename().string())) return Outcome::UserExit;
        if (const Status removed = removeFileKeepingBackup(file); !removed) {
            error(removed.message);
            return Outcome::Failure;
        }
    }
    for (auto it = product->folders.rbegin(); it != product->folders.rend(); ++it) {
        std::error_code ec;
        if (fs::is_directory(fs::symlink_status(*it, ec)) && fs::is_empty(*it, ec) && fs::remove(*it, ec)) {
            const fs::path folder = *it;
            remember([folder] {
                std::error_code e;
                fs::create_directories(folder, e);
            });
        }
    }
    return Outcome::Success;
}

InstallerSession::Outcome InstallerSession::installFiles() {
    // The folders the files go to, each checked before anything is laid: a link there would
    // send the installation elsewhere.
    std::vector<fs::path> stops;
    for (const auto& [name, folder] : folderOverrides_) {
        if (!directories_.count(name) || name == "TARGETDIR" || name.ends_with("Folder")) stops.push_back(folder);
    }
    auto media = database_->query("SELECT `Cabinet` FROM `Media`");
    if (!media) {
        error("The package has no Media table.");
        return Outcome::Failure;
    }
    const fs::path unpacked = backupFolder() / "cabinet";
    for (const auto& row : *media) {
        std::string cabinet = field(row, 0);
        if (cabinet.empty()) continue;
        if (cabinet.front() != '#') {
            error("The package's files are not embedded in it (cabinet " + cabinet + ").");
            return Outcome::Failure;
        }
        if (const Status extracted = database_->extractCabinet(cabinet.substr(1), unpacked); !extracted) {
            error(extracted.message);
            return Outcome::Failure;
        }
    }
    std::vector<std::pair<const FileEntry*, fs::path>> plan;
    for (const auto& file : files_) {
        if (std::find(installedComponents_.begin(), installedComponents_.end(), file.component) ==
            installedComponents_.end()) {
            continue;
        }
        if (!isPlainName(file.name)) {
            error("The package names a file outside its folder: " + file.name);
            return Outcome::Failure;
        }
        auto destination = filePath(file.key);
        if (!destination) {
            error("The package's folder for " + file.name + " cannot be resolved.");
            return Outcome::Failure;
        }
        for (fs::path p = destination->parent_path(); !p.empty() && p != p.parent_path(); p = p.parent_path()) {
            if (std::find(stops.begin(), stops.end(), p) != stops.end()) break;
            std::error_code ec;
            if (fs::is_symlink(fs::symlink_status(p, ec))) {
                error("The install folder " + p.string() + " is a link; installing through it is refused.");
                return Outcome::Failure;
            }
        }
        plan.emplace_back(&file, *destination);
    }
    std::vector<fs::path> destinations;
    for (const auto& entry : plan) destinations.push_back(entry.second);
    std::set<fs::path> held;
    for (const FileHolder& holder : processesUsingFiles(destinations)) held.insert(destinations[holder.file]);
    for (const auto& [file, destination] : plan) {
        if (!actionData(file->name)) return Outcome::UserExit;
        const fs::path source = unpacked / file->key;
        std::error_code ec;
        if (!fs::is_regular_file(source, ec)) {
            error("The package's cabinet lacks the file " + file->name + ".");
            return Outcome::Failure;
        }
        Status status = createFolders(destination.parent_path());
        if (status && held.count(destination)) {
            // A program holds the file: the new one waits beside it and takes its place at the restart.
            if (const Outcome held = layForRestart(source, destination); held != Outcome::Success) return held;
            laid_.files.push_back(destination);
            if (!progress(2, 1)) return Outcome::UserExit;
            continue;
        }
        if (status) status = removeFileKeepingBackup(destination);
        if (status) {
            // Created afresh: a link planted at the name since the removal is never written through.
            if (const Status copied = copyToNewFile(source, destination); !copied)
                status = Status{ERROR_ACCESS_DENIED, "Could not write " + destination.string() + ": " + copied.message};
        }
        if (!status) {
            error(status.message);
            return Outcome::Failure;
        }
        const fs::path laidFile = destination;
        remember([laidFile] {
            std::error_code e;
            fs::remove(laidFile, e);
        });
        // Programs need the execute bit here, where Windows needs none.
        if (destination.extension() == ".exe") ::chmod(destination.c_str(), 0755);
        laid_.files.push_back(destination);
        if (!progress(2, 1)) return Outcome::UserExit;
    }
    return Outcome::Success;
}

InstallerSession::Outcome InstallerSession::layForRestart(const fs::path& source, const fs::path& destination) {
    const fs::path waiting = destination.parent_path() / (destination.filename().string() + ".restart-" +
                                                          std::to_string(::getpid()) + "-" + std::to_string(++restartCount_));
    if (const Status copied = copyToNewFile(source, waiting); !copied) {
        error("Could not write " + waiting.string() + ": " + copied.message);
        return Outcome::Failure;
    }
    if (destination.extension() == ".exe") ::chmod(waiting.c_str(), 0755);
    remember([waiting] {
        std::error_code e;
        fs::remove(waiting, e);
    });
    if (const Status scheduled = scheduleInstallerMoveAtRestart(waiting, destination); !scheduled) {
        error("Could not schedule " + destination.string() + " for the restart: " + scheduled.message);
        return Outcome::Failure;
    }
    log("File in use: " + destination.string() + " is replaced at the next restart");
    restartRequired_ = true;
    return Outcome::Success;
}

// Before anything changes, the programs that hold files this run replaces or removes are named,
// and the user closes them (Try Again), goes on with a restart to finish (Continue) or stops.
InstallerSession::Outcome InstallerSession::installValidate() {
    if (parent_ != nullptr) return Outcome::Success;  // the outer run has asked already
    for (;;) {
        std::vector<fs::path> paths;
        for (const auto& file : files_)
            if (const auto path = filePath(file.key)) paths.push_back(*path);
        InstallerRecord record{{std::nullopt}};
        std::vector<std::string> seen;
        for (const FileHolder& holder : processesUsingFiles(paths)) {
            const std::string title = paths[holder.file].filename().string();
            if (std::find(seen.begin(), seen.end(), title) != seen.end()) continue;
            seen.push_back(title);
            record.fields.push_back(holder.name);
            record.fields.push_back(title);
        }
        if (seen.empty()) return Outcome::Success;
        const int answer = message(INSTALLMESSAGE_FILESINUSE, record);
        if (answer == IDRETRY) continue;
        if (answer == IDCANCEL) return Outcome::UserExit;
        return Outcome::Success;  // Continue, or no one to ask: the restart finishes the run
    }
}

InstallerSession::Outcome InstallerSession::createShortcuts() {
    auto rows = database_->query("SELECT `Directory_`, `Name`, `Component_`, `Target`, `WkDir` FROM `Shortcut`");
    if (!rows) return Outcome::Success;
    for (const auto& row : *rows) {
        if (std::find(installedComponents_.begin(), installedComponents_.end(), field(row, 2)) ==
            installedComponents_.end()) {
            continue;
        }
        const std::string name = longName(field(row, 1));
        auto folder = directoryPath(field(row, 0));
        if (!folder || !isPlainName(name)) {
            error("The shortcut " + name + " has no valid folder.");
            return Outcome::Failure;
        }
        const auto workingFolder = directoryPath(field(row, 4));
        // This desktop's shortcut is a desktop entry.
        std::string entry = "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" +
                            winpath::quoteArgument(format(field(row, 3))) + "\n";
        if (workingFolder) entry += "Path=" + workingFolder->string() + "\n";
        const fs::path path = *folder / (name + ".desktop");
        Status status = createFolders(*folder);
        if (status) status = removeFileKeepingBackup(path);
        if (status) status = replaceFileAtomically(path, entry);
        if (!status) {
            error(status.message);
            return Outcome::Failure;
        }
        remember([path] {
            std::error_code e;
            fs::remove(path, e);
        });
        laid_.files.push_back(path);
    }
    return Outcome::Success;
}

InstallerSession::Outcome InstallerSession::writeRegistryValues() {
    auto rows = database_->query("SELECT `Root`, `Key`, `Name`, `Value`, `Component_` FROM `Registry`");
    if (!rows) return Outcome::Success;
    for (const auto& row : *rows) {
        if (std::find(installedComponents_.begin(), installedComponents_.end(), field(row, 4)) ==
            installedComponents_.end()) {
            continue;
        }
        const int root = integerField(row, 0);
        if (root != 1 && root != -1) {
            error("A per-user package writes only below HKEY_CURRENT_USER.");
            return Outcome::Failure;
        }
        const std::string keyPath = format(field(row, 1)), name = format(field(row, 2));
        const std::string value = field(row, 3);
        std::uint32_t type = REG_SZ;
        std::vector<std::uint8_t> bytes;
        if (value.starts_with("#") && !value.starts_with("##") && !value.starts_with("#x") && !value.starts_with("#%")) {
            type = REG_DWORD;
            const std::uint32_t number = static_cast<std::uint32_t>(std::stol(value.substr(1)));
            for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(number >> (8 * i)));
        } else {
            bytes = registryStringBytes(format(value.starts_with("##") ? value.substr(1) : value));
        }
        auto key = createRegistryKey(RegistryHive::CurrentUser, keyPath, KEY_ALL_ACCESS);
        if (!key) {
            error("Could not write the registry key " + keyPath + ": " + key.status().message);
            return Outcome::Failure;
        }
        std::uint32_t oldType = 0, size = 0;
        std::optional<std::vector<std::uint8_t>> old;
        if (queryRegistryValue(key->key, name, oldType, nullptr, size)) {
            old.emplace(size);
            queryRegistryValue(key->key, name, oldType, old->data(), size);
        }
        if (const Status set = setRegistryValue(key->key, name, type, bytes); !set) {
            error("Could not write the registry value " + keyPath + "\\" + name + ": " + set.message);
            return Outcome::Failure;
        }
        remember([keyPath, name, oldType, old] {
            auto k = openRegistryKey(RegistryHive::CurrentUser, keyPath, KEY_ALL_ACCESS);
            if (!k) return;
            if (old) setRegistryValue(*k, name, oldType, *old);
            else deleteRegistryValue(*k, name);
        });
        laid_.registryValues.push_back({keyPath, name});
    }
    return Outcome::Success;
}

InstallerSession::Outcome InstallerSession::registerProduct() {
    const std::string productCode = property("ProductCode");
    const auto snapshot = installedProductsSnapshot();
    remember([snapshot] { restoreInstalledProducts(snapshot); });
    const fs::path cached = installerStateFolder() / "packages" / (productCode + ".msi");
    if (removing()) {
        if (const Status removed = removeFileKeepingBackup(cached); !removed) {
            error(removed.message);
            return Outcome::Failure;
        }
        forgetInstalledProduct(productCode);
        return Outcome::Success;
    }
    InstalledProduct product = laid_;
    if (const auto before = findInstalledProduct(productCode)) {  // a repair keeps what was laid before
        for (const auto& f : before->files) {
            if (std::find(product.files.begin(), product.files.end(), f) == product.files.end()) product.files.push_back(f);
        }
        product.folders.insert(product.folders.begin(), before->folders.begin(), before->folders.end());
        for (const auto& v : before->registryValues) {
            const bool known = std::any_of(product.registryValues.begin(), product.registryValues.end(),
                                           [&](const auto& w) { return w.key == v.key && w.name == v.name; });
            if (!known) product.registryValues.push_back(v);
        }
    }
    product.productCode = productCode;
    product.upgradeCode = property("UpgradeCode");
    product.name = property("ProductName");
    product.version = property("ProductVersion");
    product.installLocation = property("ARPINSTALLLOCATION");
    product.localPackage = cached;
    if (package_ != cached) {
        std::error_code ec;
        if (const Status status = createFolders(cached.parent_path()); !status) {
            error(status.message);
            return Outcome::Failure;
        }
        removeFileKeepingBackup(cached);
        if (const Status copied = copyToNewFile(package_, cached); !copied) {
            error("Could not keep the package: " + copied.message);
            return Outcome::Failure;
        }
        remember([cached] {
            std::error_code e;
            fs::remove(cached, e);
        });
    }
    if (const Status recorded = recordInstalledProduct(product); !recorded) {
        error(recorded.message);
        return Outcome::Failure;
    }
    return Outcome::Success;
}

InstallerSession::Outcome InstallerSession::runCustomAction(const std::string& action) {
    auto rows = database_->query("SELECT `Type`, `Source`, `Target` FROM `CustomAction` WHERE `Action` = '" + action + "'");
    if (!rows || rows->empty()) return Outcome::Success;
    const InstallerRow& row = rows->front();
    const int type = integerField(row, 0);
    const std::string source = field(row, 1), target = format(field(row, 2));
    const int base = type & 0x3F;
    if (base == 51) {
        setProperty(source, target);
        return Outcome::Success;
    }
    if (base == 35) {
        folderOverrides_[source] = hostFolder(target);
        setProperty(source, folderText(hostFolder(target)));
        return Outcome::Success;
    }
    SpawnOptions options;
    if (base == 18) {
        auto program = filePath(source);
        if (!program) {
            error("The custom action " + action + " names no installed file.");
            return Outcome::Failure;
        }
        options.program = *program;
        options.arguments = winpath::parseCommandLine(target);
        options.workingFolder = program->parent_path();
    } else if (base == 34) {
        auto arguments = winpath::parseCommandLine(target);
        auto folder = directoryPath(source);
        if (arguments.empty() || !folder) {
            error("The custom action " + action + " has no program to run.");
            return Outcome::Failure;
        }
        options.program = arguments.front();
        arguments.erase(arguments.begin());
        options.arguments = std::move(arguments);
        options.workingFolder = *folder;
    } else {
        error("The custom action " + action + " is of a kind this installer does not run (" + std::to_string(type) + ").");
        return Outcome::Failure;
    }
    log("Running " + options.program.string() + " for " + action);
    auto child = spawnProcess(options);
    const bool asynchronous = (type & 0x80) != 0;
    const bool checkExitCode = (type & 0x40) == 0;
    if (!child) {
        if (asynchronous || !checkExitCode) return Outcome::Success;
        error("Could not run " + options.program.string() + ": " + child.status().message);
        return Outcome::Failure;
    }
    if (asynchronous) return Outcome::Success;
    auto ended = child->waitForExit();
    const int exitCode = ended ? static_cast<int>(ended->exitCode) : -1;
    log(action + " ended with exit code " + std::to_string(exitCode));
    if (!checkExitCode || (ended && ended->signal == 0 && exitCode == 0)) return Outcome::Success;
    // Error 1722: the package's own text when it has one.
    std::string text = "There is a problem with this Windows Installer package. A program run as part of the setup "
                       "did not finish as expected. Action " + action + ".";
    if (auto message = database_->query("SELECT `Message` FROM `Error` WHERE `Error` = 1722");
        message && !message->empty()) {
        text = format(field(message->front(), 0));
    }
    message(INSTALLMESSAGE_ERROR, {{"[1]", text}});
    return Outcome::Failure;
}

}  // namespace platform

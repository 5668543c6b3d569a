// Laying down the package's files: the programs that hold them, and a held file's replacement
// at the next restart.
#include "platform/installer/installer_session.hpp"

#include "platform/installer/installer_session_fields.hpp"
#include "platform/files.hpp"
#include "platform/owned_files.hpp"
#include "platform/files_in_use.hpp"
#include "platform/restart_operations.hpp"

#include <algorithm>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

using installer_fields::field;
using installer_fields::isPlainName;

namespace fs = std::filesystem;

InstallerSession::Outcome InstallerSession::installFiles() {
    // The folders the files go to, each checked before anything is laid: a link there would
    // send the installation elsewhere.
    std::vector<fs::path> stops;
    for (const auto& [name, folder] : folderOverrides_) {
        if (!directories_.count(name) || name == "TARGETDIR" || name.ends_with("Folder")) stops.push_back(folder);
    }
    auto media = database_->query(installer_queries::kMedia);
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

}  // namespace platform

// Custom actions: the programs the package runs, and the nested packages.
#include "platform/installer/installer_session.hpp"

#include "platform/installer/installer_session_fields.hpp"
#include "platform/process.hpp"
#include "platform/winpath.hpp"

#include <algorithm>

namespace platform {

using installer_fields::field;
using installer_fields::integerField;
using installer_fields::folderText;

namespace fs = std::filesystem;

namespace {

// A Windows-shaped folder text from a property ("…/Apps\Zembroline") as a host path.
fs::path hostFolder(std::string text) {
    // Trailing slashes go so that "/opt/Apps\Tool\" becomes "/opt/Apps/Tool", the form in which
    // installFiles compares these folders with a destination's parent paths. A lone "/" is kept by
    // the size test.
    std::replace(text.begin(), text.end(), '\\', '/');
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return fs::path(text).lexically_normal();
}

}  // namespace

// Looks the action up by name and picks its kind from the low bits of its type: set a property,
// set a folder, run an installed file, or run a command line in a folder. An action with no row
// counts as done, while an unknown kind stops the run.
InstallerSession::Outcome InstallerSession::runCustomAction(const std::string& action) {
    const auto row = installer_fields::firstRowWhere(database_->query(installer_queries::kCustomActions), 0, action);
    if (!row) return Outcome::Success;
    const int type = integerField(*row, 1);
    const std::string source = field(*row, 2), target = format(field(*row, 3));
    // The low six bits are the kind and the higher ones are flags. Type 210 (0xD2), for instance,
    // gives 18 here, with both 0x80 and 0x40 set.
    const int base = type & 0x3F;
    if (base == 51) {
        setProperty(source, target);
        return Outcome::Success;
    }
    if (base == 35) {
        // The override holds the bare path, while the property gets the same folder with a closing
        // slash, so file names can be appended to it directly.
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
        // For this kind the first word of the target is the program and the source names its
        // working folder. The program is taken out of the list because the options carry it
        // separately from its arguments.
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
    // With 0x80 the action succeeds once the program is started, and with 0x40 its result is
    // ignored. A program that cannot even start fails the run only when neither bit is set.
    const bool asynchronous = (type & 0x80) != 0;
    const bool checkExitCode = (type & 0x40) == 0;
    if (!child) {
        if (asynchronous || !checkExitCode) return Outcome::Success;
        error("Could not run " + options.program.string() + ": " + child.status().message);
        return Outcome::Failure;
    }
    if (asynchronous) return Outcome::Success;
    auto ended = child->waitForExit();
    // A failed wait is logged as -1. Unless the exit code is ignored, success needs a completed
    // wait, no signal and code 0.
    const int exitCode = ended ? static_cast<int>(ended->exitCode) : -1;
    log(action + " ended with exit code " + std::to_string(exitCode));
    if (!checkExitCode || (ended && ended->signal == 0 && exitCode == 0)) return Outcome::Success;
    // Error 1722: the package's own text when it has one.
    std::string text = "There is a problem with this Windows Installer package. A program run as part of the setup "
                       "did not finish as expected. Action " + action + ".";
    if (auto message = database_->query(installer_queries::kActionFailedMessage);
        message && !message->empty()) {
        text = format(field(message->front(), 0));
    }
    message(INSTALLMESSAGE_ERROR, {{"[1]", text}});
    return Outcome::Failure;
}

}  // namespace platform

/*
 * Asks the user for files by running an installed chooser program and reading the paths it prints.
 * The request is turned into that tool's arguments, the tool runs with its output on a pipe, and
 * the text read until end of file is split into paths. A cancel object shared with another thread
 * holds the tool's process id while the pipe is being read, so that thread can end the tool. The
 * order matters: attach after the start, detach before the wait that reaps the process.
 */
#include "platform/shell_dialogs.hpp"

#include "platform/process.hpp"

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

namespace fs = std::filesystem;

std::optional<fs::path> findOnPath(const char* name) {
    const char* path = std::getenv("PATH");
    // An unset and an empty PATH both fall back to the usual system folders.
    std::stringstream folders(path != nullptr && *path != '\0' ? path : "/usr/local/bin:/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        // A shell takes an empty entry as the current folder; here it is passed over, so
        // "/usr/bin::/bin" searches two folders.
        if (folder.empty()) continue;
        const fs::path candidate = fs::path(folder) / name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::nullopt;
}

std::string joined(const std::vector<std::string>& parts, const char* separator) {
    std::string out;
    for (const std::string& p : parts) {
        if (!out.empty()) out += separator;
        out += p;
    }
    return out;
}

std::vector<std::string> zenityArguments(const FileDialogRequest& request) {
    std::vector<std::string> args = {"--file-selection", "--title=" + request.title};
    if (request.kind == FileDialogKind::Save) {
        args.push_back("--save");
        args.push_back("--confirm-overwrite");  // kdialog asks on its own; zenity only when told
    } else if (request.kind == FileDialogKind::ChooseFolder) {
        args.push_back("--directory");
    } else if (request.multiple) {
        args.push_back("--multiple");
        // parseDialogOutput expects one path a line, while zenity by default puts "|" between
        // paths.
        args.push_back("--separator=\n");
    }
    if (!request.initialPath.empty()) {
        std::string start = request.initialPath.string();
        // A folder is named with its trailing slash so that the chooser opens inside it.
        if (request.kind != FileDialogKind::Save && start.back() != '/') start += '/';
        args.push_back("--filename=" + start);
    }
    if (request.kind != FileDialogKind::ChooseFolder) {
        for (const FileDialogFilter& filter : request.filters) {
            // Gives, for example, "--file-filter=Theme files | *.json *.theme": the name, a bar,
            // then the patterns with spaces between.
            args.push_back("--file-filter=" + filter.name + " | " + joined(filter.patterns, " "));
        }
    }
    return args;
}

std::vector<std::string> kdialogArguments(const FileDialogRequest& request) {
    std::vector<std::string> args;
    // kdialog takes the start by position and the filter after it, so a start must be present even
    // when the request names none.
    const std::string start = request.initialPath.empty() ? std::string(".") : request.initialPath.string();
    switch (request.kind) {
        case FileDialogKind::Save: args = {"--getsavefilename", start}; break;
        case FileDialogKind::ChooseFolder: args = {"--getexistingdirectory", start}; break;
        default: args = {"--getopenfilename", start}; break;
    }
    if (request.kind != FileDialogKind::ChooseFolder && !request.filters.empty()) {
        std::vector<std::string> parts;
        for (const FileDialogFilter& filter : request.filters) {
            parts.push_back(filter.name + " (" + joined(filter.patterns, " ") + ")");
        }
        // All filters travel in one argument, a line for each, such as "Theme files (*.json)".
        args.push_back(joined(parts, "\n"));
    }
    if (request.kind == FileDialogKind::Open && request.multiple) {
        args.push_back("--multiple");
        // Puts each path on a line of its own, as parseDialogOutput expects.
        args.push_back("--separate-output");
    }
    args.push_back("--title");
    args.push_back(request.title);
    return args;
}

}  // namespace

std::optional<std::pair<DialogTool, fs::path>> findDialogTool() {
    if (auto zenity = findOnPath("zenity")) return std::make_pair(DialogTool::Zenity, *zenity);
    if (auto kdialog = findOnPath("kdialog")) return std::make_pair(DialogTool::Kdialog, *kdialog);
    return std::nullopt;
}

std::vector<std::string> fileDialogArguments(DialogTool tool, const FileDialogRequest& request) {
    return tool == DialogTool::Zenity ? zenityArguments(request) : kdialogArguments(request);
}

std::vector<fs::path> parseDialogOutput(const std::string& output) {
    std::vector<fs::path> paths;
    std::stringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        // getline removes only the newline, so a carriage return before it would otherwise stay in
        // the file name.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) paths.emplace_back(line);
    }
    return paths;
}

// Works on either side of attach(): with a tool attached it is ended here; before that only the
// flag is set, and attach() then tells runFileDialog to kill the tool. Nothing clears the flag, so
// a used object also cancels any later dialog it is passed to.
void FileDialogCancel::cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    // The tool is not reaped before detach(), so the id cannot name another process yet.
    if (pid_ != 0) terminateProcess(static_cast<ProcessId>(pid_));
}

bool FileDialogCancel::cancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

bool FileDialogCancel::attach(int pid) {
    // The same lock covers storing the id and reading the flag, so a cancel from another thread
    // either finds the id or is seen here.
    std::lock_guard lock(mutex_);
    pid_ = pid;
    return !cancelled_;
}

void FileDialogCancel::detach() {
    std::lock_guard lock(mutex_);
    pid_ = 0;
}

FileDialogResult runFileDialog(const FileDialogRequest& request, FileDialogCancel* cancel) {
    FileDialogResult result;
    const auto tool = findDialogTool();
    if (!tool) {
        result.status = FileDialogStatus::Unavailable;
        result.message = kNoFileDialogMessage;
        return result;
    }
    int pipeEnds[2] = {-1, -1};
    // O_CLOEXEC keeps stray copies of both ends out of started programs; a leftover write end
    // would hold back the end of file that the read loop waits for.
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
        result.status = FileDialogStatus::Failed;
        result.message = "Could not start the file chooser.";
        return result;
    }
    SpawnOptions options;
    options.program = tool->second;
    options.arguments = fileDialogArguments(tool->first, request);
    options.descriptors = {{1, pipeEnds[1]}};
    auto child = spawnProcess(options);
    // Closed only after the start, since the child needs it, but before reading: while this
    // process held a write end, read would never return 0.
    close(pipeEnds[1]);
    if (!child.ok()) {
        close(pipeEnds[0]);
        result.status = FileDialogStatus::Failed;
        result.message = "Could not start the file chooser.";
        return result;
    }
    if (cancel != nullptr && !cancel->attach(static_cast<int>(child.value().pid()))) child.value().kill();
    std::string output;
    char buffer[4096];
    // Reads to the end before waiting for the exit, because a tool with more output than the pipe
    // holds would block and never exit. An interrupted read is repeated; any other error ends the
    // loop with what has arrived.
    for (;;) {
        const ssize_t n = read(pipeEnds[0], buffer, sizeof buffer);
        if (n > 0) {
            output.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(pipeEnds[0]);
    if (cancel != nullptr) cancel->detach();
    auto status = child.value().waitForExit();
    // Tested before the exit status, since a tool ended by the cancel would otherwise be reported
    // as Failed.
    if (cancel != nullptr && cancel->cancelled()) {
        result.status = FileDialogStatus::Cancelled;
        return result;
    }
    // Exit code 0 is an answer and 1 means the user dismissed the chooser; anything above, or an
    // abnormal end, is a failure.
    if (!status.ok() || !status.value().exitedNormally() || status.value().exitCode > 1) {
        result.status = FileDialogStatus::Failed;
        result.message = "The file chooser ended with an error.";
        return result;
    }
    result.paths = status.value().exitCode == 0 ? parseDialogOutput(output) : std::vector<fs::path>{};
    // Exit code 0 with no path printed also counts as Cancelled, so Chosen comes with at least one
    // path.
    result.status = result.paths.empty() ? FileDialogStatus::Cancelled : FileDialogStatus::Chosen;
    if (!request.multiple && result.paths.size() > 1) {
        result.paths.resize(1);
    }
    return result;
}

}  // namespace platform

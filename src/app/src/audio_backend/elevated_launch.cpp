/*
 * Runs a program to its end and hands back its exit code and text, along two paths.
 * runElevatedSelf goes through the approval prompt and passes the child a result file to write,
 * while runConfiguratorCaptured spawns directly and redirects the child's output into a file. Both
 * create an exclusive temporary file first, wait for the child, and then read and delete that
 * file. When no child could be started, the output holds an explanation instead.
 */
#include "audio_backend/elevated_launch.hpp"
#include "audio_backend/configurator_runner.hpp"

#include "platform/elevation.hpp"
#include "platform/files.hpp"
#include "platform/security.hpp"


namespace zemb {

namespace {

// The Windows error ERROR_CANCELLED, reported when the user declines the approval prompt.
constexpr std::uint32_t kErrorCancelledByUser = 1223;

// Removes the file even if reading failed, and ignores a failed removal. An unreadable file and an
// empty one both give an empty string.
std::string readAndRemove(const std::filesystem::path& path) {
    auto bytes = platform::readFile(path);
    std::error_code error;
    std::filesystem::remove(path, error);
    return bytes ? std::move(*bytes) : std::string();
}

}  // namespace

// A token that cannot be read counts as not elevated.
bool currentProcessElevated() {
    auto token = platform::currentToken();
    return token && token->elevated;
}

ElevatedRunResult runElevatedSelf(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                  std::string_view prefix, const std::string& trailing) {
    ElevatedRunResult result;
    if (program.empty()) {
        result.output = "Could not resolve Zembroline executable path.";
        return result;
    }
    const auto resultFile = createExclusiveTemporaryFile(prefix);
    if (!resultFile) {
        result.output = "Could not create the result file of the elevated run.";
        return result;
    }
    platform::ElevatedStart request;
    request.program = program;
    request.arguments = arguments;
    request.arguments.push_back(resultFile->string());
    if (!trailing.empty()) request.arguments.push_back(trailing);
    // Taken before the prompt appears, since the prompt changes the foreground. It is given back
    // on both outcomes, after a started child has ended.
    ForegroundMemo foreground = rememberForeground();
    auto child = platform::startElevated(request);
    if (child) {
        result.launched = true;
        auto status = child->waitForExit();
        // A failed wait or an abnormal end becomes exit code 1, so neither can pass for success.
        result.exitCode = status && status->exitedNormally() ? status->exitCode : 1;
        result.output = readAndRemove(*resultFile);
    } else {
        result.errorCode = child.code();
        result.cancelled = result.errorCode == kErrorCancelledByUser;
        result.output = result.cancelled ? std::string("Administrator approval was declined.")
                                         : "Windows could not show the administrator approval prompt (ShellExecuteExW "
                                           "error " +
                                               std::to_string(result.errorCode) + ").";
        // No child will write the file now, so this call just deletes it.
        readAndRemove(*resultFile);
    }
    giveForegroundBack(foreground);
    return result;
}

CapturedRunResult runConfiguratorCaptured(const std::filesystem::path& configurator,
                                          const std::vector<std::string>& arguments) {
    CapturedRunResult result;
    if (configurator.empty()) {
        result.output = "No executable path was available.";
        return result;
    }
    const auto captureFile = createExclusiveTemporaryFile("eqo");
    if (!captureFile) {
        result.output = "Failed to create process capture file.";
        return result;
    }
    // This process is elevated already: the configurator starts at once, without a prompt, with
    // its output and errors in the capture file.
    auto capture = platform::openFile(*captureFile, {.read = false, .write = true, .append = true,
                                                     .disposition = platform::Disposition::OpenExisting});
    if (!capture) {
        result.output = "Failed to create process capture file.";
        return result;
    }
    platform::SpawnOptions options;
    options.program = configurator;
    options.arguments = arguments;
    // Standard output and standard error share one descriptor, so their text lands in the same
    // file in the order written.
    options.descriptors = {{1, capture->descriptor()}, {2, capture->descriptor()}};
    auto child = platform::spawnProcess(options);
    // This process needs the descriptor until the child is spawned. It is closed before either
    // branch reads and removes the file, as an open handle can block deletion on Windows.
    capture->close();
    if (!child) {
        result.output = "CreateProcessW failed. GetLastError=" + std::to_string(child.code());
        readAndRemove(*captureFile);
        return result;
    }
    auto status = child->waitForExit();
    result.exitCode = status && status->exitedNormally() ? status->exitCode : 1;
    result.output = readAndRemove(*captureFile);
    return result;
}

}  // namespace zemb

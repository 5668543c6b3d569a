/*
 * Runs the endpoint configurator as an elevated process, for one endpoint or a batch, and turns
 * what it writes into a result. Both kinds go through runConfiguratorOperation and differ there in
 * their arguments and in how progress text is read. It makes two temporary files, passes their
 * names and an operation id on the command line, polls the progress file until the process exits
 * and then reads the result file. System access goes through a platform interface, which
 * ProcessPlatform implements and the WithPlatform functions take from their caller.
 */
#include "audio_backend/configurator_runner.hpp"
#include "audio_backend/configurator_location.hpp"

#include "native_ui/foreground_activation.hpp"
#include "platform/crypto.hpp"
#include "platform/desktop_windows.hpp"
#include "platform/elevation.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <thread>

namespace zemb {

namespace tw = tallomir::windows;

namespace {

constexpr std::uint32_t kErrorInvalidParameter = 87;
constexpr std::uint32_t kErrorCannotMake = 82;
// Start failure with this code is reported as cancelled, so that callers can tell a declined
// elevation prompt from a real error.
constexpr std::uint32_t kErrorCancelled = 1223;

// Writes two lower-case digits per byte, high half first: 0x3f gives "3f". Leading zeros are kept,
// so the length is always twice the count.
std::string hexOf(const std::uint8_t* bytes, std::size_t count) {
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

// The common tail of both argument lists. The operation id goes along so that progress text can be
// checked against the run it belongs to.
void appendOperationArguments(std::vector<std::string>& arguments, const EndpointConfiguratorOperationFiles& files) {
    arguments.insert(arguments.end(), {"--operation", files.operationId, "--result-file", files.resultFile.string(),
                                       "--progress-file", files.progressFile.string(), "--json"});
}

// Removes the operation files and releases the process on every way out of a run.
class RunGuard {
public:
    // Keeps references, so the platform, the files and the launch result must outlive the guard.
    // In runConfiguratorOperation they are declared before it and therefore destroyed after it.
    RunGuard(IWindowsEndpointConfiguratorProcessPlatform& platform, const EndpointConfiguratorOperationFiles& files,
             ElevatedLaunchResult& launch)
        : platform_(platform), files_(files), launch_(launch) {}
    ~RunGuard() { platform_.cleanup(files_, launch_); }
    // A copy would run the cleanup a second time.
    RunGuard(const RunGuard&) = delete;
    RunGuard& operator=(const RunGuard&) = delete;

private:
    IWindowsEndpointConfiguratorProcessPlatform& platform_;
    const EndpointConfiguratorOperationFiles& files_;
    ElevatedLaunchResult& launch_;
};

using ArgumentsBuilder = std::function<std::vector<std::string>(const EndpointConfiguratorOperationFiles&)>;
using ProgressReader =
    std::function<std::optional<EndpointAutoConfigProgress>(std::string_view text, std::string_view operationId)>;

// Blocks the calling thread until the process exits, and calls onProgress on that same thread.
// Failures before the start are reported through errorCode with launched left unset; after a
// start, exitCode and resultText carry the outcome.
ElevatedAutoConfigureResult runConfiguratorOperation(IWindowsEndpointConfiguratorProcessPlatform& platform,
                                                     const std::filesystem::path& configurator, bool hasEndpoint,
                                                     const ArgumentsBuilder& buildArguments,
                                                     const ProgressReader& readProgress,
                                                     const EndpointAutoConfigProgressCallback& onProgress) {
    ElevatedAutoConfigureResult result;
    if (configurator.empty() || !hasEndpoint) {
        result.errorCode = kErrorInvalidParameter;
        return result;
    }
    const std::optional<EndpointConfiguratorOperationFiles> files = platform.createOperationFiles();
    if (!files) {
        result.errorCode = kErrorCannotMake;
        return result;
    }
    ElevatedLaunchResult launch = platform.launchElevated(configurator, buildArguments(*files));
    // Created right after the launch, so the files are removed even when the start failed or
    // onProgress throws.
    RunGuard guard(platform, *files, launch);
    platform.restoreForeground();
    result.launched = launch.launched;
    result.cancelled = launch.cancelled;
    result.errorCode = launch.errorCode;
    // A start without a process handle also ends here, since there is nothing to poll.
    if (!launch.launched || !launch.process) return result;

    // The last progress text that was understood. It keeps an unchanged file from being reported
    // again in each round.
    std::string lastAccepted;
    for (;;) {
        const std::string text = platform.readTextFile(files->progressFile);
        // Progress is read before the exit check, so even a process that ends at once gets one
        // look at its progress file.
        if (!text.empty() && text != lastAccepted) {
            // Text that does not parse, for instance because it is half written, is not
            // remembered. The same text is then tried again in the next round.
            if (auto record = readProgress(text, files->operationId)) {
                lastAccepted = text;
                if (onProgress) onProgress(*record);
            }
        }
        if (platform.pollExit(*launch.process, result.exitCode)) {
            // Read after the exit, when the process can no longer be writing to it.
            result.resultText = platform.readTextFile(files->resultFile);
            return result;
        }
        platform.sleepMilliseconds(50);
    }
}

// The implementation that works on the real system. An object serves one run at a time, because
// launchElevated stores the window state that restoreForeground and cleanup use later.
class ProcessPlatform final : public IWindowsEndpointConfiguratorProcessPlatform {
public:
    std::optional<EndpointConfiguratorOperationFiles> createOperationFiles() override {
        EndpointConfiguratorOperationFiles files;
        files.operationId = newOperationId();
        auto result = createExclusiveTemporaryFile("eqr");
        auto progress = createExclusiveTemporaryFile("eqp");
        // It is all or nothing: if one part failed, the file that was made is removed here,
        // because without a returned value no RunGuard exists to do it.
        if (files.operationId.empty() || !result || !progress) {
            std::error_code error;
            if (result) std::filesystem::remove(*result, error);
            if (progress) std::filesystem::remove(*progress, error);
            return std::nullopt;
        }
        files.resultFile = *result;
        files.progressFile = *progress;
        return files;
    }

    ElevatedLaunchResult launchElevated(const std::filesystem::path& program,
                                        const std::vector<std::string>& arguments) override {
        // Must come before the start, since the elevation prompt can take the foreground and the
        // earlier state would be lost.
        foreground_ = rememberForeground();
        ElevatedLaunchResult launch;
        platform::ElevatedStart request;
        request.program = program;
        request.arguments = arguments;
        auto child = platform::startElevated(request);
        if (child) {
            launch.launched = true;
            // The launch result owns the process from here on, until cleanup resets it.
            launch.process = std::make_unique<platform::ChildProcess>(std::move(*child));
        } else {
            launch.errorCode = child.code();
            launch.cancelled = launch.errorCode == kErrorCancelled;
        }
        return launch;
    }

    void restoreForeground() override { giveForegroundBack(foreground_); }

    // Does not wait. While the process runs, exitCode is left untouched and the answer is false.
    bool pollExit(platform::ChildProcess& process, std::int32_t& exitCode) override {
        const auto status = process.exitStatus();
        if (!status) return false;
        // A process that did not end normally has no exit code of its own, so 1 stands in and the
        // run does not look like a success.
        exitCode = status->exitedNormally() ? status->exitCode : 1;
        return true;
    }

    std::string readTextFile(const std::filesystem::path& path) override {
        std::error_code error;
        // The size is checked first so that an oversized file is not loaded. Missing, oversized
        // and unreadable files all give an empty text, which the polling loop takes as no news.
        const auto size = std::filesystem::file_size(path, error);
        if (error || size > kMaxConfiguratorFileBytes) return {};
        auto bytes = platform::readFile(path);
        return bytes ? std::move(*bytes) : std::string();
    }

    void sleepMilliseconds(std::uint32_t milliseconds) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }

    // Runs from RunGuard's destructor, so removal errors go into an error code instead of being
    // thrown. The process is let go before its files are deleted.
    void cleanup(const EndpointConfiguratorOperationFiles& files, ElevatedLaunchResult& launch) override {
        launch.process.reset();
        std::error_code error;
        std::filesystem::remove(files.resultFile, error);
        std::filesystem::remove(files.progressFile, error);
        giveForegroundBack(foreground_);
    }

private:
    // Filled by launchElevated and cleared by the first giveForegroundBack.
    ForegroundMemo foreground_;
};

}  // namespace

// 16 random bytes give an id of 32 hex digits.
std::string newOperationId() {
    std::uint8_t bytes[16];
    platform::fillRandomBytes(bytes);
    return hexOf(bytes, sizeof(bytes));
}

// The file exists when its path is returned, which reserves the name; the caller has to remove it.
// A name is the prefix, 16 hex digits and ".tmp".
std::optional<std::filesystem::path> createExclusiveTemporaryFile(std::string_view prefix) {
    const std::filesystem::path folder = platform::temporaryFolder();
    if (folder.empty()) return std::nullopt;
    // If creating the file fails, for example because the name is taken, new random bytes are
    // tried. After eight failures the caller gets nothing, so an unwritable folder does not cause
    // an endless loop.
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::uint8_t bytes[8];
        platform::fillRandomBytes(bytes);
        const std::filesystem::path path = folder / (std::string(prefix) + hexOf(bytes, sizeof(bytes)) + ".tmp");
        if (auto file = platform::createNewFile(path)) return path;
    }
    return std::nullopt;
}

ForegroundMemo rememberForeground() {
    ForegroundMemo memo;
    const platform::ProcessId self = platform::currentProcessId();
    for (const platform::DesktopWindow window : platform::desktopTopLevelWindows()) {
        const auto info = platform::describeDesktopWindow(window);
        // Picks the first visible window of this process that has no owner, which passes over
        // dialogs and other owned windows.
        if (info && info->processId == self && info->visible && !info->owned) {
            memo.ownerWindow = window;
            break;
        }
    }
    // Zero means that no window was found. Without that test, it would equal a foreground query
    // that also answers zero.
    memo.hadForeground = memo.ownerWindow != 0 && platform::desktopForegroundWindow() == memo.ownerWindow;
    return memo;
}

// The memo is cleared after use, so the call from cleanup does not raise the window again after
// restoreForeground has done so. Nothing is raised if this program was not in front before the
// launch.
void giveForegroundBack(ForegroundMemo& memo) {
    if (memo.hadForeground) native_ui::bringToForeground(memo.ownerWindow);
    memo = {};
}

std::vector<std::string> autoConfigureArguments(const std::string& endpointId, EndpointDirection direction,
                                                const EndpointConfiguratorOperationFiles& files) {
    std::vector<std::string> arguments = {"--auto-configure", "--direction",
                                          std::string(tw::endpointDirectionName(direction)), "--endpoint", endpointId};
    appendOperationArguments(arguments, files);
    return arguments;
}

std::vector<std::string> autoConfigureBatchArguments(const std::vector<std::string>& endpointIds,
                                                     EndpointDirection direction,
                                                     const EndpointConfiguratorOperationFiles& files) {
    std::vector<std::string> arguments = {"--auto-configure-batch", "--direction",
                                          std::string(tw::endpointDirectionName(direction))};
    // The option is repeated for each id: "a" and "b" give --endpoint a --endpoint b, in the
    // caller's order.
    for (const std::string& id : endpointIds) arguments.insert(arguments.end(), {"--endpoint", id});
    appendOperationArguments(arguments, files);
    return arguments;
}

// Even an empty argument is quoted to a pair of quotes, so it keeps its place and the spaces
// between arguments stay right.
std::string commandLineText(const std::vector<std::string>& arguments) {
    std::string text;
    for (const std::string& argument : arguments) {
        if (!text.empty()) text += ' ';
        text += quoteCommandLineArgument(argument);
    }
    return text;
}

// Collects the well-formed entries in the order of the document. The list can be shorter than
// endpointIds, so match entries by endpointId and not by position.
std::vector<ElevatedAutoConfigureEndpointResult> parseBatchResults(std::string_view resultText,
                                                                   const std::vector<std::string>& endpointIds) {
    std::vector<ElevatedAutoConfigureEndpointResult> results;
    // With exceptions turned off, malformed or empty text gives a discarded value, which is not an
    // object and so leads to an empty list.
    const nlohmann::json document = nlohmann::json::parse(resultText, nullptr, false);
    if (!document.is_object()) return results;
    const auto list = document.find("results");
    if (list == document.end() || !list->is_array()) return results;
    for (const nlohmann::json& entry : *list) {
        if (!entry.is_object()) continue;
        const auto id = entry.find("endpointId");
        const auto result = entry.find("result");
        if (id == entry.end() || !id->is_string() || result == entry.end() || !result->is_object()) continue;
        const std::string endpointId = id->get<std::string>();
        // Results for endpoints that were not asked for are dropped.
        if (std::find(endpointIds.begin(), endpointIds.end(), endpointId) == endpointIds.end()) continue;
        // If an endpoint appears twice, its first valid entry counts.
        if (std::any_of(results.begin(), results.end(), [&](const auto& r) { return r.endpointId == endpointId; })) {
            continue;
        }
        ElevatedAutoConfigureEndpointResult item;
        item.endpointId = endpointId;
        const auto code = entry.find("exitCode");
        // Without an integer code the entry is still kept, with the default exitCode of its type.
        if (code != entry.end() && code->is_number_integer()) {
            item.exitCode = static_cast<std::int32_t>(code->get<std::int64_t>());
        }
        // The object is serialized again, so spacing and key order may differ from the file.
        item.resultJson = result->dump();
        results.push_back(std::move(item));
    }
    return results;
}

// An empty endpoint id is refused before files are made or a process is started. The lambdas
// capture by reference, which works because the run has finished when this returns.
ElevatedAutoConfigureResult runElevatedAutoConfiguratorWithPlatform(
    IWindowsEndpointConfiguratorProcessPlatform& platform, const std::filesystem::path& configurator,
    const std::string& endpointId, EndpointDirection direction, const EndpointAutoConfigProgressCallback& onProgress) {
    return runConfiguratorOperation(
        platform, configurator, !endpointId.empty(),
        [&](const EndpointConfiguratorOperationFiles& files) {
            return autoConfigureArguments(endpointId, direction, files);
        },
        [&](std::string_view text, std::string_view operationId) {
            return tw::parseAutoConfigureProgress(text, operationId, endpointId);
        },
        onProgress);
}

ElevatedAutoConfigureBatchResult runElevatedAutoConfiguratorBatchWithPlatform(
    IWindowsEndpointConfiguratorProcessPlatform& platform, const std::filesystem::path& configurator,
    const std::vector<std::string>& endpointIds, EndpointDirection direction,
    const EndpointAutoConfigProgressCallback& onProgress) {
    const ElevatedAutoConfigureResult run = runConfiguratorOperation(
        platform, configurator, !endpointIds.empty(),
        [&](const EndpointConfiguratorOperationFiles& files) {
            return autoConfigureBatchArguments(endpointIds, direction, files);
        },
        [&](std::string_view text, std::string_view operationId) -> std::optional<EndpointAutoConfigProgress> {
            // One progress file serves the whole batch, so the text is tried against each id in
            // turn and the first that accepts it supplies the record.
            for (const std::string& id : endpointIds) {
                if (auto record = tw::parseAutoConfigureProgress(text, operationId, id)) return record;
            }
            return std::nullopt;
        },
        onProgress);
    ElevatedAutoConfigureBatchResult batch;
    batch.launched = run.launched;
    batch.cancelled = run.cancelled;
    batch.errorCode = run.errorCode;
    batch.exitCode = run.exitCode;
    // If the start failed there is no result text to parse, and the list stays empty. The exit
    // code above is that of the whole run; the entries carry their own.
    if (run.launched) batch.results = parseBatchResults(run.resultText, endpointIds);
    return batch;
}

std::unique_ptr<IWindowsEndpointConfiguratorProcessPlatform> makeProcessPlatform() {
    return std::make_unique<ProcessPlatform>();
}

ElevatedAutoConfigureResult runElevatedAutoConfigurator(const std::filesystem::path& configurator,
                                                        const std::string& endpointId, EndpointDirection direction,
                                                        const EndpointAutoConfigProgressCallback& onProgress) {
    // A new platform for each run, so no window state carries over from an earlier one. It lives
    // until the run has returned.
    ProcessPlatform platform;
    return runElevatedAutoConfiguratorWithPlatform(platform, configurator, endpointId, direction, onProgress);
}

ElevatedAutoConfigureBatchResult runElevatedAutoConfiguratorBatch(const std::filesystem::path& configurator,
                                                                  const std::vector<std::string>& endpointIds,
                                                                  EndpointDirection direction,
                                                                  const EndpointAutoConfigProgressCallback& onProgress) {
    ProcessPlatform platform;
    return runElevatedAutoConfiguratorBatchWithPlatform(platform, configurator, endpointIds, direction, onProgress);
}

}  // namespace zemb

/*
 * Parses the uninstall cleanup's arguments and takes one of three paths. A dry run surveys the
 * endpoints, logs what it found and returns; the elevated mode checks its rights and runs the
 * cleanup; otherwise the command hands its own executable and a rebuilt argument list to the
 * elevation step. Settings are gathered before the arguments are read, so options override or
 * extend the defaults. The argument list built at the end must stay in step with the options
 * parsed above it.
 */
#include "configurator/uninstall_cleanup_command.hpp"

#include "configurator/apo_classes.hpp"
#include "configurator/configurator_entry.hpp"
#include "platform/process.hpp"
#include "tallomir/windows/endpoint_platform/configurator_strings.hpp"
#include "tallomir/windows/endpoint_platform/configurator_trace.hpp"
#include "tallomir/windows/endpoint_platform/deployed_module.hpp"
#include "tallomir/windows/machine_data_folder.hpp"
#include "tallomir/windows/uninstall_cleanup/machine_folder_removal.hpp"
#include "tallomir/windows/uninstall_cleanup/uninstall_cleanup_run.hpp"
#include "tallomir/windows/uninstall_cleanup/win32_uninstall_cleanup_platform.hpp"

namespace tallomir::windows {
namespace {

std::string pathForLog(const std::filesystem::path& path) {
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Going through char8_t makes the path read the bytes as UTF-8; a plain char string would be taken
// in the platform's narrow encoding.
std::filesystem::path pathFromUtf8(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace

int uninstallCleanupCommand(const std::vector<std::u16string>& args, std::ostream& errors) {
    const bool elevatedMode = args.size() >= 2 && args[1] == u"--uninstall-cleanup-elevated";

    UninstallCleanupSettings settings;
    settings.dataRoot = dataRootPath();
    settings.classIds = apoClassIdsEndpointFirst();
    const auto module = locateDeployedApoModule();
    settings.moduleToken = module.path.empty() ? 0 : readFileIdentity(module.path);
    settings.keptPaths = readStorageLocations(settings.dataRoot);
    settings.logPath = uninstallCleanupLogPath();

    bool dryRun = false;
    for (std::size_t i = 2; i < args.size(); ++i) {
        const std::u16string& option = args[i];
        // A --log or --keep in last place has no value, fails the size test and ends in the error
        // branch, as does --dry-run in elevated mode. A repeated --log replaces the path, while
        // --keep adds to the stored locations.
        if (option == u"--log" && i + 1 < args.size()) {
            settings.logPath = pathFromUtf8(narrowUtf8(args[++i]));
        } else if (option == u"--keep" && i + 1 < args.size()) {
            settings.keptPaths.push_back(pathFromUtf8(narrowUtf8(args[++i])));
        } else if (option == u"--dry-run" && !elevatedMode) {
            dryRun = true;
        } else {
            errors << "Unknown uninstall-cleanup argument: " << narrowUtf8(option) << "\n";
            errors.flush();
            return kUninstallArgumentError;
        }
    }
    // Runs after the loop, so a dry run drops the log path wherever --log stood among the
    // arguments.
    if (dryRun) settings.logPath.clear();

    // Copied before settings is moved into the platform, because the code below still needs both.
    const auto keptPaths = settings.keptPaths;
    const auto logPath = settings.logPath;
    Win32UninstallCleanupPlatform platform(std::move(settings));

    if (dryRun) {
        const UninstallSurvey survey = platform.surveyEndpoints();
        for (const auto& endpoint : survey.attached) {
            platform.writeLogLine("attached " + std::string(uninstallDirectionName(endpoint.direction)) + " " +
                                  endpoint.endpointId);
        }
        for (const auto& kept : keptPaths) platform.writeLogLine("would keep " + pathForLog(kept));
        platform.writeLogLine(std::string("registered=") + (survey.registered ? "yes" : "no") +
                              " unreadable-endpoints=" + std::to_string(survey.unreadableEndpoints) +
                              " complete=" + (survey.complete ? "yes" : "no") +
                              " prompt=" + (uninstallSurveyNeedsWork(survey) ? "yes" : "no"));
        return 0;
    }

    if (elevatedMode) {
        // Tested before the cleanup starts, so a direct call without the rights gets its own exit
        // code.
        if (!isProcessElevated()) {
            platform.writeLogLine("uninstall-cleanup: the elevated cleanup needs administrator rights");
            return kUninstallNotElevated;
        }
        return static_cast<int>(runUninstallCleanupElevated(platform).exitCode);
    }

    std::vector<std::string> arguments{"--uninstall-cleanup-elevated"};
    if (!logPath.empty()) {
        arguments.push_back("--log");
        arguments.push_back(pathForLog(logPath));
    }
    // Passes on the stored locations as well as the --keep ones. The elevated run also reads the
    // stored locations itself, so its list can hold a path twice.
    for (const auto& kept : keptPaths) {
        arguments.push_back("--keep");
        arguments.push_back(pathForLog(kept));
    }
    const auto program = platform::currentExecutablePath();
    if (!program) return static_cast<int>(kUninstallNotStarted);
    Win32UninstallElevation elevation(*program, std::move(arguments));
    return static_cast<int>(runUninstallCleanupAsUser(platform, elevation));
}

}  // namespace tallomir::windows

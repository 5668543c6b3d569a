/*
 * Carries out the cleanup's steps on the registry, the audio endpoints, the data folder and the
 * log, and starts the elevated run. The survey and the unregistration work from one list of
 * registration keys, and the survey and the detach inspect endpoints with the same class ids, so
 * the steps agree on what is left. Each detach gets its own endpoint platform from a replaceable
 * factory, and the engine restart is a replaceable function too. Failures come back as result
 * values and log lines, from which the caller decides whether to go on.
 */
#include "tallomir/windows/uninstall_cleanup/win32_uninstall_cleanup_platform.hpp"

#include "tallomir/windows/endpoint_plan_store.hpp"
#include "tallomir/windows/endpoint_platform/audio_service_restart.hpp"
#include "tallomir/windows/endpoint_platform/auto_configure_platform.hpp"
#include "tallomir/windows/machine_data_folder.hpp"

#include "platform/audio_endpoints.hpp"
#include "platform/clock.hpp"
#include "platform/elevation.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/process.hpp"
#include "platform/registry.hpp"
#include "platform/security.hpp"

#include <cstdio>

// Sections: registry keys · survey · detach and reload · unregistration · folder and log ·
// elevation.

namespace tallomir::windows {

// ---- Registry keys -------------------------------------------------------------------------

std::vector<std::string> componentRegistrationKeyPaths() {
    // Three class ids with two keys each give the six paths. An id added here is both surveyed and
    // removed.
    std::vector<std::string> paths;
    for (const char* id : {"{8D4DA10A-44F5-4B38-8714-5B89127C6519}", "{4729880E-B181-4984-8801-BAA84F25FBFA}",
                           "{1D128F47-C151-425E-A388-153D958BBD7E}"}) {
        paths.push_back(std::string("SOFTWARE\\Classes\\CLSID\\") + id);
        paths.push_back(std::string("SOFTWARE\\Classes\\AudioEngine\\AudioProcessingObjects\\") + id);
    }
    return paths;
}

// Returns 1 when the key exists, 0 when it is absent and 2 when that cannot be told, for example
// on denied access. Callers must not take 2 for absent.
int probeMachineKey(const std::string& path) {
    const auto key = platform::openRegistryKey(platform::RegistryHive::LocalMachine, path, platform::KEY_QUERY_VALUE);
    if (key) return 1;
    const std::uint32_t code = key.status().code;
    return code == platform::ERROR_FILE_NOT_FOUND || code == platform::ERROR_PATH_NOT_FOUND ? 0 : 2;
}

bool endpointHoldsObjectClass(const EndpointInspection& inspection) {
    for (const EffectSlotValue& slot : inspection.slots) {
        // Entries beyond the foreign ones belong to the object: 3 entries with 2 foreign leave one
        // of its own.
        if (slot.entries.size() > slot.foreignEntries.size()) return true;
    }
    return false;
}

namespace {

// RegDeleteTreeW: the subkeys first, deepest first, then the key. 0 when the key is gone.
std::uint32_t deleteKeyTree(const std::string& path) {
    constexpr std::uint32_t access = platform::KEY_ENUMERATE_SUB_KEYS | platform::KEY_QUERY_VALUE | platform::DELETE;
    auto key = platform::openRegistryKey(platform::RegistryHive::LocalMachine, path, access);
    if (!key) return key.status().code;
    for (;;) {
        // The index stays 0 because each pass deletes the first child and the next one moves up:
        // with A and B, B is first once A is gone. Counting up would skip B. A child that cannot
        // be deleted must end the loop, or it would be met again forever.
        auto child = platform::enumerateRegistryKey(*key, 0);
        if (!child) {
            if (child.status().code == platform::ERROR_NO_MORE_ITEMS) break;
            return child.status().code;
        }
        if (const std::uint32_t code = deleteKeyTree(path + "\\" + *child); code != 0) return code;
    }
    return platform::deleteRegistryKey(*key).code;
}

}  // namespace

// ---- Survey --------------------------------------------------------------------------------

std::unique_ptr<IEndpointAutoConfigurePlatform> makeWin32EndpointPlatform(Win32AutoConfigureSettings settings) {
    return std::make_unique<Win32EndpointAutoConfigurePlatform>(std::move(settings));
}

bool restartAudioEngineForEndpoint(const std::string& endpointId) {
    if (endpointId.empty()) return false;
    Win32EndpointActivationPlatform activation;
    return restartAudioEngine(activation, endpointId, {}, ActivationTimings{15000, 15000, 5000, 50}, false).succeeded;
}

Win32UninstallCleanupPlatform::Win32UninstallCleanupPlatform(UninstallCleanupSettings settings)
    : Win32UninstallCleanupPlatform(std::move(settings), makeWin32EndpointPlatform, restartAudioEngineForEndpoint) {}

Win32UninstallCleanupPlatform::Win32UninstallCleanupPlatform(UninstallCleanupSettings settings,
                                                             EndpointPlatformFactory makePlatform,
                                                             AudioEngineRestart restartAudioEngine)
    : settings_(std::move(settings)), makePlatform_(std::move(makePlatform)),
      restartAudioEngine_(std::move(restartAudioEngine)) {}

// A failure does not end the survey, so the log names everything unreadable. A failed endpoint
// list or registration key clears complete, while a single endpoint only raises
// unreadableEndpoints.
UninstallSurvey Win32UninstallCleanupPlatform::surveyEndpoints() {
    UninstallSurvey survey;
    // Endpoints that are not active now are listed as well, since their stored effects can still
    // name the object.
    constexpr std::uint32_t kEveryState = 15;
    for (const EndpointDirection direction : {EndpointDirection::Render, EndpointDirection::Capture}) {
        const auto flow = direction == EndpointDirection::Render ? platform::eRender : platform::eCapture;
        const auto endpoints = platform::enumerateAudioEndpoints(flow, kEveryState);
        if (!endpoints) {
            writeLogLine("survey: an endpoint list could not be enumerated");
            survey.complete = false;
            continue;
        }
        for (const platform::AudioEndpoint& endpoint : *endpoints) {
            const std::string& id = endpoint.id();
            if (id.empty()) continue;
            const std::string keyPath = fxPropertiesKeyPath(id, direction);
            // An endpoint for which no key path can be formed counts as unreadable, not as free of
            // the object.
            const int probe = keyPath.empty() ? 2 : probeMachineKey(keyPath);
            if (probe == 2) {
                writeLogLine("survey: cannot read effects of " + id);
                ++survey.unreadableEndpoints;
                continue;
            }
            if (probe == 0) continue;
            const auto inspection = inspectEndpointEffects(id, direction, settings_.classIds, false).inspection;
            if (!inspection) {
                writeLogLine("survey: cannot inspect " + id);
                ++survey.unreadableEndpoints;
                continue;
            }
            // A created-key record lists the endpoint even when its slots no longer hold the
            // object, so the detach runs for it too. If the record is still there at the second
            // survey, the cleanup stops as still attached.
            const bool createdKeyRecorded =
                readPlanFile(id, std::filesystem::path{}, ".created-key").status == PlanStoreStatus::Done;
            if (endpointHoldsObjectClass(*inspection) || createdKeyRecorded) survey.attached.push_back({id, direction});
        }
    }
    for (const std::string& path : componentRegistrationKeyPaths()) {
        const int probe = probeMachineKey(path);
        if (probe == 1) survey.registered = true;
        if (probe == 2) {
            writeLogLine("survey: cannot read HKLM\\" + path);
            survey.complete = false;
        }
    }
    return survey;
}

// ---- Detach and reload ---------------------------------------------------------------------

DetachResult Win32UninstallCleanupPlatform::detachEndpoint(const AttachedEndpoint& endpoint) {
    // Inspects afresh, since the survey keeps only id and direction; this state is the baseline
    // handed to the detach.
    const auto inspection =
        inspectEndpointEffects(endpoint.endpointId, endpoint.direction, settings_.classIds, false).inspection;
    if (!inspection) {
        return {AutoConfigureOutcome::RecoveryRequired, endpoint.endpointId, "baseline-inspection-failed", false};
    }
    Win32AutoConfigureSettings settings;
    // The transactions lie inside the data folder, so that folder must outlast every detach.
    settings.transactionsDirectory = settings_.dataRoot / kTransactionsFolder;
    settings.classIds = settings_.classIds;
    settings.moduleToken = settings_.moduleToken;
    settings.direction = endpoint.direction;
    settings.registrationReady = false;
    // An unset factory and one that returns null end alike, as a detach that needs recovery.
    std::unique_ptr<IEndpointAutoConfigurePlatform> platform =
        makePlatform_ ? makePlatform_(std::move(settings)) : nullptr;
    if (!platform) {
        return {AutoConfigureOutcome::RecoveryRequired, endpoint.endpointId, "endpoint-platform-unavailable", false};
    }
    // The engine restarts once for all endpoints afterwards.
    return runJournaledDetach(*platform, DetachRequest{*inspection, platform::systemTimeAsFileTime(), {}, false});
}

bool Win32UninstallCleanupPlatform::reloadAudioEngine(const AttachedEndpoint& endpoint) {
    if (endpoint.endpointId.empty() || !restartAudioEngine_) return false;
    return restartAudioEngine_(endpoint.endpointId);
}

// ---- Unregistration ------------------------------------------------------------------------

bool Win32UninstallCleanupPlatform::unregisterComponent() {
    // One failure does not stop the loop; the remaining keys are still removed, and the result is
    // false at the end.
    bool removed = true;
    for (const std::string& path : componentRegistrationKeyPaths()) {
        const std::uint32_t code = deleteKeyTree(path);
        // A key that is already missing is no error, so a repeated run can succeed. The probe
        // afterwards decides: not-found may also come from a subkey that vanished during the walk,
        // with the key itself still present.
        if (code != 0 && code != platform::ERROR_FILE_NOT_FOUND) {
            writeLogLine("unregister: HKLM\\" + path + " error " + std::to_string(code));
            removed = false;
        } else if (probeMachineKey(path) != 0) {
            writeLogLine("unregister: HKLM\\" + path + " is still present");
            removed = false;
        }
    }
    return removed;
}

// ---- Folder and log ------------------------------------------------------------------------

MachineFolderCleanup Win32UninstallCleanupPlatform::removeMachineFolder() {
    for (const auto& path : settings_.keptPaths) writeLogLine("machine folder: keeping " + path.string());
    return tallomir::windows::removeMachineFolder(settings_.dataRoot, settings_.keptPaths);
}

void Win32UninstallCleanupPlatform::writeLogLine(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    if (settings_.logPath.empty()) return;
    platform::OpenOptions options;
    options.write = true;
    options.append = true;
    options.disposition = platform::Disposition::OpenAlways;
    // A link at the log path is refused, so the appended line cannot land in the link's target.
    options.refuseLinks = true;
    auto file = platform::openFile(settings_.logPath, options);
    if (!file) return;  // a log that cannot be opened loses the line
    const platform::SystemTime now = platform::localTimeNow();
    char stamp[64];
    // The process id tells the user run's lines from the elevated run's when both append to one
    // log. With a four-digit year and a ten-digit id the stamp takes 33 characters, within the
    // buffer.
    std::snprintf(stamp, sizeof stamp, "%04u-%02u-%02u %02u:%02u:%02u [%u] ", unsigned{now.year}, unsigned{now.month},
                  unsigned{now.day}, unsigned{now.hour}, unsigned{now.minute}, unsigned{now.second},
                  unsigned{platform::currentProcessId()});
    file->write(std::string(stamp) + text + "\r\n");
}

std::filesystem::path uninstallCleanupLogPath() {
    const std::filesystem::path folder = platform::temporaryFolder();
    // An empty path, given as the log path, leaves only standard output.
    if (folder.empty() || folder.string().size() > 260) return {};
    return folder / "Zembroline-uninstall-cleanup.log";
}

// ---- Elevation -----------------------------------------------------------------------------

Win32UninstallElevation::Win32UninstallElevation(std::filesystem::path program, std::vector<std::string> arguments)
    : program_(std::move(program)), arguments_(std::move(arguments)) {}

bool Win32UninstallElevation::isElevated() {
    const auto token = platform::currentToken();
    // A token that cannot be read counts as not elevated, so the user run asks for approval.
    return token && token->elevated;
}

ElevatedRunResult Win32UninstallElevation::relaunchElevated() {
    platform::ElevatedStart start;
    start.program = program_;
    start.arguments = arguments_;
    auto child = platform::startElevated(start);
    if (!child) {
        // Windows reports a declined prompt as ERROR_CANCELLED, which becomes status 1; any other
        // start failure becomes status 2.
        return child.status().code == platform::ERROR_CANCELLED ? ElevatedRunResult{1, 60} : ElevatedRunResult{2, 61};
    }
    const auto ended = child->waitForExit();
    // The status is 0 because the child did start; code 61 keeps its unknown outcome from passing
    // as cleaned.
    if (!ended || !ended->exitedNormally()) return {0, 61};  // an exit code that cannot be read
    return {0, static_cast<std::uint32_t>(ended->exitCode)};
}

}  // namespace tallomir::windows

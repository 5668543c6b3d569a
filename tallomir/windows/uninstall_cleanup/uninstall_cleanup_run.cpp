/*
 * Runs the cleanup as a fixed sequence over the two interfaces, where a failed detach, survey or
 * unregistration ends the run before anything later is touched. The user entry surveys, leaves
 * early when nothing is found, and otherwise runs the elevated entry in place or passes on the
 * exit code of an elevated child. The elevated entry holds the machine lock around runLocked,
 * which detaches, surveys again, unregisters and deletes the folder.
 */
#include "tallomir/windows/uninstall_cleanup/uninstall_cleanup_run.hpp"

#include "tallomir/windows/uninstall_cleanup/machine_transaction_lock.hpp"

namespace tallomir::windows {

std::string describeUninstallSurvey(const UninstallSurvey& survey) {
    return "attached=" + std::to_string(survey.attached.size()) + " registered=" + (survey.registered ? "yes" : "no") +
           " unreadable-endpoints=" + std::to_string(survey.unreadableEndpoints) +
           " complete=" + (survey.complete ? "yes" : "no");
}

// What could not be read counts as work: a survey with nothing attached but one unreadable
// endpoint returns true, so the user run does not report it as clean.
bool uninstallSurveyNeedsWork(const UninstallSurvey& survey) {
    return !survey.complete || survey.unreadableEndpoints != 0 || !survey.attached.empty() || survey.registered;
}

// Does not end the run itself, so the caller must return next. detachedEndpoints and
// audioEngineReloaded keep what was done up to the stop.
void stopUninstallCleanup(UninstallCleanupResult& result, IUninstallCleanupPlatform& platform, std::uint32_t code,
                          const std::string& status) {
    result.exitCode = code;
    result.status = status;
    result.machineFolder = {};
    platform.writeLogLine("uninstall-cleanup: stopped, " + status + " (exit " + std::to_string(code) + ")");
}

std::string_view uninstallDirectionName(EndpointDirection direction) {
    return direction == EndpointDirection::Capture ? "capture" : "render";
}

namespace {

UninstallCleanupResult runLocked(IUninstallCleanupPlatform& platform) {
    UninstallCleanupResult result;
    const UninstallSurvey survey = platform.surveyEndpoints();
    platform.writeLogLine("uninstall-cleanup: survey " + describeUninstallSurvey(survey));
    if (!survey.complete) {
        stopUninstallCleanup(result, platform, kUninstallSurveyIncomplete, "survey-incomplete");
        return result;
    }

    // The first detach that is not Verified ends the run: with three endpoints and a failure at
    // the second, the third is not tried and the registration and folder stay.
    for (const AttachedEndpoint& endpoint : survey.attached) {
        const DetachResult detach = platform.detachEndpoint(endpoint);
        platform.writeLogLine("uninstall-cleanup: detach " + std::string(uninstallDirectionName(endpoint.direction)) +
                              " " + endpoint.endpointId + ": " + detach.summary);
        if (detach.outcome != AutoConfigureOutcome::Verified) {
            stopUninstallCleanup(result, platform, kUninstallDetachFailed, "detach-failed " + endpoint.endpointId);
            return result;
        }
        // A detach can be Verified without having cleared anything; such endpoints are not
        // counted, and if none was cleared the engine is not restarted.
        if (detach.cleared) ++result.detachedEndpoints;
    }

    if (result.detachedEndpoints > 0) {
        // A count above zero proves that the list is not empty, so front() exists. A failed reload
        // is only logged and the run goes on.
        result.audioEngineReloaded = platform.reloadAudioEngine(survey.attached.front());
        platform.writeLogLine(std::string("uninstall-cleanup: audio engine reload ") +
                              (result.audioEngineReloaded ? "ok" : "failed; finishes at the next restart"));
    }

    // Asks the machine again instead of relying on the detach results, because the registration
    // may go only once no endpoint is found with the object.
    const UninstallSurvey after = platform.surveyEndpoints();
    platform.writeLogLine("uninstall-cleanup: survey after detach " + describeUninstallSurvey(after));
    if (!after.complete) {
        stopUninstallCleanup(result, platform, kUninstallSurveyIncomplete, "survey-after-detach-incomplete");
        return result;
    }
    if (!after.attached.empty()) {
        stopUninstallCleanup(result, platform, kUninstallStillAttached, "still-attached " + after.attached.front().endpointId);
        return result;
    }
    if (!platform.unregisterComponent()) {
        stopUninstallCleanup(result, platform, kUninstallUnregisterFailed, "unregister-failed");
        return result;
    }
    platform.writeLogLine("uninstall-cleanup: registration removed");

    // Comes last because the detaches keep their transactions below this folder. Failures here
    // show in the counts alone: failed=3 still ends with exit code 0.
    result.machineFolder = platform.removeMachineFolder();
    const MachineFolderCleanup& folder = result.machineFolder;
    platform.writeLogLine("uninstall-cleanup: machine folder deleted=" + std::to_string(folder.deleted) +
                          " at-restart=" + std::to_string(folder.atRestart) + " kept=" + std::to_string(folder.kept) +
                          " failed=" + std::to_string(folder.failed));
    result.exitCode = kUninstallCleaned;
    result.status = "cleaned";
    return result;
}

}  // namespace

UninstallCleanupResult runUninstallCleanupElevated(IUninstallCleanupPlatform& platform) {
    // Another configurator changing endpoints or journals meanwhile would race the detaches.
    const MachineTransactionLock lock = MachineTransactionLock::acquire();
    // The lock object lives until this function returns, so it covers the whole of runLocked;
    // without ownership not even the survey runs.
    if (!lock.owned()) {
        UninstallCleanupResult result;
        stopUninstallCleanup(result, platform, kUninstallLockUnavailable, "machine-transaction-lock-unavailable");
        return result;
    }
    return runLocked(platform);
}

std::uint32_t runUninstallCleanupAsUser(IUninstallCleanupPlatform& platform, IUninstallElevation& elevation) {
    const UninstallSurvey survey = platform.surveyEndpoints();
    platform.writeLogLine("uninstall-cleanup: user survey " + describeUninstallSurvey(survey));
    if (!uninstallSurveyNeedsWork(survey)) {
        platform.writeLogLine("uninstall-cleanup: nothing attached or registered; no prompt");
        return kUninstallCleaned;
    }
    if (elevation.isElevated()) return runUninstallCleanupElevated(platform).exitCode;

    const ElevatedRunResult run = elevation.relaunchElevated();
    switch (run.status) {
    case 0:
        platform.writeLogLine("uninstall-cleanup: elevated cleanup exit " + std::to_string(run.exitCode));
        return run.exitCode;
    case 1:
        platform.writeLogLine(
            "uninstall-cleanup: administrator approval declined; the uninstall stops with nothing removed");
        return kUninstallDeclined;
    default:
        platform.writeLogLine("uninstall-cleanup: the elevated cleanup could not start");
        return kUninstallNotStarted;
    }
}

}  // namespace tallomir::windows

/*
 * Drives the update service from the shell's passes: one function creates it and then times its
 * automatic checks, the other passes menu choices on. The caller owns the service pointer and
 * `nextCheck` and hands the same ones to each pass, because no state is kept here.
 */
#include "update_polling.hpp"

#include <algorithm>

namespace zemb {

UpdatePollOutcome pollUpdateService(std::unique_ptr<updates::UpdateService>& service,
                                    const updates::UpdateServiceStarter& start, double& nextCheck,
                                    bool automaticUpdates, double now) {
    UpdatePollOutcome outcome;
    if (!service) {
        if (!start) return outcome;
        service = start();
        // The creating pass requests no check and reads no snapshot: with now = 100 the first
        // check falls due at 110.
        nextCheck = now + kFirstUpdateCheckDelay;
        if (automaticUpdates) outcome.wakeAfterSeconds = kFirstUpdateCheckDelay;
        return outcome;
    }
    if (automaticUpdates) {
        if (now >= nextCheck) {
            service->requestCheck(true);
            nextCheck = now + kUpdateCheckInterval;
        }
        // Raised to one second when less is left, so 0.2 seconds before a check still gives a wait
        // of 1.
        outcome.wakeAfterSeconds = std::max(nextCheck - now, 1.0);
    }
    outcome.installerStarted = service->snapshot().installerStarted;
    return outcome;
}

std::filesystem::path applyUpdateMenuActions(const widgets::UpdateWindowActions& actions,
                                             updates::UpdateService* service, const updates::UpdateSnapshot& snapshot) {
    if (service) {
        if (actions.check) service->requestCheck(false);
        if (actions.download) service->requestDownload();
        if (actions.cancel) service->cancelFetch();
        if (actions.install) service->requestInstall();
    }
    if (!actions.showPackage || snapshot.packagePath.empty()) return {};
    return std::filesystem::path(snapshot.packagePath).parent_path();
}

}  // namespace zemb

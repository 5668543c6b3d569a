#pragma once
// The shell's side of the update service: the requests it answers, the once-a-pass poll with the
// daily automatic check, and how the updates menu's choices reach the service.
#include <filesystem>
#include <functional>
#include <memory>

#include "updates/update_service.hpp"
#include "widgets/update_snapshot.hpp"
#include "widgets/update_window.hpp"

namespace zemb {

namespace updates {

// Starts the service; null when it cannot be built (the poll tries again on its next pass).
using UpdateServiceStarter = std::function<std::unique_ptr<UpdateService>()>;

}  // namespace updates

// Seconds from a service's start to its first automatic check, and between automatic checks.
inline constexpr double kFirstUpdateCheckDelay = 10.0;
inline constexpr double kUpdateCheckInterval = 86400.0;

struct UpdatePollOutcome {
    double wakeAfterSeconds = -1.0;  // poll again this much later; negative: no timed poll
    bool installerStarted = false;   // save the settings and end the program for the installer
};

// One pass: starts the service when there is none (without a starter nothing happens), requests
// the automatic check once `nextCheck` is reached and moves it a day on, and reads the snapshot.
UpdatePollOutcome pollUpdateService(std::unique_ptr<updates::UpdateService>& service,
                                    const updates::UpdateServiceStarter& start, double& nextCheck,
                                    bool automaticUpdates, double now);

// Hands the updates menu's choices to the service in the order check, download, cancel, install
// (nothing without a service); returns the folder to show for "show package", empty for none.
std::filesystem::path applyUpdateMenuActions(const widgets::UpdateWindowActions& actions,
                                             updates::UpdateService* service, const updates::UpdateSnapshot& snapshot);

}  // namespace zemb

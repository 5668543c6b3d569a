// The execute sequence: which action runs, in what order, and the exit actions.
#include "platform/installer/installer_session.hpp"

#include "platform/installer/installer_session_fields.hpp"
#include "platform/faults.hpp"
#include "platform/registry.hpp"

#include <algorithm>
#include <chrono>
#include <thread>
#include <tuple>

namespace platform {

using installer_fields::field;
using installer_fields::integerField;

namespace fs = std::filesystem;

InstallerSession::Outcome InstallerSession::runSequence() {
    auto rows = database_->query(installer_queries::kExecuteSequence);
    if (!rows) {
        error("The package has no execute sequence.");
        return Outcome::Failure;
    }
    std::vector<std::tuple<int, std::string, std::string>> steps;
    for (const auto& row : *rows) {
        const int sequence = integerField(row, 2);
        if (sequence > 0) steps.emplace_back(sequence, field(row, 0), field(row, 1));
    }
    std::sort(steps.begin(), steps.end());
    bool executing = false;
    for (const auto& [sequence, action, when] : steps) {
        if (!condition(when)) {
            log("Skipping action: " + action + " (condition is false)");
            continue;
        }
        if (!actionStart(action)) return Outcome::UserExit;
        if (scriptedFaultsEnabled()) {
            if (const Status fault = scriptedFault(fault::installerAction, fs::path("/") / action); !fault) {
                error("Action " + action + " failed: " + fault.message);
                return Outcome::Failure;
            }
            if (const Status held = scriptedFault(fault::installerActionHeld, fs::path("/") / action); !held) {
                if (const Outcome outcome = holdAction(action, held); outcome != Outcome::Success) return outcome;
            }
        }
        if (action == "InstallInitialize") {
            executing = true;
            if (!progress(0, static_cast<long long>(files_.size() + steps.size()), 0, 0)) return Outcome::UserExit;
        }
        const Outcome outcome = runAction(action);
        log("Action ended: " + action + ". Return value " + (outcome == Outcome::Success ? "1." : "3."));
        if (outcome != Outcome::Success) return outcome;
        if (executing && !progress(2, 1)) return Outcome::UserExit;
    }
    return Outcome::Success;
}

// A scripted long action: progress that moves nothing, every 20 ms, until the caller cancels.
InstallerSession::Outcome InstallerSession::holdAction(const std::string& action, const Status& finalFailure) {
    log("Action held: " + action);
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < until) {
        if (!progress(2, 0)) return Outcome::UserExit;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    error("Action " + action + " failed: " + finalFailure.message);
    return Outcome::Failure;
}

InstallerSession::Outcome InstallerSession::runAction(const std::string& action) {
    if (action == "FindRelatedProducts") return findRelatedProducts();
    if (action == "LaunchConditions") return launchConditions();
    if (action == "RemoveExistingProducts") return removeExistingProducts();
    if (action == "InstallValidate") return installValidate();
    if (action == "ProcessComponents") {
        installedComponents_.clear();
        for (const auto& component : components_) {
            if (component.condition.empty() || condition(component.condition)) {
                installedComponents_.push_back(component.id);
            }
        }
        return Outcome::Success;
    }
    if (action == "RemoveFiles") return removing() ? removeEverything() : Outcome::Success;
    if (action == "InstallFiles") return removing() ? Outcome::Success : installFiles();
    if (action == "CreateShortcuts") return removing() ? Outcome::Success : createShortcuts();
    if (action == "WriteRegistryValues") return removing() ? Outcome::Success : writeRegistryValues();
    if (action == "RegisterProduct") return registerProduct();
    if (installer_fields::firstRowWhere(database_->query(installer_queries::kCustomActions), 0, action))
        return runCustomAction(action);
    return Outcome::Success;  // a standard action with nothing to do here
}

void InstallerSession::runExitActions(int sequence) {
    auto rows = database_->query(installer_queries::kExecuteSequence);
    if (!rows) return;
    for (const auto& row : *rows) {
        if (integerField(row, 2) != sequence || !condition(field(row, 1))) continue;
        log("Doing action: " + field(row, 0));
        runCustomAction(field(row, 0));  // the run's result is already decided
    }
}

}  // namespace platform

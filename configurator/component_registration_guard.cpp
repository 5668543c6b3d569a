/*
 * Keeps a class registration revocable for the length of one run. The constructor settles any
 * journal left at the shared path before it prepares its own, because both use the same file, and
 * state_ carries the outcome through every later step. Commit is two ordered steps:
 * recordCommitDecision sets committed_, after which neither restore nor the destructor undoes
 * anything, and cleanupCommittedJournal then finalizes.
 */
#include "configurator/component_registration_guard.hpp"
#include <nlohmann/json.hpp>

namespace tallomir::windows {

ComponentRegistrationGuard::ComponentRegistrationGuard(const std::filesystem::path& modulePath,
                                                       const std::array<ApoClassDescription, 3>& classes,
                                                       std::string endpointId, int direction,
                                                       std::uint64_t generation)
    : journal_(componentRegistrationJournalPath(), std::move(endpointId), direction, generation) {
    const auto expected = registerApoClasses(modulePath, classes);
    // Recovery loads the left-over document into the journal object; a fresh one for this run.
    Win32ComponentRegistrationJournal leftOver(componentRegistrationJournalPath(), {}, 0, 0);
    if (leftOver.recover(store_, expected)) {
        state_ = prepareComponentRegistration(store_, expected, &journal_);
    } else {
        // The reset result holds no entries, so restore and the destructor have nothing to roll
        // back.
        state_ = {};
        state_.state = ComponentRegistrationState::RecoveryRequired;
        state_.detail = "interrupted component registration could not be recovered";
    }
}

ComponentRegistrationGuard::~ComponentRegistrationGuard() {
    if (!committed_) restore();
}

bool ComponentRegistrationGuard::recordCommitDecision() {
    if (!state_.verified) return false;
    // Reads each value again, since it may have changed after it was verified. One difference
    // refuses the commit and leaves rollback available.
    for (const auto& entry : state_.entries) {
        const auto read = store_.readValue(entry.keyPath, entry.valueName);
        if (read.status != 0 || read.value != entry.desired) return false;
    }
    // The journal must record the commit before the flag blocks rollback; a failed save leaves the
    // run uncommitted.
    if (!journal_.markCommitted()) return false;
    committed_ = true;
    return true;
}

bool ComponentRegistrationGuard::cleanupCommittedJournal() {
    if (committed_ && finalizeComponentRegistration(store_, state_, &journal_)) return true;
    state_.state = ComponentRegistrationState::RecoveryRequired;
    state_.detail += "; committed journal cleanup requires recovery";
    return false;
}

ComponentRegistrationResult ComponentRegistrationGuard::restore() {
    if (committed_ || state_.entries.empty()) return state_;
    // The empty id selects the journal's own endpoint. If the state file cannot go back, the
    // registry rollback still runs, but without the journal.
    const bool stateRestored = journal_.restoreStateBaseline({});
    state_ = restoreComponentRegistration(store_, state_, stateRestored ? &journal_ : nullptr);
    if (!stateRestored) {
        state_.state = ComponentRegistrationState::RecoveryRequired;
        state_.rollbackVerified = false;
        state_.detail += "; endpoint state restore conflict";
    }
    return state_;
}

// The returned function refers to this guard and must not outlive it; it consults the journal at
// each call.
std::function<bool(const std::string&, std::uint64_t)> ComponentRegistrationGuard::committedRegistrationQuery() {
    return [this](const std::string& endpointId, std::uint64_t generation) {
        return journal_.isCommittedFor(endpointId, generation);
    };
}

bool commitComponentRegistration(ComponentRegistrationGuard& guard) {
    return guard.recordCommitDecision() && guard.cleanupCommittedJournal();
}

}  // namespace tallomir::windows

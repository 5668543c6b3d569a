#pragma once
// The registration of the object's classes held for one configuring run: built, it settles a
// journal an interrupted run left and registers the classes for the run's module under the
// journal; the run then either records its commit decision and removes the journal, or the guard
// rolls the registration (and the endpoint state file the run published) back. Leaving scope
// without a commit always rolls back.
//
// Threads: the command's thread, under the machine transaction lock.

#include "configurator/apo_classes.hpp"
#include "configurator/apo_registration.hpp"
#include "configurator/component_registration_journal.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace tallomir::windows {

class ComponentRegistrationGuard {
public:
    ComponentRegistrationGuard(const std::filesystem::path& modulePath,
                               const std::array<ApoClassDescription, 3>& classes, std::string endpointId,
                               int direction, std::uint64_t generation);
    ~ComponentRegistrationGuard();
    ComponentRegistrationGuard(const ComponentRegistrationGuard&) = delete;
    ComponentRegistrationGuard& operator=(const ComponentRegistrationGuard&) = delete;

    const ComponentRegistrationResult& state() const { return state_; }
    Win32ComponentRegistrationJournal& journal() { return journal_; }
    bool committed() const { return committed_; }

    // Verified, every value still as written, and the journal rewritten as committed.
    bool recordCommitDecision();
    // Finalizes a committed registration and removes the journal; state 3 when it cannot.
    bool cleanupCommittedJournal();
    // Rolls an uncommitted registration and its published state file back; the state after it.
    ComponentRegistrationResult restore();
    // Whether this run's journal recorded the commit of (endpoint, generation).
    std::function<bool(const std::string&, std::uint64_t)> committedRegistrationQuery();

private:
    Win32ComponentRegistrationStore store_;
    Win32ComponentRegistrationJournal journal_;
    ComponentRegistrationResult state_;
    bool committed_ = false;
};

// recordCommitDecision, then (only when it succeeded) cleanupCommittedJournal.
bool commitComponentRegistration(ComponentRegistrationGuard& guard);

}  // namespace tallomir::windows

#pragma once
// The state the platform's steps share (private to the platform's sources).

#include "tallomir/windows/endpoint_platform/audio_service_restart.hpp"
#include "tallomir/windows/endpoint_platform/auto_configure_platform.hpp"
#include "tallomir/windows/endpoint_platform/endpoint_probe_platform.hpp"
#include "tallomir/windows/endpoint_platform/transaction_journal.hpp"
#include "tallomir/windows/runtime_control_block.hpp"
#include "tallomir/windows/verification_objects.hpp"

#include "platform/shared_file.hpp"

#include <memory>
#include <optional>

namespace tallomir::windows {

// The endpoint's runtime while a proof runs: the mapped file and the user's block to put back.
struct RuntimeSuspension {
    std::string endpointId;
    platform::SharedFile file;
    platform::MappedView view;
    RuntimeLayout layout;
    RuntimeControlBlock saved{};
    RuntimeControlBlock neutral{};  // what the configurator published in its place
    bool active = false;
};

struct Win32EndpointAutoConfigurePlatform::Implementation {
    explicit Implementation(Win32AutoConfigureSettings settings, IRegistryApi* registryOverride,
                            std::unique_ptr<IEndpointActivationPlatform> activationOverride);
    ~Implementation();

    // Puts the user's block back (when the suspension is active) and forgets the suspension.
    void replaceRuntimeSuspension(std::unique_ptr<RuntimeSuspension> next);
    // Publishes the block a killed configurator left neutral back, unless the main program has
    // published since; then forgets the record. False when a record exists and cannot be settled.
    bool settleInterruptedSuspension(const std::string& endpointId);
    // Saves a copy of the journal with `records` appended and the phase at candidate-applied.
    bool persistWith(const TransactionJournal& journal, const std::vector<EndpointMutationRecovery>& records);

    std::unique_ptr<RuntimeSuspension> runtimeSuspension;
    Win32AutoConfigureSettings settings;
    TransactionJournalStore journals;
    Win32RegistryApi registryImpl;
    IRegistryApi* registry = &registryImpl;
    std::unique_ptr<IEndpointActivationPlatform> activation;
    std::unique_ptr<Win32EndpointProbePlatform> probe;
    std::optional<VerificationObjects> session;
    CandidateRecord sessionRecord{};
    EndpointCandidate sessionCandidate;
    std::optional<TransactionJournal> lastJournal;
};

// Status conversions the steps share.
PlatformStatus platformStatusFromRegistry(RegistryIoStatus status);
PlatformStatus platformStatusFromJournalWrite(JournalWriteStatus status);

}  // namespace tallomir::windows

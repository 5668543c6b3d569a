#pragma once
// Every machine effect of an auto-configure run and of a journaled detach goes through this
// interface: the endpoint's journal, its registry values, the audio-engine restart, the runtime
// suspension and the proof. The run itself is plain logic over it, so it can be driven by a
// scripted platform; the real one works on this machine's registry, services and engine.
//
// A platform is built per endpoint operation and used by one thread at a time (the command's).
// Destroying it ends an open verification session and puts the user's runtime block back,
// unless the main program has published a newer one meanwhile.

#include "tallomir/windows/auto_config_records.hpp"
#include "tallomir/windows/auto_config_result.hpp"
#include "tallomir/windows/endpoint_autoconfig/activation_result.hpp"
#include "tallomir/windows/endpoint_autoconfig/auto_configure_request.hpp"
#include "tallomir/windows/endpoint_autoconfig/endpoint_candidate.hpp"
#include "tallomir/windows/endpoint_autoconfig/endpoint_inspection.hpp"
#include "tallomir/windows/endpoint_autoconfig/endpoint_mutation.hpp"
#include "tallomir/windows/endpoint_autoconfig/platform_results.hpp"
#include "tallomir/windows/endpoint_autoconfig/transaction_journal.hpp"
#include "tallomir/windows/endpoint_autoconfig/verification_proof.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tallomir::windows {

// How a command sets up the real platform for one endpoint operation.
struct Win32AutoConfigureSettings {
    std::filesystem::path transactionsDirectory;  // "transactions" under the machine data folder
    std::array<std::string, 3> classIds;          // endpoint-effect, mode-effect, stream-effect class
    std::uint64_t moduleToken = 0;                // 0 when unknown; a proof needs it
    EndpointDirection direction = EndpointDirection::Render;
    bool registrationReady = false;
    // Consulted by recoverInterruptedTransaction with (endpoint id, generation); empty in commands.
    std::function<bool(const std::string&, std::uint64_t)> journalFilter;
};

class IEndpointAutoConfigurePlatform {
public:
    virtual ~IEndpointAutoConfigurePlatform() = default;

    // Settles a journal an interrupted run left; verified = one was found and restored.
    virtual RestoreAttemptResult recoverInterruptedTransaction(const std::string& endpointId) = 0;
    // The first write of a new transaction's journal.
    virtual PlatformStatus beginTransaction(TransactionJournal& journal) = 0;
    // Creates a missing FxProperties key: ok created, incompatible created with unexpected
    // security, concurrent-change appeared meanwhile, access-denied, anything else failed.
    virtual PlatformStatus ensureEffectKey(const EndpointInspection& inspection, TransactionJournal& journal) = 0;
    // Deletes the key this transaction created.
    virtual PlatformStatus restoreCreatedEffectKey(TransactionJournal& journal) = 0;
    // Deletes a key an earlier committed run created, and its record.
    virtual PlatformStatus retireEarlierCreatedEffectKey(const EndpointInspection& inspection) = 0;
    virtual JournaledApplyResult applyJournaled(const EndpointCandidate& candidate, const EndpointMutation& mutation,
                                                TransactionJournal& journal) = 0;
    // Removes every trace of the object from the slots (a wrapped vendor class goes back).
    virtual EffectClearResult clearAttachedEffects(const EndpointInspection& inspection, TransactionJournal& journal) = 0;
    // A fresh picture of the endpoint; nothing when it cannot be read.
    virtual std::optional<EndpointInspection> captureEndpointSnapshot(const std::string& endpointId) = 0;
    virtual JournaledApplyResult applyProcessingModes(const EndpointCandidate& candidate,
                                                      const EndpointMutation& mutation,
                                                      TransactionJournal& journal) = 0;
    virtual SystemEffectsResult ensureSystemEffectsEnabled(const EndpointInspection& inspection,
                                                           TransactionJournal& journal) = 0;
    // Persists the journal's current state.
    virtual PlatformStatus updateTransaction(TransactionJournal& journal) = 0;
    // Publishes a neutral control block for the endpoint while a proof runs.
    virtual PlatformStatus suspendRuntimeForProof(const EndpointInspection& inspection) = 0;
    virtual void resumeRuntime() = 0;
    virtual VerificationAttempt beginVerificationSession(const AutoConfigureRequest& request,
                                                         const EndpointCandidate& candidate,
                                                         std::uint64_t attemptStamp) = 0;
    virtual ActivationResult activateEndpoint(const std::string& endpointId, const Cancellation& cancellation,
                                              bool fullRestart) = 0;
    // Only a process created after `minimumCreationTime` and not in `excluded` proves a candidate.
    virtual CandidateProofResult proveCandidate(const std::string& endpointId,
                                                const VerificationExpectation& expectation,
                                                const std::vector<ExcludedProcess>& excluded,
                                                std::uint64_t minimumCreationTime,
                                                const Cancellation& cancellation) = 0;
    virtual PlatformStatus commitPlacementPlan(const EndpointInspection& inspection,
                                               const EndpointCandidate& candidate, TransactionJournal& journal) = 0;
    virtual RestoreAttemptResult restoreJournaled(TransactionJournal& journal) = 0;
    // Ends a transaction (removes its journal, or keeps a committed one as the verified journal).
    virtual PlatformStatus retireTransaction(TransactionJournal& journal) = 0;
    virtual void endVerificationSession() = 0;
    virtual std::uint64_t monotonicMilliseconds() = 0;
};

}  // namespace tallomir::windows

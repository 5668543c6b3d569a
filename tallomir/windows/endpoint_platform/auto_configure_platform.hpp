#pragma once
// This build's IEndpointAutoConfigurePlatform: every machine effect of an auto-configure run and
// a journaled detach, on this machine's registry, services, audio engine and files. Each registry
// change is journaled before it is made; a journal left by an interrupted run is restored by the
// next one. While a proof runs, the endpoint's runtime carries a neutral control block; the
// user's block is recorded durably beside the journal first, so a configurator killed during the
// proof never leaves the endpoint neutral: the next run, or the next mutating command, puts the
// user's block back unless the main program has published since.
//
// Threads: one thread at a time (the command's); COM initialised on it.

#include "tallomir/windows/endpoint_autoconfig/endpoint_auto_configure_platform.hpp"
#include "tallomir/windows/endpoint_platform/registry_access.hpp"
#include "tallomir/windows/text_codecs.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tallomir::windows {

class IEndpointActivationPlatform;

// The bytes of the created-key companion file: the header line and the key path, each ending in
// a line feed.
FileSnapshot makeCreatedKeyRecord(std::string_view effectKeyPath);
// `parent of the key` + "\" + `name`; empty when the key has no parent.
std::string siblingKeyPath(std::string_view keyPath, std::string_view name);

// Over the eight slots the object's classes occur at most once, alone in a single (not composite)
// slot: the only layout into which a wrapped previous effect can safely go back.
bool isSingleSimplePlacement(const EndpointInspection& endpoint, const std::array<std::string, 3>& ownClassIds);

class Win32EndpointAutoConfigurePlatform final : public IEndpointAutoConfigurePlatform {
public:
    explicit Win32EndpointAutoConfigurePlatform(Win32AutoConfigureSettings settings);
    // Tests run the same steps over another registry or another service manager.
    Win32EndpointAutoConfigurePlatform(Win32AutoConfigureSettings settings, IRegistryApi& registry,
                                       std::unique_ptr<IEndpointActivationPlatform> activation = nullptr);
    ~Win32EndpointAutoConfigurePlatform() override;
    Win32EndpointAutoConfigurePlatform(const Win32EndpointAutoConfigurePlatform&) = delete;
    Win32EndpointAutoConfigurePlatform& operator=(const Win32EndpointAutoConfigurePlatform&) = delete;

    RestoreAttemptResult recoverInterruptedTransaction(const std::string& endpointId) override;
    PlatformStatus beginTransaction(TransactionJournal& journal) override;
    PlatformStatus ensureEffectKey(const EndpointInspection& inspection, TransactionJournal& journal) override;
    PlatformStatus restoreCreatedEffectKey(TransactionJournal& journal) override;
    PlatformStatus retireEarlierCreatedEffectKey(const EndpointInspection& inspection) override;
    JournaledApplyResult applyJournaled(const EndpointCandidate& candidate, const EndpointMutation& mutation,
                                        TransactionJournal& journal) override;
    EffectClearResult clearAttachedEffects(const EndpointInspection& inspection, TransactionJournal& journal) override;
    std::optional<EndpointInspection> captureEndpointSnapshot(const std::string& endpointId) override;
    JournaledApplyResult applyProcessingModes(const EndpointCandidate& candidate, const EndpointMutation& mutation,
                                              TransactionJournal& journal) override;
    SystemEffectsResult ensureSystemEffectsEnabled(const EndpointInspection& inspection,
                                                   TransactionJournal& journal) override;
    PlatformStatus updateTransaction(TransactionJournal& journal) override;
    PlatformStatus suspendRuntimeForProof(const EndpointInspection& inspection) override;
    void resumeRuntime() override;
    VerificationAttempt beginVerificationSession(const AutoConfigureRequest& request, const EndpointCandidate& candidate,
                                                 std::uint64_t attemptStamp) override;
    ActivationResult activateEndpoint(const std::string& endpointId, const Cancellation& cancellation,
                                      bool fullRestart) override;
    CandidateProofResult proveCandidate(const std::string& endpointId, const VerificationExpectation& expectation,
                                        const std::vector<ExcludedProcess>& excluded, std::uint64_t minimumCreationTime,
                                        const Cancellation& cancellation) override;
    PlatformStatus commitPlacementPlan(const EndpointInspection& inspection, const EndpointCandidate& candidate,
                                       TransactionJournal& journal) override;
    RestoreAttemptResult restoreJournaled(TransactionJournal& journal) override;
    PlatformStatus retireTransaction(TransactionJournal& journal) override;
    void endVerificationSession() override;
    std::uint64_t monotonicMilliseconds() override;

    // The command's later decision on a verified placement kept by retireTransaction.
    PlatformStatus discardVerifiedJournal();
    RestoreAttemptResult restoreVerifiedJournal();

    struct Implementation;

private:
    std::unique_ptr<Implementation> impl_;
};

}  // namespace tallomir::windows

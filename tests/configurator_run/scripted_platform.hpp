#pragma once
// An endpoint platform in memory: one endpoint's seventeen registry values and key, a journal
// "file", an audio engine whose restarts and proofs follow a script, and a list of every call.
// Any operation can be told to fail on its n-th call with a given status, so each step of a run
// or a detach can be made to fail.
#include "tallomir/windows/endpoint_autoconfig/endpoint_auto_configure_platform.hpp"

#include <array>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zemb::test {

using namespace tallomir::windows;

inline const std::array<std::string, 3> kOwnClasses = {"{1D128F47-C151-425E-A388-153D958BBD7E}",
                                                        "{4729880E-B181-4984-8801-BAA84F25FBFA}",
                                                        "{8D4DA10A-44F5-4B38-8714-5B89127C6519}"};
inline const std::string kVendorA = "{AAAAAAAA-0000-0000-0000-000000000001}";
inline const std::string kVendorB = "{BBBBBBBB-0000-0000-0000-000000000002}";
inline const std::string kEndpointId = "{0.0.0.00000000}.{11111111-2222-3333-4444-555555555555}";

// The values of one endpoint's FxProperties key, by kind.
struct MachineState {
    bool keyPresent = true;
    std::map<EndpointValueKind, RegistryValueSnapshot> values;
    friend bool operator==(const MachineState&, const MachineState&) = default;
};

RegistryValueSnapshot slotValue(const std::vector<std::string>& classIds, bool composite);

class ScriptedPlatform final : public IEndpointAutoConfigurePlatform {
public:
    ScriptedPlatform();

    // ---- The script --------------------------------------------------------------------------
    // The `occurrence`-th call (1-based) of `operation` fails with `status`.
    void failAt(const std::string& operation, PlatformStatus status, int occurrence = 1);
    // The next restarts answer these results in turn; then success.
    std::deque<ActivationResult> activations;
    // The next proofs answer these results in turn; then a proof from a fresh process in state 4.
    std::deque<CandidateProofResult> proofs;
    // The n-th restart (1-based) fails with this failure.
    void failActivationAt(int occurrence, ActivationFailure failure);
    // A journal an earlier run left behind.
    std::optional<TransactionJournal> journalFile;
    // What recoverInterruptedTransaction answers when it finds no journal and is not told to fail.
    bool recoverAnswersVerified = false;

    // ---- The machine -------------------------------------------------------------------------
    MachineState machine;
    EndpointDirection direction = EndpointDirection::Render;
    std::uint32_t windowsBuild = 19045;
    bool bluetooth = false;
    std::string driverIdentity = "driver-1";

    void setSlot(std::uint8_t slot, const std::vector<std::string>& classIds);
    EndpointInspection inspect() const;

    // ---- What happened -----------------------------------------------------------------------
    std::vector<std::string> calls;
    std::vector<bool> fullRestarts;
    // The phase of the journal on disk when each restart and each proof began.
    std::vector<TransactionJournalPhase> phasesAtRestart, phasesAtProof;
    bool suspended = false;
    bool sessionOpen = false;
    int count(const std::string& operation) const;

    // ---- The interface -----------------------------------------------------------------------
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
    VerificationAttempt beginVerificationSession(const AutoConfigureRequest& request,
                                                 const EndpointCandidate& candidate,
                                                 std::uint64_t attemptStamp) override;
    ActivationResult activateEndpoint(const std::string& endpointId, const Cancellation& cancellation,
                                      bool fullRestart) override;
    CandidateProofResult proveCandidate(const std::string& endpointId, const VerificationExpectation& expectation,
                                        const std::vector<ExcludedProcess>& excluded,
                                        std::uint64_t minimumCreationTime, const Cancellation& cancellation) override;
    PlatformStatus commitPlacementPlan(const EndpointInspection& inspection, const EndpointCandidate& candidate,
                                       TransactionJournal& journal) override;
    RestoreAttemptResult restoreJournaled(TransactionJournal& journal) override;
    PlatformStatus retireTransaction(TransactionJournal& journal) override;
    void endVerificationSession() override;
    std::uint64_t monotonicMilliseconds() override;

private:
    // Records the call; the scripted failure of this call, if any.
    std::optional<PlatformStatus> enter(const std::string& operation);
    EndpointMutationRecovery change(EndpointValueKind kind, std::optional<RegistryValueSnapshot> wanted);
    RestoreAttemptResult undo(const TransactionJournal& journal);

    std::map<std::string, std::map<int, PlatformStatus>> failures_;
    std::map<int, ActivationFailure> activationFailures_;
    std::map<std::string, int> counts_;
    std::map<std::uint8_t, std::string> children_;  // the vendor class the object wraps per slot
    std::uint64_t clock_ = 1000;
    std::uint64_t engineStart_ = 5000;  // the running engine process: its creation time and id
    std::uint32_t enginePid_ = 100;
};

// A failed proof of `kind` with `code` in `phase`, from a fresh process unless told otherwise.
CandidateProofResult failedProof(ProofFailureKind kind, std::uint32_t code, std::uint32_t phase = 0);

}  // namespace zemb::test

// The auto-configure run against a scripted platform: every way a run ends, in one table, with
// the machine checked afterwards (back at its baseline, or holding the committed placement) and
// the journal left only where recovery must pick it up.
#include "tallomir/windows/endpoint_autoconfig/auto_configure_run.hpp"

#include "scripted_platform.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace zemb::test;

namespace {

// Inspects the platform as it is now, so the machine must be prepared before this call. The
// generation is nonzero because 0 makes the run end with invalid-request.
AutoConfigureRequest requestFor(const ScriptedPlatform& platform) {
    AutoConfigureRequest request;
    request.inspection = platform.inspect();
    request.classIds = kOwnClasses;
    request.generation = 42;
    return request;
}

// One way for a run to end: how the machine and the request are prepared, and what must hold
// afterwards.
struct RunCase {
    const char* name;
    // Runs before the baseline is taken, so whatever it puts on the machine belongs to the state
    // that a restore must bring back.
    std::function<void(ScriptedPlatform&)> machine;
    // Applied last, to a request already filled from the inspection, so it can take away a single
    // field.
    std::function<void(AutoConfigureRequest&)> request;
    AutoConfigureOutcome outcome;
    std::string summary;
    std::vector<std::string> failureCodes;  // one per attempt
    // Empty when no candidate was committed.
    std::string committed;
    // True demands that the machine equals its baseline. False leaves the machine unchecked, as
    // for a verified placement, which is meant to differ.
    bool atBaseline;
    // Checked in both directions, unlike atBaseline.
    bool journalLeft;
};

const auto noRequestChange = [](AutoConfigureRequest&) {};
// Makes the run create the effect key itself, which is what reaches ensureEffectKey and its
// failures.
const auto keyMissing = [](ScriptedPlatform& p) { p.machine.keyPresent = false; };
// Leaves one of our own classes in the EFX slot, as an earlier run might. The cleanup at the start
// then has something to remove and an extra journal update to make.
const auto staleTrace = [](ScriptedPlatform& p) { p.setSlot(kSlotEFX, {kOwnClasses[0]}); };
// With the value at 1 the run has to switch system effects on first, which adds a journal update
// before the slots are written.
const auto systemEffectsOff = [](ScriptedPlatform& p) {
    p.machine.values[EndpointValueKind::DisableSysFx] = dwordRegistryValue(1);
};
// Makes the preparation step for one failing call. The occurrence counts from 1 and picks which
// call to the operation fails. Everything is captured by value because the returned function is
// run long after this one has returned.
const auto failing = [](const char* operation, PlatformStatus status, int occurrence = 1) {
    return [=](ScriptedPlatform& p) { p.failAt(operation, status, occurrence); };
};
using O = AutoConfigureOutcome;
using S = PlatformStatus;

// The rows follow the order of the run's steps. On a plain machine the first updateTransaction
// comes after the writes, the second before the restart and the third before the probe, so the
// occurrence picks the step that fails. A stale trace or disabled system effects put another
// update in front, and there occurrence 1 means that one. Adding a journal update to the run
// shifts these numbers.
const std::vector<RunCase>& runCases() {
    static const std::vector<RunCase> cases = {
        {"cancelled before start", [](ScriptedPlatform&) {}, [](AutoConfigureRequest& r) { r.cancellation = [] { return true; }; },
         O::Cancelled, "cancelled-before-start", {}, "", true, false},
        {"generation 0", [](ScriptedPlatform&) {}, [](AutoConfigureRequest& r) { r.generation = 0; },
         O::RecoveryRequired, "invalid-request", {}, "", true, false},
        {"no effect key path", [](ScriptedPlatform&) {}, [](AutoConfigureRequest& r) { r.inspection.fxPropertiesKeyPath.clear(); },
         O::RecoveryRequired, "invalid-request", {}, "", true, false},
        {"interrupted journal unrecoverable", failing("recoverInterruptedTransaction", S::AccessDenied), noRequestChange,
         O::RecoveryRequired, "access-denied", {}, "", true, false},
        {"recovered baseline unreadable",
         [](ScriptedPlatform& p) { p.recoverAnswersVerified = true; p.failAt("captureEndpointSnapshot", S::IoError); },
         noRequestChange, O::RecoveryRequired, "recovered-baseline-refresh-failed", {}, "", true, false},
        {"journal cannot be opened", failing("beginTransaction", S::JournalFailed), noRequestChange,
         O::RecoveryRequired, "journal-failed", {}, "", true, false},
        {"created key has unexpected security", [](ScriptedPlatform& p) { keyMissing(p); p.failAt("ensureEffectKey", S::Incompatible); },
         noRequestChange, O::FailedRestored, "endpoint-effect-key-unexpected-security", {}, "", true, false},
        {"effect key appeared meanwhile", [](ScriptedPlatform& p) { keyMissing(p); p.failAt("ensureEffectKey", S::ConcurrentChange); },
         noRequestChange, O::ConcurrentChange, "endpoint-effect-key-appeared", {}, "", true, false},
        {"effect key creation denied", [](ScriptedPlatform& p) { keyMissing(p); p.failAt("ensureEffectKey", S::AccessDenied); },
         noRequestChange, O::FailedRestored, "endpoint-effect-key-create-denied", {}, "", true, false},
        {"effect key creation failed", [](ScriptedPlatform& p) { keyMissing(p); p.failAt("ensureEffectKey", S::IoError); },
         noRequestChange, O::FailedRestored, "endpoint-effect-key-create-failed", {}, "", true, false},
        {"created key unreadable", [](ScriptedPlatform& p) { keyMissing(p); p.failAt("captureEndpointSnapshot", S::IoError); },
         noRequestChange, O::FailedRestored, "created-effect-key-unreadable", {}, "", true, false},
        {"stale cleanup fails", failing("clearAttachedEffects", S::IoError), noRequestChange,
         O::RecoveryRequired, "stale-stage-cleanup-failed", {}, "", true, false},
        {"stale cleanup not journaled", [](ScriptedPlatform& p) { staleTrace(p); p.failAt("updateTransaction", S::JournalFailed); },
         noRequestChange, O::RecoveryRequired, "cleanup-journal-update-failed", {}, "", true, false},
        {"baseline unreadable after stale cleanup",
         [](ScriptedPlatform& p) { staleTrace(p); p.failAt("captureEndpointSnapshot", S::IoError); }, noRequestChange,
         O::FailedRestored, "baseline-refresh-failed-restored", {}, "", true, false},
        {"runtime control file unavailable", failing("suspendRuntimeForProof", S::IoError), noRequestChange,
         O::RecoveryRequired, "runtime-control-file-unavailable", {}, "", true, false},
        {"first candidate verified", [](ScriptedPlatform&) {}, noRequestChange,
         O::Verified, "initialization-verified", {""}, "efx-single", false, false},
        {"stale trace cleared, then verified", staleTrace, noRequestChange,
         O::Verified, "initialization-verified", {""}, "efx-single", false, false},
        {"system effects cannot be enabled",
         [](ScriptedPlatform& p) { systemEffectsOff(p); p.failAt("ensureSystemEffectsEnabled", S::AccessDenied); },
         noRequestChange, O::RecoveryRequired, "system-effects-enable-failed", {"access-denied"}, "", true, false},
        {"journal fails after enabling system effects",
         [](ScriptedPlatform& p) { systemEffectsOff(p); p.failAt("updateTransaction", S::JournalFailed); }, noRequestChange,
         O::RecoveryRequired, "journal-failed-after-system-effects", {"journal-failed-after-system-effects"}, "", true, false},
        {"verification session taken", failing("beginVerificationSession", S::ConcurrentChange), noRequestChange,
         O::ConcurrentChange, "verification-session-failed", {"concurrent-change"}, "", true, false},
        {"slot write refused", failing("applyJournaled", S::AccessDenied), noRequestChange,
         O::RecoveryRequired, "registry-apply-failed", {"access-denied"}, "", true, false},
        {"processing modes not written", failing("applyProcessingModes", S::IoError), noRequestChange,
         O::RecoveryRequired, "processing-mode-write-failed", {"io-error"}, "", true, false},
        {"processing modes not written, rollback fails, final restore works",
         [](ScriptedPlatform& p) { p.failAt("applyProcessingModes", S::IoError); p.failAt("restoreJournaled", S::IoError); },
         noRequestChange, O::RecoveryRequired, "mode-and-restore-failed", {"io-error"}, "", true, false},
        {"processing modes not written, nothing restores",
         [](ScriptedPlatform& p) {
             // The first restoreJournaled is the rollback right after the failed write, the second
             // is the final attempt at the end. With just the first one failing, as in the row
             // above, the machine still gets back to its baseline. With both failing the changes
             // stay, and this is the one row where the journal must be left for recovery.
             p.failAt("applyProcessingModes", S::IoError);
             p.failAt("restoreJournaled", S::IoError, 1);
             p.failAt("restoreJournaled", S::IoError, 2);
         },
         noRequestChange, O::RecoveryRequired, "mode-and-restore-failed-restore-required", {"io-error"}, "", false, true},
        {"journal fails after apply", failing("updateTransaction", S::JournalFailed, 1), noRequestChange,
         O::RecoveryRequired, "journal-failed-after-apply", {"journal-failed-after-apply"}, "", true, false},
        {"journal fails before activation", failing("updateTransaction", S::JournalFailed, 2), noRequestChange,
         O::RecoveryRequired, "journal-failed-before-activation", {"journal-failed-before-activation"}, "", true, false},
        {"restart times out", [](ScriptedPlatform& p) { p.failActivationAt(1, ActivationFailure::ServiceStopTimeout); },
         noRequestChange, O::RecoveryRequired, "activation-failed", {"service-stop-timeout"}, "", true, false},
        {"restart cancelled", [](ScriptedPlatform& p) { p.failActivationAt(1, ActivationFailure::Cancelled); },
         noRequestChange, O::Cancelled, "activation-failed", {"cancelled"}, "", true, false},
        {"restart fails and the reload after the restore fails",
         [](ScriptedPlatform& p) {
             // Activation 1 is the restart for the candidate, activation 2 the reload after the
             // restore. The registry is back at its baseline by then, but the running graph may
             // not match it, so the outcome asks for a restart instead of recovery.
             p.failActivationAt(1, ActivationFailure::ServiceStartTimeout);
             p.failActivationAt(2, ActivationFailure::EndpointTimeout);
         },
         noRequestChange, O::RestartRequired, "activation-failed-restored-graph-restart-required",
         {"service-start-timeout"}, "", true, false},
        {"journal fails before probe", failing("updateTransaction", S::JournalFailed, 3), noRequestChange,
         O::RecoveryRequired, "journal-failed-before-probe", {"journal-failed-before-probe"}, "", true, false},
        {"only candidate's format unsupported",
         [](ScriptedPlatform& p) {
             // Capture with a vendor class in the LFX slot leaves a single candidate. Its
             // unsupported format would allow a fallback, but there is nothing to fall back to,
             // hence one failure code and a restored endpoint.
             p.direction = EndpointDirection::Capture;
             p.setSlot(kSlotLFX, {kVendorA});
             p.proofs.push_back(failedProof(ProofFailureKind::UnsupportedFormat, 1));
         },
         noRequestChange, O::FailedRestored, "placement-proof-failed-restored", {"unsupported-format"}, "", true, false},
        {"unsupported format falls back to the next candidate",
         [](ScriptedPlatform& p) { p.proofs.push_back(failedProof(ProofFailureKind::UnsupportedFormat, 1)); },
         noRequestChange, O::Verified, "initialization-verified", {"unsupported-format", ""}, "sfx-single", false, false},
        {"stale build stays loaded after the full restart",
         [](ScriptedPlatform& p) {
             // Both proofs belong to the same attempt. The first answer with code 12 leads to a
             // full restart, the second shows that even this did not help. That is why two queued
             // failures give one failure code.
             p.proofs.push_back(failedProof(ProofFailureKind::NotProved, 12, 1));
             p.proofs.push_back(failedProof(ProofFailureKind::NotProved, 12, 1));
         },
         noRequestChange, O::RestartRequired, "stale-loaded-component", {"verification-12"}, "", true, false},
        {"proof cancelled", [](ScriptedPlatform& p) { p.proofs.push_back(failedProof(ProofFailureKind::Cancelled, 1)); },
         noRequestChange, O::Cancelled, "cancelled", {"cancelled"}, "", true, false},
        {"only a stale engine answered",
         [](ScriptedPlatform& p) { p.proofs.push_back(failedProof(ProofFailureKind::NotProved, 27, 1)); }, noRequestChange,
         O::FailedRestored, "placement-proof-failed-restored", {"verification-27"}, "", true, false},
        {"another candidate seen, full restart proves",
         [](ScriptedPlatform& p) { p.proofs.push_back(failedProof(ProofFailureKind::NotProved, 8, 1)); }, noRequestChange,
         O::Verified, "initialization-verified", {""}, "efx-single", false, false},
        {"plan commit fails", failing("commitPlacementPlan", S::IoError), noRequestChange,
         O::RecoveryRequired, "durable-plan-commit-failed", {"durable-plan-commit-failed"}, "", true, false},
        {"verified but the journal cannot be retired", failing("retireTransaction", S::JournalFailed), noRequestChange,
         O::RecoveryRequired, "verified-but-commit-cleanup-required", {"commit-cleanup-required"}, "efx-single", true, false},
        {"rollback after a failed proof fails",
         [](ScriptedPlatform& p) {
             // One failing restore is queued, so the rollback after the proof fails while the
             // final restore works. The machine is back at its baseline, yet the outcome is still
             // RecoveryRequired and no second candidate is tried.
             p.proofs.push_back(failedProof(ProofFailureKind::UnsupportedFormat, 1));
             p.failAt("restoreJournaled", S::IoError);
         },
         noRequestChange, O::RecoveryRequired, "probe-and-restore-failed", {"io-error"}, "", true, false},
        {"fallback cleanup fails",
         [](ScriptedPlatform& p) {
             p.proofs.push_back(failedProof(ProofFailureKind::UnsupportedFormat, 1));
             // The first clearAttachedEffects belongs to the cleanup at the start of the run, the
             // second to the change from one candidate to the next.
             p.failAt("clearAttachedEffects", S::IoError, 2);
         },
         noRequestChange, O::RecoveryRequired, "fallback-cleanup-failed", {"unsupported-format"}, "", true, false},
        {"created key, engine never loads effects",
         [](ScriptedPlatform& p) {
             keyMissing(p);
             // Four failed proofs for four attempts: each candidate is tried once and none gets a
             // second proof after a full restart. When no attempt ever saw an effect load, the
             // summary says so instead of no-candidate-verified.
             for (int i = 0; i < 4; ++i) p.proofs.push_back(failedProof(ProofFailureKind::NotProved, 1, 0));
         },
         noRequestChange, O::FailedRestored, "endpoint-loads-no-effects",
         {"initialization-proof-timeout", "initialization-proof-timeout", "initialization-proof-timeout",
          "initialization-proof-timeout"},
         "", true, false},
        {"every plan invalid", [](ScriptedPlatform&) {}, [](AutoConfigureRequest& r) { r.classIds = {"", "", ""}; },
         O::FailedRestored, "no-candidate-verified",
         {"invalid-mutation-plan", "invalid-mutation-plan", "invalid-mutation-plan", "invalid-mutation-plan"}, "", true,
         false},
        {"two vendor classes in one legacy slot", [](ScriptedPlatform& p) { p.setSlot(kSlotGFX, {kVendorA, kVendorB}); },
         noRequestChange, O::FailedRestored, "no-candidate-verified", {}, "", true, false},
        {"cancelled before the first candidate", [](ScriptedPlatform&) {},
         [](AutoConfigureRequest& r) { r.cancellation = [n = 0]() mutable { return ++n > 1; }; },
         O::Cancelled, "cancelled", {"cancelled"}, "", true, false},
    };
    // In the last row the cancellation counts its own calls: the first, at the start, gives 1 > 1
    // and lets the run begin; the second gives 2 > 1 and stops it before a candidate is written. A
    // further cancellation check ahead of that point would not change the answer, but one fewer
    // would.
    return cases;
}

// One entry for each attempt in order, with empty text for one that did not fail. Comparing the
// lists therefore checks the number of attempts too.
std::vector<std::string> failureCodes(const AutoConfigureResult& result) {
    std::vector<std::string> codes;
    for (const auto& attempt : result.attempts) codes.push_back(attempt.failureCode);
    return codes;
}

TEST(AutoConfigureRun, EveryEndingOfTheScenarioTable) {
    for (const RunCase& row : runCases()) {
        SCOPED_TRACE(row.name);
        // A new platform for each row, since failures, queued proofs and the recorded calls all
        // live in it.
        ScriptedPlatform platform;
        row.machine(platform);
        // Copied after the row's preparation. A stale class or a disabled system effects value is
        // thus part of the baseline and must come back when the run fails.
        const MachineState baseline = platform.machine;
        AutoConfigureRequest request = requestFor(platform);
        // The request already describes the prepared machine, so a row can spoil one field, such
        // as the key path, and leave the rest valid.
        row.request(request);

        const AutoConfigureResult result = runAutoConfigureTransaction(platform, request);

        EXPECT_EQ(result.outcome, row.outcome);
        EXPECT_EQ(result.summary, row.summary);
        EXPECT_EQ(failureCodes(result), row.failureCodes);
        EXPECT_EQ(result.committedCandidateId, row.committed);
        // Holds for runs that end before the first step as well.
        EXPECT_EQ(result.endpointId, request.inspection.endpointId);
        if (row.atBaseline) {
            EXPECT_TRUE(platform.machine == baseline) << "the endpoint is not back at its baseline";
        }
        // Compared for equality, so a journal that is left behind fails the row just as a missing
        // one does.
        EXPECT_EQ(platform.journalFile.has_value(), row.journalLeft);
        // Proving a candidate suspends the runtime. Whatever the ending, it has to be resumed, or
        // audio would stay without processing after the run.
        EXPECT_FALSE(platform.suspended) << "the runtime stays neutral";
        // The same goes for the session: each path out of the run has to close the one it opened.
        EXPECT_FALSE(platform.sessionOpen) << "a verification session stays open";
    }
}

TEST(AutoConfigureRun, VerifiedPlacementHoldsTheObjectAndItsSlot) {
    ScriptedPlatform platform;
    const AutoConfigureResult result = runAutoConfigureTransaction(platform, requestFor(platform));
    ASSERT_EQ(result.outcome, AutoConfigureOutcome::Verified);
    EXPECT_EQ(result.committedSlot, std::optional<std::uint8_t>(kSlotEFX));
    // Looks at the machine itself and not at the result, so a run that reports success without
    // having written the slot fails here. A missing value makes at() throw, which fails the test
    // too.
    EXPECT_EQ(platform.machine.values.at(EndpointValueKind::EFX), slotValue({kOwnClasses[0]}, false));
    const AutoConfigureAttempt& attempt = result.attempts.at(0);
    EXPECT_EQ(attempt.stage, "EFX");
    EXPECT_EQ(attempt.storage, "single");
    // The reason EFX comes first on a plain render endpoint; compare
    // RememberedPlacementIsTriedFirst, where another reason takes over.
    EXPECT_EQ(attempt.selectionReason, "device-modern-render");
    EXPECT_EQ(attempt.proofPhase, "processing");
    EXPECT_TRUE(attempt.registryApplied && attempt.serviceReloaded && attempt.endpointOpened);
    EXPECT_TRUE(attempt.initializationVerified && attempt.processVerified && attempt.vendorPreserved);
    // Nothing was rolled back, so no time may be booked for it.
    EXPECT_EQ(attempt.rollbackDurationMilliseconds, 0u);
}

// Every step that changes the machine is announced in the journal on disk before it happens.
TEST(AutoConfigureRun, JournalAnnouncesEachStepBeforeIt) {
    ScriptedPlatform platform;
    // A NotProved answer with code 8 makes the run repeat the proof after a full restart. One
    // failed proof is queued; the next one succeeds because the queue is empty.
    platform.proofs.push_back(failedProof(ProofFailureKind::NotProved, 8, 1));  // light, then full restart
    runAutoConfigureTransaction(platform, requestFor(platform));

    using P = TransactionJournalPhase;
    // These phases are the ones found in the journal at the moment of each restart and proof, so
    // an update made too late would show the phase of the step before.
    EXPECT_EQ(platform.phasesAtRestart, (std::vector<P>{P::GraphReloading, P::GraphReloading}));
    EXPECT_EQ(platform.phasesAtProof, (std::vector<P>{P::Probing, P::Probing}));
    // The first proof has three updates before it: after the writes, before the restart and before
    // the probe. The repeat has two, since nothing is written to the slots again. The plan is
    // committed before the journal is retired, so an interruption between the two still finds a
    // journal. The runtime is resumed last.
    const std::vector<std::string> expected = {
        "recoverInterruptedTransaction", "beginTransaction", "clearAttachedEffects", "suspendRuntimeForProof",
        "ensureSystemEffectsEnabled", "beginVerificationSession", "applyJournaled", "applyProcessingModes",
        "updateTransaction", "updateTransaction", "activateEndpoint", "updateTransaction", "proveCandidate",
        "captureEndpointSnapshot", "updateTransaction", "activateEndpoint", "updateTransaction", "proveCandidate",
        "commitPlacementPlan", "endVerificationSession", "updateTransaction", "retireTransaction", "resumeRuntime"};
    // The whole list is compared, so any additional platform call in the run has to be entered
    // here at its place.
    EXPECT_EQ(platform.calls, expected);
}

TEST(AutoConfigureRun, CancelledBeforeStartWritesNoJournalAndSendsOneFailedEvent) {
    ScriptedPlatform platform;
    AutoConfigureRequest request = requestFor(platform);
    // True from the first call on, unlike the counting cancellation in the table, which lets the
    // run start.
    request.cancellation = [] { return true; };
    std::vector<AutoConfigureProgress> events;
    request.progress = [&](const AutoConfigureProgress& event) { events.push_back(event); };

    runAutoConfigureTransaction(platform, request);

    // Without a journal there must be no update either; a run stopped this early has promised
    // nothing to recovery.
    EXPECT_EQ(platform.count("beginTransaction"), 0);
    EXPECT_EQ(platform.count("updateTransaction"), 0);
    // Has to stop the test on a wrong count, because events[0] is read next.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, AttemptEventKind::Failed);
    EXPECT_EQ(events[0].failureCode, "cancelled-before-start");
    // Index 0 means that no candidate was reached. Candidates count from 1, as the fallback test
    // shows with 2 of 3.
    EXPECT_EQ(events[0].index, 0u);
}

TEST(AutoConfigureRun, FallbackRollsBackThenTestsTheSecondOfThree) {
    ScriptedPlatform platform;
    platform.direction = EndpointDirection::Capture;  // sfx-single, mfx-single, lfx-single
    // Uses up the first proof, that of sfx-single. The queue is then empty and mfx-single is
    // verified.
    platform.proofs.push_back(failedProof(ProofFailureKind::UnsupportedFormat, 1));
    AutoConfigureRequest request = requestFor(platform);
    std::vector<AutoConfigureProgress> events;
    request.progress = [&](const AutoConfigureProgress& event) { events.push_back(event); };

    const AutoConfigureResult result = runAutoConfigureTransaction(platform, request);

    ASSERT_EQ(result.outcome, AutoConfigureOutcome::Verified);
    EXPECT_EQ(result.committedCandidateId, "mfx-single");
    // The second candidate may be written only on a machine that is back at its baseline, so the
    // first attempt has to record that its rollback was checked.
    EXPECT_TRUE(result.attempts.at(0).rollbackVerified);
    ASSERT_EQ(events.size(), 4u);  // testing, restoring, testing, verified
    // The Restoring event carries the failure code of the attempt being undone, so the listener
    // learns the reason before the next candidate is announced.
    EXPECT_EQ(events[1].kind, AttemptEventKind::Restoring);
    EXPECT_EQ(events[1].failureCode, "unsupported-format");
    EXPECT_EQ(events[2].kind, AttemptEventKind::Testing);
    EXPECT_EQ(events[2].candidateId, "mfx-single");
    // Counts the candidates, not the events: this is the third event but the second of three
    // candidates.
    EXPECT_EQ(events[2].index, 2u);
    EXPECT_EQ(events[2].total, 3u);
    EXPECT_EQ(events[3].kind, AttemptEventKind::Verified);
}

TEST(AutoConfigureRun, FullRestartAddsBothProofsAndBothRestarts) {
    ScriptedPlatform platform;
    platform.proofs.push_back(failedProof(ProofFailureKind::NotProved, 8, 1));

    const AutoConfigureResult result = runAutoConfigureTransaction(platform, requestFor(platform));

    ASSERT_EQ(result.outcome, AutoConfigureOutcome::Verified);
    // False is the light restart and true the full one. The light one always comes first here; the
    // full one is the answer to the failed proof.
    EXPECT_EQ(platform.fullRestarts, (std::vector<bool>{false, true}));
    const AutoConfigureAttempt& attempt = result.attempts.at(0);
    // Both proofs count towards the one attempt: 3 + 7 = 10 ms for initialization and 5 + 11 = 16
    // ms for the proof. Had the second overwritten the first, only one number of each pair would
    // remain.
    EXPECT_EQ(attempt.initializationDurationMilliseconds, 3u + 7u);
    EXPECT_EQ(attempt.proofDurationMilliseconds, 5u + 11u);
    // Each restart is timed by two readings of the clock 5 ms apart, so two restarts give 10 ms. A
    // further reading inside the timed part would change this number.
    EXPECT_EQ(attempt.activationDurationMilliseconds, 2u * 5u);  // the scripted clock steps 5 ms per reading
}

TEST(AutoConfigureRun, FailedProofFromAStaleEngineNeverTriesAFullRestart) {
    ScriptedPlatform platform;
    // Code 8 alone would lead to a full restart, as the test above shows. The process named below
    // is what changes the decision.
    CandidateProofResult stale = failedProof(ProofFailureKind::NotProved, 8, 1);
    // Process id and creation time are set together, because an id by itself can be given to a new
    // process later.
    stale.proof.record.processId = 100;  // the engine that ran before the restart
    stale.proof.record.processCreationTime = 5000;
    platform.proofs.push_back(stale);

    const AutoConfigureResult result = runAutoConfigureTransaction(platform, requestFor(platform));

    EXPECT_EQ(result.outcome, AutoConfigureOutcome::FailedRestored);
    EXPECT_EQ(result.summary, "placement-proof-failed-restored");
    // Neither entry is a full restart: a record from the engine of before says nothing about the
    // candidate, so the run restores the endpoint and does not repeat the proof.
    EXPECT_EQ(platform.fullRestarts, (std::vector<bool>{false, false}));  // the light one and the reload
}

TEST(AutoConfigureRun, SystemEffectsSwitchedOnForTheProofAreRestoredOnFailure) {
    ScriptedPlatform platform;
    // A DWORD normally has 4 bytes; this one has 8. Restoring it as a number would write 4 and
    // lose the rest, so the raw bytes have to be kept.
    platform.machine.values[EndpointValueKind::DisableSysFx] = RegistryValueSnapshot{true, 4, {1, 0, 0, 0, 0, 0, 0, 0}};
    const MachineState baseline = platform.machine;
    // Writing the slots comes after system effects were switched on, so the run fails with this
    // value already changed and has to undo it.
    platform.failAt("applyJournaled", PlatformStatus::IoError);

    const AutoConfigureResult result = runAutoConfigureTransaction(platform, requestFor(platform));

    EXPECT_EQ(result.summary, "registry-apply-failed");
    // The attempt reports the change even though it was undone afterwards.
    EXPECT_TRUE(result.attempts.at(0).systemEffectsChanged);
    EXPECT_TRUE(platform.machine == baseline);  // the 8-byte DWORD comes back byte for byte
}

TEST(AutoConfigureRun, AProgressSinkThatThrowsChangesNothing) {
    ScriptedPlatform platform;
    AutoConfigureRequest request = requestFor(platform);
    // Throws on each event, beginning with the first. An exception that got out of the run would
    // skip the restore and leave the journal open, so it has to be caught at the call.
    request.progress = [](const AutoConfigureProgress&) { throw std::runtime_error("window closed"); };
    EXPECT_EQ(runAutoConfigureTransaction(platform, request).outcome, AutoConfigureOutcome::Verified);
}

TEST(AutoConfigureRun, RememberedPlacementIsTriedFirst) {
    ScriptedPlatform platform;
    AutoConfigureRequest request = requestFor(platform);
    // Build and driver identity are taken from the platform, so the remembered slot matches the
    // machine as it is.
    request.remembered = RememberedPlacement{kSlotMFX, platform.windowsBuild, platform.driverIdentity};
    const AutoConfigureResult result = runAutoConfigureTransaction(platform, request);
    // Without the memory this machine ends with efx-single, so the result shows that MFX was moved
    // to the front.
    EXPECT_EQ(result.committedCandidateId, "mfx-single");
    EXPECT_EQ(result.attempts.at(0).selectionReason, "remembered-verified");
}

// The decision functions by themselves, without a run: whether a failed proof allows the next
// candidate, whether the answering process started after the restart, and whether a full restart
// is worth trying.
TEST(AutoConfigureProofRules, FallbackAndFreshness) {
    struct Row {
        ProofFailureKind kind;
        std::uint32_t code;
        bool fallback;
    };
    // Failures that speak about the candidate, such as its format or its initialization, allow the
    // next one. Failures of the request, the endpoint or the stream do not, as another slot would
    // meet them again. For NotProved the code decides: 13 allows a fallback while 7, 12 and 27 do
    // not.
    for (const Row& row : std::vector<Row>{{ProofFailureKind::InvalidRequest, 1, false},
                                           {ProofFailureKind::Cancelled, 1, false},
                                           {ProofFailureKind::EndpointNotFound, 1, false},
                                           {ProofFailureKind::UnsupportedFormat, 1, true},
                                           {ProofFailureKind::DeviceInvalidated, 1, true},
                                           {ProofFailureKind::InitializationFailed, 1, true},
                                           {ProofFailureKind::StreamFailed, 1, false},
                                           {ProofFailureKind::NotProved, 13, true},
                                           {ProofFailureKind::NotProved, 7, false},
                                           {ProofFailureKind::NotProved, 12, false},
                                           {ProofFailureKind::NotProved, 27, false}}) {
        // The kind and the code are printed because the rows share one line of code and a failure
        // would not show which it was.
        EXPECT_EQ(proofAllowsFallback(failedProof(row.kind, row.code)), row.fallback)
            << static_cast<int>(row.kind) << "/" << row.code;
    }

    // Process 100, created at 5000, is listed as running before the restart, and 5010 is the
    // moment the services were seen stopped. A fresh process must not be in the list and must not
    // have started before that moment.
    ActivationResult activation{true, ActivationFailure::Ok, {true, {{100, 5000}}}, 5010};
    CandidateProofResult proof = failedProof(ProofFailureKind::NotProved, 8, 1);
    // Id 101 is not in the list and 5100 is later than 5010, so this one is fresh.
    proof.proof.record.processId = 101;
    proof.proof.record.processCreationTime = 5100;
    EXPECT_TRUE(proofProcessIsFresh(proof, activation));
    proof.proof.record.processCreationTime = 5009;  // started before the services were seen stopped
    EXPECT_FALSE(proofProcessIsFresh(proof, activation));
    // Emptied before the old engine's id and creation time are filled in, so that nothing from the
    // checks above is carried over.
    proof.proof.record = {};
    proof.proof.record.processId = 100;
    proof.proof.record.processCreationTime = 5000;
    EXPECT_FALSE(proofProcessIsFresh(proof, activation));
    // With code 12 the answer still depends on the second argument, which is the one difference in
    // the next line. Code 9 gives no full restart even with both arguments true.
    EXPECT_TRUE(needsFullActivation(failedProof(ProofFailureKind::NotProved, 12, 1), true, true));
    EXPECT_FALSE(needsFullActivation(failedProof(ProofFailureKind::NotProved, 12, 1), false, true));
    EXPECT_FALSE(needsFullActivation(failedProof(ProofFailureKind::NotProved, 9, 1), true, true));
}

}  // namespace

// The journaled detach against a scripted platform: nothing attached, detached with and without
// the engine reload, a failed reload, a journal that cannot be retired, an interrupted transaction.
#include "tallomir/windows/endpoint_autoconfig/auto_configure_run.hpp"
#include "tallomir/windows/endpoint_autoconfig/journaled_detach.hpp"

#include "scripted_platform.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace zemb::test;

namespace {

// One row scripts a fresh platform through machine, and the remaining fields are compared with the
// result and the platform after the detach.
struct DetachCase {
    const char* name;
    std::function<void(ScriptedPlatform&)> machine;
    bool reload;
    AutoConfigureOutcome outcome;
    std::string summary;
    // Tells whether the clearing step succeeded, not how the endpoint ends up: after a failed
    // reload it is true although the object is back in its slots.
    bool cleared;
    bool objectRemoved;  // else the endpoint is exactly as before
    // Calls of activateEndpoint, failed ones included. A failed reload gives 2: the failing start
    // and the one after the slots are put back.
    int restarts;
    bool journalLeft;
};

// Puts an own class alone in EFX and behind a vendor class in CEFX, so a detach has to remove one
// value entirely and shorten the other.
const auto attached = [](ScriptedPlatform& p) {
    p.setSlot(kSlotEFX, {kOwnClasses[0]});
    p.setSlot(kSlotCEFX, {kVendorA, kOwnClasses[0]});
};

// Each row fails at most one kind of operation, so its summary can be traced to that step. A
// failure after clearing must bring the old slot values back, while a failure before or during
// clearing must leave them as they were.
TEST(JournaledDetach, EveryEnding) {
    using O = AutoConfigureOutcome;
    using S = PlatformStatus;
    const std::vector<DetachCase> cases = {
        {"no effect key: nothing attached", [](ScriptedPlatform& p) { p.machine.keyPresent = false; }, true,
         O::Verified, "nothing-attached", false, false, 0, false},
        {"nothing of the object in the slots", [](ScriptedPlatform& p) { p.setSlot(kSlotEFX, {kVendorA}); }, true,
         O::Verified, "nothing-attached", false, false, 0, false},
        {"detached and reloaded", attached, true, O::Verified, "detached", true, true, 1, false},
        {"detached, reload deferred", attached, false, O::Verified, "detached-reload-deferred", true, true, 0, false},
        {"reload fails: the object goes back, the engine restarts once more",
         [](ScriptedPlatform& p) { attached(p); p.failActivationAt(1, ActivationFailure::ServiceStartTimeout); }, true,
         O::RestartRequired, "audio-engine-reload-failed", true, false, 2, false},
        {"journal cannot be retired: the object goes back",
         [](ScriptedPlatform& p) { attached(p); p.failAt("retireTransaction", S::JournalFailed); }, false,
         O::RecoveryRequired, "detach-journal-cleanup-required", true, false, 0, false},
        {"journal cannot be retired twice",
         [](ScriptedPlatform& p) {
             // The first retirement fails after the clearing and the second after the slots are
             // put back. With both failing nothing drops the journal, so this is the row that
             // expects one to be left.
             attached(p);
             p.failAt("retireTransaction", S::JournalFailed, 1);
             p.failAt("retireTransaction", S::JournalFailed, 2);
         },
         false, O::RecoveryRequired, "detach-journal-cleanup-required-journal-cleanup-required", true, false, 0, true},
        {"nothing attached but the journal stays",
         [](ScriptedPlatform& p) { p.failAt("updateTransaction", S::JournalFailed); }, true, O::RecoveryRequired,
         "detach-journal-cleanup-required", false, false, 0, false},
        {"clearing fails", [](ScriptedPlatform& p) { attached(p); p.failAt("clearAttachedEffects", S::AccessDenied); },
         true, O::RecoveryRequired, "detach-cleanup-failed", false, false, 0, false},
        {"interrupted transaction cannot be recovered",
         [](ScriptedPlatform& p) { attached(p); p.failAt("recoverInterruptedTransaction", S::RecoveryRequired); }, true,
         O::RecoveryRequired, "interrupted-detach-recovery-required", false, false, 0, false},
        {"recovered, but the endpoint cannot be read again",
         [](ScriptedPlatform& p) { p.recoverAnswersVerified = true; p.failAt("captureEndpointSnapshot", S::IoError); },
         true, O::RecoveryRequired, "recovered-baseline-refresh-failed", false, false, 0, false},
        {"journal cannot be opened", [](ScriptedPlatform& p) { attached(p); p.failAt("beginTransaction", S::AccessDenied); },
         true, O::RecoveryRequired, "access-denied", false, false, 0, false},
    };
    for (const DetachCase& row : cases) {
        SCOPED_TRACE(row.name);
        // Occurrence numbers for scripted failures count from the platform's creation, so sharing
        // one platform between rows would shift them.
        ScriptedPlatform platform;
        row.machine(platform);
        // Taken after the row's script has run, because the attached slots belong to the state
        // that a failed detach must return to.
        const MachineState before = platform.machine;
        // The 7 only has to be nonzero, since a request with 0 there is turned down as invalid.
        // Calling inspect adds nothing to the recorded calls.
        const DetachResult result =
            runJournaledDetach(platform, DetachRequest{platform.inspect(), 7, Cancellation{}, row.reload});

        EXPECT_EQ(result.outcome, row.outcome);
        EXPECT_EQ(result.summary, row.summary);
        EXPECT_EQ(result.cleared, row.cleared);
        EXPECT_EQ(result.endpointId, kEndpointId);
        EXPECT_EQ(platform.count("activateEndpoint"), row.restarts);
        EXPECT_EQ(platform.journalFile.has_value(), row.journalLeft);
        if (row.objectRemoved) {
            // EFX held nothing but the own class and no wrapped child is known for it, so the
            // value itself goes. CEFX stays a list with the vendor class alone.
            EXPECT_FALSE(platform.machine.values.contains(EndpointValueKind::EFX));
            EXPECT_EQ(platform.machine.values.at(EndpointValueKind::CEFX), slotValue({kVendorA}, true));
        } else {
            EXPECT_TRUE(platform.machine == before) << "the endpoint changed";
        }
    }
}

// Both runs must use the same platform object: the configuring run makes it remember the wrapped
// class for the slot, and clearing reads that memory to restore the single value.
TEST(JournaledDetach, WrappedVendorClassGoesBackToItsSlot) {
    ScriptedPlatform platform;
    platform.setSlot(kSlotEFX, {kVendorA});
    const MachineState vendorOnly = platform.machine;
    AutoConfigureRequest request;
    request.inspection = platform.inspect();
    request.classIds = kOwnClasses;
    request.generation = 3;
    // The run wraps the vendor class (efx-single-child); the detach puts it back byte for byte.
    ASSERT_EQ(runAutoConfigureTransaction(platform, request).committedCandidateId, "efx-single-child");
    platform.machine.values.erase(EndpointValueKind::ModeEFX);  // the mode list is not the slot's business here

    const DetachResult result = runJournaledDetach(platform, DetachRequest{platform.inspect(), 4, {}, true});

    EXPECT_EQ(result.summary, "detached");
    EXPECT_TRUE(platform.machine == vendorOnly);
}

// A zero in the second field and an empty effect key path are each refused before the first
// platform operation, so the list of calls stays empty and no journal is opened or recovered.
TEST(JournaledDetach, InvalidRequestTouchesNoJournal) {
    ScriptedPlatform platform;
    EXPECT_EQ(runJournaledDetach(platform, DetachRequest{platform.inspect(), 0, {}, true}).summary, "invalid-request");
    EndpointInspection noPath = platform.inspect();
    noPath.fxPropertiesKeyPath.clear();
    EXPECT_EQ(runJournaledDetach(platform, DetachRequest{noPath, 1, {}, true}).summary, "invalid-request");
    EXPECT_TRUE(platform.calls.empty());
}

// The key created by an earlier run may go only once the detach stands. In the second half the
// first engine start fails, the slots are put back and still need their key, so the retirement
// must not even be tried.
TEST(JournaledDetach, RetiresAnEarlierCreatedKeyOnlyAfterSuccess) {
    ScriptedPlatform platform;
    attached(platform);
    runJournaledDetach(platform, DetachRequest{platform.inspect(), 7, {}, false});
    EXPECT_EQ(platform.count("retireEarlierCreatedEffectKey"), 1);

    ScriptedPlatform failing;
    attached(failing);
    failing.failActivationAt(1, ActivationFailure::EndpointTimeout);
    runJournaledDetach(failing, DetachRequest{failing.inspect(), 7, {}, true});
    EXPECT_EQ(failing.count("retireEarlierCreatedEffectKey"), 0);
}

}  // namespace

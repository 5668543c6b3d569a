// The configurator's result document as it writes it, read back by the main program's strict
// reader; the outcome vocabulary; the status-line texts and the stored endpoint choice.
#include "tallomir/windows/auto_config_records.hpp"
#include "tallomir/windows/auto_config_result.hpp"
#include "tallomir/windows/endpoint_config_texts.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tallomir::windows;

namespace {

// Builds the record of an attempt that passed each check. failureCode and rollbackVerified stay at
// their defaults, so a test that needs a failed attempt changes a copy, as the round trip does
// with its first attempt. Because failureCode stays empty, the proof summary shows this attempt as
// "EFX: verified".
AutoConfigureAttempt provedAttempt() {
    AutoConfigureAttempt attempt;
    attempt.candidateId = "efx-single-child";
    attempt.stage = "EFX";
    attempt.storage = "single";
    attempt.selectionReason = "device-modern-render";
    attempt.proofPhase = "processing";
    attempt.activationDurationMilliseconds = 1200;
    // The high bit is set on purpose: the value has to leave the writer as the unsigned decimal
    // 2147942405, where a signed 32-bit conversion would give a negative number.
    attempt.proofFailureCode = 0x80070005u;
    attempt.registryApplied = attempt.serviceReloaded = attempt.endpointOpened = true;
    attempt.initializationVerified = attempt.processVerified = attempt.vendorPreserved = true;
    return attempt;
}

// Sets only the outcome and the summary code. Direction, message, journal path and registration
// keep their defaults, so a case whose sentence depends on one of them has to add it on top.
EndpointAutoConfigStatus statusWith(EndpointAutoConfigOutcome outcome, std::string summary = {}) {
    EndpointAutoConfigStatus status;
    status.outcome = outcome;
    status.summary = std::move(summary);
    return status;
}

}  // namespace

// ---- Result document -----------------------------------------------------------------------

TEST(AutoConfigResultText, DefaultResultIsOneLineWithoutWhitespace) {
    // Comparing the whole string fixes the key order, the lack of whitespace and the defaults
    // together. A result that nobody filled in reads as failed-restored with an invalid
    // registration, so it can't pass for a success. A new or moved field in the writer has to be
    // repeated here.
    EXPECT_EQ(writeAutoConfigureResultJson(AutoConfigureResult{}),
              "{\"schema\":\"tallomir-auto-config-result/v1\",\"outcome\":\"failed-restored\",\"endpointId\":\"\","
              "\"committedCandidateId\":\"\",\"summary\":\"\",\"recoveryJournalPath\":\"\",\"componentRegistration\":"
              "{\"state\":\"invalid\",\"bundledModulePath\":\"\",\"stagedModulePath\":\"\",\"contentIdentity\":\"\","
              "\"bundledComponentVersion\":\"\",\"changedValues\":0,\"verified\":false,\"rollbackVerified\":false,"
              "\"detail\":\"\"},\"attempts\":[]}");
}

TEST(AutoConfigResultText, EscapesByteByByte) {
    // Tab, quote and backslash each become a two-character escape.
    EXPECT_EQ(jsonStringEscape("a\tb\"c\\d"), "a\\tb\\\"c\\\\d");
    // Control characters with a short JSON form use it. The others become a four-digit escape in
    // lowercase hex, so byte 0x1B is written as 001b after the backslash and u.
    EXPECT_EQ(jsonStringEscape("\x1b\x01\x1f\b\f\n\r"), "\\u001b\\u0001\\u001f\\b\\f\\n\\r");
    // The forward slash passes through unescaped, which JSON allows; only the backslash is
    // doubled.
    EXPECT_EQ(jsonStringEscape("C:\\ProgramData/x"), "C:\\\\ProgramData/x");
    // Bytes from 0x7F up are copied as they are. C3 B6 is one UTF-8 letter, and escaping its two
    // bytes separately would turn it into two other characters.
    EXPECT_EQ(jsonStringEscape("H\xC3\xB6rer\x7F"), "H\xC3\xB6rer\x7F");
}

// Runs the writer and the reader against each other, so a key or state name changed on one side
// only fails here. The text is checked first, then the parsed status, then the sentences built
// from that status.
TEST(AutoConfigResultText, WhatTheConfiguratorWritesTheMainProgramReads) {
    AutoConfigureResult result;
    result.outcome = AutoConfigureOutcome::Verified;
    result.endpointId = "{0.0.0.00000000}.{abc}";
    result.committedCandidateId = "efx-single-child";
    result.summary = "initialization-verified";
    // Backslashes and quotes in one path: it compares equal after parsing only if the writer
    // escapes both and the reader undoes both.
    result.recoveryJournalPath = "C:\\ProgramData\\Tallomir\\transactions\\\"j\".json";
    result.componentRegistration.state = ComponentRegistrationState::Refreshed;
    result.componentRegistration.bundledModulePath = "C:\\Program Files\\Tallomir\\TallomirAPO.dll";
    result.componentRegistration.changedValues = 3;
    result.componentRegistration.verified = true;
    result.componentRegistration.detail = "line one\nline two";
    // The failed attempt keeps the stage "EFX" from the helper although its candidate id says sfx.
    // The proof summary below relies on that difference to show which of the two it prints.
    AutoConfigureAttempt first = provedAttempt();
    first.candidateId = "sfx-composite";
    first.failureCode = "initialization-proof-timeout";
    first.initializationVerified = false;
    first.rollbackVerified = true;
    // Order matters: the failed attempt comes first and the proved one last, and the later checks
    // index the parsed attempts in this same order.
    result.attempts = {first, provedAttempt()};

    const std::string text = writeAutoConfigureResultJson(result);
    // 0x80070005 in unsigned decimal.
    EXPECT_NE(text.find("\"proofFailureCode\":2147942405"), std::string::npos);
    // Finds the seam between the two attempts: a bare comma with no blank, and candidateId as the
    // first key of the second object.
    EXPECT_NE(text.find("},{\"candidateId\":\"efx-single-child\""), std::string::npos);
    // The search starts at the attempts key because earlier values hold blanks of their own, such
    // as "Program Files" and "line one".
    EXPECT_EQ(text.find(' ', text.find("attempts")), std::string::npos);

    // The reader gets the exit code next to the text. A verified result is paired with 0 here, the
    // restored one further down with 1.
    const EndpointAutoConfigStatus status = parseAutoConfigureResult(text, 0, result.endpointId);
    ASSERT_EQ(status.outcome, EndpointAutoConfigOutcome::Verified) << status.message;
    EXPECT_EQ(status.recoveryJournalPath, result.recoveryJournalPath);
    EXPECT_EQ(status.componentRegistration.state, "refreshed");
    EXPECT_EQ(status.componentRegistration.detail, "line one\nline two");
    // A fatal check, since the lines below index both attempts and would read past the end of a
    // shorter list.
    ASSERT_EQ(status.attempts.size(), 2u);
    EXPECT_EQ(status.attempts[0].failureCode, "initialization-proof-timeout");
    EXPECT_EQ(status.attempts[1].proofFailureCode, 0x80070005u);
    // The sentence joins two parts of the document: the committed candidate id and, because the
    // registration state is "refreshed", the clause about the APO registration.
    EXPECT_EQ(endpointConfigStatusText(status),
              "Initialized using efx-single-child after refreshing the bundled APO registration");
    // Each attempt is labelled with its stage, not its candidate id, so the sfx-composite attempt
    // appears as EFX. The text after the colon is the failure code, or "verified" for the proved
    // attempt that has none.
    EXPECT_EQ(proofSummaryText(status), "tried EFX: initialization-proof-timeout, EFX: verified");

    // The same run ending in a restore, read with the exit code it ends with.
    result.outcome = AutoConfigureOutcome::FailedRestored;
    // The document has to agree with its new outcome: a restored run commits no candidate and
    // lists only the attempt that failed and was rolled back.
    result.committedCandidateId.clear();
    result.attempts = {first};
    const auto restored = parseAutoConfigureResult(writeAutoConfigureResultJson(result), 1, "");
    EXPECT_EQ(restored.outcome, EndpointAutoConfigOutcome::FailedRestored) << restored.message;
}

TEST(AutoConfigVocabulary, NamesAndMappings) {
    // 4 is the value that owns this name and 200 lies outside the vocabulary. Both read as
    // recovery-required, so an unknown outcome is never reported as a success.
    EXPECT_EQ(autoConfigureOutcomeName(static_cast<AutoConfigureOutcome>(4)), "recovery-required");
    EXPECT_EQ(autoConfigureOutcomeName(static_cast<AutoConfigureOutcome>(200)), "recovery-required");
    EXPECT_EQ(autoConfigureOutcomeName(AutoConfigureOutcome::Cancelled), "cancelled");
    // The same pattern for platform statuses: 7 and the out-of-range 255 both give io-error.
    EXPECT_EQ(platformStatusName(static_cast<PlatformStatus>(7)), "io-error");
    EXPECT_EQ(platformStatusName(static_cast<PlatformStatus>(255)), "io-error");
    // A concurrent change and a cancellation keep their meaning when a status becomes an outcome,
    // while a denied access turns into RecoveryRequired.
    EXPECT_EQ(outcomeForStatus(PlatformStatus::ConcurrentChange), AutoConfigureOutcome::ConcurrentChange);
    EXPECT_EQ(outcomeForStatus(PlatformStatus::Cancelled), AutoConfigureOutcome::Cancelled);
    EXPECT_EQ(outcomeForStatus(PlatformStatus::AccessDenied), AutoConfigureOutcome::RecoveryRequired);
    // 8 still has a name of its own; 9 and the unknown 77 share the general platform failure.
    EXPECT_EQ(activationFailureName(8), "audio-process-snapshot-failed");
    EXPECT_EQ(activationFailureName(9), "activation-platform-failure");
    EXPECT_EQ(activationFailureName(77), "activation-platform-failure");
    // The timeout name needs all three arguments to fit. Changing the second to 12 or the third to
    // 1 falls back to "verification-" followed by the second argument.
    EXPECT_EQ(proofFailureName(8, 13, 0), "initialization-proof-timeout");
    EXPECT_EQ(proofFailureName(8, 12, 0), "verification-12");
    EXPECT_EQ(proofFailureName(8, 13, 1), "verification-13");
    // 4294967293 is 2^32 - 3, which would print as -3 if the code were handled as a signed 32-bit
    // number.
    EXPECT_EQ(proofFailureName(0, 4294967293u, 0), "verification-4294967293");
    // With 9 as the first argument the result is the I/O error name, and the second argument
    // doesn't appear in it.
    EXPECT_EQ(proofFailureName(9, 0, 0), "initialization-io-error");
    EXPECT_EQ(proofPhaseName(4), "processing");
    EXPECT_EQ(proofPhaseName(6), "unknown");
    EXPECT_EQ(componentRegistrationStateName(static_cast<ComponentRegistrationState>(9)), "invalid");
}

// ---- Status-line texts ---------------------------------------------------------------------

TEST(EndpointConfigTexts, StatusSentences) {
    using O = EndpointAutoConfigOutcome;
    struct Case {
        const char* name;
        EndpointAutoConfigStatus status;
        std::string sentence;
    };
    // Takes the status by value and returns the changed copy, so the helpers can wrap statusWith
    // inside the table. It sets present as well, because the registration texts are meant for a
    // status that carries a registration.
    auto registration = [](EndpointAutoConfigStatus s, std::string state, bool verified, bool rollback) {
        s.componentRegistration.present = true;
        s.componentRegistration.state = std::move(state);
        s.componentRegistration.verified = verified;
        s.componentRegistration.rollbackVerified = rollback;
        return s;
    };
    auto capture = [](EndpointAutoConfigStatus s) {
        s.direction = EndpointDirection::Capture;
        return s;
    };
    auto journal = [](EndpointAutoConfigStatus s) {
        s.recoveryJournalPath = "C:\\j.json";
        return s;
    };
    auto message = [](EndpointAutoConfigStatus s) {
        s.message = "Elevation was declined";
        return s;
    };
    const std::string denied = "Windows denied reading this device's audio-effect settings; nothing was changed";
    // The rows also fix which rule wins. The access-denied code alone says nothing was changed,
    // but with a verified registration the same code gives the general sentence. A publication
    // code counts only at the start of the summary, so the "x-" row misses it. RestartRequired
    // ignores the summary. The double blank in the "already active" rows is where an empty name
    // was inserted. A message replaces the stock sentence for Cancelled and InvalidResponse.
    const Case cases[] = {
        {"access denied", statusWith(O::FailedRestored, "endpoint-effect-properties-access-denied"), denied},
        {"registration recovery, verified",
         registration(statusWith(O::FailedRestored, "endpoint-effect-properties-access-denied"), "recovery-required",
                      true, false),
         "No compatible APO placement was found; original settings were restored"},
        {"registration recovery, rolled back",
         registration(statusWith(O::FailedRestored, "x"), "recovery-required", false, true),
         "APO registration refresh failed; the previous registration was restored"},
        {"registration unverified", registration(statusWith(O::FailedRestored), "invalid", false, false),
         "APO registration refresh could not be verified"},
        {"baseline", statusWith(O::RecoveryRequired, "endpoint-baseline-inspection-failed"),
         "This device's audio-effect settings could not be read; nothing was changed"},
        {"journal", journal(statusWith(O::RecoveryRequired, "other-code")), "Configuration requires recovery from C:\\j.json"},
        {"no journal", statusWith(O::RecoveryRequired), "Configuration could not finish safely; retry recovery as administrator"},
        {"restart ignores codes", statusWith(O::RestartRequired, "endpoint-has-no-effect-properties"),
         "Windows is still running an older APO module; restart Windows and retry"},
        {"publication failed", statusWith(O::FailedRestored, "outer-endpoint-publication-failed-restored"),
         "The APO verified but its endpoint state could not be recorded; original settings were restored"},
        {"publication code later", statusWith(O::FailedRestored, "x-outer-endpoint-publication-failed"),
         "No compatible APO placement was found; original settings were restored"},
        {"no effects, capture", capture(statusWith(O::FailedRestored, "endpoint-loads-no-effects")),
         "This microphone's driver doesn't run Windows audio effects, so Input Correction can't attach to it; nothing "
         "was changed"},
        {"no effects, render", statusWith(O::FailedRestored, "endpoint-loads-no-effects"),
         "This output's driver doesn't run Windows audio effects, so Tallomir can't attach to it; nothing was changed"},
        {"apo missing", statusWith(O::FailedRestored, "deployed-apo-missing"),
         "The bundled Tallomir APO could not be prepared; nothing was changed"},
        {"verified", statusWith(O::Verified), "Initialized using "},
        {"already active", statusWith(O::AlreadyActive), "Active -  (already current)"},
        {"already active, capture", capture(statusWith(O::AlreadyActive)), "Active - input  (already current)"},
        {"concurrent", statusWith(O::ConcurrentChange), "Endpoint settings changed during configuration; nothing was overwritten"},
        {"cancelled", statusWith(O::Cancelled), "Endpoint configuration was cancelled"},
        {"cancelled with message", message(statusWith(O::Cancelled)), "Elevation was declined"},
        {"unsupported", statusWith(O::Unsupported), "Automatic endpoint configuration is unsupported"},
        {"invalid", statusWith(O::InvalidResponse), "Configurator returned an invalid response"},
        {"invalid with message", message(statusWith(O::InvalidResponse)), "Elevation was declined"},
    };
    // A non-fatal check with the row name, so one run reports each row that differs.
    for (const Case& c : cases) EXPECT_EQ(endpointConfigStatusText(c.status), c.sentence) << c.name;
}

TEST(EndpointConfigTexts, PhaseTextsAndProofSummary) {
    // One progress object is changed step by step, so each expectation also depends on the fields
    // set before it. Keep the order when adding a step.
    EndpointAutoConfigProgress progress;
    progress.phase = EndpointAutoConfigPhase::Testing;
    progress.stage = "EFX";
    progress.index = 2;
    progress.total = 5;
    EXPECT_EQ(autoConfigPhaseText(progress), "Testing EFX (2/5)");
    progress.phase = EndpointAutoConfigPhase::Active;
    EXPECT_EQ(autoConfigPhaseText(progress), "Active - EFX");
    // Without a stage the Active text can't name one and becomes the general sentence, the same
    // one that Verified gives below.
    progress.stage.clear();
    EXPECT_EQ(autoConfigPhaseText(progress), "Tallomir active");
    progress.phase = EndpointAutoConfigPhase::Verified;
    EXPECT_EQ(autoConfigPhaseText(progress), "Tallomir active");
    progress.phase = EndpointAutoConfigPhase::Restoring;
    EXPECT_EQ(autoConfigPhaseText(progress), "Restoring endpoint");
    progress.phase = EndpointAutoConfigPhase::Verifying;
    // Capture puts the word "input" into the texts that follow; the earlier ones were made with
    // the default direction.
    progress.direction = EndpointDirection::Capture;
    EXPECT_EQ(autoConfigPhaseText(progress), "Verifying input processing");
    progress.phase = EndpointAutoConfigPhase::RestartingAudio;
    EXPECT_EQ(autoConfigPhaseText(progress), "Restarting input audio");
    // A number outside the known phases reads as "Not configured" rather than as some kind of
    // progress.
    progress.phase = static_cast<EndpointAutoConfigPhase>(12);
    EXPECT_EQ(autoConfigPhaseText(progress), "Not configured");

    EndpointAutoConfigStatus status;
    EXPECT_EQ(proofSummaryText(status), "");
    EndpointAutoConfigAttempt attempt;
    // With no stage the summary falls back to the candidate id. With neither a failure code nor a
    // proof flag set, the result is "no proof" instead of "verified".
    attempt.candidateId = "sfx-single";
    status.attempts = {attempt};
    EXPECT_EQ(proofSummaryText(status), "tried sfx-single: no proof");
}

TEST(EndpointChoice, KeptAcrossRenamesChangedIdsAndDuplicateNames) {
    using List = std::vector<AudioEndpointEntry>;
    // storedAfter is needed because reconciling may rewrite the stored choice in place. changed
    // tells whether it did, and fallback whether the endpoint in use is only a substitute for the
    // stored one.
    struct Case {
        const char* name;
        EndpointSelection stored;
        List endpoints;
        std::string endpointId;
        bool fallback;
        bool changed;
        EndpointSelection storedAfter;
    };
    // The last member marks the default endpoint: headphones and renamed have it, the others
    // don't.
    const AudioEndpointEntry speakers{"{a}", "Speakers", "", 1, false};
    const AudioEndpointEntry headphones{"{b}", "Headphones", "", 1, true};
    const AudioEndpointEntry renamed{"{b}", "Studio Headphones", "", 1, true};
    const AudioEndpointEntry movedHeadphones{"{c}", "Headphones", "", 1, false};
    const AudioEndpointEntry twin{"{d}", "Headphones", "", 1, false};
    // The id decides first, then a name that exactly one endpoint carries, then the default
    // endpoint, then the first in the list. With two "Headphones" and {b} gone, the name is
    // ambiguous, so {a} is used and the stored choice stays as it was, ready to match again later.
    // An empty choice has nothing to preserve, so it adopts the endpoint it gets and counts as
    // changed, not as a fallback.
    const Case cases[] = {
        {"same id", {"{b}", "Headphones"}, {speakers, headphones}, "{b}", false, false, {"{b}", "Headphones"}},
        {"renamed device", {"{b}", "Headphones"}, {speakers, renamed}, "{b}", false, true, {"{b}", "Studio Headphones"}},
        {"changed id", {"{b}", "Headphones"}, {speakers, movedHeadphones}, "{c}", false, true, {"{c}", "Headphones"}},
        {"duplicate names", {"{b}", "Headphones"}, {speakers, movedHeadphones, twin}, "{a}", true, false,
         {"{b}", "Headphones"}},
        {"stored without name", {"{b}", ""}, {speakers, headphones}, "{b}", false, true, {"{b}", "Headphones"}},
        {"gone, no match", {"{x}", "Monitor"}, {speakers, renamed}, "{b}", true, false, {"{x}", "Monitor"}},
        {"empty choice takes the default", {"", ""}, {speakers, headphones}, "{b}", false, true, {"{b}", "Headphones"}},
        {"empty choice without default", {"", ""}, {speakers, movedHeadphones}, "{a}", false, true, {"{a}", "Speakers"}},
        {"empty choice, no endpoints", {"", ""}, {}, "", true, false, {"", ""}},
        {"stored choice, no endpoints", {"{b}", "Headphones"}, {}, "", true, false, {"{b}", "Headphones"}},
    };
    // Copies the row, since the call writes to c.stored and the table is const.
    for (Case c : cases) {
        const EndpointSelectionResolution resolution = reconcileEndpointSelection(c.stored, c.endpoints);
        EXPECT_EQ(resolution.endpointId, c.endpointId) << c.name;
        EXPECT_EQ(resolution.usingFallback, c.fallback) << c.name;
        EXPECT_EQ(resolution.selectionChanged, c.changed) << c.name;
        EXPECT_EQ(c.stored.id, c.storedAfter.id) << c.name;
        EXPECT_EQ(c.stored.name, c.storedAfter.name) << c.name;
    }
}

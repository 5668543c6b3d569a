// The configurator's result and progress documents as the main program reads them: every
// refusal sentence of the result reader, the progress boundaries, and the progress text the
// configurator writes read back by the same module.
#include "tallomir/windows/auto_config_records.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <string>

using namespace tallomir::windows;
using Json = nlohmann::json;

namespace {

// Builds an attempt that passes as proof for a verified outcome. The last seven keys, from
// initializationVerified and proofPhase through the four durations to proofFailureCode, form one
// group that the reader takes whole or not at all. registryApplied is true and rollbackVerified
// false, which suits a committed attempt but not a restored one.
Json attempt(const std::string& id) {
    return {{"candidateId", id},
            {"stage", "efx-single"},
            {"storage", "efx"},
            {"selectionReason", "device-modern-render"},
            {"failureCode", ""},
            {"detail", ""},
            {"registryApplied", true},
            {"serviceReloaded", true},
            {"endpointOpened", true},
            {"processVerified", true},
            {"vendorPreserved", true},
            {"rollbackVerified", false},
            {"initializationVerified", true},
            {"proofPhase", "processing"},
            {"activationDurationMilliseconds", 10},
            {"initializationDurationMilliseconds", 20},
            {"proofDurationMilliseconds", 30},
            {"rollbackDurationMilliseconds", 0},
            {"proofFailureCode", 0}};
}

// The accepted baseline for exit code 0. The committed candidate has the same id as the single
// attempt, because a verified outcome must point at an attempt that carries its proof. direction,
// mutationPerformed and activationPerformed are left out since the reader does not require them;
// the refusal cases add them with bad values.
Json verifiedDocument() {
    return {{"schema", "tallomir-auto-config-result/v1"},
            {"outcome", "verified"},
            {"endpointId", "{0.0.0.00000000}.{abc}"},
            {"committedCandidateId", "efx-single"},
            {"summary", ""},
            {"recoveryJournalPath", ""},
            {"componentRegistration",
             {{"state", "current"},
              {"bundledModulePath", "C:\\Program Files\\Tallomir\\TallomirAPO.dll"},
              {"stagedModulePath", ""},
              {"contentIdentity", ""},
              {"bundledComponentVersion", "W.1.3"},
              {"changedValues", 0},
              {"verified", true},
              {"rollbackVerified", false},
              {"detail", ""}}},
            {"attempts", Json::array({attempt("efx-single")})}};
}

// The text and exit code serve twice: as input to the reader and as the values that the refused
// status must hand back unchanged.
struct RefusalCase {
    const char* name;
    std::string text;
    std::int32_t exitCode;
    std::string sentence;
};

// Each call starts from a fresh baseline and lets the callback edit it in place, so a change made
// for one case cannot leak into another.
std::string with(const std::function<void(Json&)>& change) {
    Json document = verifiedDocument();
    change(document);
    return document.dump();
}

}  // namespace

// The baseline must be accepted first; otherwise the refusal cases built from it would prove
// nothing about the single field they change.
TEST(AutoConfigResult, AValidVerifiedDocumentIsRead) {
    const std::string text = verifiedDocument().dump();
    const EndpointAutoConfigStatus status = parseAutoConfigureResult(text, 0, "{0.0.0.00000000}.{abc}");
    EXPECT_EQ(status.outcome, EndpointAutoConfigOutcome::Verified) << status.message;
    EXPECT_EQ(status.exitCode, 0);
    // The document has no direction and no mutation flag, so these two values are the reader's
    // defaults.
    EXPECT_EQ(status.direction, EndpointDirection::Render);
    EXPECT_FALSE(status.mutationPerformed);
    EXPECT_EQ(status.committedCandidateId, "efx-single");
    ASSERT_EQ(status.attempts.size(), 1u);
    // True because the attempt carries the whole proof group; an attempt without the group gives
    // false.
    EXPECT_TRUE(status.attempts[0].hasPhaseTiming);
    EXPECT_EQ(status.attempts[0].proofDurationMilliseconds, 30u);
    EXPECT_TRUE(status.componentRegistration.present);
    // The raw text is kept beside the parsed fields, also on success.
    EXPECT_EQ(status.response, text);
    EXPECT_TRUE(status.message.empty());
    // With no expected identity any endpoint is accepted.
    EXPECT_EQ(parseAutoConfigureResult(text, 0, "").outcome, EndpointAutoConfigOutcome::Verified);
}

TEST(AutoConfigResult, EveryRefusalSentence) {
    // One byte over the limit. Blanks alone are not valid JSON either, so getting the length
    // sentence instead of the malformed one shows that the size is checked before parsing.
    const std::string megabyte(kMaxResultBytes + 1, ' ');
    // Most cases spoil one thing in the valid baseline, so the expected sentence can be traced to
    // that change. Endpoint ids are compared with case, so {ABC} does not match {abc}. Numbers
    // must be whole, not negative and fit 32 bits: -1, 1.5 and 2^32 are refused as proof codes.
    // The proof phase \"done\" is an invalid field, while \"unknown\" is a legal word that fails
    // later because a verified outcome needs finished proof. A committed candidate that is missing
    // from the attempts fails that same proof check.
    const RefusalCase cases[] = {
        {"empty", "", 5, "Configurator returned no JSON."},
        {"too long", megabyte, 0, "Configurator response exceeded 1 MiB."},
        {"not an object", "[1]", 0, "Configurator response is not an object."},
        {"no schema", with([](Json& d) { d.erase("schema"); }), 0, "Unknown configurator response schema."},
        {"schema v2", with([](Json& d) { d["schema"] = "tallomir-auto-config-result/v2"; }), 0,
         "Unknown configurator response schema."},
        {"no outcome", with([](Json& d) { d.erase("outcome"); }), 0, "Configurator response has no outcome."},
        {"outcome number", with([](Json& d) { d["outcome"] = 2; }), 0, "Configurator response has no outcome."},
        {"unsupported", with([](Json& d) { d["outcome"] = "unsupported"; }), 0,
         "Unknown configurator outcome: unsupported"},
        {"summary number", with([](Json& d) { d["summary"] = 1; }), 0, "Configurator response has invalid fields."},
        {"no journal path", with([](Json& d) { d.erase("recoveryJournalPath"); }), 0,
         "Configurator response has invalid fields."},
        {"direction number", with([](Json& d) { d["direction"] = 1; }), 0, "Configurator direction is invalid."},
        {"direction Render", with([](Json& d) { d["direction"] = "Render"; }), 0, "Configurator direction is unknown."},
        {"mutation text", with([](Json& d) { d["mutationPerformed"] = "yes"; }), 0,
         "Configurator mutation flag is invalid."},
        {"activation number", with([](Json& d) { d["activationPerformed"] = 1; }), 0,
         "Configurator activation flag is invalid."},
        {"endpoint case", with([](Json& d) { d["endpointId"] = "{0.0.0.00000000}.{ABC}"; }), 0,
         "Configurator response endpoint mismatch."},
        {"registration array", with([](Json& d) { d["componentRegistration"] = Json::array(); }), 0,
         "Component registration evidence is not an object."},
        {"registration state", with([](Json& d) { d["componentRegistration"]["state"] = "fresh"; }), 0,
         "Component registration evidence has invalid fields."},
        {"registration negative", with([](Json& d) { d["componentRegistration"]["changedValues"] = -1; }), 0,
         "Component registration evidence has invalid fields."},
        {"no attempts", with([](Json& d) { d.erase("attempts"); }), 0, "Configurator attempt list is invalid."},
        {"attempts object", with([](Json& d) { d["attempts"] = Json::object(); }), 0,
         "Configurator attempt list is invalid."},
        {"33 attempts",
         with([](Json& d) {
             // The baseline already holds one attempt, so 32 more make 33, and the whole list is
             // refused although each entry is well formed.
             for (int i = 0; i < 32; ++i) d["attempts"].push_back(attempt("x"));
         }),
         0, "Configurator attempt list is invalid."},
        {"attempt string", with([](Json& d) { d["attempts"].push_back("x"); }), 0,
         "Configurator attempt is not an object."},
        {"only proofPhase",
         with([](Json& d) {
             // Six of the seven proof keys are removed and proofPhase stays. A partial group is
             // refused, whereas an attempt without the entire group is accepted in the test of
             // optional keys below.
             Json a = attempt("x");
             for (const char* key : {"initializationVerified", "activationDurationMilliseconds",
                                     "initializationDurationMilliseconds", "proofDurationMilliseconds",
                                     "rollbackDurationMilliseconds", "proofFailureCode"})
                 a.erase(key);
             d["attempts"].push_back(a);
         }),
         0, "Configurator attempt has invalid fields."},
        {"proof code 2^32", with([](Json& d) { d["attempts"][0]["proofFailureCode"] = 4294967296ull; }), 0,
         "Configurator attempt has invalid fields."},
        {"proof code -1", with([](Json& d) { d["attempts"][0]["proofFailureCode"] = -1; }), 0,
         "Configurator attempt has invalid fields."},
        {"proof code 1.5", with([](Json& d) { d["attempts"][0]["proofFailureCode"] = 1.5; }), 0,
         "Configurator attempt has invalid fields."},
        {"proof phase", with([](Json& d) { d["attempts"][0]["proofPhase"] = "done"; }), 0,
         "Configurator attempt has invalid fields."},
        {"verified exit 1", verifiedDocument().dump(), 1, "Configurator outcome and process exit code disagree."},
        {"restored exit 0", with([](Json& d) { d["outcome"] = "failed-restored"; }), 0,
         "Configurator outcome and process exit code disagree."},
        {"already active without candidate",
         with([](Json& d) {
             // An already active endpoint is held to the same rule as a verified one: exit code 0
             // is accepted, but a committed candidate must be named.
             d["outcome"] = "already-active";
             d["committedCandidateId"] = "";
         }),
         0, "Verified response has no committed candidate."},
        {"registration restored", with([](Json& d) { d["componentRegistration"]["state"] = "restored"; }), 0,
         "Verified response has invalid component registration proof."},
        {"registration unverified", with([](Json& d) { d["componentRegistration"]["verified"] = false; }), 0,
         "Verified response has invalid component registration proof."},
        {"proof unknown", with([](Json& d) { d["attempts"][0]["proofPhase"] = "unknown"; }), 0,
         "Verified response has incomplete initialization proof."},
        {"vendor lost", with([](Json& d) { d["attempts"][0]["vendorPreserved"] = false; }), 0,
         "Verified response has incomplete initialization proof."},
        {"committed not tried", with([](Json& d) { d["committedCandidateId"] = "sfx-single"; }), 0,
         "Verified response has incomplete initialization proof."},
        {"restored without rollback",
         with([](Json& d) {
             // Exit code 3 agrees with failed-restored, so the reader gets past the exit code
             // check that stops the same outcome at 0. The attempt still says that the registry
             // was applied and no rollback was verified, which is what gets it refused.
             d["outcome"] = "failed-restored";
             d["attempts"][0]["initializationVerified"] = false;
         }),
         3, "Restored response has no rollback proof."},
    };
    // A refusal keeps the exit code and raw text for diagnosis but hands out no parsed data.
    // Attempts and endpoint id must stay empty even when the fault sits in a later attempt and
    // everything before it was readable.
    for (const RefusalCase& c : cases) {
        // Adds the case name to a failure of any check in this pass, since all cases share the
        // same lines.
        SCOPED_TRACE(c.name);
        const EndpointAutoConfigStatus status = parseAutoConfigureResult(c.text, c.exitCode, "{0.0.0.00000000}.{abc}");
        EXPECT_EQ(status.outcome, EndpointAutoConfigOutcome::InvalidResponse);
        EXPECT_EQ(status.message, c.sentence);
        EXPECT_EQ(status.exitCode, c.exitCode);
        EXPECT_EQ(status.response, c.text);
        EXPECT_TRUE(status.attempts.empty());
        EXPECT_TRUE(status.endpointId.empty());
    }
    // A complete object followed by more text is malformed, and so is one followed by a comment.
    // What comes after the prefix is not fixed here, so only the start is compared: rfind with
    // position 0 returns 0 just when the message begins with the prefix.
    const auto malformed = parseAutoConfigureResult("{\"schema\": 1} x", 0, "");
    EXPECT_EQ(malformed.message.rfind("Malformed configurator JSON: ", 0), 0u) << malformed.message;
    EXPECT_EQ(parseAutoConfigureResult("{} // comment", 0, "").message.rfind("Malformed configurator JSON: ", 0), 0u);
}

// The limit itself is still allowed. Together with the refusal of kMaxResultBytes + 1 above, this
// pins the edge to a single byte.
TEST(AutoConfigResult, LengthLimitIsOneMebibyteExactly) {
    std::string text = verifiedDocument().dump();
    // The subtraction is unsigned, so the baseline has to stay shorter than the limit or the count
    // would wrap to a huge number.
    text.append(kMaxResultBytes - text.size(), ' ');  // trailing whitespace is allowed
    EXPECT_EQ(parseAutoConfigureResult(text, 0, "").outcome, EndpointAutoConfigOutcome::Verified);
    text.pop_back();
    EXPECT_EQ(parseAutoConfigureResult(text, 0, "").outcome, EndpointAutoConfigOutcome::Verified);
}

// A restored outcome may leave out the component registration, the committed candidate may be
// empty, and attempts may lack the proof group. The second half puts the group back to test the
// largest proof code.
TEST(AutoConfigResult, OptionalKeysAndAttemptsWithoutProofGroup) {
    Json document = verifiedDocument();
    document["outcome"] = "failed-restored";
    document["committedCandidateId"] = "";
    document.erase("componentRegistration");
    Json old = attempt("sfx-single");
    // All seven keys go, unlike the refused case that keeps proofPhase.
    for (const char* key : {"initializationVerified", "proofPhase", "activationDurationMilliseconds",
                            "initializationDurationMilliseconds", "proofDurationMilliseconds",
                            "rollbackDurationMilliseconds", "proofFailureCode"})
        old.erase(key);
    // With no registry change applied there is nothing to roll back, so rollbackVerified may stay
    // false. The refused restored case differs here: its attempt has registryApplied true.
    old["registryApplied"] = false;
    document["attempts"] = Json::array({old});
    // Exit code 2 is accepted for failed-restored, as 3 is in the refusal table, where the
    // complaint concerns the rollback and not the code.
    const auto status = parseAutoConfigureResult(document.dump(), 2, "");
    ASSERT_EQ(status.outcome, EndpointAutoConfigOutcome::FailedRestored) << status.message;
    EXPECT_FALSE(status.componentRegistration.present);
    EXPECT_EQ(status.direction, EndpointDirection::Render);
    EXPECT_FALSE(status.activationPerformed);
    ASSERT_EQ(status.attempts.size(), 1u);
    // The document no longer holds these keys, so the true and \"processing\" checked next are
    // filled in by the reader. hasPhaseTiming is how a caller tells them from reported values.
    EXPECT_FALSE(status.attempts[0].hasPhaseTiming);
    EXPECT_TRUE(status.attempts[0].initializationVerified);
    EXPECT_EQ(status.attempts[0].proofPhase, "processing");

    // 4294967295 is 2^32 - 1, the largest value that fits 32 bits; one more is refused in the
    // table above.
    document["attempts"][0]["proofFailureCode"] = 4294967295ull;
    // Restores the other keys of the group, which must be complete again: true for the one boolean
    // and 0 for the four durations. Wrapping the literal in std::string makes the comparison look
    // at the characters and not at the pointers.
    for (const char* key : {"initializationVerified", "activationDurationMilliseconds",
                            "initializationDurationMilliseconds", "proofDurationMilliseconds",
                            "rollbackDurationMilliseconds"})
        document["attempts"][0][key] = key == std::string("initializationVerified") ? Json(true) : Json(0);
    document["attempts"][0]["proofPhase"] = "locked";
    // at(0) throws if the document was refused, because a refused status has no attempts. That
    // gives a test failure instead of a read past the end of an empty vector.
    EXPECT_EQ(parseAutoConfigureResult(document.dump(), 2, "").attempts.at(0).proofFailureCode, 4294967295u);
}

TEST(AutoConfigOutcomes, NamesAndObservedActivity) {
    // The casts make values by number. Outcomes 8 and 200 both get the name invalid-response and
    // phase 12 gets failed, so none of them can be taken for a success by its name.
    EXPECT_EQ(autoConfigOutcomeName(static_cast<EndpointAutoConfigOutcome>(8)), "invalid-response");
    EXPECT_EQ(autoConfigOutcomeName(static_cast<EndpointAutoConfigOutcome>(200)), "invalid-response");
    EXPECT_EQ(autoConfigPhaseName(static_cast<EndpointAutoConfigPhase>(12)), "failed");
    EXPECT_EQ(parseAutoConfigOutcome("invalid-response"), EndpointAutoConfigOutcome::InvalidResponse);
    EXPECT_EQ(parseAutoConfigOutcome("cancelled"), EndpointAutoConfigOutcome::Cancelled);

    // Outcome, exit code and message are all set to failure values, so that the checks below can
    // show each one being replaced.
    EndpointAutoConfigStatus failed;
    failed.outcome = EndpointAutoConfigOutcome::FailedRestored;
    failed.exitCode = 2;
    failed.message = "x";
    // Seeing the endpoint active overrides the reported failure: the status becomes verified with
    // exit code 0, takes the given id and summary, and loses its error message.
    const auto observed = applyObservedActive(failed, true, "{id}", "Tallomir is active");
    EXPECT_EQ(observed.outcome, EndpointAutoConfigOutcome::Verified);
    EXPECT_EQ(observed.exitCode, 0);
    EXPECT_EQ(observed.endpointId, "{id}");
    EXPECT_EQ(observed.summary, "Tallomir is active");
    EXPECT_TRUE(observed.message.empty());
    // Without an observed activity the outcome stays. The call also shows that the first one left
    // its input alone, since failed still carries the restored outcome.
    EXPECT_EQ(applyObservedActive(failed, false, "{id}", "s").outcome, EndpointAutoConfigOutcome::FailedRestored);
    // A status that is already verified keeps its own endpoint id, even when another one is passed
    // in.
    EXPECT_EQ(applyObservedActive(observed, true, "{other}", "s").endpointId, "{id}");

    // Confirmation is awaited for a verified status while the second argument is false. Passing
    // true ends the wait, and a capture endpoint does not wait at all.
    EndpointAutoConfigStatus verified = observed;
    EXPECT_TRUE(awaitsActiveConfirmation(verified, false));
    EXPECT_FALSE(awaitsActiveConfirmation(verified, true));
    verified.direction = EndpointDirection::Capture;
    EXPECT_FALSE(awaitsActiveConfirmation(verified, false));
}

// ---- Progress ------------------------------------------------------------------------------

TEST(AutoConfigProgress, WrittenTextListsElevenMembersInByteOrder) {
    EndpointAutoConfigProgress progress;
    // The whole text is compared, so adding, renaming or reordering a key breaks this test.
    // nlohmann::json sorts object keys by default, which gives the order seen here, and empty
    // fields are written out and not dropped.
    EXPECT_EQ(autoConfigProgressToJson(progress),
              "{\"candidateId\":\"\",\"direction\":\"render\",\"endpointId\":\"\",\"failureCode\":\"\",\"index\":0,"
              "\"operationId\":\"\",\"phase\":\"preparing\",\"schema\":\"tallomir-auto-config-progress/v1\","
              "\"stage\":\"\",\"storage\":\"\",\"total\":0}");
    // Numbers cast into the enums still produce words: phase 12 is written as failed and direction
    // 7 as render, so the output keeps to the usual vocabulary.
    progress.phase = static_cast<EndpointAutoConfigPhase>(12);
    progress.direction = static_cast<EndpointDirection>(7);
    // The two escaped bytes are one UTF-8 character. The second escape ends at the r because that
    // is no hex digit; a following digit or a letter from a to f would be swallowed by it.
    progress.stage = "H\xC3\xB6rer";
    const std::string text = autoConfigProgressToJson(progress);
    EXPECT_NE(text.find("\"phase\":\"failed\""), std::string::npos);
    EXPECT_NE(text.find("\"direction\":\"render\""), std::string::npos);
    EXPECT_NE(text.find("H\xC3\xB6rer"), std::string::npos);  // not escaped
    // The byte 0xFF cannot occur in valid UTF-8, so writing the text throws. A caller that fills
    // these fields from outside has to reckon with an exception.
    progress.stage = "\xFF";
    EXPECT_ANY_THROW(autoConfigProgressToJson(progress));
}

TEST(AutoConfigProgress, BoundariesOfTheReader) {
    // Returns the text of a valid progress document after one change. Its operation and endpoint
    // ids match those passed to the reader below, so a refusal comes from the change and not from
    // a mismatch.
    auto document = [](const std::function<void(Json&)>& change) {
        Json d = {{"schema", "tallomir-auto-config-progress/v1"},
                  {"operationId", "op-1"},
                  {"endpointId", "{e}"},
                  {"phase", "testing"},
                  {"candidateId", "efx-single"},
                  {"stage", "EFX"},
                  {"storage", "efx"},
                  {"failureCode", ""},
                  {"index", 1},
                  {"total", 1}};
        change(d);
        return d.dump();
    };
    struct Case {
        const char* name;
        std::string text;
        bool accepted;
    };
    // While testing, index runs from 1 to total, total goes up to 32, and stage needs 1 to 256
    // bytes: 32 and 256 pass, 33 and 257 do not. Ids, phases and directions are compared with
    // case, so {E}, Testing and Capture are refused. Anything after the first JSON value is
    // refused too.
    const Case cases[] = {
        {"index 1 of 1", document([](Json&) {}), true},
        {"index 0", document([](Json& d) { d["index"] = 0; }), false},
        {"total 33", document([](Json& d) { d["total"] = 33; }), false},
        {"total 32", document([](Json& d) { d["total"] = 32; }), true},
        {"index above total", document([](Json& d) { d["index"] = 2; }), false},
        {"empty stage", document([](Json& d) { d["stage"] = ""; }), false},
        {"same values failing", document([](Json& d) {
             // The failed phase lifts the limits: index 0, total 33 and an empty stage are each
             // refused while testing, yet all three together pass here. A failure can thus be
             // reported before any candidate has been started.
             d["phase"] = "failed";
             d["index"] = 0;
             d["total"] = 33;
             d["stage"] = "";
         }),
         true},
        {"stage 256 bytes", document([](Json& d) { d["stage"] = std::string(256, 's'); }), true},
        {"stage 257 bytes", document([](Json& d) { d["stage"] = std::string(257, 's'); }), false},
        {"index 2^32", document([](Json& d) { d["index"] = 4294967296ull; }), false},
        {"index -1", document([](Json& d) { d["index"] = -1; }), false},
        {"index text", document([](Json& d) { d["index"] = "1"; }), false},
        {"other operation", document([](Json& d) { d["operationId"] = "op-2"; }), false},
        {"other endpoint", document([](Json& d) { d["endpointId"] = "{E}"; }), false},
        {"capture", document([](Json& d) { d["direction"] = "capture"; }), true},
        {"Capture", document([](Json& d) { d["direction"] = "Capture"; }), false},
        {"direction number", document([](Json& d) { d["direction"] = 1; }), false},
        {"unknown phase", document([](Json& d) { d["phase"] = "Testing"; }), false},
        {"active phase", document([](Json& d) { d["phase"] = "active"; }), true},
        {"other schema", document([](Json& d) { d["schema"] = "tallomir-auto-config-progress/v2"; }), false},
        {"no storage", document([](Json& d) { d.erase("storage"); }), false},
        {"two values", document([](Json&) {}) + "{}", false},
        {"truncated", document([](Json&) {}).substr(0, 40), false},
        {"array", "[]", false},
    };
    // The reader gives no reason for a refusal, only an empty optional, so the case name is the
    // one hint to what went wrong.
    for (const Case& c : cases)
        EXPECT_EQ(parseAutoConfigureProgress(c.text, "op-1", "{e}").has_value(), c.accepted) << c.name;

    // A document without a direction reads as render, while one without storage is refused in the
    // table above.
    const auto read = parseAutoConfigureProgress(document([](Json& d) { d.erase("direction"); }), "op-1", "{e}");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->direction, EndpointDirection::Render);
    EXPECT_EQ(read->phase, EndpointAutoConfigPhase::Testing);
}

// The fields hold values other than their defaults, so one that is lost on the way shows up as a
// difference. Index 2 of 4 and the filled stage stay within the reader's limits.
TEST(AutoConfigProgress, WhatTheConfiguratorWritesTheMainProgramReads) {
    EndpointAutoConfigProgress written;
    written.operationId = "op-7";
    written.endpointId = "{0.0.0.00000000}.{abc}";
    written.direction = EndpointDirection::Capture;
    written.phase = EndpointAutoConfigPhase::Restoring;
    written.candidateId = "sfx-single-child";
    written.stage = "SFX";
    written.storage = "sfx";
    written.failureCode = "initialization-proof-timeout";
    written.index = 2;
    written.total = 4;
    const auto read = parseAutoConfigureProgress(autoConfigProgressToJson(written), "op-7", written.endpointId);
    ASSERT_TRUE(read);
    // Writing the result again and comparing the texts covers every member in the document with a
    // single check.
    EXPECT_EQ(autoConfigProgressToJson(*read), autoConfigProgressToJson(written));
}

// The candidate proof against a scripted probe: only a record of this attempt from a fresh engine
// process proves; a stale process never does; definitive mismatches end the proof at once.
#include "tallomir/windows/endpoint_platform/candidate_proof.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

using namespace tallomir::windows;

namespace {

// A probe whose record is scripted and whose clock advances only by its waits.
struct ScriptedProbe : IEndpointProbePlatform {
    // Handed out afresh at each read, so a test can edit it between two runs of the proof.
    VerificationRecord record{};
    ProbeStatus open = ProbeStatus::Ok;
    // Virtual milliseconds: a proof that waits out its 3000 ms finishes at once in real time.
    std::uint64_t now = 0;
    int opens = 0;
    int closes = 0;
    ProbeStatus openRenderEndpoint(std::string_view) override {
        ++opens;
        return open;
    }
    ProbeStatus initializeStream(std::int64_t) override { return ProbeStatus::Ok; }
    ProbeStatus startRenderStream() override { return ProbeStatus::Ok; }
    ProbeStatus pumpRenderStream() override { return ProbeStatus::Ok; }
    // The snapshot always counts as readable, which leaves the verdict to the contents of the
    // record.
    VerificationSnapshot readVerification() override { return {true, record}; }
    ProbeStatus waitForChange(std::uint32_t ms) override {
        now += ms;
        return ProbeStatus::Ok;
    }
    std::uint64_t monotonicMilliseconds() override { return now; }
    void closeEndpoint() override { ++closes; }
};

// The scalar fields and the fill bytes all have different values, so comparing a record field with
// the wrong expectation cannot succeed by chance.
VerificationExpectation expectation() {
    VerificationExpectation e;
    e.nonce.fill(7);
    e.attemptStamp = 5;
    e.endpointHash = 11;
    e.candidateHash = 13;
    e.classId.fill(3);
    e.moduleToken = 17;
    return e;
}

// The record the object writes for the expectation from process 42 created at time 1000.
VerificationRecord matching() {
    const auto e = expectation();
    VerificationRecord r{};
    // Four bytes are the letters alone, without the string's terminating zero.
    std::memcpy(r.magic.data(), "EQVF", 4);
    r.version = 1;
    r.size = sizeof(VerificationRecord);
    r.nonce = e.nonce;
    r.attemptStamp = e.attemptStamp;
    r.endpointHash = e.endpointHash;
    r.candidateHash = e.candidateHash;
    r.classId = e.classId;
    r.processId = 42;
    // The table sets its limits around this value: a minimum of 999 accepts the process and 1001
    // rejects it as too old.
    r.processCreationTime = 1000;
    r.moduleToken = e.moduleToken;
    r.state = 1;
    // An even value; the table's row with 3 shows that an odd one is not accepted.
    r.sequence = 2;
    return r;
}

}  // namespace

TEST(CandidateProof, OnlyAFreshProcessWithThisBuildProves) {
    struct Case {
        const char* name;
        // A plain function pointer suffices because the lambdas in the table capture nothing.
        void (*edit)(VerificationRecord&);
        std::vector<ExcludedProcess> excluded;
        std::uint64_t minimumCreationTime;
        bool proved;
        ProofFailureKind kind;
        std::uint32_t code;
        std::uint64_t elapsedAtLeast;  // waited to the timeout
    };
    auto none = [](VerificationRecord&) {};
    // Codes that later reads could still change are waited on for the full 3000 ms, such as 27 for
    // a stale process or 1 for an empty record. Token 18 against the expected 17 is final and
    // gives 12. A failed state is final only with a failure code (16); without one it gives 25
    // after the wait. Excluding {42, 1000} and asking for a creation time of at least 1001 reject
    // the same process in two ways, with the same code.
    const Case cases[] = {
        {"fresh, initialized", none, {}, 999, true, ProofFailureKind::None, 0, 0},
        {"stale: ran before the restart", none, {{42, 1000}}, 0, false, ProofFailureKind::NotProved, 27, 3000},
        {"stale: created before the stop", none, {}, 1001, false, ProofFailureKind::NotProved, 27, 3000},
        {"never attached", [](VerificationRecord& r) { r = {}; }, {}, 0, false, ProofFailureKind::NotProved, 1, 3000},
        {"another build", [](VerificationRecord& r) { r.moduleToken = 18; }, {}, 0, false, ProofFailureKind::NotProved,
         12, 0},
        {"failed with a code",
         [](VerificationRecord& r) {
             r.state = 5;
             r.failureCode = 9;
         },
         {}, 0, false, ProofFailureKind::NotProved, 16, 0},
        {"failed without a code", [](VerificationRecord& r) { r.state = 5; }, {}, 0, false,
         ProofFailureKind::NotProved, 25, 3000},
        // Before the header matches, the record is judged against the bare expectation (no
        // process yet), so the process id is the first difference; the proof keeps waiting.
        {"odd sequence", [](VerificationRecord& r) { r.sequence = 3; }, {}, 0, false, ProofFailureKind::NotProved, 10,
         3000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedProbe probe;
        // Each row starts from a fully matching record, so its edit is the only difference the
        // proof can find.
        probe.record = matching();
        c.edit(probe.record);
        const auto result = runVerificationProof(probe, "endpoint", 0, expectation(), c.excluded,
                                                 c.minimumCreationTime, {}, ProofOptions{});
        EXPECT_EQ(result.proved, c.proved);
        EXPECT_EQ(result.kind, c.kind);
        EXPECT_EQ(result.verificationCode, c.code);
        EXPECT_GE(probe.now, c.elapsedAtLeast);
        // Each opened endpoint is closed again, whether the proof succeeded, gave up early or
        // timed out.
        EXPECT_EQ(probe.opens, probe.closes);
    }
}

TEST(CandidateProof, ChildAndRequestChecks) {
    auto childExpected = expectation();
    childExpected.hostsChild = 1;
    childExpected.childClassId.fill(9);
    ScriptedProbe probe;
    probe.record = matching();
    probe.record.childClassId.fill(9);
    // Everything else already matches, child class included, so the stage alone holds the proof
    // back.
    probe.record.childStage = 0;
    auto result = runVerificationProof(probe, "endpoint", 0, childExpected, {}, 0, {}, ProofOptions{});
    EXPECT_EQ(result.verificationCode, 26u);  // waits for the child to come up
    probe.record.childStage = 2;
    result = runVerificationProof(probe, "endpoint", 0, childExpected, {}, 0, {}, ProofOptions{});
    EXPECT_TRUE(result.proved);
    probe.record.childClassId.fill(8);
    result = runVerificationProof(probe, "endpoint", 0, childExpected, {}, 0, {}, ProofOptions{});
    // The child's stage is still 2 here; a wrong child class is enough to refuse the proof.
    EXPECT_EQ(result.verificationCode, 23u);

    ScriptedProbe untouched;
    // A first option of 6000 is refused where 3000 is accepted; the next call shows that a second
    // option of 0 is refused as well.
    EXPECT_EQ(runVerificationProof(untouched, "endpoint", 0, expectation(), {}, 0, {}, {6000, 50}).kind,
              ProofFailureKind::InvalidRequest);
    EXPECT_EQ(runVerificationProof(untouched, "endpoint", 0, expectation(), {}, 0, {}, {3000, 0}).kind,
              ProofFailureKind::InvalidRequest);
    EXPECT_EQ(runVerificationProof(untouched, "", 0, expectation(), {}, 0, {}, ProofOptions{}).kind,
              ProofFailureKind::InvalidRequest);
    EXPECT_EQ(runVerificationProof(untouched, "endpoint", 0, expectation(), {}, 0, [] { return true; }, ProofOptions{}).kind,
              ProofFailureKind::Cancelled);
    // All four calls ended before the endpoint was opened, so bad requests and an early
    // cancellation never reach the device.
    EXPECT_EQ(untouched.opens, 0);
    EXPECT_EQ(runVerificationProof(untouched, "endpoint", 2, expectation(), {}, 0, {}, ProofOptions{}).kind,
              ProofFailureKind::UnsupportedFormat);

    // A device that goes away is retried, at most four runs.
    ScriptedProbe invalidated;
    invalidated.open = ProbeStatus::DeviceInvalidated;
    EXPECT_EQ(runVerificationProof(invalidated, "endpoint", 0, expectation(), {}, 0, {}, ProofOptions{}).kind,
              ProofFailureKind::DeviceInvalidated);
    // The first run and three retries; after that the device's own failure is reported rather than
    // a general one.
    EXPECT_EQ(invalidated.opens, 4);
}

TEST(ProcessingProof, VerdictTable) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        ProcessingProofEvidence evidence;
        ProcessingProofVerdict verdict;
    };
    // The level falls from -20 to -26, a gain of -6. Against -6.5 the error is 0.5 and within
    // 0.75; against -5 it is 1.0 and too large. The pair 10, 20 shows processing calls going on,
    // 20, 20 shows none. With the last flag set, missing levels are accepted. The final row has
    // both a changed first pair and no new calls, and the change wins, so it is judged first.
    const Case cases[] = {
        {"within tolerance", {1, 1, 10, 20, -20.0f, -26.0f, -6.5f, 0.75f, false}, ProcessingProofVerdict::DspVerified},
        {"transfer off", {1, 1, 10, 20, -20.0f, -26.0f, -5.0f, 0.75f, false}, ProcessingProofVerdict::TransferMismatch},
        {"no expected gain", {1, 1, 10, 20, -20.0f, -26.0f, nan, 0.75f, false},
         ProcessingProofVerdict::NonFiniteEvidence},
        {"negative tolerance", {1, 1, 10, 20, -20.0f, -26.0f, -6.0f, -1.0f, false},
         ProcessingProofVerdict::NonFiniteEvidence},
        {"no calls", {1, 1, 20, 20, -20.0f, -26.0f, -6.0f, 0.75f, false}, ProcessingProofVerdict::NoProcessing},
        {"unity graph", {1, 1, 10, 20, nan, nan, nan, 0.75f, true}, ProcessingProofVerdict::UnityGraphExecuted},
        {"republished", {1, 2, 20, 20, nan, nan, nan, 0.75f, true}, ProcessingProofVerdict::RuntimeChanged},
    };
    for (const auto& c : cases) EXPECT_EQ(classifyProcessingProof(c.evidence), c.verdict) << c.name;
    EXPECT_EQ(processingProofVerdictName(ProcessingProofVerdict::UnityGraphExecuted), "unity-graph-executed");
    // 9 is no named verdict; the lookup must answer with a fallback instead of failing.
    EXPECT_EQ(processingProofVerdictName(static_cast<ProcessingProofVerdict>(9)), "unknown");
}

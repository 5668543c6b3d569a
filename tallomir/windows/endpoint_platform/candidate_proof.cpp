// The candidate proof: judging one verification record, and the proof loop over a probe platform.
#include "tallomir/windows/endpoint_platform/candidate_proof.hpp"

#include <algorithm>
#include <cstring>

namespace tallomir::windows {
namespace {

// Decides whether a freshly started engine process has loaded the expected candidate, by running a
// stream on the endpoint and judging the verification record that the probe reads back. Each run
// opens and starts the stream, then polls until a record proves, contradicts the expectation for
// good, or time runs out. Judging is layered: the header match ties a record to this attempt, the
// exclusion test rejects stale processes, and the numbered codes tell a final mismatch from a
// state that may still change. The outer loop repeats a run only when the device was invalidated.
constexpr std::int64_t kProofBufferDuration = 1'000'000;  // 100 ms in 100-ns units

// An empty callback means the proof cannot be cancelled; the left operand keeps it from being
// called.
bool isCancelled(const Cancellation& cancellation) { return cancellation && cancellation(); }

// A record without a process identity counts as excluded. Id and creation time must both match an
// entry, because Windows reuses process ids: a new process with an old id still passes. A creation
// time equal to the minimum passes too.
bool isExcluded(const VerificationRecord& record, const std::vector<ExcludedProcess>& excluded,
                std::uint64_t minimumCreationTime) {
    if (record.processId == 0 || record.processCreationTime == 0) return true;
    if (record.processCreationTime < minimumCreationTime) return true;
    return std::any_of(excluded.begin(), excluded.end(), [&](const ExcludedProcess& process) {
        return process.processId == record.processId && process.creationTime == record.processCreationTime;
    });
}

VerificationProofResult runVerificationProofOnce(IEndpointProbePlatform& probe, std::string_view endpointId,
                                                 std::uint8_t direction, const VerificationExpectation& expectation,
                                                 const std::vector<ExcludedProcess>& excluded,
                                                 std::uint64_t minimumCreationTime, const Cancellation& cancellation,
                                                 const ProofOptions& options) {
    VerificationProofResult result;
    // Both early returns come before the closer exists, so a refused or already cancelled run
    // never touches the endpoint.
    if (!validateProofOptions(options) || endpointId.empty()) {
        result.kind = ProofFailureKind::InvalidRequest;
        return result;
    }
    if (isCancelled(cancellation)) {
        result.kind = ProofFailureKind::Cancelled;
        return result;
    }
    const auto t0 = probe.monotonicMilliseconds();
    // Whatever happens from here on, the stream and the views are closed again.
    struct Closer {
        IEndpointProbePlatform& probe;
        // Declared before openEndpoint is called, so closeEndpoint also runs after a failed open
        // and must cope with that.
        ~Closer() { probe.closeEndpoint(); }
    } closer{probe};
    if (auto opened = probe.openEndpoint(endpointId, direction); opened != ProbeStatus::Ok) {
        result.kind = proofFailureFromProbeStatus(opened);
        result.initializationMilliseconds = probe.monotonicMilliseconds() - t0;
        return result;
    }
    const auto initialized = probe.initializeStream(kProofBufferDuration);
    const auto t1 = probe.monotonicMilliseconds();
    result.initializationMilliseconds = t1 - t0;
    if (initialized != ProbeStatus::Ok) {
        result.kind = proofFailureFromProbeStatus(initialized);
        return result;
    }
    // The deadline counts from the end of initialization, so a slow device start does not shorten
    // the time left for the proof.
    const auto deadline = t1 + options.timeoutMs;
    auto status = probe.startStream(direction);
    bool ended = false;
    while (status == ProbeStatus::Ok) {
        if (isCancelled(cancellation)) {
            result.kind = ProofFailureKind::Cancelled;
            ended = true;
            break;
        }
        const auto snapshot = probe.readVerification();
        if (snapshot.valid) {
            const auto& record = snapshot.record;
            // Kept even when the record does not prove, so on failure the result carries the last
            // valid record and its code.
            result.record = record;
            const bool header = verificationHeaderMatches(record, expectation);
            std::uint32_t code = 0;
            if (!header) {
                // Never yields 0 here: each header condition has its own code among 1 to 6, 13 and
                // 14. An unmatched record therefore cannot prove without passing the exclusion
                // test.
                code = verifyCandidateState(record, expectation);
            } else if (isExcluded(record, excluded, minimumCreationTime)) {
                code = 27;  // a stale engine process never proves
            } else {
                // The new process's identity cannot be known in advance, so it is taken from the
                // record after isExcluded has accepted it. Codes 10 and 11 thus cannot arise on
                // this path.
                auto fresh = expectation;
                fresh.processId = record.processId;
                fresh.processCreationTime = record.processCreationTime;
                code = verifyCandidateState(record, fresh);
            }
            result.verificationCode = code;
            if (code == 0) {
                result.proved = true;
                result.kind = ProofFailureKind::None;
                ended = true;
                break;
            }
            // Without a matching header the code may describe another attempt's record, so it must
            // not end the run. Codes 25, 26 and 27 also keep polling, since a later record may
            // still prove.
            if (header && isDefinitiveMismatch(code)) {
                result.kind = ProofFailureKind::NotProved;
                ended = true;
                break;
            }
        }
        // Checked after the read, so a record that arrived during the last wait is still judged.
        const auto now = probe.monotonicMilliseconds();
        if (now >= deadline) {
            result.kind = ProofFailureKind::NotProved;
            ended = true;
            break;
        }
        status = probe.pumpStream(direction);
        // Leaves before the wait overwrites the status, which is mapped to the failure kind below.
        if (status != ProbeStatus::Ok) break;
        // The wait is cut to the time left: with 20 ms to the deadline and a pollMs of 50 it lasts
        // 20 ms. The subtraction cannot wrap, as now is below the deadline here.
        status = probe.waitForChange(static_cast<std::uint32_t>(std::min<std::uint64_t>(deadline - now, options.pollMs)));
    }
    if (!ended) result.kind = proofFailureFromProbeStatus(status);
    result.proofMilliseconds = probe.monotonicMilliseconds() - t1;
    return result;
}

}  // namespace

// The poll interval may not exceed the timeout: 100 ms with a poll of 200 ms is refused, though
// each value is in range.
bool validateProofOptions(const ProofOptions& options) {
    return options.timeoutMs >= 1 && options.timeoutMs <= 5000 && options.pollMs >= 1 && options.pollMs <= 250 &&
           options.pollMs <= options.timeoutMs;
}

// Meant for failures only: Ok would also fall through to StreamFailed. DeviceInvalidated must stay
// distinct because it alone triggers another run.
ProofFailureKind proofFailureFromProbeStatus(ProbeStatus status) {
    switch (status) {
        case ProbeStatus::NotFound: return ProofFailureKind::EndpointNotFound;
        case ProbeStatus::Unsupported: return ProofFailureKind::UnsupportedFormat;
        case ProbeStatus::DeviceInvalidated: return ProofFailureKind::DeviceInvalidated;
        default: return ProofFailureKind::StreamFailed;
    }
}

// These numbers are the return values of the verify functions below; renumbering there must be
// repeated here, or the loop gives up too early or polls to the deadline.
bool isDefinitiveMismatch(std::uint32_t code) {
    switch (code) {
        case 7: case 8: case 9: case 10: case 11: case 12: case 16: case 23: return true;
        default: return false;
    }
}

// The sequence must be even and above the baseline: with a baseline of 4, 4 and 5 are refused and
// 6 is accepted.
bool verificationHeaderMatches(const VerificationRecord& record, const VerificationExpectation& expectation) {
    return std::memcmp(record.magic.data(), "EQVF", 4) == 0 && record.version == 1 &&
           record.size == sizeof(VerificationRecord) && record.reserved68 == 0 && record.reserved148 == 0 &&
           record.nonce == expectation.nonce && record.attemptStamp == expectation.attemptStamp &&
           record.sequence > expectation.baselineSequence && (record.sequence & 1u) == 0;
}

// The first failing check decides the code, so the header fields come before the identity fields:
// a record with a foreign nonce reports 5, whatever else differs.
std::uint32_t verifyRecordAgainst(const VerificationRecord& record, const VerificationExpectation& expectation) {
    if (std::memcmp(record.magic.data(), "EQVF", 4) != 0) return 1;
    if (record.version != 1) return 2;
    if (record.size != sizeof(VerificationRecord)) return 3;
    if (record.reserved68 != 0 || record.reserved148 != 0) return 4;
    if (record.nonce != expectation.nonce) return 5;
    if (record.attemptStamp != expectation.attemptStamp) return 6;
    if (record.endpointHash != expectation.endpointHash) return 7;
    if (record.candidateHash != expectation.candidateHash) return 8;
    if (record.classId != expectation.classId) return 9;
    if (record.processId != expectation.processId) return 10;
    if (record.processCreationTime != expectation.processCreationTime) return 11;
    if (record.moduleToken != expectation.moduleToken) return 12;
    if (record.sequence <= expectation.baselineSequence) return 13;
    if (record.sequence & 1u) return 14;
    if (record.failureCode != 0) return 16;
    return 0;
}

std::uint32_t verifyCandidateState(const VerificationRecord& record, const VerificationExpectation& expectation) {
    if (auto code = verifyRecordAgainst(record, expectation); code != 0) return code;
    if (record.state < 1 || record.state > 4) return 25;
    if (expectation.hostsChild) {
        // Tested before the stage, so a wrong child ends the proof with 23 instead of being polled
        // as 26. Child fields are ignored when no child is hosted.
        if (record.childClassId != expectation.childClassId) return 23;
        if (record.childStage < 1 || record.childStage > 4) return 26;
    }
    return 0;
}

VerificationProofResult runVerificationProof(IEndpointProbePlatform& probe, std::string_view endpointId,
                                             std::uint8_t direction, const VerificationExpectation& expectation,
                                             const std::vector<ExcludedProcess>& excluded,
                                             std::uint64_t minimumCreationTime, const Cancellation& cancellation,
                                             const ProofOptions& options) {
    // This clock spans all runs and only decides whether another may start; each run gets its own
    // full timeout. With a timeout of 1000 ms, a device lost after 700 ms is retried (950), one
    // lost after 750 ms is not.
    const auto start = probe.monotonicMilliseconds();
    auto result = runVerificationProofOnce(probe, endpointId, direction, expectation, excluded, minimumCreationTime,
                                           cancellation, options);
    // Counts the first run, so there are at most four in all.
    int attempts = 1;
    // A device that went away during the stream may come back: a few more runs, 250 ms apart.
    while (result.kind == ProofFailureKind::DeviceInvalidated && attempts < 4 && !isCancelled(cancellation) &&
           probe.monotonicMilliseconds() - start + 250 < options.timeoutMs &&
           probe.waitForChange(250) == ProbeStatus::Ok) {
        ++attempts;
        result = runVerificationProofOnce(probe, endpointId, direction, expectation, excluded, minimumCreationTime,
                                          cancellation, options);
    }
    // Holds the last run only, including its times. A cancellation seen between runs leaves
    // DeviceInvalidated as the kind.
    return result;
}

}  // namespace tallomir::windows

// One verification attempt: the candidate, verification and change objects the object opens,
// and the proof over the probe platform.
#include "tallomir/windows/endpoint_platform/auto_configure_platform_state.hpp"

#include "tallomir/windows/endpoint_platform/candidate_proof.hpp"
#include "tallomir/windows/endpoint_platform/configurator_trace.hpp"

#include "platform/crypto.hpp"
#include "platform/security.hpp"

namespace tallomir::windows {

// Ends the previous session, checks all input, and only then creates the shared objects. The
// record published to the processing object and the expectation handed back are filled from the
// same values, so the proof can compare them field by field. On a failure the status is set and no
// new session is stored.
VerificationAttempt Win32EndpointAutoConfigurePlatform::beginVerificationSession(const AutoConfigureRequest& request,
                                                                                 const EndpointCandidate& candidate,
                                                                                 std::uint64_t attemptStamp) {
    endVerificationSession();
    VerificationAttempt attempt;
    const auto& settings = impl_->settings;
    // Every index other than 1 and 2 selects class 0, so an index of 7 reads classIds[0] and not
    // past the known entries.
    const auto& classText = settings.classIds[candidate.classIndex == 1 ? 1 : candidate.classIndex == 2 ? 2 : 0];
    const auto classId = parseClassId(classText);
    // Zero is refused for the stamp and the module token, so neither can stand in a record as if
    // it identified something.
    if (!classId || attemptStamp == 0 || settings.moduleToken == 0) {
        attempt.status = PlatformStatus::Incompatible;
        return attempt;
    }
    std::optional<ClassId> child;
    if (!candidate.childClassId.empty()) {
        child = parseClassId(candidate.childClassId);
        // An unparsable child class is an error and not the same as having none; going on would
        // prove a placement without the child the candidate names.
        if (!child) {
            attempt.status = PlatformStatus::Incompatible;
            return attempt;
        }
    }
    const auto& endpointId = request.inspection.endpointId;
    const auto endpointHash = fnv1a64(endpointId);
    // The hash is what identifies the endpoint in the record, so a hash of zero is refused just
    // like an empty id.
    if (endpointId.empty() || endpointHash == 0) {
        attempt.status = PlatformStatus::Incompatible;
        return attempt;
    }
    CandidateRecord record;
    // A fresh nonce for each attempt. proveCandidate derives the objects' name from the copy in
    // the expectation, which ties the probe to this attempt's section and event.
    platform::fillRandomBytes(record.nonce);
    record.attemptStamp = attemptStamp;
    record.endpointHash = endpointHash;
    record.candidateHash = fnv1a64(candidate.id);
    record.classId = *classId;
    if (child) record.childClassId = *child;
    // Tells a reader whether childClassId means anything; without a child that field keeps its
    // default.
    record.hostsChild = child ? 1 : 0;
    record.moduleToken = settings.moduleToken;

    // The objects' descriptor: without it they would get the default one, which the audio
    // engine's service account cannot open.
    if (!platform::parseSddl(kVerificationObjectSddl)) {
        attempt.status = PlatformStatus::AccessDenied;
        return attempt;
    }
    auto objects = VerificationObjects::create(record);
    if (!objects) {
        // Objects another configurator holds are never shared; an object that could not be
        // created or mapped, a refused existing one included, is an I/O failure.
        attempt.status = objects.code() == platform::ERROR_ALREADY_EXISTS ? PlatformStatus::ConcurrentChange
                                                                          : PlatformStatus::IoError;
        return attempt;
    }
    // The members change only once the objects exist. The session keeps the objects for the proof,
    // and commitPlacementPlan later takes the plan's stamp from sessionRecord.
    impl_->session = std::move(*objects);
    impl_->sessionRecord = record;
    impl_->sessionCandidate = candidate;

    auto& expectation = attempt.expectation;
    expectation.nonce = record.nonce;
    expectation.attemptStamp = attemptStamp;
    expectation.endpointHash = endpointHash;
    expectation.candidateHash = record.candidateHash;
    expectation.classId = *classId;
    expectation.moduleToken = settings.moduleToken;
    expectation.hostsChild = child ? 1 : 0;
    if (child) expectation.childClassId = *child;
    attempt.status = PlatformStatus::Ok;
    return attempt;
}

// Runs the proof on a new probe bound to the nonce's objects, so the expectation must come from
// the current session. The probe stays in impl_ after the return; restoreJournaled drops it before
// it changes anything.
CandidateProofResult Win32EndpointAutoConfigurePlatform::proveCandidate(const std::string& endpointId,
                                                                        const VerificationExpectation& expectation,
                                                                        const std::vector<ExcludedProcess>& excluded,
                                                                        std::uint64_t minimumCreationTime,
                                                                        const Cancellation& cancellation) {
    // Without this reset the assignment below would build the new probe first and destroy the old
    // one afterwards, and both would exist for a moment.
    impl_->probe.reset();
    impl_->probe = std::make_unique<Win32EndpointProbePlatform>(verificationObjectName(expectation.nonce));
    const auto proof = runVerificationProof(*impl_->probe, endpointId,
                                            static_cast<std::uint8_t>(impl_->settings.direction), expectation, excluded,
                                            minimumCreationTime, cancellation, ProofOptions{});
    const auto& r = proof.record;
    auto n = [](auto value) { return std::to_string(value); };
    // Traced for failed proofs too, with found and expected values side by side, so a mismatch in
    // stamp, candidate or module can be read from one line.
    configuratorTrace("proof: result=" + n(static_cast<unsigned>(proof.kind)) + " verification=" + n(proof.verificationCode) +
                      " phase=" + n(r.state) + " sequence=" + n(r.sequence) + " generation=" + n(r.attemptStamp) +
                      " expectedGeneration=" + n(expectation.attemptStamp) + " candidateHash=" + n(r.candidateHash) +
                      " expectedCandidateHash=" + n(expectation.candidateHash) + " pid=" + n(r.processId) +
                      " processCreated=" + n(r.processCreationTime) + " minimumFresh=" + n(minimumCreationTime) +
                      " module=" + n(r.moduleToken) + " expectedModule=" + n(expectation.moduleToken) +
                      " validCallbacks=" + n(r.processingPassesSecond) + " totalCallbacks=" + n(r.processingPasses));
    return {proof, proof.initializationMilliseconds, proof.proofMilliseconds};
}

}  // namespace tallomir::windows

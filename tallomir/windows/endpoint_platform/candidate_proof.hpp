#pragma once
// The configurator's proof that the engine loaded this very build of the object for this endpoint,
// in a process started after the restart, with the expected class and child: a neutral stream
// keeps the graph loaded while the object's verification record is read until it matches the
// expectation, a definitive mismatch shows, or the time runs out. A stale engine process (one
// that ran before the restart, or was created before the services stopped) never proves.
//
// Threads: the configurator's command thread.

#include "tallomir/windows/endpoint_autoconfig/auto_configure_request.hpp"
#include "tallomir/windows/endpoint_autoconfig/verification_proof.hpp"
#include "tallomir/windows/endpoint_platform/endpoint_probe_platform.hpp"

#include <cstdint>
#include <string_view>
#include <vector>

namespace tallomir::windows {

struct ProofOptions {
    std::uint32_t timeoutMs = 3000;  // 1..5000
    std::uint32_t pollMs = 50;       // 1..250, not above the timeout
};

bool validateProofOptions(const ProofOptions& options);
// 1 → endpoint not found, 2 → unsupported, 3 → device invalidated, anything else → stream failed.
ProofFailureKind proofFailureFromProbeStatus(ProbeStatus status);
// Codes 7, 8, 9, 10, 11, 12, 16 and 23 do not change by waiting.
bool isDefinitiveMismatch(std::uint32_t code);
bool verificationHeaderMatches(const VerificationRecord& record, const VerificationExpectation& expectation);
// The first failing check of codes 1..14 and 16, or 0.
std::uint32_t verifyRecordAgainst(const VerificationRecord& record, const VerificationExpectation& expectation);
// verifyRecordAgainst, then the state (25) and, with a child expected, child class (23) and stage (26).
std::uint32_t verifyCandidateState(const VerificationRecord& record, const VerificationExpectation& expectation);

// One run, retried while the device was invalidated (at most four runs within the timeout).
VerificationProofResult runVerificationProof(IEndpointProbePlatform& probe, std::string_view endpointId,
                                             std::uint8_t direction, const VerificationExpectation& expectation,
                                             const std::vector<ExcludedProcess>& excluded,
                                             std::uint64_t minimumCreationTime, const Cancellation& cancellation,
                                             const ProofOptions& options);

}  // namespace tallomir::windows

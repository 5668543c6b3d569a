#pragma once
// What a candidate's proof must find and what it found: the expectation a verification session
// hands out, and the proof's result with the object's last verification record.
//
// Threads: plain values; any thread.

#include "tallomir/windows/auto_config_result.hpp"
#include "tallomir/windows/endpoint_autoconfig/activation_result.hpp"
#include "tallomir/windows/verification_objects.hpp"

#include <cstdint>

namespace tallomir::windows {

struct VerificationExpectation {
    VerificationNonce nonce{};
    std::uint64_t attemptStamp = 0;
    std::uint64_t endpointHash = 0;
    std::uint64_t candidateHash = 0;
    ClassId classId{};
    std::uint32_t processId = 0;
    std::uint64_t processCreationTime = 0;
    std::uint64_t moduleToken = 0;
    std::uint32_t baselineSequence = 0;
    std::uint8_t hostsChild = 0;
    ClassId childClassId{};
    friend bool operator==(const VerificationExpectation&, const VerificationExpectation&) = default;
};

struct VerificationAttempt {
    PlatformStatus status = PlatformStatus::IoError;
    VerificationExpectation expectation;
};

// 6 is never produced by a proof.
enum class ProofFailureKind : std::uint8_t {
    None = 0,
    InvalidRequest = 1,
    Cancelled = 2,
    EndpointNotFound = 3,
    UnsupportedFormat = 4,
    DeviceInvalidated = 5,
    InitializationFailed = 6,
    StreamFailed = 7,
    NotProved = 8,
};

// The engine processes that existed before a restart; none of them proves a candidate.
using ExcludedProcess = AudioProcess;

struct VerificationProofResult {
    bool proved = false;
    ProofFailureKind kind = ProofFailureKind::None;
    std::uint32_t verificationCode = 1;  // 1 until a record was judged, 0 when proved
    VerificationRecord record{};
    std::uint64_t initializationMilliseconds = 0;
    std::uint64_t proofMilliseconds = 0;
};

struct CandidateProofResult {
    VerificationProofResult proof;
    std::uint64_t initializationMilliseconds = 0;
    std::uint64_t proofMilliseconds = 0;
};

}  // namespace tallomir::windows

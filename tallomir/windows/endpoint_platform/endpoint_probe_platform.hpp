#pragma once
// What a candidate proof needs of the machine: a neutral shared-mode stream on the endpoint, so
// the audio engine builds its graph and with it the processing object; consistent reads of the
// object's verification record; waits on its change event; a clock. The proof logic runs against
// IEndpointProbePlatform; Win32EndpointProbePlatform is this build's.
// Also here: how the probe command judges a processing proof from two runtime snapshots.
//
// Threads: one thread uses a probe platform at a time; the object writes the record from the
// engine's process and a copy counts only while its sequence word was even and unchanged.

#include "tallomir/windows/verification_objects.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tallomir::windows {

// 0 ok, 1 endpoint not found, 2 unsupported, 3 device invalidated, 4 access denied, 5 failed.
enum class ProbeStatus : std::uint8_t { Ok = 0, NotFound = 1, Unsupported = 2, DeviceInvalidated = 3, AccessDenied = 4, Failed = 5 };

struct VerificationSnapshot {
    bool valid = false;
    VerificationRecord record{};
};

class IEndpointProbePlatform {
public:
    virtual ~IEndpointProbePlatform() = default;
    virtual ProbeStatus openRenderEndpoint(std::string_view endpointId) = 0;
    virtual ProbeStatus initializeStream(std::int64_t bufferDuration) = 0;
    virtual ProbeStatus startRenderStream() = 0;
    virtual ProbeStatus pumpRenderStream() = 0;
    virtual ProbeStatus openEndpoint(std::string_view endpointId, std::uint8_t direction) {
        return direction == 0 ? openRenderEndpoint(endpointId) : ProbeStatus::Unsupported;
    }
    virtual ProbeStatus startStream(std::uint8_t direction) {
        return direction == 0 ? startRenderStream() : ProbeStatus::Unsupported;
    }
    virtual ProbeStatus pumpStream(std::uint8_t direction) {
        return direction == 0 ? pumpRenderStream() : ProbeStatus::Unsupported;
    }
    virtual VerificationSnapshot readVerification() = 0;
    virtual ProbeStatus waitForChange(std::uint32_t milliseconds) = 0;
    virtual std::uint64_t monotonicMilliseconds() = 0;
    virtual void closeEndpoint() = 0;
};

class Win32EndpointProbePlatform final : public IEndpointProbePlatform {
public:
    // For the verification section and event of one attempt (verificationObjectName).
    explicit Win32EndpointProbePlatform(std::string verificationObjectName);
    ~Win32EndpointProbePlatform() override;

    ProbeStatus openRenderEndpoint(std::string_view endpointId) override { return openEndpoint(endpointId, 0); }
    ProbeStatus initializeStream(std::int64_t bufferDuration) override;
    ProbeStatus startRenderStream() override { return startStream(0); }
    ProbeStatus pumpRenderStream() override { return pumpStream(0); }
    ProbeStatus openEndpoint(std::string_view endpointId, std::uint8_t direction) override;
    ProbeStatus startStream(std::uint8_t direction) override;
    ProbeStatus pumpStream(std::uint8_t direction) override;
    VerificationSnapshot readVerification() override;
    ProbeStatus waitForChange(std::uint32_t milliseconds) override;
    std::uint64_t monotonicMilliseconds() override;
    void closeEndpoint() override;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// ---- Processing proof of the probe command ---------------------------------------------------

struct ProcessingProofEvidence {
    std::uint32_t runtimeSequenceBefore = 0;
    std::uint32_t runtimeSequenceAfter = 0;
    std::uint32_t processCallsBefore = 0;
    std::uint32_t processCallsAfter = 0;
    float eqInputPeakDb = 0.0f;
    float eqOutputPeakDb = 0.0f;
    float expectedTransferDb = 0.0f;  // NaN when no expected gain is known
    float toleranceDb = 0.75f;
    bool unityGraph = false;
};

enum class ProcessingProofVerdict : std::uint8_t {
    DspVerified = 0,
    UnityGraphExecuted = 1,
    RuntimeChanged = 2,
    NoProcessing = 3,
    NonFiniteEvidence = 4,
    TransferMismatch = 5,
};

ProcessingProofVerdict classifyProcessingProof(const ProcessingProofEvidence& evidence);
// "dsp-verified" … "transfer-mismatch"; "unknown" for any other value.
std::string_view processingProofVerdictName(ProcessingProofVerdict verdict);

}  // namespace tallomir::windows

// The probe platform over this machine's audio clients and named objects.
#include "tallomir/windows/endpoint_platform/endpoint_probe_platform.hpp"

#include "tallomir/windows/retained_neutral_stream.hpp"

#include "platform/audio_client.hpp"
#include "platform/clock.hpp"
#include "platform/named_objects.hpp"
#include "platform/security.hpp"
#include "platform/shared_file.hpp"
#include "platform/text.hpp"

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

namespace tallomir::windows {
namespace {

constexpr std::uint32_t kWaitObject0 = 0;
// The Windows wait result for an elapsed time; 0 above means the object was signalled.
constexpr std::uint32_t kWaitTimeout = 258;

// The stream reports the same six outcomes, in the same order.
ProbeStatus probeStatusOf(NeutralStreamStatus status) { return static_cast<ProbeStatus>(status); }
// Guards the plain cast above: renumbering either of these outcomes in just one enum stops the
// build.
static_assert(static_cast<int>(NeutralStreamStatus::DeviceInvalidated) == static_cast<int>(ProbeStatus::DeviceInvalidated) &&
              static_cast<int>(NeutralStreamStatus::Failed) == static_cast<int>(ProbeStatus::Failed));

}  // namespace

// What one open endpoint holds. The object name outlives closeEndpoint, so the same platform can
// open again.
struct Win32EndpointProbePlatform::State {
    std::string objectName;
    // The retained neutral stream, driven step by step: it keeps the endpoint's graph loaded
    // while the proof reads the record.
    Win32SharedModeNeutralStream stream;
    platform::NamedObject section;
    platform::NamedObject changed;
};

Win32EndpointProbePlatform::Win32EndpointProbePlatform(std::string verificationObjectName)
    : state_(std::make_unique<State>()) {
    state_->objectName = std::move(verificationObjectName);
}

Win32EndpointProbePlatform::~Win32EndpointProbePlatform() { closeEndpoint(); }

// Starts by closing whatever was open, so a retry needs no close of its own. The stream and the
// section are required, the change event is not.
ProbeStatus Win32EndpointProbePlatform::openEndpoint(std::string_view endpointId, std::uint8_t direction) {
    closeEndpoint();
    if (endpointId.empty() || !platform::utf8ToUtf16Strict(endpointId)) return ProbeStatus::NotFound;
    if (auto opened = probeStatusOf(state_->stream.openEndpoint(endpointId, direction)); opened != ProbeStatus::Ok)
        return opened;
    auto section = platform::openNamedObject(platform::ObjectKind::Section, state_->objectName,
                                             platform::FILE_MAP_READ | platform::FILE_MAP_WRITE);
    // A section smaller than the record is refused, because readVerification copies a full record
    // from it.
    if (!section || section->size() < sizeof(VerificationRecord)) {
        closeEndpoint();
        return ProbeStatus::Failed;
    }
    state_->section = std::move(*section);
    // Without the event the proof still works; its waits become sleeps.
    if (auto changed = platform::openNamedObject(platform::ObjectKind::Event, state_->objectName + "-Changed",
                                                 platform::SYNCHRONIZE))
        state_->changed = std::move(*changed);
    return ProbeStatus::Ok;
}

ProbeStatus Win32EndpointProbePlatform::initializeStream(std::int64_t bufferDuration) {
    return probeStatusOf(state_->stream.initializeShared(bufferDuration));
}

ProbeStatus Win32EndpointProbePlatform::startStream(std::uint8_t direction) {
    return probeStatusOf(state_->stream.startStream(direction));
}

ProbeStatus Win32EndpointProbePlatform::pumpStream(std::uint8_t direction) {
    return probeStatusOf(state_->stream.serviceStream(direction));
}

// Reads the shared record without a lock, by its sequence number: the copy counts only if the
// number is even and the same before and after. With 6 and 6 it is taken; 7 means a write is under
// way; 6 and then 8 means the record changed during the copy.
VerificationSnapshot Win32EndpointProbePlatform::readVerification() {
    auto* record = reinterpret_cast<VerificationRecord*>(state_->section.data());
    // Without a mapped section, as before a successful open, the caller gets an empty snapshot.
    if (record == nullptr) return {};
    // Four tries without a pause; after that the caller gets an empty snapshot rather than a torn
    // one and can read again later.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const std::uint32_t before = platform::sharedLoad(&record->sequence);
        if (before & 1u) continue;
        VerificationSnapshot snapshot;
        platform::sharedReadBytesAcquire(&snapshot.record, record, sizeof(VerificationRecord));
        const std::uint32_t after = platform::sharedLoad(&record->sequence);
        if (after != before || (after & 1u)) continue;
        snapshot.valid = true;
        // Stores the number both loads agreed on, so the snapshot names exactly the version that
        // was copied.
        snapshot.record.sequence = before;
        return snapshot;
    }
    return {};
}

// Ok says only that the wait ended, by signal or by time, not that the record changed; the caller
// has to read it again to know.
ProbeStatus Win32EndpointProbePlatform::waitForChange(std::uint32_t milliseconds) {
    if (!state_->changed.isOpen()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        return ProbeStatus::Ok;
    }
    const auto result = state_->changed.wait(milliseconds);
    return result == kWaitObject0 || result == kWaitTimeout ? ProbeStatus::Ok : ProbeStatus::Failed;
}

std::uint64_t Win32EndpointProbePlatform::monotonicMilliseconds() { return platform::tickCount64(); }

// Also runs before each open and in the destructor, so it has to work with nothing open. The name
// stays in the state.
void Win32EndpointProbePlatform::closeEndpoint() {
    state_->section = {};
    state_->changed = {};
    state_->stream.release();
}

// ---- Processing proof ----------------------------------------------------------------------------

ProcessingProofVerdict classifyProcessingProof(const ProcessingProofEvidence& e) {
    using V = ProcessingProofVerdict;
    // The order of the checks matters. A changed runtime comes first, because the before and after
    // figures would then belong to different runtimes and prove nothing together.
    if (e.runtimeSequenceAfter != e.runtimeSequenceBefore) return V::RuntimeChanged;
    // The call count must have grown: 10 before and 10 after means that no audio was processed in
    // between.
    if (e.processCallsBefore >= e.processCallsAfter) return V::NoProcessing;
    // Decided before the levels are looked at, so a unity graph needs no finite peaks.
    if (e.unityGraph) return V::UnityGraphExecuted;
    // Comparisons with NaN are false, so without this check unusable figures would pass for a
    // transfer mismatch.
    if (!std::isfinite(e.eqInputPeakDb) || !std::isfinite(e.eqOutputPeakDb) || !std::isfinite(e.expectedTransferDb))
        return V::NonFiniteEvidence;
    if (!std::isfinite(e.toleranceDb) || e.toleranceDb < 0.0f) return V::NonFiniteEvidence;
    // The measured gain may differ from the expected one by up to the tolerance, limit included.
    // Input -20 dB, output -14 dB and 6.5 dB expected leave 0.5 dB, which passes with a tolerance
    // of 1; 4 dB expected leaves 2 and fails.
    return e.toleranceDb >= std::fabs(e.eqOutputPeakDb - e.eqInputPeakDb - e.expectedTransferDb) ? V::DspVerified
                                                                                                 : V::TransferMismatch;
}

std::string_view processingProofVerdictName(ProcessingProofVerdict verdict) {
    switch (verdict) {
        case ProcessingProofVerdict::DspVerified: return "dsp-verified";
        case ProcessingProofVerdict::UnityGraphExecuted: return "unity-graph-executed";
        case ProcessingProofVerdict::RuntimeChanged: return "runtime-changed";
        case ProcessingProofVerdict::NoProcessing: return "no-processing";
        case ProcessingProofVerdict::NonFiniteEvidence: return "non-finite-evidence";
        case ProcessingProofVerdict::TransferMismatch: return "transfer-mismatch";
    }
    // Reached by a number that matches none of the cases, such as one cast from an integer.
    return "unknown";
}

}  // namespace tallomir::windows

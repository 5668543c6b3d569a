// The probe platform over this machine's audio clients and named objects.
#include "tallomir/windows/endpoint_platform/endpoint_probe_platform.hpp"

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
constexpr std::uint32_t kWaitTimeout = 258;

ProbeStatus statusFromStream(platform::HRESULT result) {
    if (result == platform::S_OK) return ProbeStatus::Ok;
    if (result == platform::AUDCLNT_E_UNSUPPORTED_FORMAT) return ProbeStatus::Unsupported;
    if (result == platform::AUDCLNT_E_DEVICE_INVALIDATED) return ProbeStatus::DeviceInvalidated;
    if (result == platform::E_ACCESSDENIED) return ProbeStatus::AccessDenied;
    return ProbeStatus::Failed;
}

// A retained shared-mode stream that plays silence (render) or drains packets (capture), so the
// engine keeps the endpoint's graph loaded while the proof reads the record.
class NeutralStream {
public:
    ProbeStatus open(std::string_view endpointId, std::uint8_t direction) {
        close();
        if (endpointId.empty() || !platform::utf8ToUtf16Strict(endpointId)) return ProbeStatus::NotFound;
        if (direction > 1) return ProbeStatus::Unsupported;
        auto endpoint = platform::AudioEndpoint::find(endpointId);
        if (!endpoint) return ProbeStatus::NotFound;
        const auto activated = platform::AudioClient::activate(*endpoint, client_);
        if (activated != platform::S_OK) return statusFromStream(activated);
        return statusFromStream(client_->getMixFormat(mix_));
    }
    ProbeStatus initialize(std::int64_t bufferDuration) {
        if (!client_ || bufferDuration <= 0) return ProbeStatus::Failed;
        return statusFromStream(client_->initialize(platform::AUDCLNT_SHAREMODE_SHARED, 0, bufferDuration, 0, &mix_.Format));
    }
    ProbeStatus start(std::uint8_t direction) {
        if (!client_) return ProbeStatus::Failed;
        if (auto size = client_->getBufferSize(bufferFrames_); size != platform::S_OK) return statusFromStream(size);
        if (bufferFrames_ == 0) return ProbeStatus::Failed;
        if (direction == 0) {
            if (auto filled = fillSilence(bufferFrames_); filled != ProbeStatus::Ok) return filled;
        }
        const auto started = client_->start();
        started_ = started == platform::S_OK;
        return statusFromStream(started);
    }
    ProbeStatus pump(std::uint8_t direction) {
        if (!client_ || !started_) return ProbeStatus::Failed;
        if (direction == 0) {
            std::uint32_t padding = 0;
            if (auto result = client_->getCurrentPadding(padding); result != platform::S_OK)
                return statusFromStream(result);
            return padding < bufferFrames_ ? fillSilence(bufferFrames_ - padding) : ProbeStatus::Ok;
        }
        for (;;) {
            std::uint32_t frames = 0;
            if (auto result = client_->getNextPacketSize(frames); result != platform::S_OK)
                return statusFromStream(result);
            if (frames == 0) return ProbeStatus::Ok;
            std::uint8_t* data = nullptr;
            std::uint32_t flags = 0;
            if (auto result = client_->getBuffer(&data, frames, flags); result != platform::S_OK)
                return statusFromStream(result);
            if (auto result = client_->releaseCaptureBuffer(frames); result != platform::S_OK)
                return statusFromStream(result);
        }
    }
    void close() {
        if (client_ && started_) client_->stop();
        client_.reset();
        started_ = false;
        bufferFrames_ = 0;
    }

private:
    ProbeStatus fillSilence(std::uint32_t frames) {
        std::uint8_t* data = nullptr;
        if (auto result = client_->getBuffer(frames, &data); result != platform::S_OK) return statusFromStream(result);
        return statusFromStream(client_->releaseBuffer(frames, platform::AUDCLNT_BUFFERFLAGS_SILENT));
    }

    std::unique_ptr<platform::AudioClient> client_;
    platform::com::WAVEFORMATEXTENSIBLE mix_{};
    std::uint32_t bufferFrames_ = 0;
    bool started_ = false;
};

}  // namespace

struct Win32EndpointProbePlatform::State {
    std::string objectName;
    NeutralStream stream;
    platform::NamedObject section;
    platform::NamedObject changed;
};

Win32EndpointProbePlatform::Win32EndpointProbePlatform(std::string verificationObjectName)
    : state_(std::make_unique<State>()) {
    state_->objectName = std::move(verificationObjectName);
}

Win32EndpointProbePlatform::~Win32EndpointProbePlatform() { closeEndpoint(); }

ProbeStatus Win32EndpointProbePlatform::openEndpoint(std::string_view endpointId, std::uint8_t direction) {
    closeEndpoint();
    if (auto opened = state_->stream.open(endpointId, direction); opened != ProbeStatus::Ok) return opened;
    auto section = platform::openNamedObject(platform::ObjectKind::Section, state_->objectName,
                                             platform::FILE_MAP_READ | platform::FILE_MAP_WRITE);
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
    return state_->stream.initialize(bufferDuration);
}

ProbeStatus Win32EndpointProbePlatform::startStream(std::uint8_t direction) { return state_->stream.start(direction); }

ProbeStatus Win32EndpointProbePlatform::pumpStream(std::uint8_t direction) { return state_->stream.pump(direction); }

VerificationSnapshot Win32EndpointProbePlatform::readVerification() {
    auto* record = reinterpret_cast<VerificationRecord*>(state_->section.data());
    if (record == nullptr) return {};
    for (int attempt = 0; attempt < 4; ++attempt) {
        const std::uint32_t before = platform::sharedLoad(&record->sequence);
        if (before & 1u) continue;
        VerificationSnapshot snapshot;
        platform::sharedReadBytesAcquire(&snapshot.record, record, sizeof(VerificationRecord));
        const std::uint32_t after = platform::sharedLoad(&record->sequence);
        if (after != before || (after & 1u)) continue;
        snapshot.valid = true;
        snapshot.record.sequence = before;
        return snapshot;
    }
    return {};
}

ProbeStatus Win32EndpointProbePlatform::waitForChange(std::uint32_t milliseconds) {
    if (!state_->changed.isOpen()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        return ProbeStatus::Ok;
    }
    const auto result = state_->changed.wait(milliseconds);
    return result == kWaitObject0 || result == kWaitTimeout ? ProbeStatus::Ok : ProbeStatus::Failed;
}

std::uint64_t Win32EndpointProbePlatform::monotonicMilliseconds() { return platform::tickCount64(); }

void Win32EndpointProbePlatform::closeEndpoint() {
    state_->section = {};
    state_->changed = {};
    state_->stream.close();
}

// ---- Processing proof ----------------------------------------------------------------------------

ProcessingProofVerdict classifyProcessingProof(const ProcessingProofEvidence& e) {
    using V = ProcessingProofVerdict;
    if (e.runtimeSequenceAfter != e.runtimeSequenceBefore) return V::RuntimeChanged;
    if (e.processCallsBefore >= e.processCallsAfter) return V::NoProcessing;
    if (e.unityGraph) return V::UnityGraphExecuted;
    if (!std::isfinite(e.eqInputPeakDb) || !std::isfinite(e.eqOutputPeakDb) || !std::isfinite(e.expectedTransferDb))
        return V::NonFiniteEvidence;
    if (!std::isfinite(e.toleranceDb) || e.toleranceDb < 0.0f) return V::NonFiniteEvidence;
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
    return "unknown";
}

}  // namespace tallomir::windows

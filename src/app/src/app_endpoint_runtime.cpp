// The endpoint runtime service in the App: made beside the System EQ tab on the tab's backend,
// stepped once per frame, asked for the owner clear at start-up and after extensions load, and
// reached by the extension host's prepared-audio capabilities through the callbacks below.
#include "app.hpp"

#include "audio_backend/endpoint_runtime_service.hpp"
#include "frame_wake_scheduler.hpp"

#include <cstring>

namespace zemb {

namespace ext = extensions::v1;

namespace {

PreparedAudioArtifactHandle runtimeHandleOf(const ext::PreparedAudioArtifactHandle& handle) {
    PreparedAudioArtifactHandle converted;
    converted.version = handle.kind;
    converted.digest = handle.artifactId;
    converted.path = handle.path;
    converted.sizeBytes = handle.byteSize;
    converted.generation = handle.generation;
    return converted;
}

// The extension interface knows four answers: loading stays loading, both active codes are
// active, and a failure is a failure.
ext::ActivationState extensionActivationOf(ArtifactActivation code) {
    switch (code) {
        case ArtifactActivation::NoAnswer: return ext::ActivationState::Pending;
        case ArtifactActivation::Loading: return ext::ActivationState::Staged;
        case ArtifactActivation::ActiveEnabled:
        case ArtifactActivation::ActiveDisabled: return ext::ActivationState::Active;
        case ArtifactActivation::Failed: return ext::ActivationState::Failed;
    }
    return ext::ActivationState::Pending;
}

PreparedAudioGains runtimeGainsOf(const ZEMBPreparedAudioGainsV1& gains) {
    PreparedAudioGains converted;
    std::memcpy(converted.graphId.data(), gains.artifactId, converted.graphId.size());
    if (gains.gains == nullptr) return converted;
    converted.entries.reserve(gains.gainCount);
    for (std::uint32_t i = 0; i < gains.gainCount; ++i) {
        PreparedAudioGainEntry entry;
        std::memcpy(entry.entryId.data(), gains.gains[i].entryId, entry.entryId.size());
        entry.gain = gains.gains[i].gain;
        converted.entries.push_back(entry);
    }
    return converted;
}

}  // namespace

std::shared_ptr<EndpointRuntimeService> App::createEndpointRuntimeService(std::shared_ptr<AudioBackend> backend) {
    EndpointRuntimeFrames frames;
    frames.wake = [] { FrameWakeScheduler::instance().wake(); };
    frames.requestFrameAfter = [](double seconds) { FrameWakeScheduler::instance().requestFrameAfter(seconds); };
    auto service = std::make_shared<EndpointRuntimeService>(std::move(backend), std::move(frames));
    // An artifact turning active changes the latency the System EQ tab shows: draw a frame.
    service->setActivationCallback([] { FrameWakeScheduler::instance().wake(); });
    return service;
}

void App::requestEndpointOwnerClear() {
    if (endpointRuntimeService && !endpointRuntimeService->requestOwnerClear())
        SDL_Log("Prepared audio: the owner clear was refused while an artifact is requested");
}

void App::connectEndpointRuntime(ext::ExtensionHostV1Config& config) {
    // The callbacks hold the service, so an extension call never outlives it.
    const std::shared_ptr<EndpointRuntimeService> service = endpointRuntimeService;
    if (!service) return;  // every capability then answers "unavailable"
    config.artifactActivate = [service](ext::PreparedAudioArtifactHandle handle) {
        return service->publishArtifact(runtimeHandleOf(handle));
    };
    config.artifactActivationState = [service](const std::array<std::uint8_t, 32>& digest, std::uint64_t generation) {
        return extensionActivationOf(service->artifactActivationState(digest, generation));
    };
    config.artifactPrewarm = [service](ext::PreparedAudioArtifactHandle handle) {
        return service->prewarmArtifact(runtimeHandleOf(handle));
    };
    config.artifactPrewarmStatus = [service](const std::array<std::uint8_t, 32>& digest) {
        const PreparedAudioPrewarmStatus status = service->prewarmStatus(digest);
        ext::PreparedAudioPrewarmStatus converted;
        converted.artifactId = status.digest;
        converted.state = status.state;
        converted.value = status.value;
        return converted;
    };
    config.artifactReleasePrewarm = [service](ext::PreparedAudioArtifactHandle handle) {
        return service->releasePrewarmedArtifact(runtimeHandleOf(handle));
    };
    config.endpointCallbacks.setPreparedAudioSwitch = [service](bool enabled) {
        return service->setPreparedAudioEnabled(enabled);
    };
    config.endpointCallbacks.publishGains = [service](const ZEMBPreparedAudioGainsV1& gains) {
        return service->submitGains(runtimeGainsOf(gains));
    };
    config.endpointCallbacks.endpointSnapshot = [service, backend = audioBackend]() {
        std::optional<ext::EndpointServiceSnapshot> snapshot;
        const std::string endpoint = service->currentEndpoint();
        if (endpoint.empty() || !backend) return snapshot;
        snapshot.emplace();
        snapshot->endpointId = endpoint;
        snapshot->sampleRate = backend->queryEndpointDeviceFormat(endpoint).sampleRate;
        return snapshot;
    };
}

}  // namespace zemb

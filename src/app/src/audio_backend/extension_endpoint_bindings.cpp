// The extension host's prepared-audio callbacks, each a conversion and one call of the endpoint
// runtime service.
#include "audio_backend/extension_endpoint_bindings.hpp"

#include <cstring>

namespace zemb {

namespace ext = extensions::v1;

namespace {

// The extension interface knows four answers: loading stays loading, both active codes are
// active, and a failure is a failure.
ext::ActivationState extensionActivationOf(ArtifactActivation code) {
    // There is no default label, so a compiler can warn when an enumerator is added without a case
    // here.
    switch (code) {
        case ArtifactActivation::NoAnswer: return ext::ActivationState::Pending;
        case ArtifactActivation::Loading: return ext::ActivationState::Staged;
        case ArtifactActivation::ActiveEnabled:
        case ArtifactActivation::ActiveDisabled: return ext::ActivationState::Active;
        case ArtifactActivation::Failed: return ext::ActivationState::Failed;
    }
    // Reached only by a value outside the enumerators; it is reported as Pending, just like
    // NoAnswer.
    return ext::ActivationState::Pending;
}

// N is deduced from the source array, so assigning the result to an id of another length does not
// compile.
template <std::size_t N>
std::array<std::uint8_t, N> bytesOf(const std::uint8_t (&bytes)[N]) {
    std::array<std::uint8_t, N> copied{};
    std::memcpy(copied.data(), bytes, N);
    return copied;
}

// Copies the values, so the result stays usable after the extension's buffer is gone. A null
// pointer with a nonzero count gives an empty vector and is never read.
std::vector<float> floatsOf(const float* values, std::uint32_t count) {
    if (values == nullptr || count == 0) return {};
    return std::vector<float>(values, values + count);
}

// Identity and the two header values (the owner generation and the revision) of either kind.
template <typename Converted, typename Record>
Converted presentationHeaderOf(const Record& record) {
    // Record can be either presentation struct because both use the same names for these fields.
    // Only the header is converted here; the callers append the entries.
    Converted converted;
    converted.graphId = bytesOf(record.artifactId);
    converted.generation = record.valueA;
    converted.revision = record.valueB;
    // A null entries pointer reserves nothing whatever the count says: entryCount 5 with no
    // entries reserves 0.
    converted.entries.reserve(record.entries != nullptr ? record.entryCount : 0);
    return converted;
}

}  // namespace

// The two records name the same things differently: kind becomes version, artifactId becomes
// digest and byteSize becomes sizeBytes. A kind other than 1 therefore fails isPublishHandle and
// isPrewarmHandle later on.
PreparedAudioArtifactHandle runtimeHandleOf(const ext::PreparedAudioArtifactHandle& handle) {
    PreparedAudioArtifactHandle converted;
    converted.version = handle.kind;
    converted.digest = handle.artifactId;
    converted.path = handle.path;
    converted.sizeBytes = handle.byteSize;
    converted.generation = handle.generation;
    return converted;
}

PreparedAudioGains runtimeGainsOf(const ZEMBPreparedAudioGainsV1& gains) {
    PreparedAudioGains converted;
    converted.graphId = bytesOf(gains.artifactId);
    // Null gains still give a record with its graphId, only without entries, and gainCount is then
    // ignored.
    if (gains.gains == nullptr) return converted;
    converted.entries.reserve(gains.gainCount);
    for (std::uint32_t i = 0; i < gains.gainCount; ++i) {
        PreparedAudioGainEntry entry;
        entry.entryId = bytesOf(gains.gains[i].entryId);
        entry.gain = gains.gains[i].gain;
        converted.entries.push_back(entry);
    }
    return converted;
}

// The interface's field names say little about their meaning, so this mapping is the place that
// ties them to the runtime's: value is flags, mask is kind, valueC is variant and valueD is
// auxValue. A change to either record has to be matched here.
PreparedAudioPresentation runtimePresentationOf(const ZEMBPreparedAudioPresentationV1& presentation) {
    auto converted = presentationHeaderOf<PreparedAudioPresentation>(presentation);
    if (presentation.entries == nullptr) return converted;
    for (std::uint32_t i = 0; i < presentation.entryCount; ++i) {
        const ZEMBPreparedAudioPresentationEntryV1& e = presentation.entries[i];
        tallomir::windows::PresentationEntry entry;
        entry.sourceId = bytesOf(e.entryId);
        entry.flags = e.value;
        entry.inputWeights = floatsOf(e.coefficients, e.coefficientCount);
        // A null pointer leaves points empty even when pointCount is not 0.
        if (e.points != nullptr)
            for (std::uint32_t p = 0; p < e.pointCount; ++p)
                entry.points.push_back({e.points[p].x, e.points[p].y, e.points[p].z});
        entry.gainDb = e.levelDb;
        entry.kind = e.mask;
        entry.variant = e.valueC;
        entry.auxValue = e.valueD;
        converted.entries.push_back(std::move(entry));
    }
    return converted;
}

// The same header and null handling as for the other presentation, but the generic fields mean
// other things here: valueB is the sample rate, valueC the delay in frames, valueD the level,
// valueE the crossfade length and tapIndex the latency in frames.
PreparedAudioCausalPresentation runtimeCausalPresentationOf(const ZEMBPreparedAudioCausalPresentationV1& presentation) {
    auto converted = presentationHeaderOf<PreparedAudioCausalPresentation>(presentation);
    if (presentation.entries == nullptr) return converted;
    for (std::uint32_t i = 0; i < presentation.entryCount; ++i) {
        const ZEMBPreparedAudioCausalEntryV1& e = presentation.entries[i];
        tallomir::windows::CausalPresentationEntry entry;
        entry.sourceId = bytesOf(e.entryId);
        entry.flags = e.value;
        entry.inputWeights = floatsOf(e.coefficients, e.coefficientCount);
        entry.taps = floatsOf(e.taps, e.tapCount);
        entry.sampleRate = e.valueB;
        entry.delayFrames = e.valueC;
        entry.levelDb = e.valueD;
        entry.crossfadeFrames = e.valueE;
        entry.latencyFrames = e.tapIndex;
        converted.entries.push_back(std::move(entry));
    }
    return converted;
}

// Each callback captures its own shared pointer to the service, so the service lives as long as
// the config or a copy of it holds one of them.
void bindEndpointRuntime(ext::ExtensionHostV1Config& config, std::shared_ptr<EndpointRuntimeService> service,
                         std::shared_ptr<AudioBackend> backend) {
    if (!service) return;
    config.artifactActivate = [service](ext::PreparedAudioArtifactHandle handle) {
        return service->publishArtifact(runtimeHandleOf(handle));
    };
    // Asked by digest and generation together, so two activations of the same artifact can be told
    // apart; the prewarm status below needs the digest only.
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
    config.endpointCallbacks.publishPresentation = [service](const ZEMBPreparedAudioPresentationV1& presentation) {
        return service->submitPresentation(runtimePresentationOf(presentation));
    };
    config.endpointCallbacks.publishCausalPresentation =
        [service](const ZEMBPreparedAudioCausalPresentationV1& presentation) {
            return service->submitCausalPresentation(runtimeCausalPresentationOf(presentation));
        };
    // The only callback that uses the backend, so the pointer is moved into it. The backend may be
    // null even when the service is not; the snapshot is then empty, as it is while no endpoint is
    // current.
    config.endpointCallbacks.endpointSnapshot = [service, backend = std::move(backend)]() {
        std::optional<ext::EndpointServiceSnapshot> snapshot;
        // Copied once, so the id and the sample rate in the snapshot belong to the same endpoint
        // even if the current one changes meanwhile. The rate is queried on each call and not
        // cached.
        const std::string endpoint = service->currentEndpoint();
        if (endpoint.empty() || !backend) return snapshot;
        snapshot.emplace();
        snapshot->endpointId = endpoint;
        snapshot->sampleRate = backend->queryEndpointDeviceFormat(endpoint).sampleRate;
        return snapshot;
    };
}

}  // namespace zemb

#pragma once
// The extension host's prepared-audio capabilities joined to the endpoint runtime service: the
// host's artifact and endpoint callbacks, each turning the extension interface's record into the
// service's own and calling the service. The callbacks hold the service, so an extension call
// never outlives it.
//
// Threads: the callbacks run on the extension's calling thread; the service locks itself.
#include "audio_backend/endpoint_runtime_service.hpp"
#include "extensions/v1/extension_host.hpp"

#include <memory>

namespace zemb {

// The service's records of the extension's (the host has checked them already).
PreparedAudioArtifactHandle runtimeHandleOf(const extensions::v1::PreparedAudioArtifactHandle& handle);
PreparedAudioGains runtimeGainsOf(const ZEMBPreparedAudioGainsV1& gains);
PreparedAudioPresentation runtimePresentationOf(const ZEMBPreparedAudioPresentationV1& presentation);
PreparedAudioCausalPresentation runtimeCausalPresentationOf(const ZEMBPreparedAudioCausalPresentationV1& presentation);

// Fills the config's artifact and endpoint callbacks. Without a service nothing is set, so every
// capability answers "unavailable". `backend` answers the snapshot's sample rate.
void bindEndpointRuntime(extensions::v1::ExtensionHostV1Config& config, std::shared_ptr<EndpointRuntimeService> service,
                         std::shared_ptr<AudioBackend> backend);

}  // namespace zemb

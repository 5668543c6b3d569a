// The endpoint runtime service in the App: made beside the System EQ tab on the tab's backend,
// stepped once per frame, asked for the owner clear when start-up admits no extension and when a
// package is refused, reached by the extension host's prepared-audio capabilities, and asked for
// the object's prepared-audio memory for the status bar at the telemetry's interval.
#include "app.hpp"

#include "audio_backend/endpoint_runtime_service.hpp"
#include "audio_backend/extension_endpoint_bindings.hpp"
#include "audio_backend/prepared_audio_memory.hpp"
#include "frame_wake_scheduler.hpp"
#include "shell_utilities.hpp"

#include <cmath>

namespace zemb {

std::shared_ptr<EndpointRuntimeService> App::createEndpointRuntimeService(std::shared_ptr<AudioBackend> backend) {
    EndpointRuntimeFrames frames;
    frames.wake = [] { FrameWakeScheduler::instance().wake(); };
    frames.requestFrameAfter = [](double seconds) { FrameWakeScheduler::instance().requestFrameAfter(seconds); };
    // The System EQ tab, made next, installs the activation callback.
    return std::make_shared<EndpointRuntimeService>(std::move(backend), std::move(frames));
}

void App::requestEndpointOwnerClear(const char* refusal) {
    if (endpointRuntimeService && !endpointRuntimeService->requestOwnerClear()) SDL_Log("%s", refusal);
}

void App::connectEndpointRuntime(extensions::v1::ExtensionHostV1Config& config) {
    bindEndpointRuntime(config, endpointRuntimeService, audioBackend);
}

void App::pollApoMemoryTelemetry() {
    if (!endpointRuntimeService) return;  // the line stays hidden
    apoMemoryTelemetry.applySettings(resourceTelemetrySettings);
    apoMemoryTelemetry.poll(secondsNow(), foreground, [&service = *endpointRuntimeService] {
        const PreparedAudioMemoryText text = preparedAudioMemoryReport(service.preparedAudioStatusText());
        return TelemetryText{text.shown, text.label, text.tooltip};
    });
    const double due = apoMemoryTelemetry.secondsUntilDue(secondsNow());
    if (std::isfinite(due)) FrameWakeScheduler::instance().requestFrameAfter(due);
}

}  // namespace zemb

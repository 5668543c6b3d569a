/*
 * Runs a timed observation of an endpoint's playback and prints its result as JSON. The document
 * is written whether or not the runtime file could be read; only "runtimeReadable" and the exit
 * code tell the two cases apart.
 */
#include "configurator/observe_command.hpp"

#include "tallomir/windows/endpoint_autoconfig/runtime_observation.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace tallomir::windows {

int observeRenderEndpoint(const std::string& endpointId, std::uint32_t milliseconds, std::ostream& output) {
    // The clamped value is used for the watch and for the report, so a request for 0 is watched
    // and printed as 250, and one for 60000 as 30000.
    const std::uint32_t duration = std::clamp<std::uint32_t>(milliseconds, 250, 30000);
    const PlaybackObservation observation = observeEndpointPlayback(endpointId, duration);
    nlohmann::json sessions = nlohmann::json::array();
    for (const auto& session : observation.sessions) {
        // The nested braces build a JSON object, because each inner pair starts with a string;
        // `sessions` starts as an array so that no sessions print as [] and not null.
        sessions.push_back({{"executable", session.executable}, {"processId", session.processId}});
    }
    const nlohmann::json document{
        {"activeSessions", std::move(sessions)},
        {"classification", observationVerdictName(observation.verdict)},
        {"durationMilliseconds", duration},
        {"endpointId", endpointId},
        {"limitation",
         "proves only the selected Windows shared-mode endpoint graph; ASIO, exclusive, raw, offload, kernel "
         "streaming, and bitstream routes may bypass it"},
        {"processCallsAfter", observation.processCallsAfter},
        {"processCallsBefore", observation.processCallsBefore},
        {"runtimeReadable", observation.bothReadable},
        {"runtimeSequenceAfter", observation.runtimeSequenceAfter},
        {"runtimeSequenceBefore", observation.runtimeSequenceBefore}};
    output << document.dump(2) << "\n";
    return observation.bothReadable ? 0 : kObserveRuntimeUnreadable;
}

}  // namespace tallomir::windows

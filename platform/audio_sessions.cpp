/*
 * Lists an endpoint's streams as sessions, taken from this process's engine or, when none runs
 * here, from a remote listing; both paths fill the same list, and local streams derive their state
 * from their shared flags.
 */
#include "platform/audio_sessions.hpp"

#include "platform/audio_engine.hpp"
#include "platform/audio_engine_control.hpp"

namespace platform {

AudioSessionState audioSessionStateOf(const AudioStreamChannel& stream) {
    // These flags outrank started, which may still be set when a stream ends: started 1 with
    // engineStopped 1 gives expired, not active.
    if (stream.invalidated.load() || stream.engineStopped.load() || stream.clientGone.load())
        return AudioSessionStateExpired;
    return stream.started.load() ? AudioSessionStateActive : AudioSessionStateInactive;
}

HRESULT enumerateAudioSessions(const AudioEndpoint& endpoint, std::vector<AudioSessionInfo>& sessions) {
    // Entries are added only after the last call that can fail, so an error leaves the list empty.
    sessions.clear();
    auto state = endpoint.state();
    if (!state) return hresultFromWin32(state.code());
    if (*state != DEVICE_STATE_ACTIVE) return AUDCLNT_E_DEVICE_INVALIDATED;
    std::vector<std::shared_ptr<AudioStreamChannel>> streams;
    const HRESULT hr = audioStreamsOf(endpoint.id(), streams);
    if (hr == AUDCLNT_E_SERVICE_NOT_RUNNING) {
        // No engine in this process: ask the one that serves the root.
        std::vector<EngineSession> listed;
        if (const HRESULT remote = listRemoteAudioSessions(endpoint.id(), listed); failed(remote)) return remote;
        for (const auto& session : listed) {
            AudioSessionInfo info;
            info.processId = session.processId;
            // The state arrives as a plain number: 1 stays active, while 7, beyond the known
            // states, becomes expired.
            info.state = session.state <= AudioSessionStateExpired ? static_cast<AudioSessionState>(session.state)
                                                                   : AudioSessionStateExpired;
            sessions.push_back(std::move(info));
        }
        return S_OK;
    }
    if (failed(hr)) return hr;
    for (const auto& stream : streams) {
        AudioSessionInfo session;
        session.processId = stream->processId;
        session.state = audioSessionStateOf(*stream);
        sessions.push_back(std::move(session));
    }
    return S_OK;
}

}  // namespace platform

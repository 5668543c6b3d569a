#include "platform/audio_sessions.hpp"

#include "platform/audio_engine.hpp"

namespace platform {

HRESULT enumerateAudioSessions(const AudioEndpoint& endpoint, std::vector<AudioSessionInfo>& sessions) {
    sessions.clear();
    auto state = endpoint.state();
    if (!state) return hresultFromWin32(state.code());
    if (*state != DEVICE_STATE_ACTIVE) return AUDCLNT_E_DEVICE_INVALIDATED;
    std::vector<std::shared_ptr<AudioStreamChannel>> streams;
    if (const HRESULT hr = audioStreamsOf(endpoint.id(), streams); failed(hr)) return hr;
    for (const auto& stream : streams) {
        AudioSessionInfo session;
        session.processId = stream->processId;
        if (stream->invalidated.load() || stream->engineStopped.load())
            session.state = AudioSessionStateExpired;
        else if (stream->started.load())
            session.state = AudioSessionStateActive;
        sessions.push_back(std::move(session));
    }
    return S_OK;
}

}  // namespace platform

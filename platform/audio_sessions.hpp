#pragma once
// The audio sessions of an endpoint (IAudioSessionManager2 → IAudioSessionEnumerator →
// IAudioSessionControl2), as the audio engine serves them (this process's, else the one that
// serves the root): each open stream of the endpoint, of any process, is one session, listed in
// the order the streams opened. A stream whose process died stays listed as expired.
#include "platform/audio_endpoints.hpp"
#include "platform/audio_stream_channel.hpp"
#include "platform/errors.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

enum AudioSessionState : std::uint32_t {
    AudioSessionStateInactive = 0,  // opened, not started (or stopped)
    AudioSessionStateActive = 1,    // started
    AudioSessionStateExpired = 2,   // its endpoint went away or the engine stopped
};

struct AudioSessionInfo {
    std::uint32_t processId = 0;
    AudioSessionState state = AudioSessionStateInactive;
    std::string displayName;  // empty: no stream of ours names its session
};

// Activating the session manager fails with AUDCLNT_E_DEVICE_INVALIDATED when the endpoint is
// not active and with AUDCLNT_E_SERVICE_NOT_RUNNING without an engine.
HRESULT enumerateAudioSessions(const AudioEndpoint& endpoint, std::vector<AudioSessionInfo>& sessions);

// The state a stream's session shows (for the engine).
AudioSessionState audioSessionStateOf(const AudioStreamChannel& stream);

}  // namespace platform

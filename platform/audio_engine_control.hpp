#pragma once
// How a process reaches the audio engine of another process (audiodg.exe): the control socket
// <root>/audio/engine.sock, its messages, and the client's side of it.
//
// A client connects (a local sequenced-packet socket), sends one fixed-size request and reads one
// fixed-size reply. Opening a stream answers with the descriptor of a sealed shared memory block
// (audio_stream_channel.hpp) that both map; the connection then stays open for as long as the
// stream does: closing the stream sends a close request, and a connection that ends without one
// means the client's process died, which turns its session expired. The engine takes the
// client's process id from the socket, never from the message.
#include "platform/audio_endpoints.hpp"
#include "platform/audio_stream_channel.hpp"
#include "platform/errors.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

namespace platform {

// ---------------------------------------------------------------------------------------------
// Messages
// ---------------------------------------------------------------------------------------------

inline constexpr std::uint32_t kEngineControlMagic = 0x4345415A;  // "ZAEC"
inline constexpr std::uint16_t kEngineControlVersion = 1;
inline constexpr std::size_t kEngineEndpointIdBytes = 256;
inline constexpr std::size_t kEngineSessionsListed = 32;

enum class EngineRequestType : std::uint16_t { OpenStream = 1, CloseStream = 2, ListSessions = 3 };

struct EngineRequest {
    std::uint32_t magic;
    std::uint16_t version;
    std::uint16_t type;             // EngineRequestType
    std::uint32_t kind;             // AudioStreamKind (OpenStream)
    std::uint32_t capacityFrames;   // the ring's frames (OpenStream)
    std::uint32_t endpointIdBytes;  // 1 .. kEngineEndpointIdBytes - 1 (OpenStream, ListSessions)
    std::uint32_t reserved;
    char endpointId[kEngineEndpointIdBytes];  // UTF-8, the rest zero
};
static_assert(sizeof(EngineRequest) == 280);
static_assert(offsetof(EngineRequest, endpointIdBytes) == 16 && offsetof(EngineRequest, endpointId) == 24);

struct EngineSession {
    std::uint32_t processId;
    std::uint32_t state;  // AudioSessionState
};

struct EngineReply {
    std::uint32_t magic;
    std::int32_t hresult;
    std::uint32_t channels;        // of an opened stream
    std::uint32_t capacityFrames;  // of an opened stream
    std::uint32_t sessionCount;    // ListSessions
    std::uint32_t reserved;
    EngineSession sessions[kEngineSessionsListed];
};
static_assert(sizeof(EngineReply) == 24 + 8 * kEngineSessionsListed);
static_assert(offsetof(EngineReply, sessions) == 24);

// The longest ring the engine maps for a stream of another process (how many connections and
// streams each client may hold: audio_engine_peers.hpp).
inline constexpr std::uint32_t kEngineMaxRingSeconds = 10;

// The socket's path under the root.
std::filesystem::path engineControlSocketPath(const std::filesystem::path& root);

// Reads one reply from a connection, with the descriptor that came along (-1 when none; the
// caller owns it). Answers what recvmsg answered: the bytes read, 0 at the end, -1 on failure.
ssize_t receiveEngineReply(int fd, EngineReply& reply, int& descriptor);

// ---------------------------------------------------------------------------------------------
// The client's side (used by attachAudioStream and enumerateAudioSessions when this process runs
// no engine). Each fails with AUDCLNT_E_SERVICE_NOT_RUNNING when no engine answers.
// ---------------------------------------------------------------------------------------------

// Registers a stream with the engine and maps its memory.
HRESULT openRemoteAudioStream(const AudioEndpoint& endpoint, AudioStreamKind kind, std::uint32_t capacityFrames,
                              std::shared_ptr<AudioStreamChannel>& channel);
// Unregisters it (waits for the engine's answer, at most a few seconds).
void closeRemoteAudioStream(AudioStreamChannel& channel);
// True when the engine of a remote stream has gone (its connection ended).
bool remoteAudioEngineGone(const AudioStreamChannel& channel);
// The sessions of an endpoint as the engine lists them.
HRESULT listRemoteAudioSessions(const std::string& endpointId, std::vector<EngineSession>& sessions);

// One raw exchange on a fresh connection, for tests of malformed input: sends `bytes` as one
// message and returns the reply's HRESULT (AUDCLNT_E_SERVICE_NOT_RUNNING when the engine closed
// the connection without one).
HRESULT exchangeRawEngineMessage(const std::vector<std::uint8_t>& bytes);

}  // namespace platform

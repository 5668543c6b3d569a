#include "platform/audio_engine_server.hpp"

#include "platform/audio_engine.hpp"
#include "platform/audio_engine_control.hpp"
#include "platform/audio_engine_peers.hpp"
#include "platform/audio_sessions.hpp"
#include "platform/folders.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

struct Connection {
    int fd = -1;
    EnginePeer peer;  // from the socket's credentials
    std::shared_ptr<AudioStreamChannel> stream;
    std::string streamEndpoint;  // the endpoint of `stream`, as the machine spells it
    Clock::time_point closeAt;   // unless it holds a stream by then
};

// How long poll may wait before the next connection without a stream is due to close (-1: no
// limit).
int untilNextClose(const std::vector<Connection>& connections, Clock::time_point now) {
    int wait = -1;
    for (const auto& connection : connections) {
        if (connection.stream) continue;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(connection.closeAt - now).count();
        const int ms = static_cast<int>(std::max<long long>(left, 0));
        wait = wait < 0 ? ms : std::min(wait, ms);
    }
    return wait;
}

EngineReply replyWith(HRESULT hr) {
    EngineReply reply{};
    reply.magic = kEngineControlMagic;
    reply.hresult = hr;
    return reply;
}

// Sends without waiting; false when the client cannot take it now (it is then dropped).
bool sendReply(int fd, const EngineReply& reply, int descriptor = -1) {
    iovec part{const_cast<EngineReply*>(&reply), sizeof reply};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))]{};
    if (descriptor >= 0) {
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&header);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &descriptor, sizeof(int));
    }
    return ::sendmsg(fd, &header, MSG_DONTWAIT | MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof reply);
}

// The request's endpoint id, or nothing when its length or bytes are out of bounds. An id spelled
// in other cases than the machine registers it is taken in the machine's spelling: ids compare
// case-insensitively, and every spelling must reach the same pipeline.
std::optional<std::string> endpointIdOf(const EngineRequest& request) {
    if (request.endpointIdBytes == 0 || request.endpointIdBytes >= kEngineEndpointIdBytes) return std::nullopt;
    const std::string id(request.endpointId, request.endpointIdBytes);
    if (std::any_of(id.begin(), id.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
        return std::nullopt;
    return registeredEndpointId(id).value_or(id);
}

// Sealed shared memory for a stream: the client can neither shrink it under the engine's view
// (which would fault the engine's period) nor grow it.
std::shared_ptr<AudioStreamChannel> makeSharedChannel(AudioStreamKind kind, std::uint32_t channels,
                                                      std::uint32_t capacity, int& descriptor) {
    const std::size_t bytes = AudioStreamChannel::bytesFor(channels, capacity);
    descriptor = ::memfd_create("audio-stream", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (descriptor < 0) return nullptr;
    void* mapped = MAP_FAILED;
    if (::ftruncate(descriptor, static_cast<off_t>(bytes)) == 0 &&
        ::fcntl(descriptor, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) == 0)
        mapped = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
    if (mapped == MAP_FAILED) {
        ::close(descriptor);
        descriptor = -1;
        return nullptr;
    }
    return std::make_shared<AudioStreamChannel>(kind, channels, capacity, mapped, true);
}

// Whether the connection's account may open one more stream on endpoint `id`, given the streams
// the other connections hold there.
bool streamSlotFor(const Connection& connection, const std::vector<Connection>& connections, const std::string& id) {
    std::vector<std::uint32_t> accounts;
    for (const auto& other : connections)
        if (other.stream && other.streamEndpoint == id) accounts.push_back(other.peer.account);
    return mayOpenStream(accounts, connection.peer.account, engineAccount());
}

HRESULT openStream(Connection& connection, const std::vector<Connection>& connections, const EngineRequest& request,
                   const std::string& id, int& descriptor, EngineReply& reply) {
    if (connection.stream) return AUDCLNT_E_ALREADY_INITIALIZED;
    if (request.kind > static_cast<std::uint32_t>(AudioStreamKind::Loopback)) return E_INVALIDARG;
    const auto kind = static_cast<AudioStreamKind>(request.kind);
    auto endpoint = AudioEndpoint::find(id);
    if (!endpoint) return AUDCLNT_E_DEVICE_INVALIDATED;
    auto state = endpoint->state();
    if (!state || *state != DEVICE_STATE_ACTIVE) return AUDCLNT_E_DEVICE_INVALIDATED;
    const bool render = endpoint->flow() == eRender;
    if ((kind == AudioStreamKind::Capture) == render) return AUDCLNT_E_WRONG_ENDPOINT_TYPE;
    if (!streamSlotFor(connection, connections, id)) return E_OUTOFMEMORY;  // as when the endpoint is full
    HRESULT made = S_OK;
    const HRESULT hr = attachAudioStreamOf(
        *endpoint, connection.peer.processId,
        [&](std::uint32_t channels, std::uint32_t sampleRate) -> std::shared_ptr<AudioStreamChannel> {
            if (request.capacityFrames <= sampleRate / 100 ||
                request.capacityFrames > std::uint64_t{sampleRate} * kEngineMaxRingSeconds) {
                made = E_INVALIDARG;
                return nullptr;
            }
            auto channel = makeSharedChannel(kind, channels, request.capacityFrames, descriptor);
            if (!channel) made = E_OUTOFMEMORY;
            return channel;
        },
        connection.stream);
    if (failed(made)) return made;
    if (failed(hr)) return hr;
    connection.streamEndpoint = id;
    reply.channels = connection.stream->channels;
    reply.capacityFrames = connection.stream->capacity;
    return S_OK;
}

void listSessions(const std::string& id, EngineReply& reply) {
    std::vector<std::shared_ptr<AudioStreamChannel>> streams;
    reply.hresult = audioStreamsOf(id, streams);
    for (const auto& stream : streams) {
        if (reply.sessionCount == kEngineSessionsListed) break;
        reply.sessions[reply.sessionCount++] = {stream->processId, audioSessionStateOf(*stream)};
    }
}

// Answers one message of `connection`, one of `connections`; false when the connection ends.
bool serve(Connection& connection, const std::vector<Connection>& connections) {
    EngineRequest request{};
    std::uint8_t buffer[sizeof(EngineRequest) + 1];  // one byte more shows an oversized message
    const ssize_t got = ::recv(connection.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    if (got <= 0) return false;  // the client ended, or its process did
    std::memcpy(&request, buffer, std::min(sizeof request, static_cast<std::size_t>(got)));
    const auto id = endpointIdOf(request);
    const auto type = static_cast<EngineRequestType>(request.type);
    const bool wellFormed = got == static_cast<ssize_t>(sizeof request) && request.magic == kEngineControlMagic &&
                            request.version == kEngineControlVersion && (type == EngineRequestType::CloseStream || id);
    if (!wellFormed) {
        sendReply(connection.fd, replyWith(E_INVALIDARG));
        appendEngineLog("-", "ControlMessageRefused", "pid=" + std::to_string(connection.peer.processId), E_INVALIDARG);
        return false;
    }
    EngineReply reply = replyWith(S_OK);
    switch (type) {
        case EngineRequestType::OpenStream: {
            int descriptor = -1;
            reply.hresult = openStream(connection, connections, request, *id, descriptor, reply);
            const bool sent = sendReply(connection.fd, reply, succeeded(reply.hresult) ? descriptor : -1);
            if (descriptor >= 0) ::close(descriptor);  // the engine keeps its mapping
            appendEngineLog(*id, "RemoteStreamOpened", "pid=" + std::to_string(connection.peer.processId), reply.hresult);
            return sent;
        }
        case EngineRequestType::CloseStream:
            if (connection.stream) detachAudioStream(connection.stream);
            connection.stream.reset();
            sendReply(connection.fd, reply);
            return false;
        case EngineRequestType::ListSessions: listSessions(*id, reply); return sendReply(connection.fd, reply);
    }
    sendReply(connection.fd, replyWith(E_INVALIDARG));
    return false;
}

void endConnection(Connection& connection) {
    // A stream whose connection ends without a close belonged to a process that died.
    if (connection.stream) {
        expireAudioStream(connection.stream);
        appendEngineLog("-", "RemoteStreamExpired", "pid=" + std::to_string(connection.peer.processId), S_OK);
    }
    connection.stream.reset();
    ::close(connection.fd);
    connection.fd = -1;
}

// Takes the next waiting connection, or refuses it with an answer it can read when its peer
// holds its share already and no connection without a stream can make room.
void admitNext(int listener, std::vector<Connection>& connections) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    const EnginePeer peer = peerOfConnection(fd);
    std::vector<PeerConnection> open;
    for (const auto& connection : connections) open.push_back({connection.peer, connection.stream != nullptr});
    const auto admission = admitConnection(open, peer, engineAccount());
    if (!admission.admit) {
        sendReply(fd, replyWith(E_OUTOFMEMORY));
        ::close(fd);
        appendEngineLog("-", "ControlConnectionRefused", "uid=" + std::to_string(peer.account), E_OUTOFMEMORY);
        return;
    }
    if (admission.evict >= 0) {
        endConnection(connections[static_cast<std::size_t>(admission.evict)]);
        connections.erase(connections.begin() + admission.evict);
    }
    connections.push_back({fd, peer, nullptr, {}, Clock::now() + std::chrono::milliseconds(kEngineQuietConnectionMs)});
}

}  // namespace

Result<std::unique_ptr<AudioEngineServer>> AudioEngineServer::start() {
    auto root = platformRoot();
    if (!root) return root.status();
    std::error_code ec;
    std::filesystem::create_directories(*root / "audio", ec);
    auto lock = openLockFile(*root / "audio" / "engine.lock");
    if (!lock) return Status::failure(lock.code() == ERROR_SHARING_VIOLATION ? ERROR_ALREADY_EXISTS : lock.code());
    std::unique_ptr<AudioEngineServer> server(new AudioEngineServer);
    server->lock_ = std::move(*lock);

    // A socket left by an engine that died is replaced: the lock says no engine uses it.
    const auto socketPath = engineControlSocketPath(*root);
    std::filesystem::remove(socketPath, ec);
    const int folder = ::open((*root / "audio").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return Status::failure(ERROR_PATH_NOT_FOUND);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "/proc/self/fd/%d/engine.sock", folder);
    server->listener_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const bool listening = server->listener_ >= 0 &&
                           ::bind(server->listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                           ::listen(server->listener_, 16) == 0;
    ::close(folder);
    server->wake_ = ::eventfd(0, EFD_CLOEXEC);
    if (!listening || server->wake_ < 0) return Status::failure(ERROR_ACCESS_DENIED);
    // Clients of every identity reach the engine, as every process reaches the audio service.
    ::chmod(socketPath.c_str(), 0666);
    server->thread_ = std::thread([s = server.get()] { s->run(); });
    return server;
}

AudioEngineServer::~AudioEngineServer() {
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(wake_, &one, sizeof one);
        thread_.join();
    }
    if (listener_ >= 0) ::close(listener_);
    if (wake_ >= 0) ::close(wake_);
    if (auto root = platformRoot()) {
        std::error_code ec;
        std::filesystem::remove(engineControlSocketPath(*root), ec);
    }
}

void AudioEngineServer::run() {
    std::vector<Connection> connections;
    std::vector<pollfd> waits;
    for (;;) {
        waits.assign({{wake_, POLLIN, 0}, {listener_, POLLIN, 0}});
        for (const auto& connection : connections) waits.push_back({connection.fd, POLLIN, 0});
        if (::poll(waits.data(), waits.size(), untilNextClose(connections, Clock::now())) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (waits[0].revents) break;
        const auto now = Clock::now();
        for (std::size_t i = 0; i < connections.size(); ++i) {
            auto& connection = connections[i];
            // Asking keeps nothing open: only a stream outlives the connection's time.
            if ((waits[i + 2].revents && !serve(connection, connections)) ||
                (!connection.stream && now >= connection.closeAt))
                endConnection(connection);
        }
        std::erase_if(connections, [](const Connection& c) { return c.fd < 0; });
        if (waits[1].revents & POLLIN) admitNext(listener_, connections);
    }
    for (auto& connection : connections) {
        connection.stream.reset();
        ::close(connection.fd);
    }
}

}  // namespace platform

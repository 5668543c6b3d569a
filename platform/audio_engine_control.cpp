#include "platform/audio_engine_control.hpp"

#include "platform/folders.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>

namespace platform {
namespace {

// How long a client waits for the engine's answer before it counts the engine as gone.
constexpr int kReplyTimeoutMs = 5000;

// A signal arriving while the client waits (a child's exit, a timer) interrupts the call without
// saying anything about the engine: the call is made again, a wait with the time left.
ssize_t sendWhole(int fd, const void* message, std::size_t bytes) {
    for (;;) {
        const ssize_t sent = ::send(fd, message, bytes, MSG_NOSIGNAL);
        if (sent >= 0 || errno != EINTR) return sent;
    }
}

bool awaitReadable(int fd, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd wait{fd, POLLIN, 0};
        const int ready = ::poll(&wait, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (ready >= 0 || errno != EINTR) return ready == 1;
    }
}

// A connection to the engine, or -1 when none answers.
int connectToEngine() {
    auto root = platformRoot();
    if (!root) return -1;
    // Through the folder's descriptor, so a long root still fits a socket address.
    const int folder = ::open((*root / "audio").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "/proc/self/fd/%d/engine.sock", folder);
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    int result = -1;
    while (fd >= 0 && (result = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address)) != 0 &&
           errno == EINTR) {
    }
    const bool connected = fd >= 0 && result == 0;
    ::close(folder);
    if (!connected && fd >= 0) ::close(fd);
    return connected ? fd : -1;
}

// Sends one message and reads the reply (and a descriptor when `descriptor` is given).
HRESULT exchange(int fd, const void* message, std::size_t bytes, EngineReply& reply, int* descriptor = nullptr) {
    if (descriptor) *descriptor = -1;
    // An engine that refuses the connection (too many clients) has answered before it closed:
    // its reply is still there to read.
    const bool sent = sendWhole(fd, message, bytes) == static_cast<ssize_t>(bytes);
    if (!awaitReadable(fd, sent ? kReplyTimeoutMs : 0)) return AUDCLNT_E_SERVICE_NOT_RUNNING;
    int received = -1;
    const ssize_t got = receiveEngineReply(fd, reply, received);
    if (got != static_cast<ssize_t>(sizeof reply) || reply.magic != kEngineControlMagic) {
        if (received >= 0) ::close(received);
        return AUDCLNT_E_SERVICE_NOT_RUNNING;
    }
    if (descriptor)
        *descriptor = received;
    else if (received >= 0)
        ::close(received);
    return reply.hresult;
}

EngineRequest request(EngineRequestType type, const std::string& endpointId) {
    EngineRequest message{};
    message.magic = kEngineControlMagic;
    message.version = kEngineControlVersion;
    message.type = static_cast<std::uint16_t>(type);
    const std::size_t bytes = std::min(endpointId.size(), kEngineEndpointIdBytes - 1);
    message.endpointIdBytes = static_cast<std::uint32_t>(bytes);
    std::memcpy(message.endpointId, endpointId.data(), bytes);
    return message;
}

}  // namespace

std::filesystem::path engineControlSocketPath(const std::filesystem::path& root) {
    return root / "audio" / "engine.sock";
}

ssize_t receiveEngineReply(int fd, EngineReply& reply, int& descriptor) {
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))]{};
    iovec part{&reply, sizeof reply};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    ssize_t got = -1;
    // A signal during the read (a child ending, a timer) is not the engine's answer.
    while ((got = ::recvmsg(fd, &header, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
    }
    descriptor = -1;
    for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS)
            std::memcpy(&descriptor, CMSG_DATA(c), sizeof(int));
    return got;
}

HRESULT openRemoteAudioStream(const AudioEndpoint& endpoint, AudioStreamKind kind, std::uint32_t capacityFrames,
                              std::shared_ptr<AudioStreamChannel>& channel) {
    if (endpoint.id().size() >= kEngineEndpointIdBytes) return E_INVALIDARG;
    const int fd = connectToEngine();
    if (fd < 0) return AUDCLNT_E_SERVICE_NOT_RUNNING;
    auto message = request(EngineRequestType::OpenStream, endpoint.id());
    message.kind = static_cast<std::uint32_t>(kind);
    message.capacityFrames = capacityFrames;
    EngineReply reply{};
    int memory = -1;
    const HRESULT hr = exchange(fd, &message, sizeof message, reply, &memory);
    struct stat facts {};
    const std::size_t bytes = AudioStreamChannel::bytesFor(reply.channels, reply.capacityFrames);
    if (failed(hr) || memory < 0 || reply.channels == 0 || reply.capacityFrames == 0 || ::fstat(memory, &facts) != 0 ||
        static_cast<std::size_t>(facts.st_size) != bytes) {
        if (memory >= 0) ::close(memory);
        ::close(fd);
        return failed(hr) ? hr : AUDCLNT_E_SERVICE_NOT_RUNNING;
    }
    void* mapped = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, memory, 0);
    ::close(memory);
    if (mapped == MAP_FAILED) {
        ::close(fd);
        return E_OUTOFMEMORY;
    }
    channel = std::make_shared<AudioStreamChannel>(kind, reply.channels, reply.capacityFrames, mapped, false);
    channel->controlSocket = fd;
    return S_OK;
}

void closeRemoteAudioStream(AudioStreamChannel& channel) {
    if (channel.controlSocket < 0) return;
    const auto message = request(EngineRequestType::CloseStream, {});
    EngineReply reply{};
    exchange(channel.controlSocket, &message, sizeof message, reply);
    ::close(channel.controlSocket);
    channel.controlSocket = -1;
}

bool remoteAudioEngineGone(const AudioStreamChannel& channel) {
    if (channel.controlSocket < 0) return false;
    // The engine never speaks unasked, so anything to read is its end.
    pollfd check{channel.controlSocket, POLLIN | POLLRDHUP, 0};
    return ::poll(&check, 1, 0) != 0;
}

HRESULT listRemoteAudioSessions(const std::string& endpointId, std::vector<EngineSession>& sessions) {
    sessions.clear();
    const int fd = connectToEngine();
    if (fd < 0) return AUDCLNT_E_SERVICE_NOT_RUNNING;
    const auto message = request(EngineRequestType::ListSessions, endpointId);
    EngineReply reply{};
    const HRESULT hr = exchange(fd, &message, sizeof message, reply);
    ::close(fd);
    if (failed(hr)) return hr;
    sessions.assign(reply.sessions, reply.sessions + std::min<std::size_t>(reply.sessionCount, kEngineSessionsListed));
    return S_OK;
}

HRESULT exchangeRawEngineMessage(const std::vector<std::uint8_t>& bytes) {
    const int fd = connectToEngine();
    if (fd < 0) return AUDCLNT_E_SERVICE_NOT_RUNNING;
    EngineReply reply{};
    const HRESULT hr = exchange(fd, bytes.data(), bytes.size(), reply);
    ::close(fd);
    return hr;
}

}  // namespace platform

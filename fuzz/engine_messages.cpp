// The audio engine's control socket, which every process of the machine may reach: an engine of
// this process serves a sandbox machine, and each input is sent as up to four messages on one
// connection (280-byte pieces, the last one taking the rest), each awaiting its reply. The engine
// must answer or drop the connection, and go on serving.
#include "fuzz_input.hpp"
#include "platform/audio_engine.hpp"
#include "platform/audio_engine_control.hpp"
#include "platform/folders.hpp"
#include "platform/sandbox.hpp"
#include "platform/security.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

struct ServingEngine {
    std::unique_ptr<platform::PlatformSandbox> sandbox;
    std::unique_ptr<platform::AudioEngine> engine;
    std::filesystem::path socket;
};

// Made once per process and kept to its end: the engine's thread serves every input.
ServingEngine& servingEngine() {
    static ServingEngine serving = [] {
        ServingEngine made;
        auto sandbox = platform::PlatformSandbox::create(zemb::fuzz::scratchFolder() / "machine");
        if (!sandbox) {
            std::fprintf(stderr, "The sandbox machine could not be made: %s\n", sandbox.status().message.c_str());
            std::abort();
        }
        made.sandbox = std::make_unique<platform::PlatformSandbox>(std::move(*sandbox));
        platform::setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", std::string(platform::kSystemToken));
        platform::AudioEngineOptions options;
        options.serveOtherProcesses = true;
        auto engine = platform::AudioEngine::start(options);
        if (!engine) {
            std::fprintf(stderr, "The audio engine did not start: %s\n", engine.status().message.c_str());
            std::abort();
        }
        made.engine = std::move(*engine);
        made.socket = platform::engineControlSocketPath(made.sandbox->root());
        return made;
    }();
    return serving;
}

// True when a reply came; false when the engine ended the connection. An engine that neither
// answers nor hangs up within 30 s has stalled, which is a fault; a reply after more than a second
// is reported.
bool awaitReply(int fd) {
    pollfd wait{fd, POLLIN, 0};
    const auto start = std::chrono::steady_clock::now();
    // libFuzzer's timer signal may interrupt the wait, which is no answer: wait on.
    int ready = 0;
    while ((ready = ::poll(&wait, 1, 30000)) < 0 && errno == EINTR) {
    }
    if (ready <= 0) {
        std::fprintf(stderr, "The engine neither answered nor ended the connection.\n");
        std::abort();
    }
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    if (waited.count() > 1000) std::fprintf(stderr, "The engine answered after %lld ms.\n", static_cast<long long>(waited.count()));
    platform::EngineReply reply{};
    int descriptor = -1;
    const ssize_t got = platform::receiveEngineReply(fd, reply, descriptor);
    if (descriptor >= 0) ::close(descriptor);
    return got > 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ServingEngine& serving = servingEngine();
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = serving.socket.string();
    if (fd < 0 || path.size() >= sizeof address.sun_path) std::abort();
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::fprintf(stderr, "The engine's socket does not take connections.\n");
        std::abort();
    }
    constexpr std::size_t kPiece = sizeof(platform::EngineRequest);
    for (int message = 0; message < 4; ++message) {
        const bool last = message == 3 || size <= kPiece;
        const std::size_t length = last ? std::min<std::size_t>(size, 4096) : kPiece;
        if (::send(fd, data, length, MSG_NOSIGNAL) < 0) break;
        if (!awaitReply(fd) || last) break;
        data += length;
        size -= length;
    }
    ::close(fd);
    return 0;
}

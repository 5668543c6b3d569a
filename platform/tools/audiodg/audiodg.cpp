// audiodg.exe: the audio-engine stand-in as its own process, as the audio service runs it.
// It starts the engine on the real-time clock, opens every active endpoint (so each loads its
// effects at once), serves the streams and session lists of other processes over the control
// socket, and runs until it is asked to stop (SIGTERM or SIGINT), then tears the
// engine down (unlock, release, unload) and exits 0.
//
// As the real engine does, it closes an endpoint about 10 s after its last stream ended;
// "--idle-teardown-ms N" sets that time (tests shorten it; 0 keeps every endpoint open).
// An endpoint on PipeWire is opened only while an object is attached to it, and then kept with
// its virtual sink or source whatever streams do (the engine follows the attachments), so what
// applications play into the node is processed for as long as the object stays attached.
#include "platform/audio_endpoints.hpp"
#include "platform/audio_engine.hpp"
#include "platform/services.hpp"

#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string_view>

int main(int argc, char** argv) {
    platform::awaitServiceStart();
    platform::AudioEngineOptions options;
    options.realTimeClock = true;
    options.serveOtherProcesses = true;
    options.idleTeardownMs = 10'000;
    options.attachmentScanMs = 500;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        std::uint32_t value = 0;
        const char* text = i + 1 < argc ? argv[i + 1] : "";
        const char* end = text + std::strlen(text);
        if (argument != "--idle-teardown-ms" || std::from_chars(text, end, value).ptr != end || text == end) {
            std::fprintf(stderr, "usage: audiodg.exe [--idle-teardown-ms <milliseconds>]\n");
            return 2;
        }
        options.idleTeardownMs = value;
        ++i;
    }

    // The stop signals are taken by sigwait below, in every thread the engine starts.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    auto engine = platform::AudioEngine::start(options);
    if (!engine) {
        std::fprintf(stderr, "audiodg: the engine did not start: %s\n", engine.status().message.c_str());
        return 1;
    }
    if (auto endpoints = platform::enumerateAudioEndpoints(platform::eAll, platform::DEVICE_STATE_ACTIVE))
        for (const auto& endpoint : *endpoints)
            if (platform::endpointPolicy(endpoint.id()).backing != "pipewire") (*engine)->openEndpoint(endpoint);
    platform::appendEngineLog("-", "Ready", "-", platform::S_OK);

    int received = 0;
    sigwait(&stopSignals, &received);
    engine->reset();
    return 0;
}

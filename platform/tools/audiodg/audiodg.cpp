// audiodg.exe: the audio-engine stand-in as its own process, as the audio service runs it.
// It starts the engine on the real-time clock, opens every active endpoint (so each loads its
// effects at once), serves the streams and session lists of other processes over the control
// socket, and runs until it is asked to stop (SIGTERM or SIGINT), then tears the
// engine down (unlock, release, unload) and exits 0.
#include "platform/audio_endpoints.hpp"
#include "platform/audio_engine.hpp"

#include <csignal>
#include <cstdio>

int main() {
    // The stop signals are taken by sigwait below, in every thread the engine starts.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    platform::AudioEngineOptions options;
    options.realTimeClock = true;
    options.serveOtherProcesses = true;
    auto engine = platform::AudioEngine::start(options);
    if (!engine) {
        std::fprintf(stderr, "audiodg: the engine did not start: %s\n", engine.status().message.c_str());
        return 1;
    }
    if (auto endpoints = platform::enumerateAudioEndpoints(platform::eAll, platform::DEVICE_STATE_ACTIVE))
        for (const auto& endpoint : *endpoints) (*engine)->openEndpoint(endpoint);
    platform::appendEngineLog("-", "Ready", "-", platform::S_OK);

    int received = 0;
    sigwait(&stopSignals, &received);
    engine->reset();
    return 0;
}

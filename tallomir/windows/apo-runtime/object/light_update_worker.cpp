// The light-update worker: between lock and unlock it follows the output's prepared-audio channel
// (graph requests, presentations, prewarm requests) and publishes what the object holds; when it
// stops, every prepared graph is released. Only render endpoints carry prepared audio.
#include "platform/clock.hpp"
#include "platform/process.hpp"
#include "tallomir/windows/apo-runtime/object/tallomir_apo.hpp"

namespace tallomir::apo {

namespace {
constexpr std::uint64_t kFastPeriodMs = 1000;
}  // namespace

void TallomirAPO::startPreparedAudio() {
    if (captureEndpoint_ || lightUpdateWorker_.joinable()) return;
    prepared_ = windows::createPreparedAudioSide(endpointId_, {sampleRate_, channels_, sampleFormat_, maxFrameCount_});
    if (prepared_) lightUpdateWorker_ = std::thread([this] { runLightUpdateWorker(); });
}

void TallomirAPO::stopPreparedAudio() {
    if (lightUpdateWorker_.joinable()) lightUpdateWorker_.join();
    // The real-time thread no longer runs (unlocked or destroyed), so the side can go.
    prepared_.reset();
}

void TallomirAPO::runLightUpdateWorker() {
    platform::setCurrentThreadBelowNormalPriority();
    std::int64_t lastChange = -1;
    std::uint64_t fastUntil = 0;
    while (waitForPass(fastUntil)) {
        const std::uint64_t now = platform::tickCount64();
        const std::int64_t change = prepared_->changeNumber();
        if (change != lastChange) fastUntil = now + kFastPeriodMs;
        if (prepared_->workerPass()) fastUntil = now + kFastPeriodMs;
        lastChange = change;
    }
    prepared_->retireGraphs();
}

}  // namespace tallomir::apo

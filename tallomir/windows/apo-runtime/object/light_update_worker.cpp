// The light-update worker: between lock and unlock it follows the output's prepared-audio channel
// (graph requests, presentations, prewarm requests) and publishes what the object holds; when it
// stops, every prepared graph is released. Only render endpoints carry prepared audio.
//
// The head pose and the channel are mapped by the runtime worker on its passes (their retries
// would otherwise wake this thread ten times a second on an endpoint without prepared audio);
// the runtime worker wakes this one when the channel's change counters move, during the second
// after, while work is pending, and once a second while the channel is mapped.
#include "platform/clock.hpp"
#include "platform/process.hpp"
#include "tallomir/windows/apo-runtime/object/tallomir_apo.hpp"

namespace tallomir::apo {

namespace {
constexpr std::uint64_t kLightFastPeriodMs = 1000;
}  // namespace

void TallomirAPO::startPreparedAudio() {
    if (captureEndpoint_ || prepared_) return;
    prepared_ = windows::createPreparedAudioSide(endpointId_, {sampleRate_, channels_, sampleFormat_, maxFrameCount_});
}

void TallomirAPO::stopPreparedAudio() {
    // The worker has stopped and the real-time thread no longer runs (unlocked or destroyed), so
    // the side can go.
    prepared_.reset();
}

void TallomirAPO::runLightUpdateWorker() {
    platform::setCurrentThreadBelowNormalPriority();
    while (waitForRequest(lightUpdate_)) {
        const std::uint64_t now = platform::tickCount64();
        const std::int64_t change = lightFiles_->channelChangeCounter();
        if (change != lightUpdate_.seenChange.load()) lightUpdate_.fastUntilMs.store(now + kLightFastPeriodMs);
        if (prepared_ && prepared_->workerPass()) lightUpdate_.fastUntilMs.store(now + kLightFastPeriodMs);
        lightUpdate_.seenChange.store(change);
        lightUpdate_.lastPassMs.store(now);
    }
    if (prepared_) prepared_->retireGraphs();
}

}  // namespace tallomir::apo

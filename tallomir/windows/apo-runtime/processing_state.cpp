/*
 * Sets up and clears the state that the processing stages share, and adds up how long they still
 * sound. A format change discards settings, histories and the pitch shifter, so a payload must be
 * adopted again afterwards; the two reset methods clear running state but keep the settings.
 */
#include "tallomir/windows/apo-runtime/processing_state.hpp"

#include <algorithm>
#include <cmath>

namespace tallomir::apo {

ProcessingState::ProcessingState() {
    currentState.clear();
    previousState.clear();
}

ProcessingState::~ProcessingState() = default;

void ProcessingState::configureFormat(std::uint32_t rate, std::uint32_t channelCount) {
    // Limited before the comparison, so asking again for too many channels counts as unchanged and
    // clears nothing.
    channelCount = std::min(channelCount, kMaxStateChannels);
    if (rate == sampleRate && channelCount == channels) return;
    sampleRate = rate;
    channels = channelCount;
    prepared = false;
    resetFilterState();
    convolution = windows::ConvolutionStage{};
    crossfeed.reset();
    swap.jumpTo(0.0f);
    pitch.reset();
    installedPitch = windows::PitchCommand{};
    probeTones.initialize();
    probeSourceSet = probeAllowed = false;
    payload = windows::initRuntimeControlBlock();
    current = previous = waiting = BiquadCascadeRecord{};
}

void ProcessingState::resetFilterState() {
    currentState.clear();
    previousState.clear();
    crossfadeLength = crossfadeRemaining = 0;
    hasWaiting = false;
    waitingLength = 0;
    dynamics = DynamicsState{};
    hum.reset();
}

void ProcessingState::resetProcessingStages() {
    resetFilterState();
    convolution.resetRunningState();
    crossfeed.reset();
    probeTones.reset();
    if (pitch) pitch->reset();
}

std::uint32_t ProcessingState::tailFrames() const {
    std::uint64_t tail = 0;
    if (convolution.enabled()) tail += convolution.tailFrames();
    if (pitchRuns()) tail += pitch->tailFrames();
    tail += crossfeed.tailFrames();
    // Summed in 64 bits and capped, so a huge total cannot wrap round to a short tail.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(tail, 0xFFFFFFFFu));
}

float timeConstantCoefficient(float milliseconds, std::uint32_t sampleRate) {
    double n = std::max(static_cast<double>(milliseconds), 0.0) * 0.001 * std::max<std::uint32_t>(sampleRate, 1);
    // At least one sample: 0 ms gives n = 1 and about 0.632, while 10 ms at 48000 Hz gives n = 480
    // and about 0.00208. A NaN or infinite time ends in the smallest coefficient.
    n = std::max(n, 1.0);
    if (!std::isfinite(n)) return 1e-6f;
    return static_cast<float>(std::clamp(1.0 - std::exp(-1.0 / n), 1e-6, 1.0));
}

}  // namespace tallomir::apo

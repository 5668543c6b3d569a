#include "dsp/pitch/rate_transposer.hpp"

namespace zemb::soundtouch {

RateTransposer::RateTransposer()
    : FIFOProcessor(&outputBuffer),
      antiAlias(std::make_unique<AntiAliasFilter>(64)),
      transposer(TransposerBase::create()),
      inputBuffer(2),
      midQueue(2),
      outputBuffer(2) {
    clearFrames();
}

void RateTransposer::appendFrames(const float* frames, std::uint32_t n) {
    if (n == 0) return;
    inputBuffer.appendFrames(frames, n);
    if (!antiAliasEnabled) {
        transposer->resampleInto(outputBuffer, inputBuffer);
    } else if (transposer->rateFactor() < 1.0) {
        // Lowering the rate: band-limit after the interpolator has stretched the signal.
        transposer->resampleInto(midQueue, inputBuffer);
        antiAlias->apply(outputBuffer, midQueue);
    } else {
        antiAlias->apply(midQueue, inputBuffer);
        transposer->resampleInto(outputBuffer, midQueue);
    }
}

int RateTransposer::isDrained() const { return outputBuffer.isDrained() && inputBuffer.isDrained(); }

void RateTransposer::clearFrames() {
    outputBuffer.clearFrames();
    midQueue.clearFrames();
    inputBuffer.clearFrames();
    transposer->resetPhase();
    inputBuffer.appendSilence(static_cast<std::uint32_t>(latencyFrames()));
}

void RateTransposer::setRateFactor(double rate) {
    transposer->setRateFactor(rate);
    antiAlias->setCutoff(rate > 1.0 ? 0.5 / rate : 0.5 * rate);
}

void RateTransposer::setChannelCount(std::int32_t channels) {
    checkChannelCount(channels);
    if (channels == transposer->channelCount()) return;
    transposer->setChannelCount(channels);
    inputBuffer.setChannelCount(channels);
    midQueue.setChannelCount(channels);
    outputBuffer.setChannelCount(channels);
}

void RateTransposer::enableAntiAlias(bool enabled) {
    antiAliasEnabled = enabled;
    clearFrames();
}

std::int32_t RateTransposer::latencyFrames() const {
    return transposer->latencyFrames() + (antiAliasEnabled ? std::int32_t(antiAlias->tapCount() / 2) : 0);
}

void RateTransposer::reserveFrames(std::uint32_t n) {
    inputBuffer.reserveBack(n);
    midQueue.reserveBack(n);
    outputBuffer.reserveBack(n);
}

}  // namespace zemb::soundtouch

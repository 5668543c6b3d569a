#include "dsp/pitch/sound_touch.hpp"

#include <cmath>
#include <stdexcept>
#include <vector>

namespace zemb::soundtouch {

SoundTouch::SoundTouch()
    : FIFOProcessor(nullptr), rateTransposer(std::make_unique<RateTransposer>()), timeStretch(TDStretch::create()) {
    output = timeStretch.get();
    updateEffectiveRateAndTempo();
}

void SoundTouch::updateEffectiveRateAndTempo() {
    const double oldRate = effectiveRate, oldTempo = effectiveTempo;
    effectiveTempo = tempoFactor / pitchFactor;
    effectiveRate = pitchFactor * rateFactor;
    // Repeated identical settings must not rebuild the interpolator table or the stretch lengths.
    if (std::fabs(effectiveRate - oldRate) >= 1e-10) rateTransposer->setRateFactor(effectiveRate);
    if (std::fabs(effectiveTempo - oldTempo) >= 1e-10) timeStretch->setTempoFactor(effectiveTempo);

    if (effectiveRate <= 1.0) {
        if (output != timeStretch.get()) {
            timeStretch->outputQueue().moveFramesFrom(*output);
            output = timeStretch.get();
        }
    } else if (output != rateTransposer.get()) {
        rateTransposer->outputQueue().moveFramesFrom(*output);
        rateTransposer->moveFramesFrom(timeStretch->inputQueue());
        output = rateTransposer.get();
    }
}

void SoundTouch::setSampleRateHz(std::uint32_t rate) {
    timeStretch->configureTiming(static_cast<std::int32_t>(rate), -1, -1, -1);
    sampleRateSet = true;
}

void SoundTouch::setChannelCount(std::uint32_t count) {
    if (count < 1 || count > 32) throw std::runtime_error("Error: Illegal number of channels");
    rateTransposer->setChannelCount(static_cast<std::int32_t>(count));
    timeStretch->setChannelCount(static_cast<std::int32_t>(count));
    channels = count;
}

void SoundTouch::setRateFactor(double value) {
    rateFactor = value;
    updateEffectiveRateAndTempo();
}

void SoundTouch::setRateChangePercent(double percent) { setRateFactor(1.0 + 0.01 * percent); }

void SoundTouch::setTempoFactor(double value) {
    tempoFactor = value;
    updateEffectiveRateAndTempo();
}

void SoundTouch::setTempoChangePercent(double percent) { setTempoFactor(1.0 + 0.01 * percent); }

void SoundTouch::setPitchFactor(double value) {
    pitchFactor = value;
    updateEffectiveRateAndTempo();
}

void SoundTouch::setPitchOctaves(double octaves) { setPitchFactor(std::exp(0.69314718056 * octaves)); }

void SoundTouch::setPitchSemitones(double semitones) { setPitchOctaves(semitones / 12.0); }

void SoundTouch::appendFrames(const float* frames, std::uint32_t n) {
    if (!sampleRateSet) throw std::runtime_error("SoundTouch : Sample rate not defined");
    if (channels == 0) throw std::runtime_error("SoundTouch : Number of channels not defined");
    expectedOutputFrames += n / (effectiveRate * effectiveTempo);
    if (effectiveRate <= 1.0) {
        rateTransposer->appendFrames(frames, n);
        timeStretch->moveFramesFrom(*rateTransposer);
    } else {
        timeStretch->appendFrames(frames, n);
        rateTransposer->moveFramesFrom(*timeStretch);
    }
}

std::uint32_t SoundTouch::dropFrames(std::uint32_t n) {
    const std::uint32_t dropped = output->dropFrames(n);
    outputFramesTaken += static_cast<std::int32_t>(dropped);
    return dropped;
}

std::uint32_t SoundTouch::takeFrames(float* out, std::uint32_t n) {
    const std::uint32_t taken = output->takeFrames(out, n);
    outputFramesTaken += static_cast<std::int32_t>(taken);
    return taken;
}

void SoundTouch::clearFrames() {
    expectedOutputFrames = 0.0;
    outputFramesTaken = 0;
    rateTransposer->clearFrames();
    timeStretch->clearFrames();
}

std::uint32_t SoundTouch::pendingInputFrames() const {
    return timeStretch ? timeStretch->inputQueue().availableFrames() : 0;
}

void SoundTouch::flushPending() {
    const auto expected = static_cast<std::int32_t>(expectedOutputFrames + 0.5);
    const auto still = static_cast<std::uint32_t>(std::max(expected - outputFramesTaken, 0));
    if (channels == 0) return;
    const std::vector<float> silence(128 * std::size_t(channels), 0.0f);
    for (int i = 0; i < 200 && availableFrames() < still; ++i) appendFrames(silence.data(), 128);
    trimFrames(still);
    timeStretch->clearInputSide();
}

bool SoundTouch::applySetting(std::int32_t id, std::int32_t value) {
    std::int32_t rate = 0, sequence = 0, seek = 0, overlap = 0;
    timeStretch->readTiming(&rate, &sequence, &seek, &overlap);
    switch (id) {
        case AntiAliasEnabled: rateTransposer->enableAntiAlias(value != 0); return true;
        case AntiAliasTaps: rateTransposer->antiAliasFilter().setTaps(static_cast<std::uint32_t>(value)); return true;
        case QuickSeekEnabled: timeStretch->setQuickSeek(value != 0); return true;
        case SequenceMs: timeStretch->configureTiming(rate, value, seek, overlap); return true;
        case SeekWindowMs: timeStretch->configureTiming(rate, sequence, value, overlap); return true;
        case OverlapMs: timeStretch->configureTiming(rate, sequence, seek, value); return true;
        default: return false;
    }
}

std::int32_t SoundTouch::querySetting(std::int32_t id) const {
    std::int32_t rate = 0, sequence = 0, seek = 0, overlap = 0;
    timeStretch->readTiming(&rate, &sequence, &seek, &overlap);
    switch (id) {
        case AntiAliasEnabled: return rateTransposer->isAntiAliasEnabled() ? 1 : 0;
        case AntiAliasTaps: return static_cast<std::int32_t>(rateTransposer->antiAliasFilter().tapCount());
        case QuickSeekEnabled: return timeStretch->isQuickSeekEnabled() ? 1 : 0;
        case SequenceMs: return sequence;
        case SeekWindowMs: return seek;
        case OverlapMs: return overlap;
        case InputBatchFrames: {
            const double b = timeStretch->inputBatchFrames();
            return static_cast<std::int32_t>(effectiveRate <= 1.0 ? b * effectiveRate + 0.5 : b);
        }
        case OutputBatchFrames: {
            const double b = timeStretch->outputBatchFrames();
            return static_cast<std::int32_t>(effectiveRate > 1.0 ? b / effectiveRate + 0.5 : b);
        }
        case StartLatencyFrames: {
            const double l = timeStretch->latencyFrames(), t = rateTransposer->latencyFrames();
            const double frames = effectiveRate <= 1.0 ? (l + t) * effectiveRate : l + t / effectiveRate;
            return static_cast<std::int32_t>(frames + 0.5);
        }
        default: return 0;
    }
}

void SoundTouch::reserveFrames(std::uint32_t n) {
    rateTransposer->reserveFrames(n);
    timeStretch->inputQueue().reserveBack(n);
    timeStretch->outputQueue().reserveBack(n);
}

}  // namespace zemb::soundtouch

// The channel chain: pre-gain, the equalizer and up to three dynamics stages in the published
// order, post-gain, and the linear crossfade from the previous equalizer to the new one.
#include "tallomir/windows/apo-runtime/processing_state.hpp"

#include <algorithm>
#include <cmath>

namespace tallomir::apo {

namespace {

float dbToLinear(float db) { return std::pow(10.0f, db / 20.0f); }
float linearToDb(float value) { return 20.0f * std::log10(std::max(value, 1e-7f)); }

void meterInput(windows::StageMeters& meters, float x) {
    meters.inputPeak = std::max(meters.inputPeak, std::fabs(x));
    meters.inputSumOfSquares += double{x} * x;
    ++meters.sampleCount;
}

void meterOutput(windows::StageMeters& meters, float y) {
    meters.outputPeak = std::max(meters.outputPeak, std::fabs(y));
    meters.outputSumOfSquares += double{y} * y;
}

// Moves an envelope toward |x|: attack while rising, release while falling.
float follow(float& envelope, float level, float attack, float release) {
    envelope += (level - envelope) * (level > envelope ? attack : release);
    return envelope;
}

}  // namespace

ChannelStageOrder ProcessingState::buildChannelStageOrder() const {
    ChannelStageOrder order;
    bool seen[4] = {false, false, false, false};
    const std::uint32_t n = std::min(payload.stageCount, windows::kMaxStageCount);
    const bool chainOn = payload.enabled != 0;
    const std::uint32_t stageEnabled[4] = {1, payload.noiseReductionEnabled, payload.compressorEnabled,
                                           payload.gateEnabled};
    bool listsEqualizer = false;
    for (std::uint32_t i = 0; i < n; ++i) listsEqualizer = listsEqualizer || payload.stageOrder[i] == 0;
    if (!listsEqualizer) {
        order.stages[order.count++] = ChannelStageKind::Equalizer;
        seen[0] = true;
    }
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t k = payload.stageOrder[i];
        if (k > 3 || seen[k]) continue;
        seen[k] = true;
        if (k == 0 || (chainOn && stageEnabled[k] != 0)) order.stages[order.count++] = static_cast<ChannelStageKind>(k);
    }
    for (std::uint32_t k = 1; k <= 3; ++k)
        if (!seen[k] && chainOn && stageEnabled[k] != 0) order.stages[order.count++] = static_cast<ChannelStageKind>(k);
    return order;
}

float ProcessingState::processNoiseReduction(std::uint32_t c, float x) {
    auto& m = meters.noiseReduction;
    meterInput(m, x);
    const float attack = timeConstantCoefficient(payload.noiseAttackMs, sampleRate);
    const float release = timeConstantCoefficient(payload.noiseReleaseMs, sampleRate);
    const float e = follow(dynamics.noiseEnvelope[c], std::fabs(x), attack, release);
    const float threshold = dbToLinear(payload.noiseThresholdDb);
    float target = 1.0f;
    if (e < threshold) {
        const float over = linearToDb(threshold) - linearToDb(e);
        const float d = over / ((1.0f - std::clamp(payload.noiseSensitivity, 0.0f, 1.0f)) * 24.0f + 1.0f);
        target = 1.0f + (dbToLinear(-std::fabs(payload.noiseReductionDb)) - 1.0f) * std::clamp(d, 0.0f, 1.0f);
    }
    float& g = dynamics.noiseGain[c];
    g += (target - g) * (g > target ? attack : release);
    const float mix = std::clamp(payload.noiseMix, 0.0f, 1.0f);
    const float y = g * x * mix + (1.0f - mix) * x;
    m.gainChangeSum += linearToDb(g);
    meterOutput(m, y);
    return y;
}

float ProcessingState::processCompressor(std::uint32_t c, float x) {
    auto& m = meters.compressor;
    meterInput(m, x);
    const float attack = timeConstantCoefficient(payload.compressorAttackMs, sampleRate);
    const float release = timeConstantCoefficient(payload.compressorReleaseMs, sampleRate);
    const float e = follow(dynamics.compressorEnvelope[c], std::fabs(x), attack, release);
    const float ratio = std::max(payload.compressorRatio, 1.0f);
    const float knee = std::max(payload.compressorKneeDb, 0.0f);
    const float half = knee / 2.0f;
    const float threshold = payload.compressorThresholdDb;
    float change = 0.0f;
    if (e > dbToLinear(threshold - half)) {
        const float over = linearToDb(e) - threshold;
        if (knee > 0.001f && over < half)
            change = (1.0f / ratio - 1.0f) * (over + half) * (over + half) / (2.0f * knee);
        else if (over > 0.0f)
            change = over / ratio - over;
    }
    const float makeup = std::isfinite(payload.compressorMakeupLinear) ? payload.compressorMakeupLinear : 1.0f;
    const float mix = std::clamp(payload.compressorMix, 0.0f, 1.0f);
    const float y = dbToLinear(change) * x * makeup * mix + (1.0f - mix) * x;
    m.gainChangeSum += change;
    meterOutput(m, y);
    return y;
}

float ProcessingState::processGate(std::uint32_t c, float x) {
    auto& m = meters.gate;
    meterInput(m, x);
    const float attack = timeConstantCoefficient(payload.gateAttackMs, sampleRate);
    const float release = timeConstantCoefficient(payload.gateReleaseMs, sampleRate);
    const float e = follow(dynamics.gateEnvelope[c], std::fabs(x), attack, release);
    const float open = dbToLinear(payload.gateThresholdDb);
    std::uint32_t& hold = dynamics.gateHold[c];
    if (e >= open) {
        const double frames = std::max(static_cast<double>(payload.gateHoldMs), 0.0) * 0.001 *
                              std::max<std::uint32_t>(sampleRate, 1);
        hold = std::isfinite(frames) ? static_cast<std::uint32_t>(std::min(std::nearbyint(frames), 4294967295.0)) : 0;
    } else if (hold > 0) {
        if (e >= dbToLinear(payload.gateThresholdDb - std::fabs(payload.gateHysteresisDb)))
            --hold;
        else
            hold = 0;
    }
    const float target = e >= open || hold != 0 ? 1.0f : dbToLinear(-std::fabs(payload.gateRangeDb));
    float& g = dynamics.gateGain[c];
    g += (target - g) * (g < target ? attack : release);
    const float y = g * x;
    m.gainChangeSum += linearToDb(g);
    meterOutput(m, y);
    return y;
}

void ProcessingState::runChannelChain(float* samples, std::uint32_t frames) {
    if (samples == nullptr || !prepared || (payload.enabled == 0 && crossfadeRemaining == 0)) return;
    const ChannelStageOrder order = buildChannelStageOrder();
    const std::uint32_t C = std::max<std::uint32_t>(channels, 1);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const std::uint32_t r = crossfadeRemaining;
        const float p = r > 0 ? static_cast<float>(crossfadeLength - r + 1) / static_cast<float>(crossfadeLength) : 1.0f;
        float pre = current.enabled ? current.preGain : 1.0f;
        float post = current.enabled ? current.postGain : 1.0f;
        if (r > 0) {
            const float oldPre = previous.enabled ? previous.preGain : 1.0f;
            const float oldPost = previous.enabled ? previous.postGain : 1.0f;
            pre = oldPre + (pre - oldPre) * p;
            post = oldPost + (post - oldPost) * p;
        }
        float* frame = samples + static_cast<std::size_t>(i) * C;
        for (std::uint32_t c = 0; c < C; ++c) {
            float x = std::isfinite(frame[c]) ? frame[c] : 0.0f;
            x *= pre;
            for (std::uint32_t s = 0; s < order.count; ++s) {
                switch (order.stages[s]) {
                case ChannelStageKind::Equalizer: {
                    meterInput(meters.equalizer, x);
                    float y = processBiquadCascade(current, currentState, c, x);
                    if (r > 0) {
                        const float yOld = processBiquadCascade(previous, previousState, c, x);
                        y = yOld + (y - yOld) * p;
                    }
                    meterOutput(meters.equalizer, y);
                    x = y;
                    break;
                }
                case ChannelStageKind::NoiseReduction: x = processNoiseReduction(c, x); break;
                case ChannelStageKind::Compressor: x = processCompressor(c, x); break;
                case ChannelStageKind::Gate: x = processGate(c, x); break;
                }
            }
            frame[c] = x * post;
        }
        if (r > 0) {
            crossfadeRemaining = r - 1;
            if (crossfadeRemaining == 0) {
                crossfadeLength = 0;
                finishEqualizerCrossfade();
            }
        }
    }
}

void ProcessingState::finishEqualizerCrossfade() {
    if (!hasWaiting) return;
    hasWaiting = false;
    const std::uint32_t length = waitingLength;
    if (sameCascade(waiting, current)) return;
    if (length > 0) {
        previous = current;
        previousState = currentState;
        current = waiting;
        crossfadeLength = crossfadeRemaining = length;
    } else {
        current = waiting;
    }
}

void ProcessingState::installCascade(const BiquadCascadeRecord& cascade, std::uint32_t length) {
    if (crossfadeRemaining > 0) {
        if (sameCascade(cascade, current)) {
            hasWaiting = false;
        } else {
            waiting = cascade;
            waitingLength = length;
            hasWaiting = true;
        }
        return;
    }
    const bool changed = !sameCascade(cascade, current);
    if (changed && length > 0) {
        previous = current;
        previousState = currentState;
        current = cascade;
        crossfadeLength = crossfadeRemaining = length;
    } else {
        current = cascade;
    }
}

}  // namespace tallomir::apo

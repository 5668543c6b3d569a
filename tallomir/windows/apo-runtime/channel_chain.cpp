// The channel chain: pre-gain, the equalizer and up to three dynamics stages in the published
// order, post-gain, and the linear crossfade from the previous equalizer to the new one.
#include "tallomir/windows/apo-runtime/processing_state.hpp"

#include <algorithm>
#include <array>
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

// Moves an envelope toward |x|: attack while rising, release while falling. A follower that a
// hostile setting drove non-finite starts again from `idle` instead of staying stuck.
float follow(float& value, float target, float coefficient, float idle) {
    value += (target - value) * coefficient;
    if (!std::isfinite(value)) value = idle;
    return value;
}

float followLevel(float& envelope, float level, float attack, float release) {
    return follow(envelope, level, level > envelope ? attack : release, 0.0f);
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

void ProcessingState::prepareDynamicsCoefficients() {
    const auto& p = payload;
    auto& k = dynamicsCoefficients;
    k.noiseAttack = timeConstantCoefficient(p.noiseAttackMs, sampleRate);
    k.noiseRelease = timeConstantCoefficient(p.noiseReleaseMs, sampleRate);
    k.noiseThreshold = dbToLinear(p.noiseThresholdDb);
    k.noiseThresholdDb = linearToDb(k.noiseThreshold);
    k.noiseFloor = dbToLinear(-std::fabs(p.noiseReductionDb));
    k.noiseDivisor = (1.0f - std::clamp(p.noiseSensitivity, 0.0f, 1.0f)) * 24.0f + 1.0f;
    k.noiseMix = std::clamp(p.noiseMix, 0.0f, 1.0f);
    k.compressorAttack = timeConstantCoefficient(p.compressorAttackMs, sampleRate);
    k.compressorRelease = timeConstantCoefficient(p.compressorReleaseMs, sampleRate);
    k.compressorRatio = std::max(p.compressorRatio, 1.0f);
    k.compressorKnee = std::max(p.compressorKneeDb, 0.0f);
    k.compressorThresholdDb = p.compressorThresholdDb;
    k.compressorKneeStart = dbToLinear(p.compressorThresholdDb - k.compressorKnee / 2.0f);
    k.compressorMakeup = std::isfinite(p.compressorMakeupLinear) ? p.compressorMakeupLinear : 1.0f;
    k.compressorMix = std::clamp(p.compressorMix, 0.0f, 1.0f);
    k.gateAttack = timeConstantCoefficient(p.gateAttackMs, sampleRate);
    k.gateRelease = timeConstantCoefficient(p.gateReleaseMs, sampleRate);
    k.gateOpen = dbToLinear(p.gateThresholdDb);
    k.gateClose = dbToLinear(p.gateThresholdDb - std::fabs(p.gateHysteresisDb));
    k.gateFloor = dbToLinear(-std::fabs(p.gateRangeDb));
    const double hold = std::max(static_cast<double>(p.gateHoldMs), 0.0) * 0.001 * std::max<std::uint32_t>(sampleRate, 1);
    k.gateHoldFrames = std::isfinite(hold) ? static_cast<std::uint32_t>(std::min(std::nearbyint(hold), 4294967295.0)) : 0;
}

float ProcessingState::processNoiseReduction(std::uint32_t c, float x) {
    const auto& k = dynamicsCoefficients;
    auto& m = meters.noiseReduction;
    meterInput(m, x);
    const float e = followLevel(dynamics.noiseEnvelope[c], std::fabs(x), k.noiseAttack, k.noiseRelease);
    float target = 1.0f;
    if (e < k.noiseThreshold) {
        const float d = (k.noiseThresholdDb - linearToDb(e)) / k.noiseDivisor;
        target = 1.0f + (k.noiseFloor - 1.0f) * std::clamp(d, 0.0f, 1.0f);
    }
    float& g = dynamics.noiseGain[c];
    follow(g, target, g > target ? k.noiseAttack : k.noiseRelease, 1.0f);
    const float y = g * x * k.noiseMix + (1.0f - k.noiseMix) * x;
    m.gainChangeSum += linearToDb(g);
    meterOutput(m, y);
    return y;
}

float ProcessingState::processCompressor(std::uint32_t c, float x) {
    const auto& k = dynamicsCoefficients;
    auto& m = meters.compressor;
    meterInput(m, x);
    const float e = followLevel(dynamics.compressorEnvelope[c], std::fabs(x), k.compressorAttack, k.compressorRelease);
    const float half = k.compressorKnee / 2.0f;
    float change = 0.0f;
    if (e > k.compressorKneeStart) {
        const float over = linearToDb(e) - k.compressorThresholdDb;
        if (k.compressorKnee > 0.001f && over < half)
            change = (1.0f / k.compressorRatio - 1.0f) * (over + half) * (over + half) / (2.0f * k.compressorKnee);
        else if (over > 0.0f)
            change = over / k.compressorRatio - over;
    }
    const float gain = change == 0.0f ? 1.0f : dbToLinear(change);
    const float y = gain * x * k.compressorMakeup * k.compressorMix + (1.0f - k.compressorMix) * x;
    m.gainChangeSum += change;
    meterOutput(m, y);
    return y;
}

float ProcessingState::processGate(std::uint32_t c, float x) {
    const auto& k = dynamicsCoefficients;
    auto& m = meters.gate;
    meterInput(m, x);
    const float e = followLevel(dynamics.gateEnvelope[c], std::fabs(x), k.gateAttack, k.gateRelease);
    std::uint32_t& hold = dynamics.gateHold[c];
    if (e >= k.gateOpen) {
        hold = k.gateHoldFrames;
    } else if (hold > 0) {
        if (e >= k.gateClose)
            --hold;
        else
            hold = 0;
    }
    const float target = e >= k.gateOpen || hold != 0 ? 1.0f : k.gateFloor;
    float& g = dynamics.gateGain[c];
    follow(g, target, g < target ? k.gateAttack : k.gateRelease, 1.0f);
    const float y = g * x;
    m.gainChangeSum += linearToDb(g);
    meterOutput(m, y);
    return y;
}

void ProcessingState::runChannelChain(float* samples, std::uint32_t frames) {
    if (samples == nullptr || !prepared || (payload.enabled == 0 && crossfadeRemaining == 0)) return;
    const ChannelStageOrder order = buildChannelStageOrder();
    if (order.count > 1) prepareDynamicsCoefficients();
    const std::uint32_t C = std::max<std::uint32_t>(channels, 1);
    const bool fading = crossfadeRemaining > 0;
    if (!fading && order.count == 1 && C == 2 && current.enabled != 0) {
        runStereoEqualizer(samples, frames);
        return;
    }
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
    currentState.clearNonFinite(C, current);
    if (fading) previousState.clearNonFinite(C, previous);
}

// The usual case on its own: a stereo stream, the equalizer alone and no crossfade. Both channels
// run through each section together (two independent chains keep the processor busy) with the
// coefficients widened once per block; the arithmetic is the general path's, sample for sample.
void ProcessingState::runStereoEqualizer(float* samples, std::uint32_t frames) {
    const std::uint32_t count = std::min(current.sectionCount, kMaxCascadeSections);
    std::array<std::array<double, 5>, kMaxCascadeSections> k;
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto& s = current.sections[i];
        k[i] = {s.b0, s.b1, s.b2, s.a1, s.a2};
    }
    double* left = currentState.main[0].data();
    double* right = currentState.main[1].data();
    // The meters in locals: stores to the samples could alias them otherwise.
    float inPeak = 0.0f, outPeak = 0.0f;
    double inSum = 0.0, outSum = 0.0;
    const float pre = current.preGain, post = current.postGain;
    const double correction = current.correctionGain;
    for (std::uint32_t f = 0; f < frames; ++f) {
        float* frame = samples + std::size_t{f} * 2;
        const float in0 = (std::isfinite(frame[0]) ? frame[0] : 0.0f) * pre;
        const float in1 = (std::isfinite(frame[1]) ? frame[1] : 0.0f) * pre;
        inPeak = std::max(inPeak, std::max(std::fabs(in0), std::fabs(in1)));
        inSum += double{in0} * in0 + double{in1} * in1;
        double x0 = double{in0} * correction;
        double x1 = double{in1} * correction;
        x0 = runBiquadSections(current.leftSections.data(), std::min(current.leftCount, kMaxCascadeSections),
                               currentState.correction[0].data(), x0);
        x1 = runBiquadSections(current.rightSections.data(), std::min(current.rightCount, kMaxCascadeSections),
                               currentState.correction[1].data(), x1);
        for (std::uint32_t i = 0; i < count; ++i) {
            const auto& c = k[i];
            const double y0 = c[0] * x0 + left[2 * i];
            const double y1 = c[0] * x1 + right[2 * i];
            left[2 * i] = c[1] * x0 - c[3] * y0 + left[2 * i + 1];
            right[2 * i] = c[1] * x1 - c[3] * y1 + right[2 * i + 1];
            left[2 * i + 1] = c[2] * x0 - c[4] * y0;
            right[2 * i + 1] = c[2] * x1 - c[4] * y1;
            x0 = y0;
            x1 = y1;
        }
        // A non-finite value anywhere in the cascade reaches its end: the sample becomes 0 and the
        // histories it left are cleared at the end of the block.
        const float out0 = std::isfinite(x0) ? static_cast<float>(x0) : 0.0f;
        const float out1 = std::isfinite(x1) ? static_cast<float>(x1) : 0.0f;
        outPeak = std::max(outPeak, std::max(std::fabs(out0), std::fabs(out1)));
        outSum += double{out0} * out0 + double{out1} * out1;
        frame[0] = out0 * post;
        frame[1] = out1 * post;
    }
    auto& m = meters.equalizer;
    m.inputPeak = std::max(m.inputPeak, inPeak);
    m.outputPeak = std::max(m.outputPeak, outPeak);
    m.inputSumOfSquares += inSum;
    m.outputSumOfSquares += outSum;
    m.sampleCount += std::uint64_t{frames} * 2;
    currentState.clearNonFinite(2, current);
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

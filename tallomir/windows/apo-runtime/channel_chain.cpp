// The channel chain: pre-gain, the equalizer and up to three dynamics stages in the published
// order, post-gain, and the linear crossfade from the previous equalizer to the new one. The
// equalizer runs a channel pair's frames through its sections at once (biquad_lanes.hpp).
#include "tallomir/windows/apo-runtime/processing_state.hpp"

#include "tallomir/windows/apo-runtime/block_levels.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <emmintrin.h>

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

// A run of n samples added to a stage's input or output meters.
void meterInputRun(windows::StageMeters& meters, const float* x, std::size_t n) {
    const BlockLevels levels = measureBlock(x, n, false);
    meters.inputPeak = std::max(meters.inputPeak, levels.peak);
    meters.inputSumOfSquares += levels.sumOfSquares;
    meters.sampleCount += n;
}

void meterOutputRun(windows::StageMeters& meters, const float* y, std::size_t n) {
    const BlockLevels levels = measureBlock(y, n, false);
    meters.outputPeak = std::max(meters.outputPeak, levels.peak);
    meters.outputSumOfSquares += levels.sumOfSquares;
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

namespace {

// Crossfade share of the new cascade on a frame with r frames of the fade left (r > 0).
float crossfadeShare(std::uint32_t length, std::uint32_t r) {
    return static_cast<float>(length - r + 1) / static_cast<float>(length);
}

// One cascade on a run of frames, a channel pair at a time; channels 0 and 1 first through their
// correction banks. A lane's result becomes its sample: a non-finite value anywhere in the
// cascade reaches its end and becomes 0 there.
void runCascadeRun(const WideCascade& k, CascadeState& state, const float* in, float* out, std::uint32_t frames,
                   std::uint32_t C, double* pairs) {
    if (!k.enabled) {
        std::copy_n(in, std::size_t{frames} * C, out);
        return;
    }
    for (std::uint32_t c = 0; c < C; c += 2) {
        const bool two = C - c > 1;
        if (two)
            for (std::uint32_t i = 0; i < frames; ++i) {
                const __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + std::size_t{i} * C + c));
                _mm_storeu_pd(pairs + 2 * i, _mm_cvtps_pd(_mm_castsi128_ps(x)));
            }
        else
            for (std::uint32_t i = 0; i < frames; ++i) {
                pairs[2 * i] = double{in[std::size_t{i} * C + c]};
                pairs[2 * i + 1] = 0.0;
            }
        if (c == 0) {
            for (std::uint32_t i = 0; i < 2 * frames; ++i) pairs[i] *= k.correctionGain;
            zemb::runBiquadPairCascade(k.correction.data(), state.correction.data(), k.correctionCount, pairs, frames,
                                       zemb::BiquadStateFlush::Keep);
        }
        zemb::runBiquadPairCascade(k.main.data(), state.main[c / 2].data(), k.mainCount, pairs, frames,
                                   zemb::BiquadStateFlush::Keep);
        if (two)
            for (std::uint32_t i = 0; i < frames; ++i) {
                __m128d v = _mm_loadu_pd(pairs + 2 * i);
                // x - x is 0 only for finite x.
                v = _mm_and_pd(v, _mm_cmpeq_pd(_mm_sub_pd(v, v), _mm_setzero_pd()));
                _mm_storel_epi64(reinterpret_cast<__m128i*>(out + std::size_t{i} * C + c),
                                 _mm_castps_si128(_mm_cvtpd_ps(v)));
            }
        else
            for (std::uint32_t i = 0; i < frames; ++i) {
                const double v = pairs[2 * i];
                out[std::size_t{i} * C + c] = std::isfinite(v) ? static_cast<float>(v) : 0.0f;
            }
    }
}

}  // namespace

void ProcessingState::runEqualizerRun(float* values, std::uint32_t frames, std::uint32_t C, std::uint32_t remaining) {
    const std::size_t count = std::size_t{frames} * C;
    meterInputRun(meters.equalizer, values, count);
    float* y = chain.output.data();
    runCascadeRun(wideCurrent, currentState, values, y, frames, C, chain.pairs.data());
    if (remaining > 0) {
        float* yOld = chain.faded.data();
        runCascadeRun(widePrevious, previousState, values, yOld, frames, C, chain.pairs.data());
        for (std::uint32_t i = 0; i < frames; ++i) {
            const float p = crossfadeShare(crossfadeLength, remaining - i);
            for (std::uint32_t c = 0; c < C; ++c) {
                const std::size_t at = std::size_t{i} * C + c;
                y[at] = yOld[at] + (y[at] - yOld[at]) * p;
            }
        }
    }
    meterOutputRun(meters.equalizer, y, count);
    std::copy_n(y, count, values);
}

void ProcessingState::runChannelChain(float* samples, std::uint32_t frames) {
    if (samples == nullptr || !prepared || (payload.enabled == 0 && crossfadeRemaining == 0)) return;
    const ChannelStageOrder order = buildChannelStageOrder();
    if (order.count > 1) prepareDynamicsCoefficients();
    const std::uint32_t C = std::clamp<std::uint32_t>(channels, 1, kMaxStateChannels);
    const bool fading = crossfadeRemaining > 0;
    wideCurrent.widen(current);
    if (!fading && order.count == 1 && C == 2 && current.enabled != 0) {
        runStereoEqualizer(samples, frames);
        return;
    }
    if (fading) widePrevious.widen(previous);
    // Stage by stage over runs of frames: each stage still meets every channel's samples in
    // their order (and adds them to its meters in the same order), the equalizer takes a channel
    // pair's run at once. A crossfade's last frame ends a run, so each run has one pair of cascades.
    const std::uint32_t most = std::min(kChainFrames, kChainValues / C);
    float* values = chain.values.data();
    for (std::uint32_t done = 0; done < frames;) {
        const std::uint32_t r0 = crossfadeRemaining;
        const std::uint32_t n = r0 > 0 ? std::min({most, frames - done, r0}) : std::min(most, frames - done);
        float* run = samples + std::size_t{done} * C;
        for (std::uint32_t i = 0; i < n; ++i) {
            float pre = current.enabled ? current.preGain : 1.0f;
            if (r0 > 0) {
                const float oldPre = previous.enabled ? previous.preGain : 1.0f;
                pre = oldPre + (pre - oldPre) * crossfadeShare(crossfadeLength, r0 - i);
            }
            for (std::uint32_t c = 0; c < C; ++c) {
                const float x = run[std::size_t{i} * C + c];
                values[std::size_t{i} * C + c] = (std::isfinite(x) ? x : 0.0f) * pre;
            }
        }
        for (std::uint32_t s = 0; s < order.count; ++s) {
            float* v = values;
            switch (order.stages[s]) {
            case ChannelStageKind::Equalizer: runEqualizerRun(values, n, C, r0); break;
            case ChannelStageKind::NoiseReduction:
                for (std::uint32_t i = 0; i < n; ++i, v += C)
                    for (std::uint32_t c = 0; c < C; ++c) v[c] = processNoiseReduction(c, v[c]);
                break;
            case ChannelStageKind::Compressor:
                for (std::uint32_t i = 0; i < n; ++i, v += C)
                    for (std::uint32_t c = 0; c < C; ++c) v[c] = processCompressor(c, v[c]);
                break;
            case ChannelStageKind::Gate:
                for (std::uint32_t i = 0; i < n; ++i, v += C)
                    for (std::uint32_t c = 0; c < C; ++c) v[c] = processGate(c, v[c]);
                break;
            }
        }
        for (std::uint32_t i = 0; i < n; ++i) {
            float post = current.enabled ? current.postGain : 1.0f;
            if (r0 > 0) {
                const float oldPost = previous.enabled ? previous.postGain : 1.0f;
                post = oldPost + (post - oldPost) * crossfadeShare(crossfadeLength, r0 - i);
            }
            for (std::uint32_t c = 0; c < C; ++c) run[std::size_t{i} * C + c] = values[std::size_t{i} * C + c] * post;
        }
        done += n;
        if (r0 > 0) {
            crossfadeRemaining = r0 - n;
            if (crossfadeRemaining == 0) {
                crossfadeLength = 0;
                finishEqualizerCrossfade();
                // A waiting cascade starts its own crossfade from here.
                wideCurrent.widen(current);
                if (crossfadeRemaining > 0) widePrevious.widen(previous);
            }
        }
    }
    currentState.clearNonFinite(C, current);
    if (fading) previousState.clearNonFinite(C, previous);
}

// The usual case on its own: a stereo stream, the equalizer alone and no crossfade, in runs of
// frames: the frames' two samples stay in one register on the way in and out, meters included
// (kept per channel and added at the end); the filter arithmetic is the general path's, sample
// for sample.
void ProcessingState::runStereoEqualizer(float* samples, std::uint32_t frames) {
    const WideCascade& k = wideCurrent;
    const __m128 pre = _mm_set1_ps(current.preGain);
    const __m128 post = _mm_set1_ps(current.postGain);
    const __m128d gain = _mm_set1_pd(k.correctionGain);
    const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFFll));
    __m128d inPeak = _mm_setzero_pd(), outPeak = _mm_setzero_pd();
    __m128d inSum = _mm_setzero_pd(), outSum = _mm_setzero_pd();
    double* pairs = chain.pairs.data();
    for (std::uint32_t done = 0; done < frames;) {
        const std::uint32_t n = std::min(kChainFrames, frames - done);
        float* run = samples + std::size_t{done} * 2;
        for (std::uint32_t f = 0; f < n; ++f) {
            __m128 x = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(run + 2 * f)));
            // Non-finite samples enter as 0 (x - x is 0 only for finite x).
            x = _mm_and_ps(x, _mm_cmpeq_ps(_mm_sub_ps(x, x), _mm_setzero_ps()));
            const __m128d in = _mm_cvtps_pd(_mm_mul_ps(x, pre));
            inPeak = _mm_max_pd(inPeak, _mm_and_pd(in, magnitude));
            inSum = _mm_add_pd(inSum, _mm_mul_pd(in, in));
            _mm_storeu_pd(pairs + 2 * f, _mm_mul_pd(in, gain));
        }
        zemb::runBiquadPairCascade(k.correction.data(), currentState.correction.data(), k.correctionCount, pairs, n,
                                   zemb::BiquadStateFlush::Keep);
        zemb::runBiquadPairCascade(k.main.data(), currentState.main[0].data(), k.mainCount, pairs, n,
                                   zemb::BiquadStateFlush::Keep);
        for (std::uint32_t f = 0; f < n; ++f) {
            __m128d v = _mm_loadu_pd(pairs + 2 * f);
            // A non-finite value anywhere in the cascade reaches its end and becomes 0 there.
            v = _mm_and_pd(v, _mm_cmpeq_pd(_mm_sub_pd(v, v), _mm_setzero_pd()));
            const __m128 y = _mm_cvtpd_ps(v);
            const __m128d out = _mm_cvtps_pd(y);
            outPeak = _mm_max_pd(outPeak, _mm_and_pd(out, magnitude));
            outSum = _mm_add_pd(outSum, _mm_mul_pd(out, out));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(run + 2 * f), _mm_castps_si128(_mm_mul_ps(y, post)));
        }
        done += n;
    }
    alignas(16) double lanes[4][2];
    _mm_store_pd(lanes[0], inPeak);
    _mm_store_pd(lanes[1], inSum);
    _mm_store_pd(lanes[2], outPeak);
    _mm_store_pd(lanes[3], outSum);
    auto& m = meters.equalizer;
    m.inputPeak = std::max(m.inputPeak, static_cast<float>(std::max(lanes[0][0], lanes[0][1])));
    m.inputSumOfSquares += lanes[1][0] + lanes[1][1];
    m.outputPeak = std::max(m.outputPeak, static_cast<float>(std::max(lanes[2][0], lanes[2][1])));
    m.outputSumOfSquares += lanes[3][0] + lanes[3][1];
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

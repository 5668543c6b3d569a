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

// A run's levels (n samples) added to a stage's input or output meters.
void addInputLevels(windows::StageMeters& meters, float peak, double sumOfSquares, std::size_t n) {
    meters.inputPeak = std::max(meters.inputPeak, peak);
    meters.inputSumOfSquares += sumOfSquares;
    meters.sampleCount += n;
}

void addOutputLevels(windows::StageMeters& meters, float peak, double sumOfSquares) {
    meters.outputPeak = std::max(meters.outputPeak, peak);
    meters.outputSumOfSquares += sumOfSquares;
}

void meterInputRun(windows::StageMeters& meters, const float* x, std::size_t n) {
    const BlockLevels levels = measureBlock(x, n, false);
    addInputLevels(meters, levels.peak, levels.sumOfSquares, n);
}

void meterOutputRun(windows::StageMeters& meters, const float* y, std::size_t n) {
    const BlockLevels levels = measureBlock(y, n, false);
    addOutputLevels(meters, levels.peak, levels.sumOfSquares);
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

// to[i] = from[i] * gain over n samples, four at a time; scaleFinite takes a non-finite sample as 0.
template <bool ZeroNonFinite>
void scaleRun(const float* from, float* to, std::size_t n, float gain) {
    const __m128 g = _mm_set1_ps(gain);
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        __m128 x = _mm_loadu_ps(from + i);
        // x - x is 0 only for finite x.
        if constexpr (ZeroNonFinite) x = _mm_and_ps(x, _mm_cmpeq_ps(_mm_sub_ps(x, x), _mm_setzero_ps()));
        _mm_storeu_ps(to + i, _mm_mul_ps(x, g));
    }
    for (; i < n; ++i) to[i] = (!ZeroNonFinite || std::isfinite(from[i]) ? from[i] : 0.0f) * gain;
}

void scaleFinite(const float* from, float* to, std::size_t n, float gain) { scaleRun<true>(from, to, n, gain); }
void scale(const float* from, float* to, std::size_t n, float gain) { scaleRun<false>(from, to, n, gain); }

// A run's levels on the way into and out of its cascade.
struct RunLevels {
    PairLevels in;
    PairLevels out;
};

// The chain's own edges, taken on the way into and out of double when the equalizer is its only
// stage: a non-finite sample enters as 0, times the pre-gain; the result leaves times the post-gain.
struct RunEdges {
    float pre = 1.0f;
    float post = 1.0f;
};

// One cascade on a run of frames, a channel pair at a time; channels 0 and 1 first through their
// correction banks. A lane's result becomes its sample: a non-finite value anywhere in the
// cascade reaches its end and becomes 0 there. `in` and `out` may be the same run. With `levels`,
// the run's meters are taken as the samples pass in and out of double, not in passes of their own.
template <bool Edges>
void runCascadeRun(const WideCascade& k, CascadeState& state, const float* in, float* out, std::uint32_t frames,
                   std::uint32_t C, double* pairs, RunLevels* levels, RunEdges edges = {}) {
    if (!k.enabled) {
        if (in != out) std::copy_n(in, std::size_t{frames} * C, out);
        return;
    }
    const __m128 pre = _mm_set1_ps(edges.pre), post = _mm_set1_ps(edges.post);
    for (std::uint32_t c = 0; c < C; c += 2) {
        const bool two = C - c > 1;
        if (two)
            for (std::uint32_t i = 0; i < frames; ++i) {
                __m128 x =
                    _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + std::size_t{i} * C + c)));
                // x - x is 0 only for finite x.
                if constexpr (Edges)
                    x = _mm_mul_ps(_mm_and_ps(x, _mm_cmpeq_ps(_mm_sub_ps(x, x), _mm_setzero_ps())), pre);
                const __m128d v = _mm_cvtps_pd(x);
                if (levels != nullptr) levels->in.take(v);
                _mm_storeu_pd(pairs + 2 * i, v);
            }
        else
            for (std::uint32_t i = 0; i < frames; ++i) {
                float x = in[std::size_t{i} * C + c];
                if constexpr (Edges) x = (std::isfinite(x) ? x : 0.0f) * edges.pre;
                pairs[2 * i] = double{x};
                pairs[2 * i + 1] = 0.0;
                if (levels != nullptr) levels->in.take(_mm_set_sd(pairs[2 * i]));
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
                v = _mm_and_pd(v, _mm_cmpeq_pd(_mm_sub_pd(v, v), _mm_setzero_pd()));
                __m128 y = _mm_cvtpd_ps(v);
                if (levels != nullptr) levels->out.take(_mm_cvtps_pd(y));
                if constexpr (Edges) y = _mm_mul_ps(y, post);
                _mm_storel_epi64(reinterpret_cast<__m128i*>(out + std::size_t{i} * C + c), _mm_castps_si128(y));
            }
        else
            for (std::uint32_t i = 0; i < frames; ++i) {
                const double v = pairs[2 * i];
                const float y = std::isfinite(v) ? static_cast<float>(v) : 0.0f;
                if (levels != nullptr) levels->out.take(_mm_set_sd(double{y}));
                out[std::size_t{i} * C + c] = Edges ? y * edges.post : y;
            }
    }
}

}  // namespace

void ProcessingState::runEqualizerRun(float* values, std::uint32_t frames, std::uint32_t C, std::uint32_t remaining) {
    const std::size_t count = std::size_t{frames} * C;
    auto& m = meters.equalizer;
    if (remaining == 0 && wideCurrent.enabled) {
        RunLevels levels;
        runCascadeRun<false>(wideCurrent, currentState, values, values, frames, C, chain.pairs.data(), &levels);
        addInputLevels(m, levels.in.peakValue(), levels.in.sumOfSquares(), count);
        addOutputLevels(m, levels.out.peakValue(), levels.out.sumOfSquares());
        return;
    }
    meterInputRun(m, values, count);
    if (remaining > 0) {
        // Both cascades read the run before the blend overwrites it.
        float* y = chain.output.data();
        float* yOld = chain.faded.data();
        runCascadeRun<false>(wideCurrent, currentState, values, y, frames, C, chain.pairs.data(), nullptr);
        runCascadeRun<false>(widePrevious, previousState, values, yOld, frames, C, chain.pairs.data(), nullptr);
        for (std::uint32_t i = 0; i < frames; ++i) {
            const float p = crossfadeShare(crossfadeLength, remaining - i);
            for (std::uint32_t c = 0; c < C; ++c) {
                const std::size_t at = std::size_t{i} * C + c;
                values[at] = yOld[at] + (y[at] - yOld[at]) * p;
            }
        }
    } else {
        runCascadeRun<false>(wideCurrent, currentState, values, values, frames, C, chain.pairs.data(), nullptr);
    }
    meterOutputRun(m, values, count);
}

void ProcessingState::runChannelChain(float* samples, std::uint32_t frames) {
    if (samples == nullptr || !prepared || (payload.enabled == 0 && crossfadeRemaining == 0)) return;
    const ChannelStageOrder order = buildChannelStageOrder();
    if (order.count > 1) prepareDynamicsCoefficients();
    const std::uint32_t C = std::clamp<std::uint32_t>(channels, 1, kMaxStateChannels);
    const bool fading = crossfadeRemaining > 0;
    wideCurrent.widen(current);
    if (!fading && order.count == 1 && current.enabled != 0) {
        runEqualizerAlone(samples, frames, C);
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
        const float pre = current.enabled ? current.preGain : 1.0f;
        if (r0 == 0)
            scaleFinite(run, values, std::size_t{n} * C, pre);
        else
            for (std::uint32_t i = 0; i < n; ++i) {
                const float oldPre = previous.enabled ? previous.preGain : 1.0f;
                const float faded = oldPre + (pre - oldPre) * crossfadeShare(crossfadeLength, r0 - i);
                for (std::uint32_t c = 0; c < C; ++c) {
                    const float x = run[std::size_t{i} * C + c];
                    values[std::size_t{i} * C + c] = (std::isfinite(x) ? x : 0.0f) * faded;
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
        const float post = current.enabled ? current.postGain : 1.0f;
        if (r0 == 0)
            scale(values, run, std::size_t{n} * C, post);
        else
            for (std::uint32_t i = 0; i < n; ++i) {
                const float oldPost = previous.enabled ? previous.postGain : 1.0f;
                const float faded = oldPost + (post - oldPost) * crossfadeShare(crossfadeLength, r0 - i);
                for (std::uint32_t c = 0; c < C; ++c)
                    run[std::size_t{i} * C + c] = values[std::size_t{i} * C + c] * faded;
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

// The usual case on its own: the equalizer alone and no crossfade, in runs of frames: the
// chain's gains and the equalizer's meters are taken as each channel pair passes into and out of
// double (levels kept per lane and added at the end); the filter arithmetic is the general
// path's, sample for sample.
void ProcessingState::runEqualizerAlone(float* samples, std::uint32_t frames, std::uint32_t C) {
    RunLevels levels;
    const RunEdges edges{current.preGain, current.postGain};
    for (std::uint32_t done = 0; done < frames;) {
        const std::uint32_t n = std::min(kChainFrames, frames - done);
        float* run = samples + std::size_t{done} * C;
        runCascadeRun<true>(wideCurrent, currentState, run, run, n, C, chain.pairs.data(), &levels, edges);
        done += n;
    }
    const std::size_t count = std::size_t{frames} * C;
    addInputLevels(meters.equalizer, levels.in.peakValue(), levels.in.sumOfSquares(), count);
    addOutputLevels(meters.equalizer, levels.out.peakValue(), levels.out.sumOfSquares());
    currentState.clearNonFinite(C, current);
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

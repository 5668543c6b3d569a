#include "dsp/fft_pitch/oscillator_lanes.hpp"

#include <cstring>

#include "dsp/fft_pitch/cos_table.hpp"
#include "platform/cpu_features.hpp"

// The helpers below pass 512-bit values but are always inlined, so no call ever uses that ABI.
// GCC gives this note at the end of the translation unit, so the file is compiled alone.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace zemb {

namespace oscillator_lane_math {

// The lane math is written once for vectors of any width and run over the 16 lanes in pieces
// of that width: four lanes in the baseline registers, eight in 256-bit and all sixteen in
// 512-bit ones. Every operation but the final sums and maxima works lane by lane, so the
// width never changes a lane's bits; the table reads and the sums then run lane after lane.
constexpr std::uint32_t kLanes = OscillatorLanes::kLanes;
typedef float Lanes4 __attribute__((vector_size(16)));
typedef float Lanes8 __attribute__((vector_size(32)));
typedef float Lanes16 __attribute__((vector_size(64)));

constexpr float kLaneTwoPi = 6.2831855f;
constexpr float kLanePi = 3.14159265f;
constexpr float kLaneSteadyBelowHz = 80.0f;

template <class V>
[[gnu::always_inline]] inline V load(const float* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class V>
[[gnu::always_inline]] inline void store(float* p, V v) {
    std::memcpy(p, &v, sizeof v);
}

template <class V>
[[gnu::always_inline]] inline V splat(float x) {
    return V{} + x;
}

// x < lo ? lo : (x > hi ? hi : x), a NaN passing through.
template <class V>
[[gnu::always_inline]] inline V clampLanes(V x, V lo, V hi) {
    return x < lo ? lo : (x > hi ? hi : x);
}

// The larger of zero and x, zero for a NaN.
template <class V>
[[gnu::always_inline]] inline V positive(V x) {
    return x > 0.0f ? x : V{};
}

// Moves `value` by `step` towards `target`, stopping there.
template <class V>
[[gnu::always_inline]] inline void rampLanes(float* valueAt, float* stepAt, const float* targetAt) {
    const V step = load<V>(stepAt), target = load<V>(targetAt);
    const V value = clampLanes(load<V>(valueAt) + step, splat<V>(0.0f), splat<V>(1.0f));
    const auto arrived = ((step > 0.0f) & (value >= target)) | ((step < 0.0f) & (value <= target));
    store(valueAt, arrived ? target : value);
    store(stepAt, arrived ? V{} : step);
}

template <class V>
[[gnu::always_inline]] inline V wrapOnceLanes(V p) {
    return p > kLanePi ? p - kLaneTwoPi : (p < -kLanePi ? p + kLaneTwoPi : p);
}

// The largest of 16 lanes that are all zero or more (no NaN).
[[gnu::always_inline]] inline float maxLanes(const float* v) {
    const Lanes8 h0 = load<Lanes8>(v), h1 = load<Lanes8>(v + 8);
    const Lanes8 h = h0 < h1 ? h1 : h0;
    float m = 0.0f;
    for (std::uint32_t l = 0; l < kLanes / 2; ++l) m = m < h[l] ? h[l] : m;
    return m;
}

// What one sample of every lane brings to the pair's sums and maxima, lane by lane: a sounding
// lane's cosine phases, amplitude and weight (0 for a silent lane), its weight times the tonal
// fraction and, for a pure tone, its weight.
struct alignas(64) LaneShares {
    float shiftedPhase[2][kLanes];
    float unshiftedPhase[2][kLanes];
    float amplitude[2][kLanes];
    float sounding[kLanes];
    float weight[kLanes];  // times the tonal fraction
    float toneWeight[kLanes];
};

// One sample of the lanes from `at` on, as many as V holds.
template <class V>
[[gnu::always_inline]] inline void stepPiece(OscillatorLanes& s, std::uint32_t at, const OscillatorStepInput& in,
                                             LaneShares& shares) {
    rampLanes<V>(s.gain + at, s.gainStep + at, s.gainTarget + at);
    rampLanes<V>(s.voicing + at, s.voicingStep + at, s.voicingTarget + at);
    const V frequency = load<V>(s.frequency + at), voicing = load<V>(s.voicing + at), gain = load<V>(s.gain + at);
    const auto high = frequency >= kLaneSteadyBelowHz;
    // Low tracks sound once their presence passes one half; others by their voicing.
    const V weight = high ? voicing : clampLanes((gain - 0.5f) * 2.0f, splat<V>(0.0f), splat<V>(1.0f));
    const auto sounding = weight > 0.0f;
    store(s.amplitude + at, positive(load<V>(s.amplitude + at) + load<V>(s.amplitudeStep + at)));
    const V phase = load<V>(s.phase + at), unshiftedPhase = load<V>(s.unshiftedPhase + at);
    for (std::uint32_t c = 0; c < in.channels && c < 2; ++c) {
        const V low = positive(load<V>(s.lowAmplitude[c] + at) + load<V>(s.lowStep[c] + at));
        const V highAmplitude = positive(load<V>(s.highAmplitude[c] + at) + load<V>(s.highStep[c] + at));
        store(s.lowAmplitude[c] + at, low);
        store(s.highAmplitude[c] + at, highAmplitude);
        const V offset = load<V>(s.phaseOffset[c] + at);
        store(shares.shiftedPhase[c] + at, phase + offset);
        store(shares.unshiftedPhase[c] + at, unshiftedPhase + offset);
        store(shares.amplitude[c] + at, high ? highAmplitude : low);
    }
    store(shares.sounding + at, sounding ? weight : V{});
    store(shares.weight + at, sounding ? weight * in.tonalFraction : V{});
    store(shares.toneWeight + at, (load<V>(s.pureTone + at) > 0.0f) & sounding ? weight : V{});
    const V twoPi = splat<V>(kLaneTwoPi);
    store(s.phase + at, wrapOnceLanes(phase + (twoPi * frequency * in.pitchRatio / in.rate +
                                               load<V>(s.phaseCorrection + at))));
    store(s.unshiftedPhase + at, wrapOnceLanes(unshiftedPhase + (twoPi * load<V>(s.unshiftedFrequency + at) / in.rate +
                                                                 load<V>(s.unshiftedCorrection + at))));
    store(s.frequency + at, clampLanes(frequency + load<V>(s.frequencySlope + at) / in.rate, splat<V>(1.0f),
                                       splat<V>(in.rate * 0.5f - 1.0f)));
}

template <class V>
[[gnu::always_inline]] inline void stepLanes(OscillatorLanes& s, const OscillatorStepInput& in,
                                             OscillatorStepOutput& out) {
    LaneShares shares;
    for (std::uint32_t at = 0; at < kLanes; at += sizeof(V) / sizeof(float)) stepPiece<V>(s, at, in, shares);
    for (std::uint32_t c = 0; c < 2; ++c) {
        if (c >= in.channels) {
            out.shifted[c] = out.unshifted[c] = out.weight[c] = 0.0f;
            continue;
        }
        // Two table reads per sounding track, added in the tracks' order.
        float shifted = 0.0f, unshifted = 0.0f;
        for (std::uint32_t l = 0; l < kLanes; ++l) {
            const float w = shares.sounding[l];
            if (!(w > 0.0f)) continue;
            const float a = shares.amplitude[c][l];
            shifted += cosLookup(in.cosTable, shares.shiftedPhase[c][l]) * a * w;
            unshifted += cosLookup(in.cosTable, shares.unshiftedPhase[c][l]) * a * w;
        }
        out.shifted[c] = shifted;
        out.unshifted[c] = unshifted;
        out.weight[c] = maxLanes(shares.weight);
    }
    out.toneWeight = maxLanes(shares.toneWeight);
}

}  // namespace oscillator_lane_math

void stepOscillatorsPlain(OscillatorLanes& lanes, const OscillatorStepInput& in, OscillatorStepOutput& out) {
    oscillator_lane_math::stepLanes<oscillator_lane_math::Lanes4>(lanes, in, out);
}

__attribute__((target("avx2"))) void stepOscillatorsWide(OscillatorLanes& lanes, const OscillatorStepInput& in,
                                                         OscillatorStepOutput& out) {
    oscillator_lane_math::stepLanes<oscillator_lane_math::Lanes8>(lanes, in, out);
}

__attribute__((target("avx512f"))) void stepOscillatorsWider(OscillatorLanes& lanes, const OscillatorStepInput& in,
                                                             OscillatorStepOutput& out) {
    oscillator_lane_math::stepLanes<oscillator_lane_math::Lanes16>(lanes, in, out);
}

void stepOscillators(OscillatorLanes& lanes, const OscillatorStepInput& in, OscillatorStepOutput& out) {
    static const bool avx2 = platform::isProcessorFeaturePresent(platform::kProcessorFeatureAvx2);
    static const bool avx512 = platform::vectorLevel() == platform::VectorLevel::Avx512;
    if (avx512)
        stepOscillatorsWider(lanes, in, out);
    else if (avx2)
        stepOscillatorsWide(lanes, in, out);
    else
        stepOscillatorsPlain(lanes, in, out);
}

}  // namespace zemb

#include "dsp/fft_pitch/oscillator_lanes.hpp"

#include <cstring>

#include "platform/cpu_features.hpp"

// The helpers below pass 512-bit values but are always inlined, so no call ever uses that ABI.
// GCC gives this note at the end of the translation unit, so the file is compiled alone.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace zemb {

namespace oscillator_lane_math {

// The lane math is written once for vectors of any width and run over the 16 lanes in pieces
// of that width: four lanes in the baseline registers, eight in 256-bit and all sixteen in
// 512-bit ones. Every operation but the final sums and maxima works lane by lane, so the
// width never changes a lane's bits; the sums and maxima run over all lanes in one fixed order.
constexpr std::uint32_t kLanes = OscillatorLanes::kLanes;
typedef float Lanes4 __attribute__((vector_size(16)));
typedef float Lanes8 __attribute__((vector_size(32)));
typedef float Lanes16 __attribute__((vector_size(64)));

constexpr float kLaneTwoPi = 6.2831855f;
constexpr float kLanePi = 3.14159265f;
constexpr float kLaneHalfPi = 1.57079633f;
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

// The cosine of phases within two turns of [0, 2 pi), by its series about zero on a quarter turn:
// within 2e-7 of the exact value, as close as the float phase itself. Vector multiplies and adds
// only, where a table would need a gather per lane.
template <class V>
[[gnu::always_inline]] inline V cosLanes(V phase) {
    for (int i = 0; i < 2; ++i) phase = phase < 0.0f ? phase + kLaneTwoPi : phase;
    for (int i = 0; i < 2; ++i) phase = phase >= kLaneTwoPi ? phase - kLaneTwoPi : phase;
    // cos(phase) = -cos(y) with y = phase - pi in [-pi, pi]; beyond that, held at the ends.
    const V y = clampLanes(phase - kLanePi, splat<V>(-kLanePi), splat<V>(kLanePi));
    const V a = y < 0.0f ? -y : y;
    const auto nearZero = a <= kLaneHalfPi;
    const V t = nearZero ? a : kLanePi - a;  // in [0, pi / 2]; cos(y) = -cos(t) beyond
    const V z = t * t;
    V c = splat<V>(1.0f / 479001600.0f);
    c = c * z - 1.0f / 3628800.0f;
    c = c * z + 1.0f / 40320.0f;
    c = c * z - 1.0f / 720.0f;
    c = c * z + 1.0f / 24.0f;
    c = c * z - 0.5f;
    c = c * z + 1.0f;
    return nearZero ? -c : c;
}

template <class V>
[[gnu::always_inline]] inline V wrapOnceLanes(V p) {
    return p > kLanePi ? p - kLaneTwoPi : (p < -kLanePi ? p + kLaneTwoPi : p);
}

// The sum of 16 lanes, halves first (lane l with lane l + 8, then l + 4, ...): the same order on
// every path.
[[gnu::always_inline]] inline float sumLanes(const float* v) {
    const Lanes8 h = load<Lanes8>(v) + load<Lanes8>(v + 8);
    Lanes4 q0, q1;
    std::memcpy(&q0, &h, sizeof q0);
    std::memcpy(&q1, reinterpret_cast<const char*>(&h) + sizeof q0, sizeof q1);
    const Lanes4 q = q0 + q1;
    const float a0 = q[0] + q[2], a1 = q[1] + q[3];
    return 0.0f + (a0 + a1);
}

// The largest of 16 lanes that are all zero or more (no NaN).
[[gnu::always_inline]] inline float maxLanes(const float* v) {
    const Lanes8 h0 = load<Lanes8>(v), h1 = load<Lanes8>(v + 8);
    const Lanes8 h = h0 < h1 ? h1 : h0;
    float m = 0.0f;
    for (std::uint32_t l = 0; l < kLanes / 2; ++l) m = m < h[l] ? h[l] : m;
    return m;
}

// What one sample of every lane adds to the pair's sums and maxima, lane by lane.
struct alignas(64) LaneShares {
    float shifted[2][kLanes];
    float unshifted[2][kLanes];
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
        const V a = high ? highAmplitude : low;
        const V offset = load<V>(s.phaseOffset[c] + at);
        const V shifted = cosLanes(phase + offset) * a * weight;
        const V unshifted = cosLanes(unshiftedPhase + offset) * a * weight;
        store(shares.shifted[c] + at, sounding ? shifted : V{});
        store(shares.unshifted[c] + at, sounding ? unshifted : V{});
    }
    store(shares.weight + at, sounding ? weight * in.tonalFraction : V{});
    store(shares.toneWeight + at, (load<V>(s.pureTone + at) > 0.0f) & sounding ? weight : V{});
    store(s.phase + at,
          wrapOnceLanes(phase + splat<V>(in.step) * frequency * in.pitchRatio + load<V>(s.phaseCorrection + at)));
    store(s.unshiftedPhase + at, wrapOnceLanes(unshiftedPhase + splat<V>(in.step) * load<V>(s.unshiftedFrequency + at) +
                                               load<V>(s.unshiftedCorrection + at)));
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
        out.shifted[c] = sumLanes(shares.shifted[c]);
        out.unshifted[c] = sumLanes(shares.unshifted[c]);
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

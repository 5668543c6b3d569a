#include "dsp/fft_pitch/oscillator_lanes.hpp"

#include <cstring>

#include "platform/cpu_features.hpp"

// The helpers below pass 512-bit values but are always inlined, so no call ever uses that ABI.
// GCC gives this note at the end of the translation unit, so the file is compiled alone.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace zemb {

namespace oscillator_lane_math {

constexpr std::uint32_t kLanes = OscillatorLanes::kLanes;
typedef float LaneFloats __attribute__((vector_size(4 * kLanes)));
typedef std::int32_t LaneInts __attribute__((vector_size(4 * kLanes)));

constexpr float kLaneTwoPi = 6.2831855f;
constexpr float kLanePi = 3.14159265f;
constexpr float kLaneHalfPi = 1.57079633f;
constexpr float kLaneSteadyBelowHz = 80.0f;

[[gnu::always_inline]] inline LaneFloats load(const float* p) {
    LaneFloats v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

[[gnu::always_inline]] inline void store(float* p, LaneFloats v) { std::memcpy(p, &v, sizeof v); }

[[gnu::always_inline]] inline LaneFloats splat(float x) { return LaneFloats{} + x; }

// x < lo ? lo : (x > hi ? hi : x), a NaN passing through.
[[gnu::always_inline]] inline LaneFloats clampLanes(LaneFloats x, LaneFloats lo, LaneFloats hi) {
    return x < lo ? lo : (x > hi ? hi : x);
}

// The larger of zero and x, zero for a NaN.
[[gnu::always_inline]] inline LaneFloats positive(LaneFloats x) { return x > 0.0f ? x : LaneFloats{}; }

// Moves `value` by `step` towards `target`, stopping there.
[[gnu::always_inline]] inline void rampLanes(float* valueAt, float* stepAt, const float* targetAt) {
    const LaneFloats step = load(stepAt), target = load(targetAt);
    const LaneFloats value = clampLanes(load(valueAt) + step, splat(0.0f), splat(1.0f));
    const LaneInts arrived = ((step > 0.0f) & (value >= target)) | ((step < 0.0f) & (value <= target));
    store(valueAt, arrived ? target : value);
    store(stepAt, arrived ? LaneFloats{} : step);
}

// The cosine of phases within two turns of [0, 2 pi), by its series about zero on a quarter turn:
// within 2e-7 of the exact value, as close as the float phase itself. Vector multiplies and adds
// only, where a table would need a gather per lane.
[[gnu::always_inline]] inline LaneFloats cosLanes(LaneFloats phase) {
    for (int i = 0; i < 2; ++i) phase = phase < 0.0f ? phase + kLaneTwoPi : phase;
    for (int i = 0; i < 2; ++i) phase = phase >= kLaneTwoPi ? phase - kLaneTwoPi : phase;
    // cos(phase) = -cos(y) with y = phase - pi in [-pi, pi]; beyond that, held at the ends.
    const LaneFloats y = clampLanes(phase - kLanePi, splat(-kLanePi), splat(kLanePi));
    const LaneFloats a = y < 0.0f ? -y : y;
    const LaneInts nearZero = a <= kLaneHalfPi;
    const LaneFloats t = nearZero ? a : kLanePi - a;  // in [0, pi / 2]; cos(y) = -cos(t) beyond
    const LaneFloats z = t * t;
    LaneFloats c = splat(1.0f / 479001600.0f);
    c = c * z - 1.0f / 3628800.0f;
    c = c * z + 1.0f / 40320.0f;
    c = c * z - 1.0f / 720.0f;
    c = c * z + 1.0f / 24.0f;
    c = c * z - 0.5f;
    c = c * z + 1.0f;
    return nearZero ? -c : c;
}

[[gnu::always_inline]] inline LaneFloats wrapOnceLanes(LaneFloats p) {
    return p > kLanePi ? p - kLaneTwoPi : (p < -kLanePi ? p + kLaneTwoPi : p);
}

typedef float HalfLanes __attribute__((vector_size(2 * kLanes)));
typedef float QuarterLanes __attribute__((vector_size(kLanes)));

// The lanes' sum, halves first (lane l with lane l + 8, then l + 4, ...): the same order on every
// path.
[[gnu::always_inline]] inline float sumLanes(LaneFloats v) {
    HalfLanes h0, h1;
    std::memcpy(&h0, &v, sizeof h0);
    std::memcpy(&h1, reinterpret_cast<const char*>(&v) + sizeof h0, sizeof h1);
    const HalfLanes h = h0 + h1;
    QuarterLanes q0, q1;
    std::memcpy(&q0, &h, sizeof q0);
    std::memcpy(&q1, reinterpret_cast<const char*>(&h) + sizeof q0, sizeof q1);
    const QuarterLanes q = q0 + q1;
    const float a0 = q[0] + q[2], a1 = q[1] + q[3];
    return 0.0f + (a0 + a1);
}

// The largest lane of values that are all zero or more (no NaN).
[[gnu::always_inline]] inline float maxLanes(LaneFloats v) {
    HalfLanes h0, h1;
    std::memcpy(&h0, &v, sizeof h0);
    std::memcpy(&h1, reinterpret_cast<const char*>(&v) + sizeof h0, sizeof h1);
    const HalfLanes h = h0 < h1 ? h1 : h0;
    float m = 0.0f;
    for (std::uint32_t l = 0; l < kLanes / 2; ++l) m = m < h[l] ? h[l] : m;
    return m;
}

[[gnu::always_inline]] inline void stepLanes(OscillatorLanes& s, const OscillatorStepInput& in,
                                             OscillatorStepOutput& out) {
    rampLanes(s.gain, s.gainStep, s.gainTarget);
    rampLanes(s.voicing, s.voicingStep, s.voicingTarget);
    const LaneFloats frequency = load(s.frequency), voicing = load(s.voicing), gain = load(s.gain);
    const LaneInts high = frequency >= kLaneSteadyBelowHz;
    // Low tracks sound once their presence passes one half; others by their voicing.
    const LaneFloats weight = high ? voicing : clampLanes((gain - 0.5f) * 2.0f, splat(0.0f), splat(1.0f));
    const LaneInts sounding = weight > 0.0f;
    store(s.amplitude, positive(load(s.amplitude) + load(s.amplitudeStep)));
    const LaneFloats phase = load(s.phase), unshiftedPhase = load(s.unshiftedPhase);
    const LaneFloats weightShare = sounding ? weight * in.tonalFraction : LaneFloats{};
    for (std::uint32_t c = 0; c < 2; ++c) {
        if (c >= in.channels) {
            out.shifted[c] = out.unshifted[c] = out.weight[c] = 0.0f;
            continue;
        }
        const LaneFloats low = positive(load(s.lowAmplitude[c]) + load(s.lowStep[c]));
        const LaneFloats highAmplitude = positive(load(s.highAmplitude[c]) + load(s.highStep[c]));
        store(s.lowAmplitude[c], low);
        store(s.highAmplitude[c], highAmplitude);
        const LaneFloats a = high ? highAmplitude : low;
        const LaneFloats offset = load(s.phaseOffset[c]);
        const LaneFloats shifted = cosLanes(phase + offset) * a * weight;
        const LaneFloats unshifted = cosLanes(unshiftedPhase + offset) * a * weight;
        out.shifted[c] = sumLanes(sounding ? shifted : LaneFloats{});
        out.unshifted[c] = sumLanes(sounding ? unshifted : LaneFloats{});
        out.weight[c] = maxLanes(weightShare);
    }
    out.toneWeight = maxLanes((load(s.pureTone) > 0.0f) & sounding ? weight : LaneFloats{});
    store(s.phase, wrapOnceLanes(phase + splat(in.step) * frequency * in.pitchRatio + load(s.phaseCorrection)));
    store(s.unshiftedPhase,
          wrapOnceLanes(unshiftedPhase + splat(in.step) * load(s.unshiftedFrequency) + load(s.unshiftedCorrection)));
    store(s.frequency, clampLanes(frequency + load(s.frequencySlope) / in.rate, splat(1.0f),
                                  splat(in.rate * 0.5f - 1.0f)));
}

}  // namespace oscillator_lane_math

void stepOscillatorsPlain(OscillatorLanes& lanes, const OscillatorStepInput& in, OscillatorStepOutput& out) {
    oscillator_lane_math::stepLanes(lanes, in, out);
}

__attribute__((target("avx2"))) void stepOscillatorsWide(OscillatorLanes& lanes, const OscillatorStepInput& in,
                                                         OscillatorStepOutput& out) {
    oscillator_lane_math::stepLanes(lanes, in, out);
}

__attribute__((target("avx512f"))) void stepOscillatorsWider(OscillatorLanes& lanes, const OscillatorStepInput& in,
                                                             OscillatorStepOutput& out) {
    oscillator_lane_math::stepLanes(lanes, in, out);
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

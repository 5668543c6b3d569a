// The convolution mix: its derivation from a payload, the retuning of its band limits, and the
// per-sample mix of dry and convolved signal.
#include "tallomir/windows/apo-runtime/stages/convolution_mix.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace tallomir::windows {

namespace {

// NaN reads as the lower bound.
float clampUnit(float v) { return std::fmin(std::fmax(v, 0.0f), 1.0f); }

// One f32 section in transposed direct form II with its state pair.
float sectionStep(const RuntimeSection& s, std::array<float, 2>& state, float x) {
    // Each section is normalised to a0 = 1. state[0] has to be updated first, because it takes the
    // old state[1] that the next line replaces.
    const float y = s.b0 * x + state[0];
    state[0] = s.b1 * x - s.a1 * y + state[1];
    state[1] = s.b2 * x - s.a2 * y;
    return y;
}

}  // namespace

bool sameConvolutionMixSettings(const ConvolutionMixSettings& a, const ConvolutionMixSettings& b) {
    // The byte comparison spans all four section slots, so a difference in a slot beyond the count
    // also makes two settings unequal.
    return a.enabled == b.enabled && a.mode == b.mode && a.wet == b.wet && a.dry == b.dry && a.gain == b.gain &&
           a.highPassCount == b.highPassCount && a.lowPassCount == b.lowPassCount &&
           std::memcmp(a.highPass.data(), b.highPass.data(), sizeof(a.highPass)) == 0 &&
           std::memcmp(a.lowPass.data(), b.lowPass.data(), sizeof(a.lowPass)) == 0;
}

RuntimeSection retuneBiquadSection(const RuntimeSection& section, std::uint32_t from, std::uint32_t to) {
    if (from == 0 || to == 0 || from == to) return section;
    const double b0 = section.b0, b1 = section.b1, b2 = section.b2, a1 = section.a1, a2 = section.a2;
    // Undoes the bilinear transform: with s = (1 - 1/z) / (1 + 1/z) the section reads (h s^2 + g s
    // + l) / (o s^2 + r s + t).
    const double g = 2.0 * (b0 - b2), h = b0 - b1 + b2, l = b0 + b1 + b2;
    const double o = 1.0 - a1 + a2, r = 2.0 * (1.0 - a2), t = 1.0 + a1 + a2;
    for (double v : {g, h, l, o, r, t})
        if (!std::isfinite(v)) return section;
    // o and t are the denominator at half the sample rate and at 0 Hz. A stable section has both
    // positive, and the square root below depends on it.
    if (!(o > 0.0) || !(t > 0.0)) return section;

    // u is the natural frequency of the poles on the warped scale, tan(pi f / from).
    double u = std::sqrt(t / o);
    const double scale = 1e-7 * (std::fabs(g) + std::fabs(h) + std::fabs(l));
    // When the zeros have a frequency of their own, sqrt(l / h), the geometric mean of both is
    // used. A plain low-pass has h near 0 and a plain high-pass has l near 0, so those go by the
    // poles alone.
    if (std::fabs(h) > scale && std::fabs(l) > scale && l * h > 0.0) u = std::sqrt(u * std::sqrt(l / h));
    const double A = from, B = to;
    const double f = std::clamp(std::atan(u) * A / std::numbers::pi, 1.0, 0.495 * B);
    // k makes the new rate reach u at the same f. Moving u = 1 from 48000 to 96000 gives f = 12000
    // Hz, tan(pi / 8) = 0.414 and k = 2.414.
    const double k = u / std::tan(std::numbers::pi * f / B);
    if (!std::isfinite(k) || !(k > 0.0)) return section;

    // Replaces s by k s and transforms back, with D as the new a0 that everything is divided by.
    // The gains at 0 Hz (l / t) and at half the rate (h / o) stay as they were.
    const double E = k * k * o;
    const double D = k * r + E + t;
    if (!std::isfinite(D) || D == 0.0) return section;
    const double G = k * k * h;
    const RuntimeSection out{static_cast<float>((k * g + G + l) / D), static_cast<float>(2.0 * (l - G) / D),
                             static_cast<float>((G - k * g + l) / D), static_cast<float>(2.0 * (t - E) / D),
                             static_cast<float>((E - k * r + t) / D)};
    for (float v : {out.b0, out.b1, out.b2, out.a1, out.a2})
        if (!std::isfinite(v)) return section;
    return out;
}

ConvolutionMixSettings deriveConvolutionMix(const RuntimeControlBlock& payload, std::uint32_t sampleRate) {
    ConvolutionMixSettings m;
    m.enabled = payload.convolutionEnabled != 0 && payload.irFrames != 0 && payload.irChannels != 0 ? 1 : 0;
    m.mode = payload.crossover != 0 ? 1 : 0;
    m.wet = clampUnit(payload.wet);
    m.dry = clampUnit(payload.dry);
    // Unlike wet and dry, a finite gain is not limited, so negative values and values above 1 pass
    // through.
    m.gain = std::isfinite(payload.volumeLinear) ? payload.volumeLinear : 1.0f;
    m.highPassCount = std::min(payload.highPassSectionCount, kMaxBandLimitSections);
    m.lowPassCount = std::min(payload.lowPassSectionCount, kMaxBandLimitSections);
    m.highPass = payload.highPassSections;
    m.lowPass = payload.lowPassSections;
    // A response file prepared at another rate carries band limits designed for that rate.
    const std::uint32_t designRate = payload.irSampleRate;
    if (payload.irReferenceVersion == 1 && designRate != 0 && designRate != sampleRate) {
        for (std::uint32_t i = 0; i < m.highPassCount; ++i)
            m.highPass[i] = retuneBiquadSection(m.highPass[i], designRate, sampleRate);
        for (std::uint32_t i = 0; i < m.lowPassCount; ++i)
            m.lowPass[i] = retuneBiquadSection(m.lowPass[i], designRate, sampleRate);
    }
    return m;
}

float ConvolutionMix::process(std::uint32_t c, float x, float w) {
    const ConvolutionMixSettings& s = settings_;
    // Returning here leaves the filter states where they were; they do not decay while the mix is
    // disabled.
    if (s.enabled == 0 || c >= kConvolutionChannels) return x;
    float d = w * s.gain;
    for (std::uint32_t i = 0; i < s.highPassCount; ++i) d = sectionStep(s.highPass[i], wetHighPass_[i][c], d);
    for (std::uint32_t i = 0; i < s.lowPassCount; ++i) d = sectionStep(s.lowPass[i], wetLowPass_[i][c], d);
    if (s.mode == 0) return d * s.wet + x * s.dry;
    // Only the dry signal's share inside the band is scaled by dry.
    float f = x;
    // The dry signal runs through the same sections as the wet one but needs its own states. These
    // advance in mode 1 only.
    for (std::uint32_t i = 0; i < s.highPassCount; ++i) f = sectionStep(s.highPass[i], dryHighPass_[i][c], f);
    for (std::uint32_t i = 0; i < s.lowPassCount; ++i) f = sectionStep(s.lowPass[i], dryLowPass_[i][c], f);
    // With x = 1, f = 0.6, dry = 0.5, d = 0.4 and wet = 1 the result is 0.3 + 0.4 + 0.4 = 1.1,
    // where mode 0 gives 0.9. Without sections f equals x and both modes agree.
    return f * s.dry + (x - f) + d * s.wet;
}

void ConvolutionMix::setSettings(const ConvolutionMixSettings& settings, bool keepHistory) {
    settings_ = settings;
    if (!keepHistory) clearHistory();
}

void ConvolutionMix::clearHistory() {
    wetHighPass_ = {};
    wetLowPass_ = {};
    dryHighPass_ = {};
    dryLowPass_ = {};
}

}  // namespace tallomir::windows

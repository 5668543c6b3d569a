#include "tallomir/windows/apo-runtime/biquad_cascade.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tallomir::apo {

void CascadeState::clear() {
    for (auto& channel : main) channel.fill(0.0);
    for (auto& channel : correction) channel.fill(0.0);
}

namespace {

// Transposed direct form II, one section after the other; a non-finite result enters the next
// section as 0.
double runSections(const RuntimeSection* sections, std::uint32_t count, double* state, double x) {
    for (std::uint32_t i = 0; i < count; ++i) {
        const RuntimeSection& s = sections[i];
        double& s1 = state[2 * i];
        double& s2 = state[2 * i + 1];
        const double y = s.b0 * x + s1;
        s1 = s.b1 * x - s.a1 * y + s2;
        s2 = s.b2 * x - s.a2 * y;
        x = std::isfinite(y) ? y : 0.0;
    }
    return x;
}

bool sameSections(const RuntimeSection* a, const RuntimeSection* b, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i)
        if (!(a[i].b0 == b[i].b0 && a[i].b1 == b[i].b1 && a[i].b2 == b[i].b2 && a[i].a1 == b[i].a1 &&
              a[i].a2 == b[i].a2))
            return false;
    return true;
}

}  // namespace

float processBiquadCascade(const BiquadCascadeRecord& record, CascadeState& state, std::uint32_t channel, float x) {
    if (record.enabled == 0) return x;
    double v = x;
    if (channel < 2) {
        v *= record.correctionGain;
        const auto& bank = channel == 0 ? record.leftSections : record.rightSections;
        const std::uint32_t count = std::min(channel == 0 ? record.leftCount : record.rightCount, kMaxCascadeSections);
        v = runSections(bank.data(), count, state.correction[channel].data(), v);
    }
    const std::uint32_t count = std::min(record.sectionCount, kMaxCascadeSections);
    v = runSections(record.sections.data(), count, state.main[channel % kMaxStateChannels].data(), v);
    return static_cast<float>(v);
}

BiquadCascadeRecord compileBiquadCascadeRecord(const windows::RuntimeControlBlock& payload, std::uint32_t stateRate) {
    BiquadCascadeRecord record;
    record.enabled = payload.enabled != 0 ? 1u : 0u;
    record.preGain = std::isfinite(payload.preampLinear) ? payload.preampLinear : 1.0f;
    record.postGain = payload.outputGainPresent == 1 && std::isfinite(payload.postGainLinear) &&
                              payload.postGainLinear > 0.0f
                          ? payload.postGainLinear
                          : 1.0f;
    record.sectionCount = std::min(payload.bandCount, kMaxCascadeSections);
    record.sections = payload.mainSections;
    // A hostile file's non-finite correction gain would silence both channels: it counts as 1.
    record.correctionGain = std::isfinite(payload.correctionPreampLinear) ? payload.correctionPreampLinear : 1.0f;
    record.leftCount = std::min(payload.leftBandCount, kMaxCascadeSections);
    record.rightCount = std::min(payload.rightBandCount, kMaxCascadeSections);
    record.leftSections = payload.leftSections;
    record.rightSections = payload.rightSections;
    if (payload.sampleRate != 0 && stateRate != 0 && payload.sampleRate != stateRate) {
        for (std::uint32_t i = 0; i < record.sectionCount; ++i)
            record.sections[i] = retuneBiquadSection(record.sections[i], payload.sampleRate, stateRate);
        for (std::uint32_t i = 0; i < record.leftCount; ++i)
            record.leftSections[i] = retuneBiquadSection(record.leftSections[i], payload.sampleRate, stateRate);
        for (std::uint32_t i = 0; i < record.rightCount; ++i)
            record.rightSections[i] = retuneBiquadSection(record.rightSections[i], payload.sampleRate, stateRate);
    }
    return record;
}

bool sameCascade(const BiquadCascadeRecord& a, const BiquadCascadeRecord& b) {
    if (a.enabled != b.enabled || a.sectionCount != b.sectionCount || a.leftCount != b.leftCount ||
        a.rightCount != b.rightCount)
        return false;
    if (!(a.preGain == b.preGain && a.postGain == b.postGain && a.correctionGain == b.correctionGain)) return false;
    return sameSections(a.sections.data(), b.sections.data(), std::min(a.sectionCount, kMaxCascadeSections)) &&
           sameSections(a.leftSections.data(), b.leftSections.data(), std::min(a.leftCount, kMaxCascadeSections)) &&
           sameSections(a.rightSections.data(), b.rightSections.data(), std::min(a.rightCount, kMaxCascadeSections));
}

RuntimeSection retuneBiquadSection(const RuntimeSection& section, std::uint32_t from, std::uint32_t to) {
    if (from == 0 || to == 0 || from == to) return section;
    const double b0 = section.b0, b1 = section.b1, b2 = section.b2, a1 = section.a1, a2 = section.a2;
    const double g = 2.0 * (b0 - b2), h = b0 - b1 + b2, l = b0 + b1 + b2;
    const double o = 1.0 - a1 + a2, r = 2.0 * (1.0 - a2), t = 1.0 + a1 + a2;
    for (const double v : {g, h, l, o, r, t})
        if (!std::isfinite(v)) return section;
    if (!(o > 0.0) || !(t > 0.0)) return section;
    double u = std::sqrt(t / o);
    if (std::fabs(h) > 1e-7 * (std::fabs(g) + std::fabs(h) + std::fabs(l)) &&
        std::fabs(l) > 1e-7 * (std::fabs(g) + std::fabs(h) + std::fabs(l)) && l * h > 0.0)
        u = std::sqrt(u * std::sqrt(l / h));
    const double A = from, B = to;
    const double f = std::clamp(std::atan(u) * A / std::numbers::pi, 1.0, 0.495 * B);
    const double k = u / std::tan(std::numbers::pi * f / B);
    if (!std::isfinite(k) || !(k > 0.0)) return section;
    const double E = k * k * o;
    const double D = k * r + E + t;
    if (!std::isfinite(D) || D == 0.0) return section;
    const double G = k * k * h;
    const RuntimeSection out{static_cast<float>((k * g + G + l) / D), static_cast<float>(2.0 * (l - G) / D),
                             static_cast<float>((G - k * g + l) / D), static_cast<float>(2.0 * (t - E) / D),
                             static_cast<float>((E - k * r + t) / D)};
    for (const float v : {out.b0, out.b1, out.b2, out.a1, out.a2})
        if (!std::isfinite(v)) return section;
    return out;
}

}  // namespace tallomir::apo

#include "tallomir/windows/apo-runtime/biquad_cascade.hpp"

#include "tallomir/windows/apo-runtime/stages/convolution_mix.hpp"

#include <algorithm>
#include <cmath>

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
            record.sections[i] = windows::retuneBiquadSection(record.sections[i], payload.sampleRate, stateRate);
        for (std::uint32_t i = 0; i < record.leftCount; ++i)
            record.leftSections[i] = windows::retuneBiquadSection(record.leftSections[i], payload.sampleRate, stateRate);
        for (std::uint32_t i = 0; i < record.rightCount; ++i)
            record.rightSections[i] = windows::retuneBiquadSection(record.rightSections[i], payload.sampleRate, stateRate);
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

}  // namespace tallomir::apo

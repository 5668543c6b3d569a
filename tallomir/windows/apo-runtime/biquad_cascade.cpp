/*
 * Turns a published control block into a bounded equalizer record and prepares that record for the
 * two-lane filter loops. Compilation limits the counts, replaces unusable gains and retunes the
 * sections; sameCascade then tells the channel chain whether a new record needs a crossfade. The
 * chain widens the record before it filters a block and calls clearNonFinite after it, with the
 * record whose sections that state ran.
 */
#include "tallomir/windows/apo-runtime/biquad_cascade.hpp"

#include "tallomir/windows/apo-runtime/stages/convolution_mix.hpp"

#include <algorithm>
#include <cmath>

namespace tallomir::apo {

void CascadeState::clear() {
    for (auto& pair : main) pair.fill(SectionHistoryLanes{});
    correction.fill(SectionHistoryLanes{});
}

void WideCascade::widen(const BiquadCascadeRecord& record) {
    enabled = record.enabled != 0;
    mainCount = std::min(record.sectionCount, kMaxCascadeSections);
    const std::uint32_t left = std::min(record.leftCount, kMaxCascadeSections);
    const std::uint32_t right = std::min(record.rightCount, kMaxCascadeSections);
    // Both lanes run the same number of sections, so the longer bank sets it: with 3 left and 5
    // right sections, lane 0 gets passing sections at 3 and 4.
    correctionCount = std::max(left, right);
    correctionGain = record.correctionGain;
    auto lanes = [](const RuntimeSection& a, const RuntimeSection& b) {
        return SectionLanes{{a.b0, b.b0}, {a.b1, b.b1}, {a.b2, b.b2}, {a.a1, b.a1}, {a.a2, b.a2}};
    };
    for (std::uint32_t i = 0; i < mainCount; ++i) main[i] = lanes(record.sections[i], record.sections[i]);
    // With b0 = 1 and the rest 0 the output is the input plus the first history value, and nothing
    // new enters the histories; what an earlier section left there drains within two samples.
    const RuntimeSection passes{1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    for (std::uint32_t i = 0; i < correctionCount; ++i)
        correction[i] = lanes(i < left ? record.leftSections[i] : passes, i < right ? record.rightSections[i] : passes);
}

namespace {

bool sameSections(const RuntimeSection* a, const RuntimeSection* b, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i)
        if (!(a[i].b0 == b[i].b0 && a[i].b1 == b[i].b1 && a[i].b2 == b[i].b2 && a[i].a1 == b[i].a1 &&
              a[i].a2 == b[i].a2))
            return false;
    return true;
}

}  // namespace

void CascadeState::clearNonFinite(std::uint32_t channels, const BiquadCascadeRecord& record) {
    // A history a hostile or unstable publication drove non-finite would keep every later result
    // non-finite, whatever the next runtime says: it starts again from rest.
    auto clear = [](SectionHistoryLanes* values, std::uint32_t sections) {
        // Each lane's values are tested one by one, so a channel that went non-finite does not
        // reset its neighbour in the same pair.
        for (std::uint32_t i = 0; i < std::min(sections, kMaxCascadeSections); ++i)
            for (double* v : {&values[i].s1[0], &values[i].s1[1], &values[i].s2[0], &values[i].s2[1]})
                if (!std::isfinite(*v)) *v = 0.0;
    };
    // Rounded up so that an odd last channel keeps its pair: 5 channels give (5 + 1) / 2 = 3
    // pairs, and the cap of 32 gives 16, the size of `main`.
    const std::uint32_t pairs = (std::min(channels, kMaxStateChannels) + 1) / 2;
    for (std::uint32_t q = 0; q < pairs; ++q) clear(main[q].data(), record.sectionCount);
    clear(correction.data(), std::max(record.leftCount, record.rightCount));
}

BiquadCascadeRecord compileBiquadCascadeRecord(const windows::RuntimeControlBlock& payload, std::uint32_t stateRate) {
    BiquadCascadeRecord record;
    // Reduced to 0 or 1 because sameCascade compares the flag as a number: payloads with 1 and 2
    // must not look like different cascades.
    record.enabled = payload.enabled != 0 ? 1u : 0u;
    record.preGain = std::isfinite(payload.preampLinear) ? payload.preampLinear : 1.0f;
    // The post gain counts only when its presence field is exactly 1 and the value is finite and
    // above 0; otherwise it is 1. The pre-gain needs only to be finite, so a 0 there is kept.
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
    // A rate of 0 on either side leaves the sections as designed. A block designed at 48000 for a
    // state at 44100 has each used section converted; entries past the counts keep their design
    // values, which sameCascade does not look at.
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
    // The counts are already known to be equal here, so bounding by those of `a` covers `b` too.
    // Two empty banks are equal, whatever their unused entries hold.
    return sameSections(a.sections.data(), b.sections.data(), std::min(a.sectionCount, kMaxCascadeSections)) &&
           sameSections(a.leftSections.data(), b.leftSections.data(), std::min(a.leftCount, kMaxCascadeSections)) &&
           sameSections(a.rightSections.data(), b.rightSections.data(), std::min(a.rightCount, kMaxCascadeSections));
}

}  // namespace tallomir::apo

#pragma once
// The compiled equalizer the channel chain runs: the main bank for every channel and the
// channel-correction banks of the first two channels, with their transposed direct form II
// filter states, and the retuning of a section designed at another sample rate.
//
// Threads: real-time safe (no allocation, no lock) except where marked.

#include "tallomir/windows/runtime_control_block.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include <emmintrin.h>

namespace tallomir::apo {

using windows::RuntimeSection;
inline constexpr std::uint32_t kMaxCascadeSections = windows::kMaxRuntimeSections;
inline constexpr std::uint32_t kMaxStateChannels = 32;

struct BiquadCascadeRecord {
    std::uint32_t enabled = 0;  // 0: samples pass and both gains count as 1
    float preGain = 1.0f;
    float postGain = 1.0f;
    std::uint32_t sectionCount = 0;
    std::array<RuntimeSection, kMaxCascadeSections> sections{};
    // The channel-correction block, laid out as in the runtime record.
    float correctionGain = 1.0f;
    std::uint32_t leftCount = 0;
    std::uint32_t rightCount = 0;
    std::array<RuntimeSection, kMaxCascadeSections> leftSections{};
    std::array<RuntimeSection, kMaxCascadeSections> rightSections{};
};

// The histories of one section for two channels side by side (lane 0 the even channel, lane 1
// the odd one), so both run through the section in one register.
struct alignas(16) SectionHistoryLanes {
    double s1[2];
    double s2[2];
};

// Two values of history per section: the main bank for each pair of channels, the correction
// banks of channels 0 and 1 as one pair. Kept in double: with single-precision histories a
// ten-band cascade with a low shelf drifts by several 1e-5 from the exact filter.
struct CascadeState {
    std::array<std::array<SectionHistoryLanes, kMaxCascadeSections>, kMaxStateChannels / 2> main{};
    std::array<SectionHistoryLanes, kMaxCascadeSections> correction{};
    void clear();
    // Every non-finite history value of the used channels and sections back to 0; once per block.
    void clearNonFinite(std::uint32_t channels, const BiquadCascadeRecord& record);
};

// The coefficients of one section for two lanes, widened to double.
struct SectionLanes {
    __m128d b0, b1, b2, a1, a2;
};

// A cascade record widened once per block for the real-time loops: the main bank alike in both
// lanes, the correction banks of channels 0 and 1 side by side (the shorter one padded with
// sections that pass their input).
struct WideCascade {
    bool enabled = false;
    std::uint32_t mainCount = 0;
    std::uint32_t correctionCount = 0;
    __m128d correctionGain{};
    std::array<SectionLanes, kMaxCascadeSections> main{};
    std::array<SectionLanes, kMaxCascadeSections> correction{};

    // Real-time.
    void widen(const BiquadCascadeRecord& record);
};

// Real-time. Transposed direct form II, one section after the other, both lanes at once with
// x86-64's baseline instructions (no fused multiply-add), so every processor gives the same bits,
// lane for lane the arithmetic of a scalar double cascade. A non-finite value runs through to the
// end, where the caller replaces it and the block's end clears the histories it left.
inline __m128d runSectionLanes(const SectionLanes* k, SectionHistoryLanes* h, std::uint32_t count, __m128d x) {
    for (std::uint32_t i = 0; i < count; ++i) {
        const __m128d s1 = _mm_load_pd(h[i].s1);
        const __m128d s2 = _mm_load_pd(h[i].s2);
        const __m128d y = _mm_add_pd(_mm_mul_pd(k[i].b0, x), s1);
        _mm_store_pd(h[i].s1, _mm_add_pd(_mm_sub_pd(_mm_mul_pd(k[i].b1, x), _mm_mul_pd(k[i].a1, y)), s2));
        _mm_store_pd(h[i].s2, _mm_sub_pd(_mm_mul_pd(k[i].b2, x), _mm_mul_pd(k[i].a2, y)));
        x = y;
    }
    return x;
}

// Real-time. Two cascades' lanes interleaved section by section (a crossfade runs both on the same
// input): two independent chains keep the processor busy. Same results as two separate runs.
inline void runSectionLanesTogether(const SectionLanes* ka, SectionHistoryLanes* ha, std::uint32_t countA, __m128d& xa,
                                    const SectionLanes* kb, SectionHistoryLanes* hb, std::uint32_t countB,
                                    __m128d& xb) {
    const std::uint32_t both = std::min(countA, countB);
    __m128d a = xa, b = xb;
    for (std::uint32_t i = 0; i < both; ++i) {
        const __m128d ya = _mm_add_pd(_mm_mul_pd(ka[i].b0, a), _mm_load_pd(ha[i].s1));
        const __m128d yb = _mm_add_pd(_mm_mul_pd(kb[i].b0, b), _mm_load_pd(hb[i].s1));
        _mm_store_pd(ha[i].s1, _mm_add_pd(_mm_sub_pd(_mm_mul_pd(ka[i].b1, a), _mm_mul_pd(ka[i].a1, ya)),
                                          _mm_load_pd(ha[i].s2)));
        _mm_store_pd(hb[i].s1, _mm_add_pd(_mm_sub_pd(_mm_mul_pd(kb[i].b1, b), _mm_mul_pd(kb[i].a1, yb)),
                                          _mm_load_pd(hb[i].s2)));
        _mm_store_pd(ha[i].s2, _mm_sub_pd(_mm_mul_pd(ka[i].b2, a), _mm_mul_pd(ka[i].a2, ya)));
        _mm_store_pd(hb[i].s2, _mm_sub_pd(_mm_mul_pd(kb[i].b2, b), _mm_mul_pd(kb[i].a2, yb)));
        a = ya;
        b = yb;
    }
    xa = runSectionLanes(ka + both, ha + both, countA - both, a);
    xb = runSectionLanes(kb + both, hb + both, countB - both, b);
}

// The cascade of a payload: the main equalizer, the preamp and post gain and the correction
// block, retuned to `stateRate` (windows::retuneBiquadSection) when the payload was designed at
// another non-zero rate.
BiquadCascadeRecord compileBiquadCascadeRecord(const windows::RuntimeControlBlock& payload, std::uint32_t stateRate);

// Equal as numbers over the used sections (a NaN equals nothing).
bool sameCascade(const BiquadCascadeRecord& a, const BiquadCascadeRecord& b);

}  // namespace tallomir::apo

#include "dsp/biquad_section.hpp"

#include "dsp/realtime_guard.hpp"

#include <algorithm>

namespace zemb {

namespace {

// Sections handed to the two-lane cascade at once; a longer cascade carries its frames between
// groups in 64-bit values, rounded to f32 only after its last section as before.
constexpr std::size_t kGroupSections = 32;
constexpr std::size_t kChunkFrames = 256;

template <class T>
void runGroups(std::span<StereoBiquadSection> sections, T* frames, std::size_t count) {
    BiquadPairCoefficients k[kGroupSections];
    BiquadPairState h[kGroupSections];
    for (std::size_t first = 0; first < sections.size(); first += kGroupSections) {
        const std::size_t n = std::min(kGroupSections, sections.size() - first);
        for (std::size_t i = 0; i < n; ++i) {
            k[i] = sections[first + i].pairCoefficients();
            h[i] = sections[first + i].pairState();
        }
        runBiquadPairCascade(k, h, n, frames, count, BiquadStateFlush::BelowThreshold);
        for (std::size_t i = 0; i < n; ++i) sections[first + i].pairState() = h[i];
    }
}

}  // namespace

void processStereoCascade(std::span<StereoBiquadSection> sections, float* interleaved, std::size_t frames) {
    const RealtimeFloatGuard guard;
    if (sections.size() <= kGroupSections) {
        runGroups(sections, interleaved, frames);
    } else {
        double wide[2 * kChunkFrames];
        for (std::size_t done = 0; done < frames; done += kChunkFrames) {
            const std::size_t n = std::min(kChunkFrames, frames - done);
            float* chunk = interleaved + 2 * done;
            std::copy_n(chunk, 2 * n, wide);
            runGroups(sections, wide, n);
            for (std::size_t i = 0; i < 2 * n; ++i) chunk[i] = static_cast<float>(wide[i]);
        }
    }
    for (auto& section : sections) section.clearNonFiniteState();
}

}  // namespace zemb

// The sinc interpolator for more than two channels: one kernel per output frame serves every
// channel, so the kernels of a batch are blended once and then summed channel group by group.

#include <emmintrin.h>
#include <utility>

#include "dsp/pitch/interpolators.hpp"
#include "dsp/pitch/sinc_wide.hpp"

namespace zemb::soundtouch {

void sincMultiNarrow(const float* kernels, const float* src, const std::uint32_t* offsets, float* dst,
                     std::uint32_t count, std::uint32_t channels, std::uint32_t firstChannel) {
    constexpr std::uint32_t T = InterpolateSinc::kTaps;
    constexpr std::uint32_t kGroup = 4;
    const std::size_t C = channels;
    const std::uint32_t vectorChannels = channels / 4 * 4;
    for (std::uint32_t g = 0; g < count; g += kGroup) {
        // A short last group repeats its last frame, so every sum reads a real kernel and source.
        const float* kernel[kGroup];
        const float* source[kGroup];
        for (std::uint32_t i = 0; i < kGroup; ++i) {
            const std::uint32_t frame = g + i < count ? g + i : count - 1;
            kernel[i] = kernels + std::size_t(frame) * T;
            source[i] = src + std::size_t(offsets[frame]) * C;
        }
        const std::uint32_t stored = count - g < kGroup ? count - g : kGroup;
        // Four channels per register; the group's four frames are independent sums that keep the
        // adders busy.
        for (std::uint32_t c0 = firstChannel; c0 < vectorChannels; c0 += 4) {
            __m128 a0 = _mm_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
            for (std::uint32_t k = 0; k < T; ++k) {
                const std::size_t at = k * C + c0;
                a0 = _mm_add_ps(a0, _mm_mul_ps(_mm_set1_ps(kernel[0][k]), _mm_loadu_ps(source[0] + at)));
                a1 = _mm_add_ps(a1, _mm_mul_ps(_mm_set1_ps(kernel[1][k]), _mm_loadu_ps(source[1] + at)));
                a2 = _mm_add_ps(a2, _mm_mul_ps(_mm_set1_ps(kernel[2][k]), _mm_loadu_ps(source[2] + at)));
                a3 = _mm_add_ps(a3, _mm_mul_ps(_mm_set1_ps(kernel[3][k]), _mm_loadu_ps(source[3] + at)));
            }
            const __m128 sums[kGroup] = {a0, a1, a2, a3};
            for (std::uint32_t i = 0; i < stored; ++i) _mm_storeu_ps(dst + std::size_t(g + i) * C + c0, sums[i]);
        }
        const std::uint32_t single = vectorChannels > firstChannel ? vectorChannels : firstChannel;
        for (std::uint32_t i = 0; i < stored; ++i)
            for (std::uint32_t c = single; c < channels; ++c) {
                float sum = 0.0f;
                for (std::uint32_t k = 0; k < T; ++k) sum += kernel[i][k] * source[i][k * C + c];
                dst[std::size_t(g + i) * C + c] = sum;
            }
    }
}

// A batch's positions are stepped one batch ahead, so that its table rows are fetched into the
// cache while the batch before it is summed.
std::uint32_t InterpolateSinc::interpolateMultiWide(float* dst, const float* src, std::uint32_t& sourceFrames) {
    constexpr std::uint32_t T = kTaps, B = kSincMultiBatch;
    const std::uint32_t N = sourceFrames;
    if (N <= T) {
        sourceFrames = 0;
        return 0;
    }
    const std::uint32_t C = std::uint32_t(channels);
    const std::uint32_t wideChannels = C / 8 * 8;
    // Zeroed so that the unused slots of a short last batch sum finite values.
    alignas(64) float kernel[B][T] = {};
    struct Positions {
        const float* rows[B];
        float weights[B];
        std::uint32_t offsets[B];
        std::uint32_t count = 0;
    } batches[2];
    std::uint32_t consumed = 0, produced = 0;
    bool more = true;
    // The plain loop's stepping, a batch at a time; slots from count on repeat the last frame.
    auto step = [&](Positions& p) {
        p.count = 0;
        while (p.count < B && more) {
            const double scaled = fraction * kPhases;
            const auto row = static_cast<std::uint32_t>(scaled);
            p.weights[p.count] = static_cast<float>(scaled - row);
            p.rows[p.count] = kernelTable + std::size_t(row) * T;
            p.offsets[p.count++] = consumed;
            const double x = fraction + rate;
            const auto whole = static_cast<std::uint32_t>(x);
            consumed += whole;
            fraction = x - whole;
            more = consumed < N - T;
        }
        for (std::uint32_t b = p.count; b < B && p.count > 0; ++b) {
            p.rows[b] = p.rows[p.count - 1];
            p.offsets[b] = p.offsets[p.count - 1];
        }
    };
    Positions* current = &batches[0];
    Positions* next = &batches[1];
    step(*current);
    while (current->count > 0) {
        for (std::uint32_t b = 0; b < current->count; ++b)
            if (widest)
                sincKernelWider(current->rows[b], current->weights[b], kernel[b]);
            else
                sincKernelWide(current->rows[b], current->weights[b], kernel[b]);
        step(*next);
        const float* const* upcoming = next->count > 0 ? next->rows : current->rows;
        float* out = dst + std::size_t(produced) * C;
        sincMultiWide(&kernel[0][0], src, current->offsets, out, current->count, C, wideChannels, upcoming);
        if (wideChannels < C)
            sincMultiNarrow(&kernel[0][0], src, current->offsets, out, current->count, C, wideChannels);
        produced += current->count;
        std::swap(current, next);
    }
    sourceFrames = consumed;
    return produced;
}

}  // namespace zemb::soundtouch

// The sinc interpolator for more than two channels: one kernel per output frame serves every
// channel, so the kernels of a batch are blended once and then summed channel group by group.

#include <emmintrin.h>
#include <utility>

#include "dsp/pitch/interpolators.hpp"
#include "dsp/pitch/sinc_wide.hpp"

namespace zemb::soundtouch {

void sincMultiNarrow(const float* kernels, bool shifted, const float* src, const std::uint32_t* offsets, float* dst,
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
            kernel[i] = kernels + sincMultiKernelAt(shifted, offsets, frame);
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
    alignas(64) float kernel[B * kSincMultiRow] = {};
    // Below a rate of 1 (or at 1 from position 0) the stereo path's short stepping chain, which
    // gives the same positions; above it the plain loop's stepping.
    const bool belowOne = rate < 1.0 || (rate == 1.0 && fraction == 0.0);
    SincStepper stepper(fraction, rate, kernelTable, N - T);
    std::uint32_t consumed = 0;
    bool more = true;
    auto step = [&](SincStereoBatch& p) {
        p.count = 0;
        if (belowOne) {
            while (p.count < B && stepper.more) stepper.next(p);
        } else {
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
        }
        p.repeatLast();
        for (std::uint32_t b = 0; b < p.count; ++b)
            for (std::uint32_t line = 0; line < 2 * T; line += 16) __builtin_prefetch(p.rows[b] + line);
    };
    SincStereoBatch batches[2];
    SincStereoBatch* current = &batches[0];
    SincStereoBatch* next = &batches[1];
    step(*current);
    std::uint32_t produced = 0;
    while (current->count > 0) {
        const bool shifted = current->offsets[B - 1] - current->offsets[0] <= kSincMultiRow - T;
        for (std::uint32_t b = 0; b < current->count; ++b) {
            float* row = kernel + sincMultiKernelAt(shifted, current->offsets, b);
            if (widest)
                sincKernelWider(current->rows[b], current->weights[b], row);
            else
                sincKernelWide(current->rows[b], current->weights[b], row);
        }
        step(*next);
        float* out = dst + std::size_t(produced) * C;
        if (widest)
            sincMultiWider(kernel, shifted, src, current->offsets, out, current->count, C, wideChannels);
        else
            sincMultiWide(kernel, shifted, src, current->offsets, out, current->count, C, wideChannels);
        if (wideChannels < C)
            sincMultiNarrow(kernel, shifted, src, current->offsets, out, current->count, C, wideChannels);
        produced += current->count;
        std::swap(current, next);
    }
    if (belowOne) {
        fraction = stepper.fraction();
        consumed = stepper.consumed;
    }
    sourceFrames = consumed;
    return produced;
}

}  // namespace zemb::soundtouch

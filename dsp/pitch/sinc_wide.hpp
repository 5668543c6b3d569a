#pragma once
// The sinc interpolator's sums with 256- and 512-bit registers, for processors that have them.

#include <cstddef>
#include <cstdint>
#include <emmintrin.h>

namespace zemb::soundtouch {

// One frame's kernel: row0[k] + (row0[k + 128] - row0[k]) x t for the 128 taps, each value as
// the plain loop computes it.
void sincKernelWide(const float* row0, float t, float* kernel);
// The same with 512-bit registers.
void sincKernelWider(const float* row0, float t, float* kernel);

// Stereo output frames with 512-bit registers, kSincWidestBatch at a time in groups of eight.
inline constexpr std::uint32_t kSincWidestBatch = 24;

// The positions of one batch as the interpolator steps them: frame b reads the table rows at
// rows[b] (row p, then row p + 1 right after it), blends them with weights[b] and applies the
// kernel to the source frames from offsets[b] on. Slots from count on repeat the last frame.
struct SincStereoBatch {
    const float* rows[kSincWidestBatch];
    float weights[kSincWidestBatch];
    std::uint32_t offsets[kSincWidestBatch];
    std::uint32_t count = 0;

    // Fills the slots from count on with the last frame.
    void repeatLast() {
        for (std::uint32_t b = count; b < kSincWidestBatch && count > 0; ++b) {
            rows[b] = rows[count - 1];
            weights[b] = weights[count - 1];
            offsets[b] = offsets[count - 1];
        }
    }
};

// Steps the interpolator's position one output frame at a time, as the plain loop does, for a
// rate below 1 (or exactly 1 from position 0, which then stays 0): the position plus the rate
// then stays below 2, so its whole part is 0 or 1 and subtracting 1.0 where it is reached gives
// the same fraction as subtracting the truncated value. Chosen without a branch, the chain from
// one position to the next stays short.
struct SincStepper {
    SincStepper(double fraction, double rate, const float* table, std::uint32_t limit)
        : position(_mm_set_sd(fraction)), step(_mm_set_sd(rate)), table(table), limit(limit) {}

    // Appends the next frame to the batch (which must have room); `more` turns false once the
    // consumed count reaches the limit.
    void next(SincStereoBatch& batch) {
        const __m128d one = _mm_set_sd(1.0);
        const double scaled = _mm_cvtsd_f64(position) * 1024.0;
        const auto p = static_cast<std::uint32_t>(scaled);
        batch.weights[batch.count] = static_cast<float>(scaled - p);
        batch.rows[batch.count] = table + std::size_t(p) * 128;
        batch.offsets[batch.count++] = consumed;
        const __m128d x = _mm_add_sd(position, step);
        const __m128d whole = _mm_cmpge_sd(x, one);
        position = _mm_or_pd(_mm_and_pd(whole, _mm_sub_sd(x, one)), _mm_andnot_pd(whole, x));
        consumed += std::uint32_t(_mm_movemask_pd(whole) & 1);
        more = consumed < limit;
    }
    double fraction() const { return _mm_cvtsd_f64(position); }

    __m128d position;
    __m128d step;
    const float* table;
    std::uint32_t limit;
    std::uint32_t consumed = 0;
    bool more = true;
};

// Stereo output frames with 256-bit registers, kSincStereoWalkBatch at a time in groups of eight.
inline constexpr std::uint32_t kSincStereoWalkBatch = kSincWidestBatch;

// The source frames a group of eight frames reaches: its last frame starts at most seven after
// its first, and the 128 taps are stored in whole rows of eight.
inline constexpr std::uint32_t kSincStereoWalkFrames = 128 + 8;

// Room for one batch's kernels, laid out for the sums. `clear` once before the first batch, so
// that the values the sums read and mask off were set.
struct SincStereoWalkScratch {
    alignas(32) float rows[8 * kSincStereoWalkFrames];
    alignas(32) float kernels[kSincStereoWalkBatch * kSincStereoWalkFrames];
    void clear();
};

// Writes batch.count stereo frames to dst, the same bits as the plain loop: each sample sums its
// 128 products in tap order. Needs offsets that grow by 0 or 1 from frame to frame, and the slots
// from count on repeating the last frame; reads no source frame beyond offsets[b] + 127. While it
// sums, it steps the following frames into `next` (up to a full batch, while the stepper has
// more); the caller repeats next's last frame afterwards.
void sincStereoWalk(const SincStereoBatch& batch, const float* src, float* dst, SincStereoWalkScratch& scratch,
                    SincStepper& stepper, SincStereoBatch& next);

// Writes batch.count stereo frames to dst, the same bits as sincStereoWalk and the plain loop:
// each sample sums its 128 products in tap order. Needs offsets that grow by 0 or 1 from frame
// to frame; reads no source frame beyond offsets[b] + 128. While it sums, it steps the
// following frames into `next` (up to a full batch, while the stepper has more) and fetches
// their table rows into the cache; the caller repeats next's last frame afterwards.
void sincStereoWidest(const SincStereoBatch& batch, const float* src, float* dst, SincStepper& stepper,
                      SincStereoBatch& next);

// Frames summed together by sincMultiWide: one 8-channel register per frame, enough
// independent sums to cover the adder's latency.
inline constexpr std::uint32_t kSincMultiBatch = 8;

// The kernels of a batch lie kSincMultiRow floats apart, frame b's 128 taps from index
// offsets[b] - offsets[0] of its row when `shifted` (the batch spans at most kSincMultiBatch
// source frames), else from index 0.
inline constexpr std::uint32_t kSincMultiRow = 128 + kSincMultiBatch;

// Where frame b's kernel begins among the batch's kernels.
inline std::size_t sincMultiKernelAt(bool shifted, const std::uint32_t* offsets, std::uint32_t b) {
    return std::size_t(b) * kSincMultiRow + (shifted ? offsets[b] - offsets[0] : 0);
}

// The first `wideChannels` (a multiple of 8) of `channels` interleaved channels for `count` (1 to
// kSincMultiBatch) frames: dst frame b, channel c is the sum over the taps of kernel b's tap k x
// src[(offsets[b] + k) x channels + c] in tap order, the same bits as the plain loop; dst frames
// are `channels` apart. Every slot up to kSincMultiBatch needs an offset (none below the one
// before it) and a finite kernel (slots from count on are summed, not stored).
void sincMultiWide(const float* kernels, bool shifted, const float* src, const std::uint32_t* offsets, float* dst,
                   std::uint32_t count, std::uint32_t channels, std::uint32_t wideChannels);
// The same with the 512-bit extensions' instruction forms (on 256-bit registers).
void sincMultiWider(const float* kernels, bool shifted, const float* src, const std::uint32_t* offsets, float* dst,
                    std::uint32_t count, std::uint32_t channels, std::uint32_t wideChannels);

// Channels `firstChannel` .. channels - 1 the same way, four to a 128-bit register and the rest
// one at a time, for `count` frames (the slots of a short last group of four are summed from
// frame count - 1 and not stored).
void sincMultiNarrow(const float* kernels, bool shifted, const float* src, const std::uint32_t* offsets,
                     float* dst, std::uint32_t count, std::uint32_t channels, std::uint32_t firstChannel);

}  // namespace zemb::soundtouch

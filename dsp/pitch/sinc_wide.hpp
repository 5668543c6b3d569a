#pragma once
// The sinc interpolator's sums with 256-bit registers, for processors that have them.

#include <cstdint>

namespace zemb::soundtouch {

// Output frames computed together by sincStereoWide.
inline constexpr std::uint32_t kSincWideBatch = 12;

// Writes `count` (1 to kSincWideBatch) stereo frames to dst: frame b is, per channel, the sum
// over the 128 taps of kernels[b][k] x the source frame offsets[b] + k, accumulated in tap order
// as the plain loop does it, so the bits are the same. Needs offsets that grow by 0 or 1 from
// frame to frame (a rate of at most 1); slots from count on must repeat the last offset and
// their kernels may hold anything. Reads no source frame beyond offsets[b] + 128.
// One frame's kernel: row0[k] + (row0[k + 128] - row0[k]) x t for the 128 taps, each value as
// the plain loop computes it.
void sincKernelWide(const float* row0, float t, float* kernel);
// The same with 512-bit registers.
void sincKernelWider(const float* row0, float t, float* kernel);

void sincStereoWide(const float* kernels, const float* src, const std::uint32_t* offsets, float* dst,
                    std::uint32_t count);

// The first `wideChannels` (a multiple of 8) of `channels` interleaved channels for `count` (1 to
// 4) frames: dst frame b, channel c is the sum over the taps of kernels[b][k] x src[(offsets[b] +
// k) x channels + c] in tap order, the same bits as the plain loop; dst frames are `channels` apart.
void sincMultiWide(const float* kernels, const float* src, const std::uint32_t* offsets, float* dst,
                   std::uint32_t count, std::uint32_t channels, std::uint32_t wideChannels);

}  // namespace zemb::soundtouch

#pragma once
// Building a convolution stage off the real-time thread: from the short response a runtime
// payload carries inline, or from a response file the background preparation loaded. The request
// is checked first, the new unit is built whole, and only then does it replace the stage's unit,
// so a failed assembly leaves the stage as it was.
//
// Threads: workers only (they allocate), on a processing state the real-time thread does not use.

#include "dsp/impulse_response.hpp"
#include "tallomir/windows/apo-runtime/stages/convolution_stage.hpp"
#include "tallomir/windows/runtime_control_block.hpp"

#include <cstdint>
#include <optional>
#include <span>

namespace tallomir::windows {

// Builds the stage's unit for `outputChannels` (1..32) at `sampleRate` from `valueCount`
// interleaved taps (irFrames x irChannels, frame by frame) and the payload's convolution section:
// direct filtering when `partitioned` is 0 and the response has at most 512 frames, else one
// partitioned engine per output pair (output channel c plays response channel c mod irChannels),
// partitions of `blockFrames` limited to 64..256. Enables the stage, stores the rate, channel
// count and signature. False, and the stage untouched, for a refused request or a refusing engine.
bool assembleConvolutionStage(ConvolutionStage& stage, std::uint32_t sampleRate, std::uint32_t outputChannels,
                              const float* response, std::uint64_t valueCount, std::uint32_t irFrames,
                              std::uint32_t irChannels, const RuntimeControlBlock& payload);

// The unit alone (used by assembleConvolutionStage).
bool assembleConvolutionUnit(ConvolutionUnit& unit, std::uint32_t outputChannels, const float* response,
                             std::uint64_t valueCount, std::uint32_t irFrames, std::uint32_t irChannels,
                             std::uint32_t blockFrames, bool partitioned, const ConvolutionMixSettings& mix);

// The inline response of a payload as the background mode configures it: at most 512 frames and
// 2 channels of the samples at offset 1332. False when the payload carries none (irFrames 0 or a
// response file) or the assembly refuses.
bool assembleInlineConvolution(ConvolutionStage& stage, std::uint32_t sampleRate, std::uint32_t channels,
                               const RuntimeControlBlock& payload);

// The partition block a payload's blockFrames asks for, limited to 64..256.
std::uint32_t convolutionPartitionFrames(std::uint32_t blockFrames);

// A stage's identity: FNV-1a 64 over the two response dimensions, the rate and the channel count
// (four bytes each, lowest first), then every 32-bit word of the samples.
std::uint64_t convolutionStageSignature(std::uint32_t irFrames, std::uint32_t irChannels, std::uint32_t sampleRate,
                                        std::uint32_t channels, std::span<const float> samples);

// Whether a new response must be prepared: FNV-1a 64 over the rate, the channel count, the
// (limited) response dimensions, `partitioned`, the limited block, then the file reference words
// and identity (response file) or the inline samples. Never 0. The mix and band limits are not
// part of it: they change through applyMix without a new response.
std::uint64_t convolutionSettingsHash(const RuntimeControlBlock& payload, std::uint32_t sampleRate,
                                      std::uint32_t channels);

// A loaded response at `targetRate`: moved through when already there; else converted without
// removing pre-latency and normalised as the file was, keeping the file's pre-latency flag.
// None for a target of 0 or a failed conversion.
std::optional<zemb::ImpulseResponse> resampleConvolutionResponse(zemb::ImpulseResponse response,
                                                                 std::uint32_t targetRate);

}  // namespace tallomir::windows

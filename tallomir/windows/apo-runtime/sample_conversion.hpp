#pragma once
// The engine's sample formats as the block pipeline reads and writes them: 32-bit float in
// place, 16-, 24- (packed) and 32-bit integer PCM through a float buffer.
//
// Threads: pure; the conversions are real-time safe.

#include "platform/com/audio_processing.hpp"

#include <cstdint>

namespace tallomir::apo {

enum class SampleFormat : std::uint32_t { Unsupported = 0, Float32 = 1, Pcm16 = 2, Pcm24 = 3, Pcm32 = 4 };

// The code of a format: an extensible format shorter than its 22 extra bytes, another
// sub-format or bit depth, or a block align that is not whole bytes per channel is Unsupported.
SampleFormat sampleFormatOf(const platform::com::WAVEFORMATEX& format);

// Reads frames × channels samples at the given strides into interleaved floats.
void convertToFloat(SampleFormat format, const std::uint8_t* buffer, std::uint32_t frames, std::uint32_t channels,
                    std::uint32_t bytesPerFrame, std::uint32_t bytesPerSample, float* out);
// Writes them back: non-finite values become 0, clamped to the format's full scale, rounded to
// nearest.
void convertFromFloat(SampleFormat format, const float* samples, std::uint32_t frames, std::uint32_t channels,
                      std::uint32_t bytesPerFrame, std::uint32_t bytesPerSample, std::uint8_t* buffer);

}  // namespace tallomir::apo

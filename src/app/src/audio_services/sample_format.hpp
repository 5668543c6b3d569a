#pragma once
// Reading and writing one sample of an endpoint's mix format as float: 32-bit float, or 16-,
// 24- (packed) and 32-bit integers. Samples are addressed by index (frame × channels + channel).
#include "platform/com/audio_processing.hpp"

#include <cstddef>
#include <cstdint>

namespace zemb::audioio {

// IEEE float, plainly or as the extensible sub-format.
bool isFloatFormat(const platform::com::WAVEFORMATEX& format);
// The sample as float; 0 for an unsupported width.
float readSample(const std::uint8_t* buffer, std::size_t index, const platform::com::WAVEFORMATEX& format);
// Writes x clamped to -1..1; nothing for an unsupported width.
void writeSample(std::uint8_t* buffer, std::size_t index, float x, const platform::com::WAVEFORMATEX& format);

}  // namespace zemb::audioio

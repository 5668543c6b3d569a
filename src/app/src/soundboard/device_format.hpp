#pragma once
// Two helpers of the live monitor: an endpoint id in UTF-8 widened to the UTF-16 text the device
// enumerator takes, and one float sample stored into a shared-mode render buffer in the device's
// mix format. Stateless; any thread.

#include "platform/com/audio_processing.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace audio_decode {

// The text before the first NUL byte; invalid sequences become U+FFFD. Never fails.
std::u16string utf8ToWide(std::string_view text);

// Clamps x to -1..1 and stores it as sample (frame, channel) of an interleaved buffer in 32-bit
// float or 16/24/32-bit integer form; any other format leaves the buffer untouched. The caller
// guarantees the buffer holds the addressed sample.
void writeSampleInMixFormat(void* buffer, std::uint32_t frame, std::uint16_t channel,
                            const platform::com::WAVEFORMATEX* format, float x);

// The mix format's channel count (at least 1), and its sample kind (plain tag or the
// extensible form's sub-format, which needs a cbSize of at least 22).
std::uint32_t waveFormatChannelCount(const platform::com::WAVEFORMATEX* format);
bool isFloatWaveFormat(const platform::com::WAVEFORMATEX* format);
bool isPcmWaveFormat(const platform::com::WAVEFORMATEX* format);

}  // namespace audio_decode

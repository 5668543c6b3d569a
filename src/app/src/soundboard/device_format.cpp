/*
 * Classifies wave formats and stores single samples in them, besides widening UTF-8 text. The
 * format tests accept either the plain tag or the extensible sub-format, and
 * writeSampleInMixFormat picks its encoding by them together with the bit depth.
 */
#include "soundboard/device_format.hpp"

#include "platform/text.hpp"

#include <cmath>
#include <cstring>

namespace audio_decode {

namespace com = platform::com;

namespace {

bool hasSubFormat(const com::WAVEFORMATEX* format, const com::GUID& subFormat) {
    // cbSize counts the bytes after the basic structure. The extensible form adds 22, with
    // SubFormat inside them, so this test must come before the cast.
    if (format->wFormatTag != com::WAVE_FORMAT_EXTENSIBLE || format->cbSize < 22) return false;
    const auto* extensible = reinterpret_cast<const com::WAVEFORMATEXTENSIBLE*>(format);
    return std::memcmp(&extensible->SubFormat, &subFormat, sizeof(com::GUID)) == 0;
}

// min(x, bound) that lets a NaN through, so it reaches the rounding and stores 0.
float capAt(float x, float bound) { return x > bound ? bound : x; }

// Round half away from zero into 32 bits; NaN, infinity and out-of-range products give 0.
std::int32_t roundToInt32(float x) {
    if (!std::isfinite(x) || x < -2147483648.0f || x >= 2147483648.0f) return 0;
    return static_cast<std::int32_t>(std::lround(x));
}

}  // namespace

std::uint32_t waveFormatChannelCount(const com::WAVEFORMATEX* format) {
    return format->nChannels == 0 ? 1u : format->nChannels;
}

bool isFloatWaveFormat(const com::WAVEFORMATEX* format) {
    return format->wFormatTag == com::WAVE_FORMAT_IEEE_FLOAT || hasSubFormat(format, com::KSDATAFORMAT_SUBTYPE_IEEE_FLOAT);
}

bool isPcmWaveFormat(const com::WAVEFORMATEX* format) {
    return format->wFormatTag == com::WAVE_FORMAT_PCM || hasSubFormat(format, com::KSDATAFORMAT_SUBTYPE_PCM);
}

std::u16string utf8ToWide(std::string_view text) {
    // As the system's conversion of a NUL-terminated text: an embedded NUL ends it.
    return platform::utf8ToUtf16Lenient(text.substr(0, text.find('\0')));
}

void writeSampleInMixFormat(void* buffer, std::uint32_t frame, std::uint16_t channel,
                            const com::WAVEFORMATEX* format, float x) {
    // A NaN fails both comparisons and passes on; in the integer forms roundToInt32 turns it into
    // 0.
    if (x > 1.0f) x = 1.0f;
    if (x < -1.0f) x = -1.0f;
    const std::uint64_t index = static_cast<std::uint64_t>(frame) * waveFormatChannelCount(format) + channel;
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    const std::uint16_t bits = format->wBitsPerSample;
    if (isFloatWaveFormat(format) && bits == 32) {
        std::memcpy(bytes + 4 * index, &x, 4);
    } else if (isPcmWaveFormat(format) && bits == 16) {
        // The cap makes 1.0 come to 32766.98 and round to 32767; uncapped, 32768 would wrap to
        // -32768. The negative side needs no cap, as -1.0 fits exactly.
        const auto v = static_cast<std::int16_t>(roundToInt32(capAt(x, 0.999969f) * 32768.0f));
        std::memcpy(bytes + 2 * index, &v, 2);
    } else if (isPcmWaveFormat(format) && bits == 24) {
        const std::int32_t v = roundToInt32(capAt(x, 0.9999999f) * 8388608.0f);
        std::uint8_t* p = bytes + 3 * index;
        // Low byte first: -8388608 is stored as 00 00 80.
        p[0] = static_cast<std::uint8_t>(v);
        p[1] = static_cast<std::uint8_t>(v >> 8);
        p[2] = static_cast<std::uint8_t>(v >> 16);
    } else if (isPcmWaveFormat(format) && bits == 32) {
        // The largest value stored is 2147483392. Without the cap, 1.0 would scale to 2147483648,
        // which roundToInt32 treats as out of range, and a full-scale peak would become 0.
        const std::int32_t v = roundToInt32(capAt(x, 0.9999999f) * 2147483648.0f);
        std::memcpy(bytes + 4 * index, &v, 4);
    }
}

}  // namespace audio_decode

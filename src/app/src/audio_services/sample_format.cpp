/*
 * Converts single samples between raw bytes and floats on a scale of -1 to 1, choosing the layout
 * from the format on each call. Reading and writing both test for float first and otherwise switch
 * on the integer width. No state is held and no buffer size is known, so the caller must keep the
 * index in range.
 */
#include "audio_services/sample_format.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zemb::audioio {

namespace {

using platform::com::WAVEFORMATEX;

// Copying bytes avoids misaligned access and aliasing trouble that a pointer cast could cause.
template <typename T>
T loadAt(const std::uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename T>
void storeAt(std::uint8_t* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

}  // namespace

bool isFloatFormat(const WAVEFORMATEX& format) {
    if (format.wFormatTag == platform::com::WAVE_FORMAT_IEEE_FLOAT) return true;
    // The extensible part adds 22 bytes; the size is checked before the cast so that the
    // sub-format is not read past a shorter structure.
    if (format.wFormatTag != platform::com::WAVE_FORMAT_EXTENSIBLE || format.cbSize < 22) return false;
    const auto& extensible = reinterpret_cast<const platform::com::WAVEFORMATEXTENSIBLE&>(format);
    return extensible.SubFormat == platform::com::KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
}

float readSample(const std::uint8_t* buffer, std::size_t index, const WAVEFORMATEX& format) {
    const unsigned bits = format.wBitsPerSample;
    if (isFloatFormat(format)) return bits == 32 ? loadAt<float>(buffer + index * 4) : 0.0f;
    switch (bits) {
        case 16: return static_cast<float>(loadAt<std::int16_t>(buffer + index * 2)) * (1.0f / 32768.0f);
        case 24: {
            const std::uint8_t* p = buffer + index * 3;
            std::int32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
            // Extends the sign from bit 23: bytes FF FF FF give 16777215, and subtracting 16777216
            // leaves -1.
            if (v & 0x800000) v -= 0x1000000;
            return static_cast<float>(v) * (1.0f / 8388608.0f);
        }
        case 32: return static_cast<float>(loadAt<std::int32_t>(buffer + index * 4)) * (1.0f / 2147483648.0f);
        default: return 0.0f;
    }
}

void writeSample(std::uint8_t* buffer, std::size_t index, float x, const WAVEFORMATEX& format) {
    // NaN becomes silence rather than an undefined integer.
    x = std::isnan(x) ? 0.0f : std::clamp(x, -1.0f, 1.0f);
    const unsigned bits = format.wBitsPerSample;
    if (isFloatFormat(format)) {
        if (bits == 32) storeAt<float>(buffer + index * 4, x);
        return;
    }
    // The largest 24-bit step below one, exact in a float. Full scale becomes 8388607; 8388608
    // would be stored as the most negative value.
    constexpr float kBelowOne24 = 1.0f - 1.0f / 8388608.0f;
    switch (bits) {
        // Full scale gives 0.99997 * 32768 = 32767.02 and rounds to 32767, where 32768 would not
        // fit.
        case 16:
            storeAt<std::int16_t>(buffer + index * 2,
                                  static_cast<std::int16_t>(std::lround(std::min(x, 0.99997f) * 32768.0f)));
            break;
        case 24: {
            const auto v = static_cast<std::int32_t>(std::lround(std::min(x, kBelowOne24) * 8388608.0f));
            std::uint8_t* p = buffer + index * 3;
            p[0] = static_cast<std::uint8_t>(v);
            p[1] = static_cast<std::uint8_t>(v >> 8);
            p[2] = static_cast<std::uint8_t>(v >> 16);
            break;
        }
        // Scaling in double matters because a float cannot hold 2147483647 exactly and would round
        // it up to 2147483648.
        case 32:
            storeAt<std::int32_t>(buffer + index * 4, static_cast<std::int32_t>(std::llround(
                                                          static_cast<double>(std::min(x, kBelowOne24)) * 2147483647.0)));
            break;
        default: break;
    }
}

}  // namespace zemb::audioio

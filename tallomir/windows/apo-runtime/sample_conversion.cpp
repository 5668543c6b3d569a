/*
 * Maps a wave format to one sample code and converts blocks between integer PCM and interleaved
 * floats. Callers choose the code once with sampleFormatOf and pass it to both conversions, which
 * walk the device buffer by byte strides while the float side stays tightly packed. Float32 has no
 * case in either switch: reading it yields zeros and writing it leaves the buffer as it was, so
 * such blocks must not take this route.
 */
#include "tallomir/windows/apo-runtime/sample_conversion.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tallomir::apo {

using namespace platform::com;

SampleFormat sampleFormatOf(const WAVEFORMATEX& format) {
    // The zero test must come first, as it guards the remainder. Three channels with a block align
    // of 8 are refused.
    if (format.nChannels == 0 || format.nBlockAlign % format.nChannels != 0) return SampleFormat::Unsupported;
    bool isFloat = format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
    bool isPcm = format.wFormatTag == WAVE_FORMAT_PCM;
    if (format.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
        // Must precede the cast: only a record with these 22 extra bytes has a SubFormat to read.
        if (format.cbSize < 22) return SampleFormat::Unsupported;
        // The caller's record holds the extensible tail after the base format.
        const auto& extensible = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(format);
        isFloat = extensible.SubFormat == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
        isPcm = extensible.SubFormat == KSDATAFORMAT_SUBTYPE_PCM;
    }
    if (isFloat && format.wBitsPerSample == 32) return SampleFormat::Float32;
    if (isPcm && format.wBitsPerSample == 16) return SampleFormat::Pcm16;
    if (isPcm && format.wBitsPerSample == 24) return SampleFormat::Pcm24;
    if (isPcm && format.wBitsPerSample == 32) return SampleFormat::Pcm32;
    return SampleFormat::Unsupported;
}

void convertToFloat(SampleFormat format, const std::uint8_t* buffer, std::uint32_t frames, std::uint32_t channels,
                    std::uint32_t bytesPerFrame, std::uint32_t bytesPerSample, float* out) {
    for (std::uint32_t i = 0; i < frames; ++i)
        for (std::uint32_t c = 0; c < channels; ++c) {
            const std::uint8_t* p = buffer + std::size_t{i} * bytesPerFrame + std::size_t{c} * bytesPerSample;
            float value = 0.0f;
            switch (format) {
            case SampleFormat::Pcm16: {
                std::int16_t v;
                // Copied bytewise because the strides need not keep p aligned for a 16-bit load.
                std::memcpy(&v, p, 2);
                value = static_cast<float>(v) * 3.0517578125e-05f;
                break;
            }
            case SampleFormat::Pcm24: {
                std::int32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
                // Extends the sign from bit 23: bytes FF FF FF give 16777215, and subtracting
                // 16777216 leaves -1.
                if (v & 0x800000) v -= 0x1000000;
                value = static_cast<float>(v) * 1.1920928955078125e-07f;
                break;
            }
            case SampleFormat::Pcm32: {
                std::int32_t v;
                std::memcpy(&v, p, 4);
                // A float holds 24 significant bits, so the low bits of large samples are rounded
                // away; 2147483647 reads as exactly 1.0.
                value = static_cast<float>(v) * 4.656612873077393e-10f;
                break;
            }
            default: break;
            }
            out[std::size_t{i} * channels + c] = value;
        }
}

void convertFromFloat(SampleFormat format, const float* samples, std::uint32_t frames, std::uint32_t channels,
                      std::uint32_t bytesPerFrame, std::uint32_t bytesPerSample, std::uint8_t* buffer) {
    for (std::uint32_t i = 0; i < frames; ++i)
        for (std::uint32_t c = 0; c < channels; ++c) {
            float x = samples[std::size_t{i} * channels + c];
            // Must come before the clamp, which would let a NaN through to an integer cast with no
            // defined result.
            if (!std::isfinite(x)) x = 0.0f;
            x = std::clamp(x, -1.0f, 1.0f);
            std::uint8_t* p = buffer + std::size_t{i} * bytesPerFrame + std::size_t{c} * bytesPerSample;
            switch (format) {
            case SampleFormat::Pcm16: {
                // The upper limit is 32767/32768, so an input of 1.0 gives 32767 rather than
                // 32768, which does not fit; -1.0 still reaches -32768.
                const auto v = static_cast<std::int16_t>(std::nearbyint(std::min(x, 0.999969482421875f) * 32768.0f));
                std::memcpy(p, &v, 2);
                break;
            }
            case SampleFormat::Pcm24: {
                const auto v =
                    static_cast<std::int32_t>(std::nearbyint(std::min(x, 0.99999988079071044921875f) * 8388608.0f));
                p[0] = static_cast<std::uint8_t>(v & 0xFF);
                p[1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
                p[2] = static_cast<std::uint8_t>((v >> 16) & 0xFF);
                break;
            }
            case SampleFormat::Pcm32: {
                // Computed in double because a float cannot represent 2147483647, the largest
                // value allowed here.
                const double d = std::min(static_cast<double>(x), 0.9999999995343387) * 2147483648.0;
                // Going through 64 bits keeps negative values defined; the narrowing then wraps to
                // the two's complement pattern, so -1.0 is stored as 0x80000000.
                const auto v = static_cast<std::uint32_t>(static_cast<std::int64_t>(std::nearbyint(d)));
                std::memcpy(p, &v, 4);
                break;
            }
            default: break;
            }
        }
}

}  // namespace tallomir::apo

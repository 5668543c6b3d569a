#pragma once
// FLAC streams of silence written frame by frame: every subframe is a constant 0, so twenty minutes
// of eight channels at 192 kHz take under half a megabyte. For the bounds on decoded length.
#include <cstdint>
#include <string>

namespace zemb::test {

class SilentFlac {
public:
    struct Layout {
        std::uint32_t rateCode;    // the frame header's sample-rate code
        std::uint32_t rate;        // the same rate in the stream information
        std::uint32_t channels;    // 1..8, independent
        std::uint32_t blockFrames; // 4096 or 16384
        std::uint64_t statedFrames;  // the stream information's total (0: unknown)
        std::uint64_t frames;        // what the file holds (a whole number of blocks)
    };

    static std::string make(const Layout& layout) {
        std::string s = "fLaC";
        s.push_back(static_cast<char>(0x80));  // last metadata block, stream information
        putBig(s, 34, 3);
        putBig(s, layout.blockFrames, 2);
        putBig(s, layout.blockFrames, 2);
        putBig(s, 0, 3);
        putBig(s, 0, 3);
        const std::uint64_t packed = static_cast<std::uint64_t>(layout.rate) << 44 |
                                     static_cast<std::uint64_t>(layout.channels - 1) << 41 | 15ull << 36 |
                                     layout.statedFrames;
        putBig(s, packed, 8);
        s.append(16, '\0');
        const std::uint64_t blocks = layout.frames / layout.blockFrames;
        for (std::uint64_t n = 0; n < blocks; ++n) appendFrame(s, layout, static_cast<std::uint32_t>(n));
        return s;
    }

private:
    static void putBig(std::string& s, std::uint64_t v, int n) {
        for (int i = n - 1; i >= 0; --i) s.push_back(static_cast<char>(v >> (8 * i)));
    }

    static std::uint8_t crc8(const std::string& s, std::size_t from) {
        std::uint8_t crc = 0;
        for (std::size_t i = from; i < s.size(); ++i) {
            crc ^= static_cast<std::uint8_t>(s[i]);
            for (int b = 0; b < 8; ++b) crc = static_cast<std::uint8_t>(crc & 0x80 ? (crc << 1) ^ 0x07 : crc << 1);
        }
        return crc;
    }

    static std::uint16_t crc16(const std::string& s, std::size_t from) {
        std::uint16_t crc = 0;
        for (std::size_t i = from; i < s.size(); ++i) {
            crc ^= static_cast<std::uint16_t>(static_cast<std::uint8_t>(s[i]) << 8);
            for (int b = 0; b < 8; ++b)
                crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x8005 : crc << 1);
        }
        return crc;
    }

    static void appendFrame(std::string& s, const Layout& layout, std::uint32_t number) {
        const std::size_t start = s.size();
        s.push_back(static_cast<char>(0xFF));
        s.push_back(static_cast<char>(0xF8));  // fixed block size
        const std::uint32_t sizeCode = layout.blockFrames == 16384 ? 14 : 12;
        s.push_back(static_cast<char>(sizeCode << 4 | layout.rateCode));
        s.push_back(static_cast<char>((layout.channels - 1) << 4 | 4 << 1));  // 16 bits per sample
        // The frame number, coded as UTF-8 is.
        if (number < 0x80) {
            s.push_back(static_cast<char>(number));
        } else if (number < 0x800) {
            s.push_back(static_cast<char>(0xC0 | number >> 6));
            s.push_back(static_cast<char>(0x80 | (number & 0x3F)));
        } else {
            s.push_back(static_cast<char>(0xE0 | number >> 12));
            s.push_back(static_cast<char>(0x80 | (number >> 6 & 0x3F)));
            s.push_back(static_cast<char>(0x80 | (number & 0x3F)));
        }
        s.push_back(static_cast<char>(crc8(s, start)));
        for (std::uint32_t c = 0; c < layout.channels; ++c) s.append(3, '\0');  // constant subframe, value 0
        putBig(s, crc16(s, start), 2);
    }
};

}  // namespace zemb::test

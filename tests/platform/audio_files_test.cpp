/*
 * Builds small wave files byte by byte, writes them in turn to one temporary path and checks that
 * the reader either gives back the expected float samples or refuses the file.
 */
#include "platform/audio_files.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Low byte first, as the RIFF format stores numbers: 0x1234 becomes 34 12.
void put16(std::string& out, std::uint16_t v) { out += char(v & 0xFF), out += char(v >> 8); }
void put32(std::string& out, std::uint32_t v) { put16(out, std::uint16_t(v & 0xFFFF)), put16(out, std::uint16_t(v >> 16)); }

// A wave file of one format chunk and one data chunk holding `data` as it stands.
std::string waveBytes(std::uint16_t tag, std::uint16_t bits, std::uint16_t channels, const std::string& data) {
    std::string fmt;
    put16(fmt, tag), put16(fmt, channels), put32(fmt, 48000);
    put32(fmt, 48000u * channels * bits / 8), put16(fmt, std::uint16_t(channels * bits / 8)), put16(fmt, bits);
    std::string body = "WAVEfmt ";
    put32(body, std::uint32_t(fmt.size()));
    body += fmt + "data";
    put32(body, std::uint32_t(data.size()));
    body += data;
    std::string out = "RIFF";
    // Counts what follows this field, so the eight bytes before `body` are left out.
    put32(out, std::uint32_t(body.size()));
    return out + body;
}

TEST(WaveFiles, ReadsWhatTheFileHoldsAndRefusesTheRest) {
    std::string twoFloats;
    for (float v : {0.5f, -0.25f}) twoFloats.append(reinterpret_cast<const char*>(&v), 4);
    std::string twoShorts;
    // Divided by 32768 these are 0.5 and -0.25, the same samples the float case expects.
    put16(twoShorts, 16384), put16(twoShorts, std::uint16_t(-8192));
    struct Case {
        const char* what;
        std::string bytes;
        bool read;
        std::vector<float> samples;
    };
    // In the cut file, 44 bytes of headers and 8 of data make 52, so keeping 48 leaves half the
    // data its chunk promises.
    const Case cases[] = {
        {"float samples", waveBytes(3, 32, 2, twoFloats), true, {0.5f, -0.25f}},
        {"16-bit samples", waveBytes(1, 16, 1, twoShorts), true, {0.5f, -0.25f}},
        // What a recorder has written before its first block.
        {"an empty data chunk", waveBytes(3, 32, 2, ""), true, {}},
        {"24-bit samples", waveBytes(1, 24, 1, "abc"), false, {}},
        {"a data chunk longer than the file", waveBytes(3, 32, 2, twoFloats).substr(0, 48), false, {}},
        {"no wave header", "RIFX", false, {}},
    };
    const fs::path path = fs::temp_directory_path() / ("zemb-wave-" + std::to_string(::getpid()) + ".wav");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The temporary stream closes at the end of this statement, so the file is complete before
        // it is read.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
        const auto audio = platform::readWaveFile(path);
        ASSERT_EQ(bool(audio), c.read);
        if (c.read) {
            EXPECT_EQ(audio->samples, c.samples);
        }
    }
    fs::remove(path);
}

}  // namespace

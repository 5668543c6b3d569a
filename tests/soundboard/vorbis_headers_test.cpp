// Ogg Vorbis files whose comment or setup header claims more than it holds: the decoder library
// takes those lengths and counts on trust (a comment count of 2^29 made it write four gigabytes
// past its memory and end the program). The built-in decoder now refuses them, saying why; a
// real file still opens.
#include "soundboard/source_decoder.hpp"
#include "soundboard/vorbis_headers.hpp"
#include "soundboard_test_support.hpp"
#include "temporary_folder.hpp"

#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

namespace vorbis_header_cases {

using zemb::test::TemporaryFolder;

void putWord(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Where a header packet starts (its type byte), found by its type and "vorbis".
std::size_t headerAt(const std::string& bytes, char type) {
    return bytes.find(std::string(1, type) + "vorbis");
}

struct DamageCase {
    const char* name;
    std::function<void(std::string&)> damage;
    const char* reason;  // part of the refusal's sentence
};

TEST(VorbisHeaders, HeadersClaimingMoreThanTheyHoldAreRefusedBeforeTheDecoderReadsThem) {
    if (!zemb::test::toolInstalled("oggenc")) GTEST_SKIP() << "oggenc is not installed";
    TemporaryFolder folder("vorbis-headers");
    const auto wav = folder.path() / "tone.wav";
    const auto ogg = folder.path() / "tone.ogg";
    ASSERT_TRUE(zemb::test::writeStereoWav(wav, 48000, zemb::test::twoToneStereo(48000, 24000)));
    ASSERT_TRUE(zemb::test::runQuietly("oggenc -Q -q 4 -o " + ogg.string() + " " + wav.string()));
    EXPECT_EQ(audio_decode::vorbisHeadersProblem(ogg), "");
    ASSERT_NE(audio_decode::openSourceDecoder(ogg), nullptr);

    std::ifstream in(ogg, std::ios::binary);
    const std::string real((std::istreambuf_iterator<char>(in)), {});
    const std::size_t comments = headerAt(real, 3);
    const std::size_t setup = headerAt(real, 5);
    ASSERT_NE(comments, std::string::npos);
    ASSERT_NE(setup, std::string::npos);
    std::uint32_t vendorLength = 0;
    for (int i = 0; i < 4; ++i) vendorLength |= std::uint32_t{static_cast<unsigned char>(real[comments + 7 + i])} << (8 * i);
    const std::size_t countAt = comments + 11 + vendorLength;

    const DamageCase cases[] = {
        {"vendor length 0xFFFFFFFF", [&](std::string& b) { putWord(b, comments + 7, 0xFFFFFFFF); },
         "comment header claims more text than it holds"},
        {"comment count 2^29", [&](std::string& b) { putWord(b, countAt, 1u << 29); },
         "comment header claims more text than it holds"},
        {"comment length past the packet", [&](std::string& b) {
             putWord(b, countAt, 1);
             putWord(b, countAt + 4, 0x7FFFFFFF);
         }, "comment header claims more text than it holds"},
        // The first codebook (after the count byte and its "BCV" sync): 2^14 dimensions of 2^16
        // entries, whose values the decoder would size as a 32-bit product.
        {"codebook of 2^30 values", [&](std::string& b) {
             b[setup + 11] = 0x00;
             b[setup + 12] = 0x40;
             b[setup + 13] = 0x00;
             b[setup + 14] = 0x00;
             b[setup + 15] = 0x01;
         }, "claims 65536 entries of 16384 dimensions"},
        {"cut inside its headers", [&](std::string& b) { b.resize(setup + 20); }, "pages end before its three headers"},
    };
    for (const DamageCase& c : cases) {
        std::string bytes = real;
        c.damage(bytes);
        const auto path = folder.path() / "damaged.ogg";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        const std::string problem = audio_decode::vorbisHeadersProblem(path);
        EXPECT_NE(problem.find(" is damaged: "), std::string::npos) << c.name << ": " << problem;
        EXPECT_NE(problem.find(c.reason), std::string::npos) << c.name << ": " << problem;
        EXPECT_EQ(audio_decode::openSourceDecoder(path), nullptr) << c.name;
    }
}

}  // namespace vorbis_header_cases

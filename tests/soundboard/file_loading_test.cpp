// Whole-file loading (WAVE, AIFF/AIFC, then the media framework), the float WAVE writer, and the
// device-format helpers of the live monitor.
#include "soundboard/audio_file_loading.hpp"
#include "soundboard/device_format.hpp"
#include "soundboard_test_support.hpp"
#include "temporary_folder.hpp"

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>

#include <gtest/gtest.h>

namespace {

using audio_decode::LoadedAudio;
using zemb::test::TemporaryFolder;

// Reads the raw bytes through stream-buffer iterators, which skip no whitespace. A file that can't
// be opened gives an empty string, so a size check on the result also catches a missing file.
std::string bytesOf(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Appends the low `n` bytes of `v`, least significant first: `le(s, 36, 4)` adds 24 00 00 00 in
// hex. Higher bytes are dropped, and `n` may be 8 at most, since a 64-bit shift has to stay below
// 64.
void le(std::string& s, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}
void be(std::string& s, std::uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) s.push_back(static_cast<char>(v >> (8 * i)));
}

// A WAVE file of 16-bit (or other) integer samples with an optional extensible header.
std::string wave(std::uint16_t channels, std::uint16_t bits, const std::vector<std::int32_t>& samples,
                 std::uint16_t blockAlign, std::uint16_t tag = 1) {
    std::string data;
    // The cast keeps the two's complement pattern, so a negative sample survives being cut to its
    // width: -8388608 in 24 bits becomes 00 00 80.
    for (const std::int32_t v : samples) le(data, static_cast<std::uint32_t>(v), bits / 8);
    std::string s = "RIFF";
    // 36 is what follows this field before the samples: 4 for the form type, 24 for the format
    // chunk, 8 for the data chunk's header. The data size therefore sits at byte 40 and the
    // samples start at byte 44, offsets the tests rely on when they damage a file.
    le(s, 36 + data.size(), 4);
    s += "WAVEfmt ";
    le(s, 16, 4);
    le(s, tag, 2);
    le(s, channels, 2);
    le(s, 48000, 4);
    le(s, 48000ull * blockAlign, 4);
    // Stored as passed, not derived from channels and bits, so a test can give a value that
    // disagrees with them, such as 0.
    le(s, blockAlign, 2);
    le(s, bits, 2);
    s += "data";
    le(s, data.size(), 4);
    return s + data;
}

// An AIFF (or AIFC) file of 16-bit samples at 44100 Hz.
std::string aiff(const std::vector<std::int16_t>& samples, const char* compression = nullptr, bool littleEndian = false) {
    std::string comm;
    be(comm, 1, 2);
    // This field counts frames; it equals the number of samples only because the file has one
    // channel.
    be(comm, samples.size(), 4);
    be(comm, 16, 2);
    // 44100 as an 80-bit extended value: exponent 16383 + 15, mantissa 44100 << 48.
    be(comm, 16383 + 15, 2);
    // 44100 needs 16 bits, so the shift by 48 brings its top bit to bit 63, the explicit integer
    // bit a normalized extended value must have set.
    be(comm, 44100ull << 48, 8);
    if (compression != nullptr) comm += compression;
    std::string ssnd;
    // Offset and block size, both zero: the samples begin directly after these 8 bytes.
    be(ssnd, 0, 4);
    be(ssnd, 0, 4);
    for (const std::int16_t v : samples)
        littleEndian ? le(ssnd, static_cast<std::uint16_t>(v), 2) : be(ssnd, static_cast<std::uint16_t>(v), 2);
    // The form type belongs to the body, so the outer size counts it but not the 8 bytes of "FORM"
    // and the size itself.
    std::string body = compression != nullptr ? "AIFC" : "AIFF";
    body += "COMM";
    be(body, comm.size(), 4);
    body += comm;
    body += "SSND";
    be(body, ssnd.size(), 4);
    body += ssnd;
    std::string s = "FORM";
    be(s, body.size(), 4);
    return s + body;
}

class FileLoading : public ::testing::Test {
protected:
    std::filesystem::path write(const char* name, const std::string& bytes) {
        const auto path = folder_.path() / name;
        // The temporary stream is closed at the end of this statement, so the bytes are flushed
        // before a reader gets the path.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    TemporaryFolder folder_{"soundboard"};
};

TEST_F(FileLoading, FloatWriterLayoutAndRoundTrip) {
    LoadedAudio audio;
    audio.sampleRate = 48000;
    audio.channels = 2;
    audio.frames = 10;
    for (int i = 0; i < 20; ++i) audio.samples.push_back(static_cast<float>(i) / 40.0f);
    // Samples are interleaved, so index 3 is the second channel of frame 1, and index 19 below is
    // the second channel of frame 9, the loudest frame.
    audio.samples[3] = std::numeric_limits<float>::quiet_NaN();
    audio.samples[19] = 0.9f;
    const auto path = folder_.path() / "out.wav";
    ASSERT_TRUE(audio_decode::writeWavFloat(path, audio));
    const std::string bytes = bytesOf(path);
    // 44 header bytes plus 10 frames * 2 channels * 4 bytes = 124. The outer size leaves out its
    // own first 8 bytes, hence 116.
    ASSERT_EQ(bytes.size(), 124u);
    std::uint32_t riff = 0, data = 0;
    std::memcpy(&riff, bytes.data() + 4, 4);
    std::memcpy(&data, bytes.data() + 40, 4);
    EXPECT_EQ(riff, 116u);
    EXPECT_EQ(data, 80u);

    const auto loaded = audio_decode::loadAudioFileFloat(path, 32);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->frames, 10u);
    EXPECT_EQ(loaded->samples[3], 0.0f);  // the NaN was written as silence
    EXPECT_EQ(loaded->samples[2], audio.samples[2]);
    EXPECT_EQ(loaded->peakFrame, 9u);

    // The 20 samples stay in place, so it is the frame count of 0 that gets this refused. The next
    // case has 19 samples where 10 frames of 2 channels need 20.
    LoadedAudio empty = audio;
    empty.frames = 0;
    EXPECT_FALSE(audio_decode::writeWavFloat(folder_.path() / "none.wav", empty));
    LoadedAudio shortInput = audio;
    shortInput.samples.resize(19);
    EXPECT_FALSE(audio_decode::writeWavFloat(folder_.path() / "none.wav", shortInput));
    EXPECT_FALSE(std::filesystem::exists(folder_.path() / "none.wav"));
}

TEST_F(FileLoading, WaveReaderCases) {
    // Six channels kept to two: channels 1 and 2 of every frame.
    const auto six = write("six.wav", wave(6, 16, {100, 200, 300, 400, 500, 600, -100, -200, 0, 0, 0, 0}, 12));
    const auto two = audio_decode::loadAudioFileFloat(six, 2);
    ASSERT_TRUE(two.has_value());
    EXPECT_EQ(two->channels, 2u);
    // Dividing by 32768, a power of two, is exact in float, so the vectors can be compared for
    // equality.
    EXPECT_EQ(two->samples, (std::vector<float>{100 / 32768.0f, 200 / 32768.0f, -100 / 32768.0f, -200 / 32768.0f}));
    // 24-bit with a block align of 0 is read with a 3-byte step.
    const auto packed = audio_decode::loadAudioFileFloat(write("p24.wav", wave(1, 24, {-8388608, 4194304}, 0)), 8);
    ASSERT_TRUE(packed.has_value());
    EXPECT_EQ(packed->samples, (std::vector<float>{-1.0f, 0.5f}));
    // The loudest frame occurring twice: the first is reported.
    const auto peak = audio_decode::probeAudioFile(write("peak.wav", wave(1, 16, {1, 9, -9, 2}, 2)), 8);
    EXPECT_TRUE(peak.ok);
    // Loudness goes by magnitude: 9 and -9 tie in frames 1 and 2.
    EXPECT_EQ(peak.peakFrame, 1u);
    // 43 bytes, a data size past the end of the file, no channels: refused by every reader.
    EXPECT_FALSE(audio_decode::loadAudioFileFloat(write("short.wav", wave(1, 16, {1, 2, 3}, 2).substr(0, 43)), 8));
    // A data size past the end of the file: the WAVE reader refuses it, the media framework
    // then reads the frames that are there.
    std::string past = wave(1, 16, {1, 2, 3, 4}, 2);
    // Byte 40 is the low byte of the data size, which goes from 8 to 100 while only 8 bytes of
    // samples follow.
    past[40] = 100;
    const auto rescued = audio_decode::loadAudioFileFloat(write("past.wav", past), 8);
    ASSERT_TRUE(rescued.has_value());
    EXPECT_EQ(rescued->frames, 4u);
    EXPECT_FALSE(audio_decode::loadAudioFileFloat("", 8));
    EXPECT_FALSE(audio_decode::loadAudioFileFloat(six, 0));
    EXPECT_FALSE(audio_decode::probeWavFile(write("zero.wav", ""), 8));
}

TEST_F(FileLoading, AiffReaderCases) {
    const auto plain = audio_decode::loadAudioFileFloat(write("a.aiff", aiff({16384, -32768})), 8);
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->sampleRate, 44100u);
    EXPECT_EQ(plain->samples, (std::vector<float>{0.5f, -1.0f}));
    // "sowt" marks little-endian samples; the chunk sizes around them stay big-endian.
    const auto sowt = audio_decode::loadAudioFileFloat(write("b.aifc", aiff({16384, -32768}, "sowt", true)), 8);
    ASSERT_TRUE(sowt.has_value());
    EXPECT_EQ(sowt->samples, (std::vector<float>{0.5f, -1.0f}));
    EXPECT_FALSE(audio_decode::loadAudioFileFloat(write("c.aifc", aiff({1, 2}, "zzzz")), 8));
    // 11 bytes end inside the 12-byte opening header, one short of the complete form type.
    EXPECT_FALSE(audio_decode::loadAudioFileFloat(write("d.aiff", aiff({1, 2}).substr(0, 11)), 8));
}

TEST_F(FileLoading, OtherFormatsThroughTheMediaFramework) {
    if (!zemb::test::toolInstalled("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    const auto input = folder_.path() / "in.wav";
    ASSERT_TRUE(zemb::test::writeStereoWav(input, 48000, zemb::test::twoToneStereo(48000, 4800)));
    const auto flac = folder_.path() / "in.flac";
    ASSERT_TRUE(zemb::test::runQuietly("ffmpeg -y -i " + input.string() + " -sample_fmt s16 " + flac.string()));
    const auto info = audio_decode::probeAudioFile(flac, 8);
    EXPECT_TRUE(info.ok);
    EXPECT_EQ(info.sampleRate, 48000u);
    EXPECT_EQ(info.channels, 2u);
    EXPECT_EQ(info.frames, 4800u);
    // The WAVE-named probe accepts a FLAC file too, so it isn't limited to RIFF input.
    EXPECT_TRUE(audio_decode::probeWavFile(flac, 8));
}

// ---- Device-format helpers -----------------------------------------------------------------

namespace com = platform::com;

com::WAVEFORMATEXTENSIBLE format(std::uint16_t tag, std::uint16_t channels, std::uint16_t bits,
                                 const com::GUID* sub = nullptr) {
    // Fields not set here stay zero, the block align among them, so the writer has to find a
    // sample's place from channels and bits.
    com::WAVEFORMATEXTENSIBLE f{};
    f.Format.wFormatTag = sub != nullptr ? com::WAVE_FORMAT_EXTENSIBLE : tag;
    f.Format.nChannels = channels;
    f.Format.wBitsPerSample = bits;
    if (sub != nullptr) {
        // The extension is 22 bytes: 2 for the valid bits, 4 for the channel mask, 16 for the
        // sub-format.
        f.Format.cbSize = 22;
        f.SubFormat = *sub;
    }
    return f;
}

template <typename T>
T stored(const com::WAVEFORMATEXTENSIBLE& f, float x) {
    std::uint8_t buffer[16]{};
    audio_decode::writeSampleInMixFormat(buffer, 0, 0, &f.Format, x);
    T v;
    std::memcpy(&v, buffer, sizeof v);
    return v;
}

TEST(DeviceFormat, SamplesInEachMixFormat) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const auto pcm16 = format(1, 2, 16);
    for (const auto& [x, want] : {std::pair{1.0f, 32767}, {1.5f, 32767}, {-1.0f, -32768}, {-7.0f, -32768}, {0.5f, 16384}, {nan, 0}})
        EXPECT_EQ(stored<std::int16_t>(pcm16, x), want) << x;
    const auto pcm32 = format(1, 2, 32);
    // 0x7FFFFF00, the largest 24-bit value shifted up by 8. Scaling 1.0 to 2^31 would not fit the
    // integer.
    EXPECT_EQ(stored<std::int32_t>(pcm32, 1.0f), 2147483392);
    EXPECT_EQ(stored<std::int32_t>(pcm32, -1.0f), std::numeric_limits<std::int32_t>::min());
    const auto float32 = format(3, 2, 32);
    EXPECT_EQ(stored<float>(float32, 1.5f), 1.0f);
    // Float output clamps to the range -1 to 1 but passes NaN through, unlike the 16-bit row,
    // which turns it into 0.
    EXPECT_TRUE(std::isnan(stored<float>(float32, nan)));
    const auto extFloat = format(0, 2, 32, &com::KSDATAFORMAT_SUBTYPE_IEEE_FLOAT);
    EXPECT_EQ(stored<float>(extFloat, -2.0f), -1.0f);
    // 24 valid bits in 32-bit containers, PCM sub-format: the 32-bit integer row.
    auto ext24in32 = format(0, 2, 32, &com::KSDATAFORMAT_SUBTYPE_PCM);
    ext24in32.wValidBitsPerSample = 24;
    EXPECT_EQ(stored<std::int32_t>(ext24in32, 1.0f), 2147483392);

    // 24-bit packed: frame 2, channel 1 of a stereo format lands at byte offset 15.
    const auto pcm24 = format(1, 2, 24);
    std::uint8_t buffer[24]{};
    // A stereo frame takes 6 bytes, so the offset is 2 * 6 + 1 * 3 = 15. Full scale is 0x7FFFFF,
    // stored low byte first.
    audio_decode::writeSampleInMixFormat(buffer, 2, 1, &pcm24.Format, 1.0f);
    EXPECT_EQ(buffer[15], 0xFF);
    EXPECT_EQ(buffer[16], 0xFF);
    EXPECT_EQ(buffer[17], 0x7F);
    audio_decode::writeSampleInMixFormat(buffer, 0, 0, &pcm24.Format, -1.0f);
    EXPECT_EQ(buffer[0], 0x00);
    EXPECT_EQ(buffer[2], 0x80);

    // Unknown formats leave the buffer untouched; a format of 0 channels counts as one.
    for (const auto& unknown : {format(1, 2, 8), format(3, 2, 64), format(0, 2, 32, &com::KSDATAFORMAT_SUBTYPE_PCM)}) {
        auto f = unknown;
        // One byte short of the 22-byte extension, so the sub-format doesn't count even though it
        // names PCM.
        if (f.Format.wFormatTag == com::WAVE_FORMAT_EXTENSIBLE) f.Format.cbSize = 21;
        std::uint8_t untouched[8]{1, 2, 3, 4, 5, 6, 7, 8};
        audio_decode::writeSampleInMixFormat(untouched, 0, 0, &f.Format, 0.5f);
        EXPECT_EQ(untouched[0], 1);
        EXPECT_EQ(untouched[3], 4);
    }
    const auto mono0 = format(3, 0, 32);
    float two[2]{};
    audio_decode::writeSampleInMixFormat(two, 1, 0, &mono0.Format, 0.25f);
    // With one channel assumed, frame 1 starts at byte 4, which is `two[1]`; a step of 0 channels
    // would have hit `two[0]`.
    EXPECT_EQ(two[1], 0.25f);
}

TEST(DeviceFormat, Utf8Widening) {
    EXPECT_EQ(audio_decode::utf8ToWide(""), u"");
    EXPECT_EQ(audio_decode::utf8ToWide("abc"), u"abc");
    // The explicit length keeps the zero byte inside the string; the conversion still ends there
    // and drops the "b".
    EXPECT_EQ(audio_decode::utf8ToWide(std::string("a\0b", 3)), u"a");
    // A lead byte without its continuation becomes one replacement character. In the next case the
    // pair is complete: C3 A9 gives 0xC0 + 0x29 = 0xE9.
    EXPECT_EQ(audio_decode::utf8ToWide("\xC3"), u"\uFFFD");
    EXPECT_EQ(audio_decode::utf8ToWide("{0.0.1}.\xC3\xA9"), u"{0.0.1}.\u00E9");
}

}  // namespace

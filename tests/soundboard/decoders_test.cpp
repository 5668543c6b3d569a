// Each format the soundboard plays, encoded in the test by Debian's encoders from one known
// signal, decoded back through the default source factory: rate, length and the first samples
// within the codec's tolerance. The media libraries behind the formats are opened by the first
// decode, not when the program starts.
#include "platform/media/media_files.hpp"
#include "soundboard/clip_decoder.hpp"
#include "soundboard/media_source.hpp"
#include "soundboard_test_support.hpp"
#include "loaded_libraries.hpp"
#include "temporary_folder.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace {

using zemb::test::TemporaryFolder;

constexpr std::uint32_t kRate = 48000;
constexpr std::uint32_t kFrames = 48000;

struct FormatCase {
    const char* name;
    const char* file;     // fixture's file name
    const char* tool;     // encoder that must be installed
    const char* command;  // %IN% and %OUT% replaced
    double rmsTolerance;  // over the compared samples
    std::uint32_t lengthTolerance;  // frames, decoded against encoded
};

const FormatCase kFormats[] = {
    {"FloatWav", "clip.wav", "", "", 0.0, 0},
    {"Pcm16Wav", "clip16.WAV", "ffmpeg", "ffmpeg -y -i %IN% -c:a pcm_s16le %OUT%", 1.0 / 32768, 0},
    {"Pcm24Wav", "clip24.wav", "ffmpeg", "ffmpeg -y -i %IN% -c:a pcm_s24le %OUT%", 1.0 / 8388608, 0},
    {"Flac", "clip.flac", "flac", "flac -s -f -o %OUT% %IN16%", 1.0 / 32768, 0},
    {"Mp3", "clip.mp3", "ffmpeg", "ffmpeg -y -i %IN% -c:a libmp3lame -b:a 192k %OUT%", 0.03, 1200},
    {"AacM4a", "clip.m4a", "ffmpeg", "ffmpeg -y -i %IN% -c:a aac -b:a 192k %OUT%", 0.04, 1100},
    {"OggVorbis", "clip.ogg", "oggenc", "oggenc -Q -q 6 -o %OUT% %IN16%", 0.03, 0},
    {"OggOpus", "clip.opus", "opusenc", "opusenc --quiet --bitrate 160 %IN16% %OUT%", 0.03, 0},
    {"OpusNamedOgg", "opus-inside.ogg", "opusenc", "opusenc --quiet --bitrate 160 %IN16% %OUT%", 0.03, 0},
    {"VorbisNamedOpus", "vorbis-inside.opus", "oggenc", "oggenc -Q -q 6 -o %OUT% %IN16%", 0.03, 0},
    {"Mp3NamedOgg", "mp3-inside.ogg", "ffmpeg", "ffmpeg -y -i %IN% -c:a libmp3lame -f mp3 %OUT%", 0.03, 1200},
};

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

class DecoderTable : public ::testing::TestWithParam<FormatCase> {};

TEST_P(DecoderTable, DeliversTheEncodedSignal) {
    const FormatCase& c = GetParam();
    if (*c.tool != '\0' && !zemb::test::toolInstalled(c.tool)) GTEST_SKIP() << c.tool << " is not installed";
    TemporaryFolder folder("soundboard");
    const auto input = zemb::test::twoToneStereo(kRate, kFrames);
    const auto source = folder.path() / "input.wav";
    const auto source16 = folder.path() / "input16.wav";
    const auto fixture = folder.path() / c.file;
    ASSERT_TRUE(zemb::test::writeStereoWav(*c.command ? source : fixture, kRate, input));
    if (*c.command) {
        ASSERT_TRUE(zemb::test::runQuietly("ffmpeg -y -i " + source.string() + " -c:a pcm_s16le " + source16.string()));
        std::string command = replaceAll(c.command, "%IN16%", source16.string());
        command = replaceAll(command, "%IN%", source.string());
        command = replaceAll(command, "%OUT%", fixture.string());
        ASSERT_TRUE(zemb::test::runQuietly(command)) << command;
    }

    auto decoder = soundboard::defaultSourceFactory()(fixture);
    ASSERT_NE(decoder, nullptr);
    EXPECT_EQ(decoder->sampleRate(), kRate);
    const auto frames = zemb::test::readAll(*decoder);
    const auto decodedFrames = static_cast<std::uint32_t>(frames.size() / 2);
    EXPECT_NEAR(static_cast<double>(decodedFrames), kFrames, c.lengthTolerance);
    // The stated length: exact for lossless files; lossy containers may count the codec's padding.
    EXPECT_NEAR(static_cast<double>(decoder->frameCount()), kFrames, c.lengthTolerance == 0 ? 0 : c.lengthTolerance + 1200);

    // The first 100 ms, both channels.
    const std::size_t compared = 2 * 4800;
    ASSERT_GE(frames.size(), compared);
    EXPECT_LE(zemb::test::rmsDifference(frames, input, compared), c.rmsTolerance + 1e-7);
}

INSTANTIATE_TEST_SUITE_P(Formats, DecoderTable, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.name); });

// Files that are not what they claim, empty or cut short are refused, or end at their last
// complete block; never delivered as noise.
TEST(SoundboardBadInput, RefusedOrEndedCleanly) {
    TemporaryFolder folder("soundboard");
    const auto factory = soundboard::defaultSourceFactory();
    const auto write = [&](const char* name, const std::string& bytes) {
        std::ofstream(folder.path() / name, std::ios::binary) << bytes;
        return folder.path() / name;
    };
    EXPECT_EQ(factory(write("empty.mp3", "")), nullptr);
    EXPECT_EQ(factory(write("empty.wav", "")), nullptr);
    EXPECT_EQ(factory(write("text.mp3", std::string(4000, 'x'))), nullptr);
    EXPECT_EQ(factory(write("text.ogg", "OggS but not really an ogg stream")), nullptr);
    EXPECT_EQ(factory(folder.path() / "missing.flac"), nullptr);
    EXPECT_EQ(soundboard::openDecoderWith(factory)(write("text.opus", "nothing"), 48000), nullptr);

    // A WAVE file whose data chunk claims more than the file holds.
    const auto wav = folder.path() / "cut.wav";
    ASSERT_TRUE(zemb::test::writeStereoWav(wav, 48000, zemb::test::twoToneStereo(48000, 1000)));
    std::filesystem::resize_file(wav, 44 + 8 * 700 + 3);
    auto source = factory(wav);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->frameCount(), 1000u);
    std::vector<float> out(2 * 512);
    EXPECT_EQ(source->read(out.data(), 512), 512u);
    EXPECT_EQ(source->read(out.data(), 512), 0u);  // the partial block is dropped
    EXPECT_EQ(source->read(out.data(), 512), 0u);
}

}  // namespace

namespace media_libraries_cases {

TEST(MediaLibraries, AreOpenedByTheFirstDecodeNotAtStart) {
    const std::string atStart = zemb::test::librariesLoadedAtStart();
    ASSERT_NE(atStart.find("libc.so"), std::string::npos) << atStart;
    for (const char* library : {"libavformat", "libavcodec", "libswresample", "libavutil"})
        EXPECT_EQ(atStart.find(library), std::string::npos) << library << " is loaded with the program";

    const zemb::test::TemporaryFolder folder("media-libraries");
    const auto file = folder.path() / "tone.wav";
    const std::vector<float> tone = zemb::test::twoToneStereo(48000, 4800);
    ASSERT_TRUE(zemb::test::writeStereoWav(file, 48000, tone));
    auto reader = platform::MediaAudioReader::open(file);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->sampleRate(), 48000u);
    EXPECT_EQ(reader->channels(), 2u);
    std::vector<float> samples, all;
    while (reader->readBlock(samples) == platform::MediaAudioReader::Block::Samples)
        all.insert(all.end(), samples.begin(), samples.end());
    ASSERT_EQ(all.size(), tone.size());
    EXPECT_LT(zemb::test::rmsDifference(all, tone, tone.size()), 1e-4);
    EXPECT_NE(zemb::test::mappedFiles().find("libavformat"), std::string::npos);
}

}  // namespace media_libraries_cases

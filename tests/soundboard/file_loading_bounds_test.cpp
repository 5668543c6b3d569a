// The whole-file loader's bound on decoded size: a compressed file that promises more than the
// bound is refused before decoding, one whose header understates its length is refused as soon as
// decoding passes the bound, and the media framework opens only local files of the audio
// containers the soundboard and the convolution responses use.
#include "platform/media/media_files.hpp"
#include "soundboard/audio_file_loading.hpp"
#include "silent_flac.hpp"
#include "soundboard_test_support.hpp"
#include "temporary_folder.hpp"

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace file_loading_bounds_cases {

using zemb::test::TemporaryFolder;

using zemb::test::SilentFlac;

class FileLoadingBounds : public ::testing::Test {
protected:
    std::filesystem::path write(const std::string& name, const std::string& bytes) {
        const auto path = folder_.path() / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    TemporaryFolder folder_{"loading-bounds"};
};

TEST_F(FileLoadingBounds, TheBoundFollowsTheResampledResponse) {
    EXPECT_EQ(audio_decode::kMaxLoadedAudioBytes, 1ull << 30);
}

// Twenty minutes of eight channels at 192 kHz in 480 KB: 6.9 GiB decoded. The stated length is
// over the bound, so nothing is decoded; a short file saying the same is refused alike.
TEST_F(FileLoadingBounds, AStatedLengthOverTheBoundIsRefusedBeforeDecoding) {
    const std::uint64_t twentyMinutes = 192000ull * 60 * 20;
    const auto whole = write("silence.flac", SilentFlac::make({3, 192000, 8, 16384, twentyMinutes,
                                                                twentyMinutes / 16384 * 16384}));
    EXPECT_LT(std::filesystem::file_size(whole), 500'000u);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(audio_decode::loadAudioFileFloat(whole, 32));
    EXPECT_FALSE(audio_decode::probeAudioFile(whole, 8).ok);
    // Decoding the whole file takes minutes; being refused takes a moment even under sanitizers.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));

    const auto promise = write("promise.flac", SilentFlac::make({3, 192000, 8, 16384, twentyMinutes, 16384 * 4}));
    EXPECT_FALSE(audio_decode::loadAudioFileFloat(promise, 32));
    // The same few blocks with an honest length load.
    const auto honest = write("honest.flac", SilentFlac::make({3, 192000, 8, 16384, 16384 * 4, 16384 * 4}));
    const auto loaded = audio_decode::loadAudioFileFloat(honest, 32);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->frames, 16384u * 4);
    EXPECT_EQ(loaded->channels, 8u);
}

// The bound counts kept channels: the same file within a bound for two channels, not for eight.
TEST_F(FileLoadingBounds, DecodingStopsAtTheBoundWhateverTheHeaderSaid) {
    constexpr std::uint64_t kBound = 4u << 20;  // 4 MiB of floats
    const std::uint64_t frames = 4096 * 100;      // 409,600 frames: 13.1 MB at eight channels
    struct Case {
        const char* name;
        std::uint64_t stated;
        std::uint32_t keep;
        bool loads;
    };
    const Case cases[] = {
        {"unknown length, eight channels kept", 0, 8, false},
        {"one block stated, eight channels kept", 4096, 8, false},
        {"honest length, eight channels kept", frames, 8, false},
        {"honest length, two channels kept", frames, 2, true},
        {"unknown length, two channels kept", 0, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = write("bound.flac", SilentFlac::make({10, 48000, 8, 4096, c.stated, frames}));
        const auto loaded = audio_decode::loadAudioFileFloatWithin(path, c.keep, kBound);
        EXPECT_EQ(loaded.has_value(), c.loads);
        if (loaded) {
            EXPECT_LE(loaded->samples.capacity() * sizeof(float), kBound);
        }
    }
    // The in-memory readers keep the same bound: 300,000 stereo frames are 2.4 MB of floats.
    std::string wave = "RIFF";
    const std::uint32_t dataBytes = 300000 * 4;
    auto le = [&wave](std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i) wave.push_back(static_cast<char>(v >> (8 * i)));
    };
    le(36 + dataBytes, 4);
    wave += "WAVEfmt ";
    le(16, 4), le(1, 2), le(2, 2), le(48000, 4), le(48000 * 4, 4), le(4, 2), le(16, 2);
    wave += "data";
    le(dataBytes, 4);
    wave.append(dataBytes, '\0');
    const auto wav = write("long.wav", wave);
    EXPECT_FALSE(audio_decode::loadAudioFileFloatWithin(wav, 2, 2u << 20));
    EXPECT_TRUE(audio_decode::loadAudioFileFloatWithin(wav, 2, 3u << 20));
    EXPECT_TRUE(audio_decode::loadAudioFileFloatWithin(wav, 1, 2u << 20));
}

// A bound by length names the bound a file is refused for: four minutes of mono at 48 kHz are over
// the seconds, twenty seconds of eight channels at 176.4 kHz (rate code 2) over the samples; the
// same file with two channels kept is within both. A file brought up to an output's rate is
// bounded by the samples it has there: three minutes of eight channels at 8 kHz (rate code 4) are
// within the samples as they stand, and six times over them at 48 kHz; a rate below the file's
// own bounds nothing more.
TEST_F(FileLoadingBounds, ALengthBoundSaysWhetherAFileIsTooLongOrHoldsTooManySamples) {
    const std::uint64_t fourMinutes = 4 * 60 * 48000 / 4096 * 4096;
    const auto mono = write("long.flac", SilentFlac::make({10, 48000, 1, 4096, fourMinutes, fourMinutes}));
    const std::uint64_t wideFrames = 20 * 176400 / 16384 * 16384;
    const auto wide = write("wide.flac", SilentFlac::make({2, 176400, 8, 16384, wideFrames, wideFrames}));
    const auto unstated = write("unstated.flac", SilentFlac::make({2, 176400, 8, 16384, 0, wideFrames}));
    const std::uint64_t lowFrames = 179 * 8000 / 4096 * 4096;
    const auto low = write("low.flac", SilentFlac::make({4, 8000, 8, 4096, lowFrames, lowFrames}));
    const auto lowUnstated = write("low-unstated.flac", SilentFlac::make({4, 8000, 8, 4096, 0, lowFrames}));
    using audio_decode::LengthRefusal;
    struct Case {
        const char* name;
        std::filesystem::path file;
        std::uint32_t keep;
        std::uint32_t outputRate;  // 0: counted at the file's own rate
        LengthRefusal refusal;
        std::uint64_t frames;  // when loaded
    };
    const Case cases[] = {
        {"four minutes of mono", mono, 8, 0, LengthRefusal::TooLong, 0},
        {"eight channels at 176.4 kHz", wide, 8, 0, LengthRefusal::TooManySamples, 0},
        {"the same, length unstated", unstated, 8, 0, LengthRefusal::TooManySamples, 0},
        {"two of its channels kept", wide, 2, 0, LengthRefusal::None, wideFrames},
        {"two of its channels kept, for a 48 kHz output", wide, 2, 48000, LengthRefusal::None, wideFrames},
        {"eight channels at 8 kHz for 48 kHz", low, 8, 48000, LengthRefusal::TooManySamplesAtRate, 0},
        {"the same, length unstated", lowUnstated, 8, 48000, LengthRefusal::TooManySamplesAtRate, 0},
        {"eight channels at 8 kHz for 8 kHz", low, 8, 8000, LengthRefusal::None, lowFrames},
        {"eight channels at 8 kHz as they stand", low, 8, 0, LengthRefusal::None, lowFrames},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const audio_decode::BoundedLoad load = audio_decode::loadAudioFileFloatLasting(
            c.file, c.keep, audio_decode::convolutionResponseLengthAt(c.outputRate));
        EXPECT_EQ(load.refusal, c.refusal);
        EXPECT_EQ(load.audio.has_value(), c.refusal == LengthRefusal::None);
        if (load.audio) {
            EXPECT_EQ(load.audio->frames, c.frames);
        }
    }
}

// Bytes this process has read from files so far (the kernel's count of read calls).
std::uint64_t bytesReadSoFar() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return 0;
}

// A 256 MB sound file (sparse, so it costs no disk) whose header promises all of it: the WAVE and
// AIFF readers judge the promise first and read no samples; within the bound they read the file
// in blocks and give the same samples as ever.
TEST_F(FileLoadingBounds, TheWaveAndAiffReadersJudgeTheHeaderBeforeReadingSamples) {
    constexpr std::uint32_t kSoundBytes = 256u << 20;
    auto put = [](std::string& s, std::uint32_t v, int n, bool big) {
        for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(v >> (8 * (big ? n - 1 - i : i))));
    };
    std::string wave = "RIFF";
    put(wave, 36 + kSoundBytes, 4, false);
    wave += "WAVEfmt ";
    put(wave, 16, 4, false), put(wave, 1, 2, false), put(wave, 2, 2, false), put(wave, 48000, 4, false);
    put(wave, 48000 * 4, 4, false), put(wave, 4, 2, false), put(wave, 16, 2, false);
    wave += "data";
    put(wave, kSoundBytes, 4, false);
    std::string aiff = "FORM";
    put(aiff, 4 + 26 + 16 + kSoundBytes, 4, true);
    aiff += "AIFFCOMM";
    put(aiff, 18, 4, true), put(aiff, 2, 2, true), put(aiff, kSoundBytes / 4, 4, true), put(aiff, 16, 2, true);
    aiff += std::string("\x40\x0E\xBB\x80\0\0\0\0\0\0", 10);  // 48000 as an 80-bit extended number
    aiff += "SSND";
    put(aiff, 8 + kSoundBytes, 4, true), put(aiff, 0, 4, true), put(aiff, 0, 4, true);
    for (const auto& [name, header] : {std::pair{"long.wav", wave}, std::pair{"long.aiff", aiff}}) {
        SCOPED_TRACE(name);
        const auto path = write(name, header);
        std::filesystem::resize_file(path, header.size() + kSoundBytes);
        const std::uint64_t before = bytesReadSoFar();
        EXPECT_FALSE(audio_decode::loadAudioFileFloatWithin(path, 2, 1u << 20));
        EXPECT_LT(bytesReadSoFar() - before, 64u << 10);
        // Cut to 300,000 frames (1.2 MB), the same file loads within a 4 MB bound, block by block.
        std::filesystem::resize_file(path, header.size() + 300000 * 4);
        std::string sized = header;
        if (name == std::string("long.wav")) {
            sized.resize(header.size() - 4);
            put(sized, 300000 * 4, 4, false);
        } else {
            sized.replace(22, 4, std::string{0, 4, static_cast<char>(0x93), static_cast<char>(0xE0)});
            sized.replace(42, 4, std::string{0, 0x12, 0x4F, static_cast<char>(0x88)});
        }
        {
            std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
            out.write(sized.data(), static_cast<std::streamsize>(sized.size()));
            out.seekp(static_cast<std::streamoff>(header.size()) + 4 * 299999);
            // The last frame: +0.5, -0.5 in the format's byte order.
            out.write(name == std::string("long.wav") ? "\x00\x40\x00\xC0" : "\x40\x00\xC0\x00", 4);
        }
        const auto loaded = audio_decode::loadAudioFileFloatWithin(path, 2, 4u << 20);
        ASSERT_TRUE(loaded.has_value());
        EXPECT_EQ(loaded->frames, 300000u);
        EXPECT_EQ(loaded->peakFrame, 299999u);
        EXPECT_FLOAT_EQ(loaded->samples[2 * 299999], 0.5f);
        EXPECT_FLOAT_EQ(loaded->samples[2 * 299999 + 1], -0.5f);
    }
}

// A name that reads as another protocol is only ever a local file's name, and a container that
// refers to other files (a playlist) is not opened; the audio containers still are.
TEST_F(FileLoadingBounds, TheMediaFrameworkOpensOnlyLocalAudioContainers) {
    const auto flac = write("tone.flac", SilentFlac::make({10, 48000, 2, 4096, 4096 * 3, 4096 * 3}));
    ASSERT_TRUE(platform::MediaAudioReader::open(flac));
    // Through the concatenation protocol the same file would open twice over.
    EXPECT_FALSE(platform::MediaAudioReader::open("concat:" + flac.string() + "|" + flac.string()));
    // A playlist whose one segment is that file.
    const auto playlist = write("list.m3u8", "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\n" +
                                                 flac.filename().string() + "\n#EXT-X-ENDLIST\n");
    EXPECT_FALSE(platform::MediaAudioReader::open(playlist));
    EXPECT_FALSE(audio_decode::loadAudioFileFloat(playlist, 8));
    // A file whose name holds a colon is still that file.
    const auto colon = write("a:b.flac", SilentFlac::make({10, 48000, 1, 4096, 4096, 4096}));
    EXPECT_TRUE(platform::MediaAudioReader::open(colon));
}

// Every container of the soundboard's and the convolution responses' extensions is still opened.
TEST_F(FileLoadingBounds, EachAcceptedContainerOpens) {
    if (!zemb::test::toolInstalled("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    const auto input = folder_.path() / "tone.wav";
    ASSERT_TRUE(zemb::test::writeStereoWav(input, 48000, zemb::test::twoToneStereo(48000, 4800)));
    const std::pair<const char*, const char*> files[] = {
        {"a.m4a", "aac"},     {"b.wma", "wmav2"},      {"c.caf", "pcm_s16le"}, {"d.aiff", "pcm_s16be"},
        {"e.ogg", "libvorbis"}, {"f.opus", "libopus"}, {"g.mp3", "libmp3lame"}, {"h.aac", "aac"},
        {"i.flac", "flac"},   {"j.wav", "pcm_u8"},
    };
    int opened = 0;
    for (const auto& [name, codec] : files) {
        SCOPED_TRACE(name);
        const auto path = folder_.path() / name;
        if (!zemb::test::runQuietly("ffmpeg -nostdin -y -i " + input.string() + " -c:a " + codec + " " + path.string()))
            continue;  // this ffmpeg has no such encoder
        const auto reader = platform::MediaAudioReader::open(path);
        ASSERT_TRUE(reader);
        EXPECT_EQ(reader->channels(), 2u);
        ++opened;
    }
    EXPECT_GE(opened, 6);  // the encoders built into ffmpeg itself at least
}

}  // namespace file_loading_bounds_cases

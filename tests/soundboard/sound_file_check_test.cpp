// A file given to a pad is opened and its first sound read: a file that cannot be played is
// named with the reason before anyone presses the pad.
#include <gtest/gtest.h>

#include <fstream>

#include "soundboard/sound_file_check.hpp"
#include "soundboard_test_support.hpp"
#include "temporary_folder.hpp"

namespace zemb::test {
namespace sound_file_check_cases {

void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(SoundFileCheck, PlayableFilesPassAndEveryBrokenOneSaysWhy) {
    TemporaryFolder folder("sound-file-check");
    ASSERT_TRUE(writeStereoWav(folder / "tone.wav", 48000, twoToneStereo(48000, 9600)));
    writeBytes(folder / "text.wav", "this is a note, not a sound\n");
    writeBytes(folder / "junk.mp3", std::string(2048, '\x55'));
    writeBytes(folder / "empty.ogg", "");
    std::filesystem::create_directories(folder / "folder.wav");
    writeBytes(folder / "notes.txt", "hello\n");
    {
        // A valid header that ends before its first frame.
        std::ifstream in(folder / "tone.wav", std::ios::binary);
        std::string head(44, '\0');
        in.read(head.data(), 44);
        writeBytes(folder / "cut.wav", head.substr(0, static_cast<std::size_t>(in.gcount())));
    }
    struct Case {
        const char* file;
        const char* problem;  // empty: playable
    };
    const Case cases[] = {
        {"tone.wav", ""},
        {"text.wav", "The file does not open as sound: it is damaged or not in the format its name says."},
        {"junk.mp3", "The file does not open as sound: it is damaged or not in the format its name says."},
        {"empty.ogg", "The file is empty."},
        {"missing.flac", "The file is missing."},
        {"folder.wav", "This is a folder or a device, not a sound file."},
        {"notes.txt", "The soundboard plays WAV, FLAC, MP3, M4A, AAC, OGG, Opus and WMA files; this is none of them."},
    };
    for (const Case& c : cases) EXPECT_EQ(soundboard::soundFileProblem(folder / c.file), c.problem) << c.file;
    // A header without frames opens or not depending on the decoder; either way it cannot play.
    EXPECT_FALSE(soundboard::soundFileProblem(folder / "cut.wav").empty());
}

}  // namespace sound_file_check_cases
}  // namespace zemb::test

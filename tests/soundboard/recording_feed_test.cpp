// The recording feed's reader (the main program) against the processing object's writer of the
// same file: only fresh audio, mono carried to both sides, a reader that fell behind skips what
// was overwritten and says so, closing silences the writer, and hostile positions stay harmless.
#include "soundboard/recording_feed.hpp"

#include "tallomir/windows/apo-runtime/stages/soundboard_feed.hpp"
#include "tallomir/windows/machine_data_folder.hpp"
#include "temporary_folder.hpp"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace tw = tallomir::windows;
using namespace system_audio;

constexpr std::int64_t kFrequency = 10'000'000;
constexpr std::int64_t kNow = 50'000'000'000;
const std::string kEndpoint = "{0.0.0.00000000}.{render-1}";

class RecordingFeed : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("ZEMB_PLATFORM_ROOT", (folder_.path() / "machine").c_str(), 1); }

    // The object writes one block of `channels` channels whose frame i carries base + i.
    static bool objectWrites(tw::RecordingFeedRecord* feed, std::uint32_t frames, std::uint32_t channels, float base,
                             std::uint64_t identity = 7, std::int64_t now = kNow) {
        std::vector<float> block(static_cast<std::size_t>(frames) * channels);
        for (std::uint32_t i = 0; i < frames; ++i)
            for (std::uint32_t c = 0; c < channels; ++c) block[i * channels + c] = base + static_cast<float>(i) + 0.25f * c;
        return tw::writeRecordingFeed(feed, identity, now, block.data(), frames, channels, 48000);
    }

    zemb::test::TemporaryFolder folder_{"soundboard"};
};

TEST_F(RecordingFeed, OpeningCreatesStampsOrKeepsTheFile) {
    EXPECT_EQ(openRecordingFeed(""), nullptr);
    const auto path = recordingFeedPathFor(kEndpoint);
    EXPECT_TRUE(path.filename().string().ends_with(".recording-feed-v1.bin"));
    EXPECT_EQ(path.parent_path(), tw::runtimeFilePathFor(kEndpoint).parent_path());

    auto mapping = openRecordingFeed(kEndpoint);
    ASSERT_NE(mapping, nullptr);
    EXPECT_TRUE(tw::isValidRecordingFeed(mapping->view.data(), mapping->view.size()));
    platform::sharedStore(&mapping->feed()->committed, std::uint64_t{1234});
    mapping.reset();
    mapping = openRecordingFeed(kEndpoint);  // valid: kept as it is
    EXPECT_EQ(platform::sharedLoad(&mapping->feed()->committed), 1234u);
    std::memcpy(mapping->view.data(), "SNDBRD01", 8);
    mapping.reset();
    mapping = openRecordingFeed(kEndpoint);  // another file's stamp: zeroed and stamped
    EXPECT_EQ(std::memcmp(mapping->view.data(), "RECFED01", 8), 0);
    EXPECT_EQ(platform::sharedLoad(&mapping->feed()->committed), 0u);
    mapping.reset();

    std::filesystem::resize_file(path, 1000);
    EXPECT_EQ(openRecordingFeed(kEndpoint), nullptr);
    EXPECT_EQ(std::filesystem::file_size(path), 1000u);
}

TEST_F(RecordingFeed, ReaderTakesOnlyFreshAudioFromTheObject) {
    auto mapping = openRecordingFeed(kEndpoint);
    ASSERT_NE(mapping, nullptr);
    tw::RecordingFeedRecord* feed = mapping->feed();
    EXPECT_FALSE(isRecordingWriterLive(*mapping, kNow, kFrequency));
    tw::stampRecordingFeed(feed, kNow - kFrequency / 2, kFrequency);
    EXPECT_TRUE(isRecordingWriterLive(*mapping, kNow, kFrequency));
    EXPECT_FALSE(isRecordingWriterLive(*mapping, kNow + 3 * kFrequency, kFrequency));

    // Nobody reads yet: the object copies nothing.
    EXPECT_FALSE(objectWrites(feed, 480, 2, 0.0f));
    RecordingFeedReader reader(*mapping);
    reader.start(kNow);
    // Audio from before the start is not recorded.
    ASSERT_TRUE(objectWrites(feed, 480, 1, 100.0f));
    std::vector<float> out(2 * 1000);
    const auto got = reader.read(out.data(), 1000, kNow);
    EXPECT_EQ(got.frames, 480u);
    EXPECT_FALSE(got.lostAudio);
    for (int i = 0; i < 480; ++i) {
        ASSERT_EQ(out[2 * i], 100.0f + i);
        ASSERT_EQ(out[2 * i + 1], 100.0f + i);  // mono to both sides
    }
    // Six channels carry their first two.
    ASSERT_TRUE(objectWrites(feed, 10, 6, 0.0f));
    EXPECT_EQ(reader.read(out.data(), 1000, kNow).frames, 10u);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[1], 0.25f);
    // At the commit position: nothing, no loss.
    const auto idle = reader.read(out.data(), 1000, kNow);
    EXPECT_EQ(idle.frames, 0u);
    EXPECT_FALSE(idle.lostAudio);

    // 40000 frames behind: the reader resumes at the oldest frame the ring holds and says so.
    for (int block = 0; block < 40; ++block) ASSERT_TRUE(objectWrites(feed, 1000, 2, 1000.0f * block));
    const std::uint64_t reserve = platform::sharedLoad(&feed->writeEnd);
    const auto behind = reader.read(out.data(), 1000, kNow);
    EXPECT_TRUE(behind.lostAudio);
    EXPECT_EQ(behind.frames, 1000u);
    EXPECT_EQ(reader.position(), reserve - 32768 + 1000);
    // The first frame delivered is the oldest still in the ring: written 32768 frames ago.
    const std::uint64_t oldest = reserve - 32768 - 490;  // the writer's blocks began after 490 frames
    EXPECT_EQ(out[0], static_cast<float>(oldest / 1000 * 1000 + oldest % 1000));
    const auto resumed = reader.read(out.data(), 1000, kNow);
    EXPECT_EQ(resumed.frames, 1000u);
    EXPECT_FALSE(resumed.lostAudio);

    // Closing clears the heartbeat: the object stops copying.
    closeRecordingFeed(std::move(mapping));
    mapping = openRecordingFeed(kEndpoint);
    EXPECT_EQ(platform::sharedLoad(&mapping->feed()->readerHeartbeat), 0);
    EXPECT_FALSE(objectWrites(mapping->feed(), 480, 2, 0.0f));
}

TEST_F(RecordingFeed, ImpossiblePositionsStayInsideTheRing) {
    auto mapping = openRecordingFeed(kEndpoint);
    ASSERT_NE(mapping, nullptr);
    tw::RecordingFeedRecord* feed = mapping->feed();
    const std::uint64_t hostile[] = {0, 1, 32767, 32768, 40000, std::numeric_limits<std::uint64_t>::max(),
                                     std::numeric_limits<std::uint64_t>::max() - 5, 1ull << 63};
    std::vector<float> out(2 * 4096);
    for (const std::uint64_t reserve : hostile)
        for (const std::uint64_t commit : hostile) {
            RecordingFeedReader reader(*mapping);
            reader.start(kNow);
            platform::sharedStore(&feed->writeEnd, reserve);
            platform::sharedStore(&feed->committed, commit);
            for (int round = 0; round < 3; ++round) {
                const auto got = reader.read(out.data(), 4096, kNow);
                ASSERT_LE(got.frames, 4096u);
                platform::sharedStore(&feed->committed, commit ^ reserve);
            }
        }
}

}  // namespace

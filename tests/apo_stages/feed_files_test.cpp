// The feed files' upkeep on the runtime worker: which object serves which file, lazy mapping
// with its 500 ms retry, the time-base stamp and the release of the recording ring on stop.
#include "tallomir/windows/apo-runtime/stages/feed_files.hpp"

#include "platform/shared_file.hpp"
#include "temporary_folder.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace tallomir::windows;

// Drives FeedFiles with made-up millisecond times, so the retry and stamp intervals are tested
// without waiting. The fixture makes feed files in a temporary folder and builds the identity that
// decides which feed an object may map. Each service call gets the time, a clock value and a clock
// frequency; it maps a file when an attempt is due and stamps the recording feed. stop unmaps, and
// a later service maps again, so a feed pointer must be fetched anew after every stop.
class FeedFilesTest : public ::testing::Test {
protected:
    zemb::test::TemporaryFolder temporary{"apo-feeds"};
    std::filesystem::path root = temporary / "Tallomir";
    const std::string endpoint = "{0.0.1.00000000}.{Kopfhörer}";

    // A feed file as the main program creates it: exact size, stamped header.
    void createFeed(const std::filesystem::path& path, std::uint64_t size, const char* tag) {
        ASSERT_TRUE(platform::createSharedRuntimeFile(path, size).ok());
        auto file = platform::openSharedFile(path, platform::MapAccess::ReadWrite);
        auto view = file->map(platform::MapAccess::ReadWrite);
        // The header takes 16 bytes: the tag in bytes 0 to 7, a 32-bit 1 at offset 8 and the
        // file's size in bytes at offset 12.
        std::memcpy(view->data(), tag, 8);
        const std::uint32_t one = 1, total = static_cast<std::uint32_t>(size);
        std::memcpy(view->data() + 8, &one, 4);
        std::memcpy(view->data() + 12, &total, 4);
    }
    FeedIdentity identity(bool capture, bool endpointEffect = true) { return {capture, endpoint, endpointEffect, root}; }
};

TEST_F(FeedFilesTest, NamesFollowTheSanitizedEndpointId) {
    // Braces and dots each become an underscore, and so does each byte of a non-ASCII letter: the
    // ö takes two bytes in UTF-8 and leaves two underscores between "Kopfh" and "rer".
    EXPECT_EQ(soundboardFeedPath(root, endpoint), root / "runtime" / "_0_0_1_00000000___Kopfh__rer_.soundboard-v1.bin");
    EXPECT_EQ(recordingFeedPath(root, endpoint), root / "runtime" / "_0_0_1_00000000___Kopfh__rer_.recording-feed-v1.bin");
}

TEST_F(FeedFilesTest, ACaptureEndpointMapsTheSoundboardFeedRetryingEveryHalfSecond) {
    const auto path = soundboardFeedPath(root, endpoint);
    FeedFiles feeds(identity(true));
    feeds.service(1000, 0, 0);
    EXPECT_EQ(feeds.soundboardFeed(), nullptr);  // not there yet
    createFeed(path, kSoundboardFeedBytes, "SNDBRD01");
    feeds.service(1200, 0, 0);
    EXPECT_EQ(feeds.soundboardFeed(), nullptr);  // tried again only after 500 ms
    // The failed attempt was at 1000, so 1500 is the first time due: exactly 500 ms is enough.
    feeds.service(1500, 0, 0);
    ASSERT_NE(feeds.soundboardFeed(), nullptr);
    EXPECT_EQ(feeds.recordingFeed(), nullptr);  // a capture endpoint never writes the recording feed

    // The reader starts with a stream and a position in use, so the values checked after stop can
    // only come from a reset.
    SoundboardFeedReader reader{5, 1, 1234, 2, 3};
    feeds.stop(9, reader);
    EXPECT_EQ(feeds.soundboardFeed(), nullptr);
    EXPECT_EQ(reader.streamIndex, -1);
    EXPECT_EQ(reader.readPosition, 0);
    // Only 100 ms after the last attempt the file is mapped again, so stop also ends the wait
    // between attempts.
    feeds.service(1600, 0, 0);
    EXPECT_NE(feeds.soundboardFeed(), nullptr);
}

TEST_F(FeedFilesTest, FilesOfAnotherSizeOrHeaderAreNotMapped) {
    // One file is a single byte too long with a valid tag, the other has the right size but a
    // wrong last digit in its tag. Either difference alone must prevent mapping.
    createFeed(soundboardFeedPath(root, endpoint), kSoundboardFeedBytes + 1, "SNDBRD01");
    createFeed(recordingFeedPath(root, endpoint), kRecordingFeedBytes, "RECFED02");
    FeedFiles capture(identity(true));
    capture.service(1000, 0, 0);
    EXPECT_EQ(capture.soundboardFeed(), nullptr);
    FeedFiles render(identity(false));
    render.service(1000, 0, 0);
    EXPECT_EQ(render.recordingFeed(), nullptr);
}

TEST_F(FeedFilesTest, ARenderEndpointEffectStampsTheRecordingFeedEveryHalfSecond) {
    createFeed(recordingFeedPath(root, endpoint), kRecordingFeedBytes, "RECFED01");
    FeedFiles feeds(identity(false));
    feeds.service(1000, 111, 10'000'000);
    RecordingFeedRecord* feed = feeds.recordingFeed();
    ASSERT_NE(feed, nullptr);
    EXPECT_EQ(feed->clockValue, 111);
    EXPECT_EQ(feed->clockFrequency, 10'000'000);
    // 499 ms after the first stamp the old value must stand; at 500 ms the new one is written.
    feeds.service(1499, 222, 10'000'000);
    EXPECT_EQ(feed->clockValue, 111);
    feeds.service(1500, 333, 10'000'000);
    EXPECT_EQ(feed->clockValue, 333);
    EXPECT_EQ(feeds.soundboardFeed(), nullptr);  // a render endpoint never reads the soundboard

    // Stop gives up this object's claim on the ring, not another object's.
    feed->owner = 42;
    SoundboardFeedReader reader;
    // The ring belongs to 42, so stopping as 41 unmaps the feed but leaves the owner in the file,
    // as the next mapping shows.
    feeds.stop(41, reader);
    EXPECT_EQ(feeds.recordingFeed(), nullptr);
    feeds.service(2000, 1, 1);
    feed = feeds.recordingFeed();
    ASSERT_NE(feed, nullptr);
    EXPECT_EQ(feed->owner, 42u);
    feeds.stop(42, reader);
    // The old pointer ended with stop, so the feed is mapped once more to read the cleared owner.
    feeds.service(2500, 1, 1);
    EXPECT_EQ(feeds.recordingFeed()->owner, 0u);
}

TEST_F(FeedFilesTest, OnlyTheEndpointEffectClassWithAnIdWritesTheRecordingFeed) {
    createFeed(recordingFeedPath(root, endpoint), kRecordingFeedBytes, "RECFED01");
    FeedFiles otherClass(identity(false, false));
    otherClass.service(1000, 5, 5);
    EXPECT_EQ(otherClass.recordingFeed(), nullptr);
    // The identity is built directly because the fixture's helper always fills in the endpoint id.
    FeedFiles noId(FeedIdentity{false, "", true, root});
    noId.service(1000, 5, 5);
    EXPECT_EQ(noId.recordingFeed(), nullptr);
}

}  // namespace

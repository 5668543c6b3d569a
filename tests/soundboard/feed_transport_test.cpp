// The soundboard feed file's writer (the main program) against the processing object's reader of
// the same file: what the reader registers comes back as a target rate, what the writer commits
// the reader mixes at the right place, and positions another user wrote never lead outside the
// ring.
#include "soundboard/feed_transport.hpp"

#include "tallomir/windows/apo-runtime/stages/soundboard_feed.hpp"
#include "temporary_folder.hpp"

#include "tallomir/windows/machine_data_folder.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>

#include <gtest/gtest.h>

namespace {

namespace tw = tallomir::windows;
using system_audio::SoundboardFileTransport;

constexpr std::int64_t kFrequency = 10'000'000;

class SoundboardFeed : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("ZEMB_PLATFORM_ROOT", (folder_.path() / "machine").c_str(), 1);
        path_ = folder_.path() / "runtime" / "mic.soundboard-v1.bin";
    }

    // The object's view of the file: mapped as a second, independent view.
    tw::SoundboardFeedRecord* mapAsObject() {
        auto file = platform::openSharedFile(path_, platform::MapAccess::ReadWrite);
        EXPECT_TRUE(static_cast<bool>(file));
        auto view = file->map(platform::MapAccess::ReadWrite, tw::kSoundboardFeedBytes);
        EXPECT_TRUE(static_cast<bool>(view));
        EXPECT_TRUE(tw::isValidSoundboardFeed(view->data(), view->size()));
        objectView_ = std::move(*view);
        return reinterpret_cast<tw::SoundboardFeedRecord*>(objectView_.data());
    }

    static std::vector<float> ramp(std::uint32_t frames, float base) {
        std::vector<float> out(2ull * frames);
        for (std::uint32_t i = 0; i < frames; ++i) {
            out[2ull * i] = base + static_cast<float>(i);
            out[2ull * i + 1] = -(base + static_cast<float>(i));
        }
        return out;
    }

    zemb::test::TemporaryFolder folder_{"soundboard"};
    std::filesystem::path path_;
    platform::MappedView objectView_;
};

TEST_F(SoundboardFeed, ObjectReaderGetsItsRateAndTheFramesAtItsPosition) {
    EXPECT_EQ(SoundboardFileTransport::open(path_, 0), nullptr);
    EXPECT_FALSE(std::filesystem::exists(path_));

    auto transport = SoundboardFileTransport::open(path_, 48000);
    ASSERT_NE(transport, nullptr);
    auto rates = transport->targetRates();
    EXPECT_EQ(rates.rates[0], 48000u);
    EXPECT_EQ(rates.rates[1], 0u);
    tw::SoundboardFeedRecord* feed = mapAsObject();

    // The object at 44.1 kHz: nothing plays yet; once started without its rate it registers.
    tw::SoundboardFeedReader reader;
    const std::int64_t epoch = 1'000'000'000;
    std::vector<float> block(2 * 441, 0.0f);
    EXPECT_FALSE(tw::mixSoundboardFeed(feed, reader, {epoch, 44100}, block.data(), 441, 2));
    const std::uint32_t engineOnly[3] = {48000, 0, 0};
    transport->start(epoch, kFrequency, engineOnly);
    EXPECT_FALSE(tw::mixSoundboardFeed(feed, reader, {epoch, 44100}, block.data(), 441, 2));
    rates = transport->targetRates();
    EXPECT_EQ(rates.rates[1], 44100u);
    EXPECT_EQ(rates.rates[2], 0u);

    // Started with both rates; the reader trails the timeline by 20 ms (882 frames), so 20 ms
    // after the epoch it starts at the first frame of the generation.
    transport->start(epoch, kFrequency, rates.rates);
    const auto frames = ramp(4096, 1.0f);
    transport->writeFrames(1, frames.data(), 4096);
    const std::int64_t now = epoch + kFrequency / 50;
    ASSERT_TRUE(tw::mixSoundboardFeed(feed, reader, {now, 44100}, block.data(), 441, 2));
    for (int i = 0; i < 441; ++i) {
        ASSERT_FLOAT_EQ(block[2 * i], 1.0f + static_cast<float>(i)) << i;
        ASSERT_FLOAT_EQ(block[2 * i + 1], -(1.0f + static_cast<float>(i))) << i;
    }
    // The next block continues where this one ended.
    std::fill(block.begin(), block.end(), 0.0f);
    ASSERT_TRUE(tw::mixSoundboardFeed(feed, reader, {now + kFrequency / 100, 44100}, block.data(), 441, 2));
    EXPECT_FLOAT_EQ(block[0], 442.0f);

    // Stopped: the reader adds nothing.
    transport->stop();
    std::fill(block.begin(), block.end(), 0.0f);
    EXPECT_FALSE(tw::mixSoundboardFeed(feed, reader, {now + kFrequency / 50, 44100}, block.data(), 441, 2));
    EXPECT_EQ(block, std::vector<float>(2 * 441, 0.0f));
}

TEST_F(SoundboardFeed, RatesSeenLongAgoDropOutAndTheNewestTwoWin) {
    auto transport = SoundboardFileTransport::open(path_, 48000);
    ASSERT_NE(transport, nullptr);
    tw::SoundboardFeedRecord* feed = mapAsObject();
    const std::uint32_t none[3] = {48000, 0, 0};
    // Slots holding the engine rate or rates outside 8000..384000 never count.
    const std::pair<std::uint32_t, std::int64_t> slots[4] = {{48000, 5}, {7999, 5}, {384001, 5}, {96000, 5}};
    for (int i = 0; i < 4; ++i) {
        platform::sharedStore(&feed->readers[i].sampleRate, slots[i].first);
        platform::sharedStore(&feed->readers[i].lastAccess, slots[i].second);
    }
    EXPECT_EQ(transport->targetRates().rates[1], 96000u);
    for (int start = 0; start < 3; ++start) transport->start(0, kFrequency, none);
    EXPECT_EQ(transport->targetRates().rates[1], 96000u);  // three starts ago: still fresh
    transport->start(0, kFrequency, none);
    EXPECT_EQ(transport->targetRates().rates[1], 0u);  // four: gone
    platform::sharedStore(&feed->readers[3].lastAccess, std::int64_t{6});
    EXPECT_EQ(transport->targetRates().rates[1], 96000u);  // registered again: back at once

    // Three other rates changing at the same start: the two lowest win the tie.
    platform::sharedStore(&feed->readers[0].sampleRate, 44100u);
    platform::sharedStore(&feed->readers[1].sampleRate, 32000u);
    platform::sharedStore(&feed->readers[2].sampleRate, 88200u);
    platform::sharedStore(&feed->readers[3].lastAccess, std::int64_t{7});
    const auto rates = transport->targetRates();
    EXPECT_EQ(rates.rates[1], 32000u);
    EXPECT_EQ(rates.rates[2], 44100u);
}

TEST_F(SoundboardFeed, WriterKeepsTheRingAndRefusesNothingValid) {
    auto transport = SoundboardFileTransport::open(path_, 48000);
    ASSERT_NE(transport, nullptr);
    tw::SoundboardFeedRecord* feed = mapAsObject();
    const auto before = std::vector<std::uint8_t>(objectView_.data(), objectView_.data() + objectView_.size());
    const auto frames = ramp(10000, 0.0f);
    transport->writeFrames(3, frames.data(), 10);
    transport->writeFrames(0, nullptr, 10);
    transport->writeFrames(0, frames.data(), 0);
    EXPECT_EQ(std::memcmp(before.data(), objectView_.data(), before.size()), 0);

    transport->writeFrames(0, frames.data(), 10000);
    EXPECT_EQ(platform::sharedLoad(&feed->streams[0].writeFrame), 10000);
    EXPECT_EQ(platform::sharedLoad(&feed->streams[0].endFrame), 10000);
    for (std::uint32_t p = 10000 - 8192; p < 10000; ++p) ASSERT_FLOAT_EQ(feed->rings[0][2 * (p & 8191)], static_cast<float>(p));

    // Reopened with a valid header: positions and reader slots stay, the feed is inactive.
    const std::uint32_t rates[3] = {48000, 0, 0};
    transport->start(0, kFrequency, rates);
    platform::sharedStore(&feed->readers[2].sampleRate, 44100u);
    transport.reset();
    transport = SoundboardFileTransport::open(path_, 48000);
    ASSERT_NE(transport, nullptr);
    EXPECT_EQ(platform::sharedLoad(&feed->active), 0u);
    EXPECT_EQ(platform::sharedLoad(&feed->streams[0].endFrame), 10000);
    EXPECT_EQ(platform::sharedLoad(&feed->readers[2].sampleRate), 44100u);

    // A damaged stamp: everything after it is zeroed and stamped afresh.
    feed->tag[7] = '2';
    transport.reset();
    transport = SoundboardFileTransport::open(path_, 48000);
    ASSERT_NE(transport, nullptr);
    EXPECT_EQ(std::memcmp(feed->tag.data(), "SNDBRD01", 8), 0);
    EXPECT_EQ(platform::sharedLoad(&feed->streams[0].endFrame), 0);
    EXPECT_EQ(platform::sharedLoad(&feed->readers[2].sampleRate), 0u);
}

TEST_F(SoundboardFeed, FileOfAnotherSizeGivesNoTransport) {
    std::filesystem::create_directories(path_.parent_path());
    std::ofstream(path_, std::ios::binary) << std::string(1000, '\0');
    EXPECT_EQ(SoundboardFileTransport::open(path_, 48000), nullptr);
    EXPECT_EQ(std::filesystem::file_size(path_), 1000u);
}

// Another user rewrote every position with impossible values: the writer's copy and the object's
// read stay inside the ring (the mapping is exactly the file, so a stray index would fault).
TEST_F(SoundboardFeed, ImpossiblePositionsStayInsideTheRing) {
    auto transport = SoundboardFileTransport::open(path_, 48000);
    ASSERT_NE(transport, nullptr);
    tw::SoundboardFeedRecord* feed = mapAsObject();
    const std::uint32_t rates[3] = {48000, 44100, 0};
    transport->start(0, kFrequency, rates);
    const auto frames = ramp(9000, 0.5f);
    const std::int64_t hostile[] = {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min(),
                                    -1, -8193, std::numeric_limits<std::int64_t>::max() - 100, 8191};
    std::vector<float> block(2 * 480);
    for (const std::int64_t a : hostile)
        for (const std::int64_t b : hostile) {
            for (auto& stream : feed->streams) {
                platform::sharedStore(&stream.anchorFrame, a);
                platform::sharedStore(&stream.writeFrame, b);
                platform::sharedStore(&stream.endFrame, a ^ b);
            }
            platform::sharedStore(&feed->anchorTime, b);
            platform::sharedStore(&feed->counterFrequency, a);
            transport->writeFrames(1, frames.data(), 9000);
            transport->writeFrames(0, frames.data(), 100);
            tw::SoundboardFeedReader reader;
            reader.readPosition = a;
            for (int round = 0; round < 3; ++round) {
                tw::mixSoundboardFeed(feed, reader, {a ^ (b >> 3), 48000}, block.data(), 480, 2);
                tw::mixSoundboardFeed(feed, reader, {b, 44100}, block.data(), 480, 1);
            }
            for (const float x : block) ASSERT_TRUE(std::isfinite(x));
        }
}

TEST(SoundboardFeedPaths, FeedFileLiesBesideTheControlFile) {
    const auto path = system_audio::soundboardFeedPathFor("{0.0.1.00000000}.{ab-cd}");
    EXPECT_EQ(path.filename().string(), "_0_0_1_00000000___ab-cd_.soundboard-v1.bin");
    EXPECT_EQ(path.parent_path().filename(), "runtime");
    EXPECT_TRUE(path.filename().string().ends_with(".soundboard-v1.bin"));
    EXPECT_EQ(path.stem().stem(), tallomir::windows::runtimeFilePathFor("{0.0.1.00000000}.{ab-cd}").stem());
}

}  // namespace

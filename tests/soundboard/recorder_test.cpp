// The pad recorder against a scripted source: the 60-second cap and the file's sizes, frames
// still held at stop reaching the file, an empty recording leaving no file, a second start
// refused; and the desktop source choosing the clean feed only while its writer is live.
#include "soundboard/recorder.hpp"

#include "audio_services/endpoint_engine_format.hpp"
#include "platform/audio_endpoints.hpp"
#include "platform/clock.hpp"
#include "platform/folders.hpp"
#include "platform/registry.hpp"
#include "platform/sandbox.hpp"
#include "tallomir/windows/apo-runtime/stages/soundboard_feed.hpp"
#include "tallomir/windows/machine_data_folder.hpp"
#include "temporary_folder.hpp"

#include <atomic>
#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

namespace {

using namespace soundboard;

// Holds `available` frames of a ramp; everything is readable at once.
class ScriptedSource final : public RecordingSource {
public:
    ScriptedSource(std::uint32_t rate, std::uint64_t available, bool starts = true)
        : rate_(rate), available_(available), starts_(starts) {}
    bool start() override { return starts_; }
    std::uint32_t sampleRate() const override { return rate_; }
    std::uint64_t read(float* out, std::uint64_t frames) override {
        const std::uint64_t k = std::min(frames, available_.load() - taken_);
        for (std::uint64_t i = 0; i < k; ++i) out[2 * i] = out[2 * i + 1] = static_cast<float>(taken_ + i);
        taken_ += k;
        return k;
    }
    void stop() override {}
    std::string notice() const override { return "scripted"; }

private:
    std::uint32_t rate_;
    std::atomic<std::uint64_t> available_;
    std::uint64_t taken_ = 0;
    bool starts_;
};

std::uint32_t fieldAt(const std::filesystem::path& path, std::streamoff offset) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(offset);
    std::uint32_t v = 0;
    in.read(reinterpret_cast<char*>(&v), 4);
    return v;
}

TEST(Recorder, CapsAtSixtySecondsAndWritesAValidFile) {
    zemb::test::TemporaryFolder folder("soundboard");
    const auto path = folder.path() / "soundboard-recordings" / "pad-1.wav";
    Recorder recorder([] { return std::make_unique<ScriptedSource>(48000, 75ull * 48000); });
    ASSERT_TRUE(recorder.start(path));
    EXPECT_FALSE(recorder.start(path));  // one recording at a time
    EXPECT_EQ(recorder.notice(), "scripted");
    ASSERT_TRUE(recorder.stop());
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "soundboard-recordings" / "pad-1.wav.recording"));
    EXPECT_EQ(std::filesystem::file_size(path), 44u + 23'040'000u);
    EXPECT_EQ(fieldAt(path, 40), 23'040'000u);
    EXPECT_EQ(fieldAt(path, 4), 23'040'036u);
    EXPECT_EQ(fieldAt(path, 28), 48000u * 8);
    EXPECT_DOUBLE_EQ(recorder.recordedSeconds(), 60.0);
    EXPECT_FALSE(recorder.stop());
}

TEST(Recorder, EmptyOrUnstartableRecordingsLeaveTheOldFile) {
    zemb::test::TemporaryFolder folder("soundboard");
    const auto path = folder.path() / "pad-2.wav";
    std::ofstream(path) << "previous";
    Recorder empty([] { return std::make_unique<ScriptedSource>(44100, 0); });
    ASSERT_TRUE(empty.start(path));
    EXPECT_FALSE(empty.stop());
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "pad-2.wav.recording"));
    EXPECT_EQ(std::filesystem::file_size(path), 8u);
    Recorder refused([] { return std::make_unique<ScriptedSource>(44100, 10, false); });
    EXPECT_FALSE(refused.start(path));
    Recorder none({});
    EXPECT_FALSE(none.start(path));
    // A short recording replaces the old file; 44100 Hz gives a byte rate of 352800.
    Recorder shortOne([] { return std::make_unique<ScriptedSource>(44100, 441); });
    ASSERT_TRUE(shortOne.start(path));
    ASSERT_TRUE(shortOne.stop());
    EXPECT_EQ(std::filesystem::file_size(path), 44u + 441u * 8);
    EXPECT_EQ(fieldAt(path, 28), 352800u);
}

TEST(DesktopRecordingSource, CleanFeedOnlyWhileItsWriterIsLive) {
    zemb::test::TemporaryFolder folder("soundboard");
    auto sandbox = platform::PlatformSandbox::create(folder.path() / "root");
    ASSERT_TRUE(sandbox) << sandbox.status().message;
    platform::setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", "admin-elevated");
    const std::string output = system_audio::defaultRenderEndpointId();
    ASSERT_FALSE(output.empty());
    EXPECT_EQ(zemb::endpointDeviceSampleRate(output), 48000u);  // the sandbox's device format
    {
        // No processing object on the output: no notice, whatever the loopback does.
        DesktopRecordingSource source;
        source.start();
        EXPECT_FALSE(source.usingFeed());
        EXPECT_EQ(source.notice(), "");
    }
    const auto control = tallomir::windows::runtimeFilePathFor(output);
    std::filesystem::create_directories(control.parent_path());
    std::ofstream(control) << "x";
    const std::int64_t f = platform::performanceFrequency();
    // The feed is written at the engine's device rate; an engine format that names no rate leaves
    // the feed unread even while its writer is live.
    struct Case {
        std::int64_t age;
        std::uint32_t engineRate;
        bool usesFeed;
    };
    for (const Case& c : {Case{3 * f, 48000, false}, Case{f, 44100, true}, Case{f, 0, false}}) {
        SCOPED_TRACE(c.engineRate);
        ASSERT_TRUE(platform::setEndpointProperty(output, platform::PKEY_AudioEngine_DeviceFormat, platform::REG_BINARY,
                                                  platform::floatDeviceFormat(c.engineRate, 2)));
        auto mapping = system_audio::openRecordingFeed(output);
        ASSERT_NE(mapping, nullptr);
        tallomir::windows::stampRecordingFeed(mapping->feed(), platform::performanceCounter() - c.age, f);
        DesktopRecordingSource source;
        const bool started = source.start();
        EXPECT_EQ(source.usingFeed(), c.usesFeed);
        if (c.usesFeed) {
            EXPECT_TRUE(started);
            EXPECT_EQ(source.notice(), "");
            EXPECT_EQ(source.sampleRate(), c.engineRate);
            EXPECT_NE(platform::sharedLoad(&mapping->feed()->readerHeartbeat), 0);
            float frames[2 * 16];
            EXPECT_EQ(source.read(frames, 16), 0u);  // nothing written yet: nothing waits
            source.stop();
            EXPECT_EQ(platform::sharedLoad(&mapping->feed()->readerHeartbeat), 0);
        } else {
            EXPECT_EQ(source.notice(), kProcessedRecordingNotice);
        }
    }
}

}  // namespace

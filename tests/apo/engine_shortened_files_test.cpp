// Another local process shortens, replaces, grows and rewrites every file the processing object
// maps, in a loop, while the audio service's own engine process plays through the object: the
// engine goes on with its periods (no bus error, no stall), the equalizer the object last adopted
// stays audible, and once a file checks out again the object follows it.
#include "apo_sandbox.hpp"
#include "platform/clock.hpp"
#include "platform/services.hpp"
#include "tallomir/windows/apo-runtime/head_pose_record.hpp"
#include "tallomir/windows/apo-runtime/light_update_files.hpp"
#include "tallomir/windows/apo-runtime/stages/feed_files.hpp"
#include "tallomir/windows/prepared_audio_channel.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>

namespace engine_shortened_files_cases {

using namespace platform;
namespace tw = tallomir::windows;

class ApoShortenedFilesTest : public ApoSandboxTest {
protected:
    void SetUp() override {
        ApoSandboxTest::SetUp();
        ApoSandboxTest::TearDown();
        makeSandbox(std::filesystem::path(AUDIODG_PROGRAM));
        for (const auto& clsid : {tallomir::apo::kEndpointEffectClass, tallomir::apo::kModeEffectClass,
                                  tallomir::apo::kStreamEffectClass})
            ASSERT_TRUE(com::registerInprocServer(clsid, TALLOMIR_APO_LIBRARY));
    }

    // Starts the audio service and waits until its engine has locked the object for the endpoint.
    std::uint32_t startAudioService(const std::string& endpointId) {
        EXPECT_TRUE(startService("Audiosrv"));
        std::uint32_t pid = 0;
        EXPECT_TRUE(waitForWorker([&] {
            auto status = queryServiceStatus("Audiosrv");
            if (status && status->currentState == SERVICE_RUNNING) pid = status->processId;
            return pid != 0;
        }));
        const std::string locked =
            "pid " + std::to_string(pid) + " " + endpointId + " LockForProcess " + kEndpointEffectText;
        EXPECT_TRUE(waitForLog([&](const std::string& log) { return log.find(locked) != std::string::npos; },
                               std::chrono::seconds(30)))
            << engineLog();
        return pid;
    }

    // The engine process lives (not a zombie) and has run `periods` more periods of the stream.
    ::testing::AssertionResult enginePlays(std::uint32_t pid, AudioStreamEvent& event, int periods = 2) {
        for (int i = 0; i < periods; ++i)
            if (!event.wait(3000)) return ::testing::AssertionFailure() << "the engine stopped its periods";
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string pidText, name, state;
        stat >> pidText >> name >> state;
        if (!stat || state == "Z") return ::testing::AssertionFailure() << "the engine process " << pid << " is gone";
        return ::testing::AssertionSuccess();
    }

    // Plays 100 ms of a 1 kHz sine at -12 dBFS and returns the rise the sink received, in dB.
    double playedRiseDb(AudioClient& client) {
        const std::uint64_t before = sinkOf(renderId()).framesWritten;
        const auto played = sine(4800, 2, 1000.0, 0.25f);
        writeFrames(client, played.data(), 4800, 8);
        EXPECT_TRUE(waitForWorker([&] { return sinkOf(renderId()).framesWritten >= before + 9600; }));
        const auto sink = sinkOf(renderId());
        float peak = 0.0f;
        const std::size_t recent =
            std::min<std::size_t>(sink.samples.size(), static_cast<std::size_t>(sink.framesWritten - before) * 2);
        for (std::size_t i = sink.samples.size() - recent; i < sink.samples.size(); ++i)
            peak = std::max(peak, std::fabs(sink.samples[i]));
        return 20.0 * std::log10(peak / 0.25f);
    }

    static std::string bytesOf(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Another process rewrites the file in place (the same file, now `bytes` long).
    static void rewriteInPlace(const std::filesystem::path& path, const std::string& bytes) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(bytes.size())), 0);
        ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
    }

    // The render endpoint's object plays a published +6 dB band at 1 kHz in the service's engine;
    // the engine's process id.
    std::uint32_t playThroughTheObject(AudioStreamEvent& event, std::unique_ptr<AudioClient>& client) {
        placeSlot(renderId(), 7, REG_SZ, {kEndpointEffectText});
        const std::uint32_t pid = startAudioService(renderId());
        client = openRenderStream(renderId(), event);
        EXPECT_TRUE(client);
        if (client) {
            EXPECT_NEAR(playedRiseDb(*client), 6.0, 0.2);
        }
        return pid;
    }

    // What a process outside our layer can do to a file it may write, one step per round.
    static void vandalise(const std::filesystem::path& path, const std::string& good, int round, std::mt19937& random) {
        const auto size = static_cast<off_t>(good.size());
        const auto rewrite = [&](const std::string& bytes) { rewriteInPlace(path, bytes); };
        const auto shorten = [&](off_t bytes) {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::ftruncate(fd, bytes), 0);
            ::close(fd);
        };
        switch (round % 8) {
            case 0: shorten(0); break;
            case 1: rewrite(good); break;
            case 2: shorten(size / 2); break;
            case 3: {  // replaced by a rename
                auto fresh = path;
                fresh += ".vandal";
                std::ofstream(fresh, std::ios::binary).write(good.data(), static_cast<std::streamsize>(good.size()));
                std::filesystem::rename(fresh, path);
                break;
            }
            case 4: {  // rewritten in place with noise
                std::string noise(good.size(), '\0');
                for (char& c : noise) c = static_cast<char>(random());
                rewrite(noise);
                break;
            }
            case 5: rewrite(good + std::string(65536, '\x5a')); break;  // grown
            case 6: shorten(1); break;
            default: rewrite(good); break;
        }
    }

    // Runs the vandal's rounds against `path` for about a second, each followed by two engine
    // periods, and leaves the good bytes in place at the end.
    void vandaliseWhilePlaying(const std::filesystem::path& path, const std::string& good, std::uint32_t pid,
                               AudioStreamEvent& event) {
        std::mt19937 random(7);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        int round = 0;
        for (; round < 8 || std::chrono::steady_clock::now() < until; ++round) {
            vandalise(path, good, round, random);
            ASSERT_TRUE(enginePlays(pid, event)) << "round " << round;
        }
        vandalise(path, good, 1, random);
        ASSERT_TRUE(enginePlays(pid, event));
    }
};

TEST_F(ApoShortenedFilesTest, EveryMappedFileOfThePlayingEngineSurvivesAnotherProcess) {
    const std::filesystem::path dataRoot = tw::machineDataDirectory();
    createRuntimeFile(renderId());
    ASSERT_NE(publish(equalizerBlock({{zemb::EQFilterType::Peaking, 1000.0f, 6.0f, 1.41f, true}}, 0.0f, 0)), 0u);
    // The files the main program creates beside the runtime file for the object to map.
    auto recording = createFeedFile(tw::recordingFeedPath(dataRoot, renderId()), tw::kRecordingFeedBytes, "RECFED01");
    sharedStore(&reinterpret_cast<tw::RecordingFeedRecord*>(recording.data())->readerHeartbeat,
                performanceCounter());
    const auto channelPath = tw::preparedAudioChannelPath(renderId());
    ASSERT_TRUE(createSharedRuntimeFile(channelPath, tw::kPreparedAudioChannelBytes));
    {
        auto file = openSharedFile(channelPath, MapAccess::ReadWrite).value();
        auto view = file.map(MapAccess::ReadWrite).value();
        tw::PreparedAudioChannel(view.data()).init();
    }
    const auto headPosePath = tw::headPoseFilePath(dataRoot);
    ASSERT_TRUE(createSharedRuntimeFile(headPosePath, sizeof(tw::HeadPoseRecord)));
    {
        auto file = openSharedFile(headPosePath, MapAccess::ReadWrite).value();
        auto view = file.map(MapAccess::ReadWrite).value();
        auto& record = *reinterpret_cast<tw::HeadPoseRecord*>(view.data());
        tw::initHeadPoseRecord(record);
        tw::HeadPose pose;
        pose.enabled = 1;
        ASSERT_TRUE(tw::writeHeadPose(record, pose));
    }

    AudioStreamEvent event;
    std::unique_ptr<AudioClient> client;
    const std::uint32_t pid = playThroughTheObject(event, client);
    ASSERT_TRUE(client);
    // The object maps the feed once it stamps it; the other files on its workers' next passes.
    auto& feed = *reinterpret_cast<tw::RecordingFeedRecord*>(recording.data());
    ASSERT_TRUE(waitForWorker([&] { return sharedLoad(&feed.clockFrequency) != 0; }));

    struct Kind {
        const char* name;
        std::filesystem::path path;
    };
    const std::vector<Kind> kinds = {
        {"runtime control", tw::runtimeControlFilePath(renderId())},
        {"recording feed", tw::recordingFeedPath(dataRoot, renderId())},
        {"prepared-audio channel", channelPath},
        {"head pose", headPosePath},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const std::string good = bytesOf(kind.path);
        ASSERT_FALSE(good.empty());
        vandaliseWhilePlaying(kind.path, good, pid, event);
        // What the object adopted last is still what plays.
        EXPECT_NEAR(playedRiseDb(*client), 6.0, 0.2);
    }

    // The object follows the runtime file again: a new publication through a fresh view is heard.
    auto file = openSharedFile(tw::runtimeControlFilePath(renderId()), MapAccess::ReadWrite);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->remapInto(runtimeView_));
    runtimeFile_ = std::move(*file);
    ASSERT_NE(publish(equalizerBlock({{zemb::EQFilterType::Peaking, 1000.0f, 3.0f, 1.41f, true}}, 0.0f, 0)), 0u);
    double rise = 0.0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::fabs((rise = playedRiseDb(*client)) - 3.0) > 0.2 && std::chrono::steady_clock::now() < deadline) {
    }
    EXPECT_NEAR(rise, 3.0, 0.2);
    // The object's log says what happened to the runtime file and that it is followed again.
    const std::string log = bytesOf(dataRoot / "logs" / "apo.log");
    const auto lost = log.find("The runtime file was shortened, replaced or removed while mapped");
    EXPECT_NE(lost, std::string::npos) << log;
    EXPECT_NE(log.find("The runtime file checks out again and is mapped anew.", lost), std::string::npos);
    // And the recording feed: a time base cleared in the file is stamped again by the object.
    auto feedFile = openSharedFile(tw::recordingFeedPath(dataRoot, renderId()), MapAccess::ReadWrite);
    ASSERT_TRUE(feedFile);
    ASSERT_TRUE(feedFile->remapInto(recording));
    sharedStore(&feed.clockFrequency, std::int64_t{0});
    sharedStore(&feed.readerHeartbeat, performanceCounter());
    EXPECT_TRUE(waitForWorker([&] { return sharedLoad(&feed.clockFrequency) != 0; }));
    EXPECT_TRUE(enginePlays(pid, event));
    EXPECT_EQ(queryServiceStatus("Audiosrv")->processId, pid);
}

// The runtime file left damaged (shortened to nothing, or overwritten in place with noise at its
// size) while the engine plays: what the object adopted last is heard, measured while the file is
// still damaged, and the object's log says so.
TEST_F(ApoShortenedFilesTest, ADamagedRuntimeFileKeepsTheLastEqualizerHeardWhileItStaysDamaged) {
    const std::filesystem::path logPath = tw::machineDataDirectory() / "logs" / "apo.log";
    const auto path = tw::runtimeControlFilePath(renderId());
    createRuntimeFile(renderId());
    ASSERT_NE(publish(equalizerBlock({{zemb::EQFilterType::Peaking, 1000.0f, 6.0f, 1.41f, true}}, 0.0f, 0)), 0u);
    AudioStreamEvent event;
    std::unique_ptr<AudioClient> client;
    const std::uint32_t pid = playThroughTheObject(event, client);
    ASSERT_TRUE(client);
    const std::string good = bytesOf(path);

    struct Damage {
        const char* name;
        std::string bytes;
        const char* logged;
    };
    std::mt19937 random(11);
    std::string noise(good.size(), '\0');
    for (char& c : noise) c = static_cast<char>(random());
    const std::vector<Damage> damages = {
        {"overwritten in place with noise at its size", noise,
         "The runtime file was overwritten with something that is not a runtime file; the object keeps processing "
         "with the settings it adopted last"},
        {"shortened to nothing", std::string(),
         "The runtime file was shortened, replaced or removed while mapped; the object keeps processing with the "
         "settings it adopted last"},
    };
    const auto rewrite = [&](const std::string& bytes) { rewriteInPlace(path, bytes); };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        rewrite(damage.bytes);
        ASSERT_TRUE(enginePlays(pid, event, 4));
        // Measured while the file is still damaged.
        EXPECT_NEAR(playedRiseDb(*client), 6.0, 0.2);
        EXPECT_TRUE(waitForWorker([&] { return bytesOf(logPath).find(damage.logged) != std::string::npos; }))
            << bytesOf(logPath);
        EXPECT_NEAR(playedRiseDb(*client), 6.0, 0.2);
        rewrite(good);
        EXPECT_TRUE(waitForWorker([&] {
            return bytesOf(logPath).find("The runtime file checks out again", bytesOf(logPath).find(damage.logged)) !=
                   std::string::npos;
        }));
    }
}

// The soundboard's feed, which the object maps for a microphone and reads in every period while
// a clip plays.
TEST_F(ApoShortenedFilesTest, TheSoundboardFeedOfAPlayingMicrophoneSurvivesAnotherProcess) {
    const std::filesystem::path path = tw::soundboardFeedPath(tw::machineDataDirectory(), captureId());
    createRuntimeFile(captureId());
    auto block = tw::initRuntimeControlBlock();
    block.enabled = 1;
    block.sampleRate = 48000;
    block.preampLinear = 1.0f;
    ASSERT_NE(publish(block), 0u);
    auto feedView = createFeedFile(path, tw::kSoundboardFeedBytes, "SNDBRD01");
    const auto startClip = [](tw::SoundboardFeedRecord& feed) {
        feed.streams[2] = {48000, 0, 0, tw::kSoundboardRingFrames, tw::kSoundboardRingFrames};
        for (std::int64_t f = 0; f < tw::kSoundboardRingFrames; ++f) {
            feed.rings[2][2 * f] = 0.25f;
            feed.rings[2][2 * f + 1] = -0.125f;
        }
        for (auto& reader : feed.readers) {  // no reader registered: the object takes the first slot
            sharedStore(&reader.sampleRate, 0u);
            sharedStore(&reader.lastAccess, std::int64_t{0});
        }
        sharedFetchAdd(&feed.epoch, 1u);
        sharedStore(&feed.active, 1u);
    };
    startClip(*reinterpret_cast<tw::SoundboardFeedRecord*>(feedView.data()));

    placeSlot(captureId(), 7, REG_SZ, {kEndpointEffectText});
    const std::uint32_t pid = startAudioService(captureId());
    AudioStreamEvent event;
    std::unique_ptr<AudioClient> capture;
    ASSERT_EQ(AudioClient::activate(endpoint(captureId()), capture), S_OK);
    com::WAVEFORMATEXTENSIBLE mix{};
    capture->getMixFormat(mix);
    ASSERT_EQ(capture->initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK, 1'000'000, 0,
                                  &mix.Format),
              S_OK);
    ASSERT_EQ(capture->setEventHandle(&event), S_OK);
    ASSERT_EQ(capture->start(), S_OK);
    auto& feed = *reinterpret_cast<tw::SoundboardFeedRecord*>(feedView.data());
    ASSERT_TRUE(waitForWorker([&] { return sharedLoad(&feed.readers[0].sampleRate) == 48000u; }));

    vandaliseWhilePlaying(path, bytesOf(path), pid, event);

    // Once the file checks out again the object reads it where it is: a new clip is picked up.
    auto file = openSharedFile(path, MapAccess::ReadWrite);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->remapInto(feedView));
    startClip(feed);
    EXPECT_TRUE(waitForWorker([&] { return sharedLoad(&feed.readers[0].sampleRate) == 48000u; }));
    EXPECT_TRUE(enginePlays(pid, event));
    EXPECT_EQ(queryServiceStatus("Audiosrv")->processId, pid);
}

}  // namespace engine_shortened_files_cases

// The processing object's real-time path takes no lock, allocates nothing and makes no system call
// but the clock, while the main program publishes new runtimes and the object's workers hand over
// new pitch shifters and convolution stages, probe tones change, the recording feed is written and
// the soundboard is mixed into a microphone: the engine's periods run on a thread under a seccomp
// filter (any system call but read, write, exit and the clock read ends the process), which only
// this thread's allocations and locks are counted on. The thread and the test meet through atomics
// only.
#include "apo_sandbox.hpp"
#include "realtime_allocation_counter.hpp"
#include "realtime_lock_counter.hpp"
#include "realtime_seccomp_filter.hpp"
#include "dsp/vibrolan/vibrolan_record.hpp"
#include "platform/clock.hpp"
#include "tallomir/windows/apo-runtime/stages/feed_files.hpp"
#include "tallomir/windows/runtime_pitch_command.hpp"
#include "prepared_scene_records.hpp"
#include "tallomir/windows/apo-runtime/head_pose_record.hpp"
#include "tallomir/windows/prepared_audio_channel.hpp"
#include "tallomir/windows/protected_files.hpp"

#include <fstream>

#include <linux/seccomp.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace {

using namespace platform;
using namespace zemb::realtime_counters;
using tallomir::windows::RuntimeControlBlock;

// A thread under the real-time seccomp filter that runs engine periods on request.
class StrictPeriodThread {
public:
    explicit StrictPeriodThread(AudioEngine& engine) : engine_(engine) {
        pthread_t thread;
        EXPECT_EQ(0, pthread_create(&thread, nullptr, &StrictPeriodThread::run, this));
        pthread_detach(thread);  // it parks for good once done: a clean exit needs calls the filter refuses
        while (state_.load() == 0) sched_yield();
    }
    bool strict() const { return state_.load() == 1; }
    // Runs `periods` periods on the filtered thread and waits for them (spinning, as the thread does).
    void step(std::uint32_t periods) {
        request_.store(periods);
        while (request_.load() != 0) sched_yield();
    }
    void finish() {
        request_.store(kFinish);
        while (state_.load() != 2) sched_yield();
    }
    long allocations = -1;
    long locks = -1;

private:
    static constexpr std::uint32_t kFinish = 0xFFFFFFFFu;
    static void* run(void* arg) {
        auto* self = static_cast<StrictPeriodThread*>(arg);
        void* first = std::malloc(16);  // the allocator's per-thread set-up makes system calls
        keepObservable(first);
        std::free(first);
        countedThread = true;
        if (!zemb::realtime_counters::enterRealTimeSeccompFilter()) {
            self->state_.store(3);
            return nullptr;
        }
        self->state_.store(1);
        for (;;) {
            const std::uint32_t periods = self->request_.load();
            if (periods == kFinish) break;
            if (periods != 0) {
                self->engine_.step(periods);
                self->request_.store(0);
            }
        }
        self->allocations = zemb::realtime_counters::allocations.load();
        self->locks = zemb::realtime_counters::locks.load();
        self->state_.store(2);
        char byte;
        for (;;) (void)!::read(-1, &byte, 1);  // only read, write and exit are allowed now
    }
    AudioEngine& engine_;
    std::atomic<std::uint32_t> request_{0};
    std::atomic<int> state_{0};
};

class ApoRealTimeTest : public ApoSandboxTest {
protected:
    // Probe tones at a carrier, prepared for 48 kHz.
    static void setProbeTones(RuntimeControlBlock& block, double carrierHz) {
        zemb::VibrolanSettings settings;
        settings.enabled = 1;
        settings.followAudio = 0;
        settings.carrierHz = carrierHz;
        ASSERT_EQ(zemb::prepareVibrolanRecord(settings, 48000.0, block.bassEffect), 0u);
    }
};

TEST_F(ApoRealTimeTest, PeriodsAllocateNothingLockNothingAndCallNoSystemWhileRuntimesChange) {
    createRuntimeFile(renderId());
    auto block = equalizerBlock({{zemb::EQFilterType::Peaking, 1000.0f, 6.0f, 1.41f, true},
                                 {zemb::EQFilterType::LowShelf, 100.0f, 3.0f, 0.7f, true}},
                                -3.0f, 5);
    block.formatSampleRate = 48000;
    block.formatChannels = 2;
    setProbeTones(block, 21000.0);
    ASSERT_NE(publish(block), 0u);
    // The main program records the desktop: the object writes what it plays into the feed.
    auto recordingView = createFeedFile(
        tallomir::windows::recordingFeedPath(tallomir::windows::machineDataDirectory(), renderId()),
        tallomir::windows::kRecordingFeedBytes, "RECFED01");
    auto& recording = *reinterpret_cast<tallomir::windows::RecordingFeedRecord*>(recordingView.data());
    auto keepReaderAlive = [&] { platform::sharedStore(&recording.readerHeartbeat, platform::performanceCounter()); };
    keepReaderAlive();
    placeSlot(renderId(), 7, REG_SZ, {kEndpointEffectText});
    startEngine();
    // A stream without an event: the engine's only system call would be its wake.
    std::unique_ptr<AudioClient> client;
    ASSERT_EQ(AudioClient::activate(endpoint(renderId()), client), S_OK);
    com::WAVEFORMATEXTENSIBLE mix{};
    client->getMixFormat(mix);
    ASSERT_EQ(client->initialize(AUDCLNT_SHAREMODE_SHARED, 0, 1'000'000, 0, &mix.Format), S_OK);
    ASSERT_EQ(client->start(), S_OK);
    const auto played = sine(4800, 2, 440.0, 0.5f);
    writeFrames(*client, played.data(), 4800, 8);
    ASSERT_TRUE(waitForWorker([&] { return platform::sharedLoad(&recording.clockFrequency) != 0; }));
    keepReaderAlive();
    engine_->step(1);  // the first period outside, as the engine's thread warms up
    ASSERT_NE(platform::sharedLoad(&recording.committed), 0u);

    // New pitch shifts and convolution responses, each waited for while periods run: the workers
    // prepare them, the periods take them over.
    std::uint32_t generation = 0;
    auto scenario = [&](const std::function<void()>& period) {
        auto runUntil = [&](const std::function<bool()>& done) {
            for (int round = 0; round < 2500 && !done(); ++round) {
                writeFrames(*client, played.data(), 480, 8);
                period();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the workers poll every 5 ms
            }
            return done();
        };
        for (int round = 0; round < 2; ++round) {
            ++generation;
            block.pitch = tallomir::windows::makePitchCommand(48000, 2, round == 0 ? -2.0 : -5.0, 0.0, generation, 0);
            block.mainSections[0].b0 *= 1.01f;  // and a changed equalizer, crossfaded by the periods
            setProbeTones(block, round == 0 ? 20500.0 : 22000.0);  // prepared again by the periods
            ASSERT_NE(publish(block), 0u);
            EXPECT_TRUE(runUntil([&] { return mapped().pitch.preparedGeneration == generation; })) << generation;

            block.convolutionEnabled = 1;
            block.irFrames = 64;
            block.irChannels = 2;
            block.partitioned = round;  // direct, then partitioned
            block.inlineIrSamples.fill(0.0f);
            block.inlineIrSamples[2 * generation] = 0.5f;
            block.inlineIrSamples[2 * generation + 1] = 0.5f;
            block.irRequestGeneration = generation;
            ASSERT_NE(publish(block), 0u);
            EXPECT_TRUE(runUntil([&] { return mapped().irLoadedGeneration == generation; })) << generation;
        }
    };
    // Once outside, as the engine's thread warms up: a sanitizer build checks each new dynamic type
    // once, with a system call.
    scenario([&] {
        keepReaderAlive();
        engine_->step(1);
    });

    StrictPeriodThread periods(*engine_);
    ASSERT_TRUE(periods.strict());
    onlyCountedThread.store(true);
    allocations.store(0);
    locks.store(0);
    counting.store(true);
    const std::uint64_t recordedBefore = platform::sharedLoad(&recording.committed);
    scenario([&] {
        keepReaderAlive();
        periods.step(1);
    });
    EXPECT_GT(platform::sharedLoad(&recording.committed), recordedBefore);

    // Processing off and on again, and many quick publications in a row.
    for (int i = 0; i < 20; ++i) {
        block.enabled = i % 2;
        block.preampLinear = 0.5f + 0.01f * i;
        ASSERT_NE(publish(block), 0u);
        periods.step(1);
    }
    periods.finish();
    counting.store(false);
    onlyCountedThread.store(false);
    EXPECT_EQ(periods.allocations, 0);
    EXPECT_EQ(periods.locks, 0);
    EXPECT_GT(mapped().report.counter, 20u);
}

TEST_F(ApoRealTimeTest, AMicrophonesPeriodsMixTheSoundboardWithoutAllocationLockOrSystemCall) {
    createRuntimeFile(captureId());
    auto block = equalizerBlock({{zemb::EQFilterType::Peaking, 1000.0f, 6.0f, 1.41f, true}}, 0.0f, 5);
    setProbeTones(block, 21000.0);
    ASSERT_NE(publish(block), 0u);
    auto feedView = createFeedFile(
        tallomir::windows::soundboardFeedPath(tallomir::windows::machineDataDirectory(), captureId()),
        tallomir::windows::kSoundboardFeedBytes, "SNDBRD01");
    auto& feed = *reinterpret_cast<tallomir::windows::SoundboardFeedRecord*>(feedView.data());
    feed.anchorTime = platform::performanceCounter();
    feed.counterFrequency = platform::performanceFrequency();
    feed.streams[0] = {48000, 0, 0, 1 << 20, 1 << 20};  // far ahead: the reader falls out and resynchronises
    for (auto& x : feed.rings[0]) x = 0.125f;
    feed.active = 1;
    placeSlot(captureId(), 7, REG_SZ, {kEndpointEffectText});
    startEngine();
    auto client = openCaptureStream(captureId());
    ASSERT_TRUE(client);
    ASSERT_TRUE(waitForWorker([&] {
        engine_->step(1);
        return platform::sharedLoad(&feed.readers[0].sampleRate) == 48000u;
    }));

    StrictPeriodThread periods(*engine_);
    ASSERT_TRUE(periods.strict());
    onlyCountedThread.store(true);
    allocations.store(0);
    locks.store(0);
    counting.store(true);
    for (int i = 0; i < 60; ++i) {
        if (i % 10 == 0) {
            setProbeTones(block, 20500.0 + 10.0 * i);
            block.enabled = (i / 10) % 3 != 2;
            ASSERT_NE(publish(block), 0u);
        }
        platform::sharedStore(&feed.epoch, static_cast<std::uint32_t>(i / 20));  // the writer restarts
        periods.step(1);
    }
    const std::int64_t lastAccess = platform::sharedLoad(&feed.readers[0].lastAccess);
    periods.finish();
    counting.store(false);
    onlyCountedThread.store(false);
    EXPECT_EQ(periods.allocations, 0);
    EXPECT_EQ(periods.locks, 0);
    EXPECT_GT(lastAccess, feed.anchorTime);
}

TEST_F(ApoRealTimeTest, PreparedGraphsChangeAndTakeGainsAndTheSwitchWithoutAllocationLockOrSystemCall) {
    namespace tw = tallomir::windows;
    using R = tw::PreparedAudioControlReadResult;
    const auto channelPath = tw::preparedAudioChannelPath(renderId());
    ASSERT_TRUE(tw::createSharedRuntimeFile(channelPath, tw::kPreparedAudioChannelBytes));
    auto file = openSharedFile(channelPath, MapAccess::ReadWrite);
    ASSERT_TRUE(file);
    auto view = file->map(MapAccess::ReadWrite, tw::kPreparedAudioChannelBytes);
    ASSERT_TRUE(view);
    tw::PreparedAudioChannel channel(view->data());
    channel.init();
    // The tracker publishes head poses the graphs read on every period.
    const auto posePath = tw::runtimeDirectory() / "head-pose-v1.bin";
    ASSERT_TRUE(tw::createSharedRuntimeFile(posePath, sizeof(tw::HeadPoseRecord)));
    auto poseFile = openSharedFile(posePath, MapAccess::ReadWrite);
    ASSERT_TRUE(poseFile);
    auto poseView = poseFile->map(MapAccess::ReadWrite, sizeof(tw::HeadPoseRecord));
    ASSERT_TRUE(poseView);
    auto& poseRecord = *reinterpret_cast<tw::HeadPoseRecord*>(poseView->data());
    tw::initHeadPoseRecord(poseRecord);
    tw::HeadPose pose;
    pose.enabled = 1;
    pose.trackingStatus = 2;
    std::vector<std::pair<std::filesystem::path, std::vector<std::uint8_t>>> scenes;
    for (std::uint32_t seed : {21u, 22u}) {
        auto record = tw::test::preparedSceneRecord(seed);
        const auto path = tw::runtimeDirectory() / ("scene-" + std::to_string(seed) + ".bin");
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(record.data()),
                                                    static_cast<std::streamsize>(record.size()));
        scenes.emplace_back(path, std::move(record));
    }
    std::uint64_t owner = 0;
    const auto post = [&](std::size_t scene) {
        tw::PreparedGraphRequest request;
        request.kind = 1;
        request.ownerToken = ++owner;
        request.fileSize = scenes[scene].second.size();
        request.graphId = tw::test::recordIdentity(scenes[scene].second);
        const std::string text = scenes[scene].first.string();
        std::memcpy(request.path.data(), text.data(), text.size());
        request.pathLength = static_cast<std::uint32_t>(text.size());
        std::uint64_t sequence = 0;
        EXPECT_TRUE(channel.writeGraphRequest(request, sequence));
        return sequence;
    };
    placeSlot(renderId(), 7, REG_SZ, {kEndpointEffectText});
    startEngine();
    std::unique_ptr<AudioClient> client;
    ASSERT_EQ(AudioClient::activate(endpoint(renderId()), client), S_OK);
    com::WAVEFORMATEXTENSIBLE mix{};
    client->getMixFormat(mix);
    ASSERT_EQ(client->initialize(AUDCLNT_SHAREMODE_SHARED, 0, 1'000'000, 0, &mix.Format), S_OK);
    ASSERT_EQ(client->start(), S_OK);
    const auto played = sine(480, 2, 440.0, 0.5f);
    const auto playsNow = [&](std::uint64_t sequence, const std::function<void()>& period) {
        for (int round = 0; round < 2500; ++round) {
            writeFrames(*client, played.data(), 480, 8);
            period();
            tw::PreparedGraphStatus status;
            if (channel.readGraphStatus(status) == R::Read && status.requestGeneration == sequence &&
                status.status == 2)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    };
    // Once outside, as the engine's thread warms up.
    ASSERT_TRUE(playsNow(post(0), [&] { engine_->step(1); }));

    StrictPeriodThread periods(*engine_);
    ASSERT_TRUE(periods.strict());
    onlyCountedThread.store(true);
    allocations.store(0);
    locks.store(0);
    counting.store(true);
    // A new graph crossfades in, the old one leaves through a retire slot; gains and the switch
    // are read by the periods themselves.
    EXPECT_TRUE(playsNow(post(1), [&] { periods.step(1); }));
    auto gains = std::make_unique<tw::PreparedAudioGainsRecord>();
    gains->graphId = tw::test::recordIdentity(scenes[1].second);
    gains->count = 1;
    gains->entries[0].sourceKey.fill(0x30);
    gains->entries[0].gain = 0.5f;
    ASSERT_TRUE(channel.writeGains(*gains));
    for (int i = 0; i < 20; ++i) {
        if (i % 5 == 0) { ASSERT_TRUE(channel.writeChannelState(static_cast<std::uint8_t>((i / 5) % 2))); }
        pose.w = std::cos(0.05 * i);
        pose.z = std::sin(0.05 * i);
        ASSERT_TRUE(tw::writeHeadPose(poseRecord, pose));
        writeFrames(*client, played.data(), 480, 8);
        periods.step(1);
    }
    EXPECT_TRUE(playsNow(post(0), [&] { periods.step(1); }));
    periods.finish();
    counting.store(false);
    onlyCountedThread.store(false);
    EXPECT_EQ(periods.allocations, 0);
    EXPECT_EQ(periods.locks, 0);
}

}  // namespace

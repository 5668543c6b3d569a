// Prepared audio through the object the engine stand-in loads: a graph named in the output's
// prepared-audio channel is built by the light-update worker, crossfaded in and heard in the sink
// as an offline run of the same graph; a release returns the unchanged signal; a file of the
// wrong size fails; a prewarmed graph is listed ready; the memory record tells the budget, the
// graph held and, after the stream stops, that it stopped.
#include "apo_sandbox.hpp"
#include "dsp/graph/prepared_audio_graph.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "prepared_scene_records.hpp"
#include "tallomir/windows/apo-runtime/head_pose_record.hpp"
#include "tallomir/windows/apo-runtime/light_update_files.hpp"
#include "tallomir/windows/prepared_audio_channel.hpp"
#include "tallomir/windows/protected_files.hpp"

#include <algorithm>
#include <fstream>
#include <string>

namespace {

using namespace platform;
namespace tw = tallomir::windows;
using R = tw::PreparedAudioControlReadResult;

class ApoPreparedAudioTest : public ApoSandboxTest {
protected:
    // The channel as the main program creates it, mapped here for both sides' records.
    tw::PreparedAudioChannel channel() {
        if (!channelView_.data()) {
            const auto path = tw::preparedAudioChannelPath(renderId());
            EXPECT_TRUE(tw::createSharedRuntimeFile(path, tw::kPreparedAudioChannelBytes));
            auto file = openSharedFile(path, MapAccess::ReadWrite);
            EXPECT_TRUE(file);
            auto view = file->map(MapAccess::ReadWrite, tw::kPreparedAudioChannelBytes);
            EXPECT_TRUE(view);
            channelView_ = std::move(*view);
            tw::PreparedAudioChannel(channelView_.data()).init();
        }
        return tw::PreparedAudioChannel(channelView_.data());
    }
    std::filesystem::path writeRecord(const std::vector<std::uint8_t>& record, const std::string& name) {
        const auto path = tw::runtimeDirectory() / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(record.data()),
                                                    static_cast<std::streamsize>(record.size()));
        return path;
    }
    std::uint64_t postGraph(std::uint32_t kind, std::uint64_t owner, const std::filesystem::path& path,
                            const tw::PreparedId& id, std::uint64_t size) {
        tw::PreparedGraphRequest request;
        request.kind = kind;
        request.ownerToken = owner;
        if (kind != 0) {
            request.fileSize = size;
            request.graphId = id;
            const std::string text = path.string();
            std::memcpy(request.path.data(), text.data(), text.size());
            request.pathLength = static_cast<std::uint32_t>(text.size());
        }
        std::uint64_t sequence = 0;
        EXPECT_TRUE(channel().writeGraphRequest(request, sequence));
        return sequence;
    }
    // Plays silence until the object's status answers `sequence` with `code`.
    bool playUntilStatus(AudioClient& client, std::uint64_t sequence, std::uint32_t code) {
        const std::vector<float> silence(480 * 2, 0.0f);
        return waitForWorker([&] {
            writeFrames(client, silence.data(), 480, 8);
            engine_->step(1);
            tw::PreparedGraphStatus status;
            return channel().readGraphStatus(status) == R::Read && status.requestGeneration == sequence &&
                   status.status == code;
        });
    }

    MappedView channelView_;
    AudioStreamEvent event_;
};

TEST_F(ApoPreparedAudioTest, AGraphIsHeardAsItsOfflineRunAndAReleaseReturnsTheSignalUnchanged) {
    const auto record = tw::test::preparedSceneRecord(3);
    const tw::PreparedId id = tw::test::recordIdentity(record);
    const auto path = writeRecord(record, "scene.bin");
    channel();
    const auto headPosePath = tw::headPoseFilePath(tw::machineDataDirectory());
    ASSERT_TRUE(tw::createSharedRuntimeFile(headPosePath, sizeof(tw::HeadPoseRecord)));
    {
        auto file = openSharedFile(headPosePath, MapAccess::ReadWrite).value();
        auto view = file.map(MapAccess::ReadWrite).value();
        tw::initHeadPoseRecord(*reinterpret_cast<tw::HeadPoseRecord*>(view.data()));
    }
    placeSlot(renderId(), 7, REG_SZ, {kEndpointEffectText});
    startEngine();
    auto client = openRenderStream(renderId(), event_);
    ASSERT_TRUE(client);

    // A file one byte short of what the request says fails; the right one plays.
    const std::uint64_t wrong = postGraph(1, 7, path, id, record.size() + 1);
    ASSERT_TRUE(playUntilStatus(*client, wrong, 3));
    const std::uint64_t sequence = postGraph(1, 7, path, id, record.size());
    ASSERT_TRUE(playUntilStatus(*client, sequence, 2));
    // The head pose is the main program's to write: every mapping the object made of it is read-only.
    std::ifstream maps("/proc/self/maps");
    int headPoseViews = 0;
    for (std::string line; std::getline(maps, line);) {
        if (line.find("head-pose-v1.bin") == std::string::npos) continue;
        ++headPoseViews;
        EXPECT_EQ(line.find(" rw"), std::string::npos) << line;
    }
    EXPECT_GE(headPoseViews, 2) << "mapped by the light-update worker and the prepared-audio worker";
    tw::PreparedGraphStatus status;
    ASSERT_EQ(channel().readGraphStatus(status), R::Read);
    EXPECT_EQ(status.ownerToken, 7u);
    EXPECT_EQ(status.graphId, id);
    EXPECT_EQ(status.sampleRate, 48000u);

    // An impulse after silence: the graph's own response, as a fresh graph gives it offline.
    std::vector<float> pulse(960 * 2, 0.0f);
    pulse[0] = 1.0f;
    pulse[2 * 7 + 1] = -0.5f;
    const std::size_t before = sinkOf(renderId()).framesWritten;
    writeFrames(*client, pulse.data(), 960, 8);
    engine_->step(2);
    const auto sink = sinkOf(renderId());
    ASSERT_EQ(sink.framesWritten, before + 960);
    auto parsed = tw::parseListenerSceneRecord(record);
    ASSERT_TRUE(parsed.scene);
    tw::PreparedAudioGraph offline;
    ASSERT_EQ(offline.prepare(*parsed.scene, 48000, 2, 256), tw::PrepareStatus::Prepared);
    std::vector<float> expected = pulse;
    offline.process(expected.data(), 2, 480);
    offline.process(expected.data() + 960, 2, 480);
    double worst = 0.0, energy = 0.0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        worst = std::max(worst, std::fabs(double{sink.samples[before * 2 + i]} - expected[i]));
        energy += double{expected[i]} * expected[i];
    }
    EXPECT_GT(energy, 1e-4);
    EXPECT_LT(worst, 1e-5);

    // The memory record: the budget, the graph held and this process as its writer.
    tw::PreparedAudioMemoryRecord memory;
    ASSERT_TRUE(waitForWorker([&] { return channel().readMemoryRecord(memory) == R::Read && memory.count > 0; }));
    EXPECT_EQ(memory.budgetBytes, 268435456u);
    EXPECT_EQ(memory.streamState, tw::kPreparedStreamRunning);
    EXPECT_EQ(memory.entries[0].graphId, id);
    EXPECT_EQ(memory.processId, static_cast<std::uint32_t>(currentProcessId()));

    // Released: the status says no graph and the signal passes unchanged once the fade is over.
    const std::uint64_t release = postGraph(0, 8, {}, {}, 0);
    ASSERT_TRUE(playUntilStatus(*client, release, 4));
    const auto played = sine(960, 2, 440.0, 0.5f);
    const std::size_t from = sinkOf(renderId()).framesWritten;
    writeFrames(*client, played.data(), 960, 8);
    engine_->step(2);
    const auto after = sinkOf(renderId());
    EXPECT_TRUE(std::equal(played.begin(), played.end(), after.samples.begin() + static_cast<std::ptrdiff_t>(from * 2)));

    // The stream stops: the last record says so.
    client.reset();
    engine_.reset();
    ASSERT_EQ(channel().readMemoryRecord(memory), R::Read);
    EXPECT_EQ(memory.streamState, tw::kPreparedStreamStopped);
    EXPECT_EQ(memory.count, 0u);
}

TEST_F(ApoPreparedAudioTest, APrewarmedGraphIsListedReadyAndItsReleaseEmptiesTheAnswer) {
    const auto record = tw::test::preparedSceneRecord(11);
    const tw::PreparedId id = tw::test::recordIdentity(record);
    const auto path = writeRecord(record, "prewarm.bin");
    channel();
    placeSlot(renderId(), 7, REG_SZ, {kEndpointEffectText});
    startEngine();
    auto client = openRenderStream(renderId(), event_);
    ASSERT_TRUE(client);
    const std::vector<float> silence(480 * 2, 0.0f);
    const auto stepUntil = [&](const std::function<bool()>& done) {
        return waitForWorker([&] {
            writeFrames(*client, silence.data(), 480, 8);
            engine_->step(1);
            return done();
        });
    };

    tw::PreparedArtifactRequest request;
    request.kind = 1;
    request.fileSize = record.size();
    request.artifactId = id;
    const std::string text = path.string();
    std::memcpy(request.path.data(), text.data(), text.size());
    request.pathLength = static_cast<std::uint32_t>(text.size());
    std::uint64_t generation = 0;
    ASSERT_TRUE(channel().writeArtifactRequest(request, generation));
    tw::PreparedArtifactStatus answer;
    auto entries = std::make_unique<tw::PreparedGraphEntries>();
    ASSERT_TRUE(stepUntil([&] {
        return channel().readArtifactStatus(answer) == R::Read && answer.state == 2 &&
               channel().readGraphEntries(*entries) == R::Read && entries->count == 1 &&
               entries->entries[0].state == 2;
    }));
    EXPECT_EQ(answer.requestGeneration, generation);
    EXPECT_EQ(answer.artifactId, id);
    EXPECT_EQ(entries->entries[0].graphId, id);
    EXPECT_EQ(entries->entries[0].state, 2u);
    EXPECT_GT(entries->entries[0].value, 1u);

    // A graph request for the prewarmed graph finds it in the cache.
    const std::uint64_t sequence = postGraph(1, 3, path, id, record.size());
    ASSERT_TRUE(stepUntil([&] {
        tw::PreparedGraphStatus status;
        return channel().readGraphStatus(status) == R::Read && status.requestGeneration == sequence &&
               status.status == 2;
    }));

    tw::PreparedArtifactRequest releaseRequest;
    releaseRequest.kind = 3;
    releaseRequest.artifactId = id;
    ASSERT_TRUE(channel().writeArtifactRequest(releaseRequest, generation));
    ASSERT_TRUE(stepUntil([&] { return channel().readArtifactStatus(answer) == R::Read && answer.state == 0; }));
}

TEST_F(ApoPreparedAudioTest, TheSameGraphRequestedSilentKeepsItAndTheSwitchBringsItBack) {
    const auto record = tw::test::preparedSceneRecord(17);
    const tw::PreparedId id = tw::test::recordIdentity(record);
    const auto path = writeRecord(record, "silent.bin");
    channel();
    placeSlot(renderId(), 7, REG_SZ, {kEndpointEffectText});
    startEngine();
    auto client = openRenderStream(renderId(), event_);
    ASSERT_TRUE(client);
    ASSERT_TRUE(playUntilStatus(*client, postGraph(1, 4, path, id, record.size()), 2));
    const auto playedBlocks = [&](std::uint32_t periods) {
        const auto played = sine(480 * periods, 2, 550.0, 0.25f);
        const std::size_t from = sinkOf(renderId()).framesWritten;
        writeFrames(*client, played.data(), 480 * periods, 8);
        engine_->step(periods);
        const auto sink = sinkOf(renderId());
        return std::make_pair(played, std::vector<float>(sink.samples.begin() + static_cast<std::ptrdiff_t>(from * 2),
                                                         sink.samples.end()));
    };

    // Requested again without being heard: kept (no rebuild), answered silent, the dry signal out.
    ASSERT_TRUE(playUntilStatus(*client, postGraph(2, 5, path, id, record.size()), 5));
    // (the packet follows its status; once taken, the graph fades out within 5 ms)
    ASSERT_TRUE(waitForWorker([&] {
        const auto [played, heard] = playedBlocks(1);
        return heard == played;
    }));
    auto [dry, out] = playedBlocks(2);
    EXPECT_EQ(out, dry);
    // The switch on: the graph is heard again and the status says so.
    ASSERT_TRUE(channel().writeChannelState(1));
    std::tie(dry, out) = playedBlocks(2);
    EXPECT_GT(largestDifference(out, dry), 0.01);
    tw::PreparedGraphStatus status;
    ASSERT_TRUE(waitForWorker([&] {
        playedBlocks(1);
        return channel().readGraphStatus(status) == R::Read && status.status == 2;
    }));
    EXPECT_EQ(status.ownerToken, 5u);
}

namespace engine_prepared_audio_test_cases {

// A scene whose graph reports `latency` frames more: the responses padded with silence to 4096 taps
// (a power of two, as the record's headroom analysis needs).
std::vector<std::uint8_t> lateSceneRecord(std::uint32_t seed, std::uint64_t latency) {
    for (;; seed += 1000) {
        auto scene = tw::test::preparedScene(seed);
        scene.version = 7;
        scene.latencySamples = latency;
        scene.tapCount = 4096;
        for (auto& source : scene.sources)
            for (auto& response : source.responses) response.resize(scene.tapCount, 0.0);
        tw::test::fillMatrixSummary(scene, 0.5);
        auto record = tw::test::encodeMatrixRecord(scene);
        if (tw::parseListenerSceneRecord(record).status == tw::ListenerSceneStatus::Ok) return record;
    }
}

}  // namespace engine_prepared_audio_test_cases

// The switch turned off while the next graph still waits out its latency (about nine periods
// here): the playing graph's status says "not audible" within three periods, before the change
// ends; the change then ends with the new graph reported not audible.
TEST_F(ApoPreparedAudioTest, TheSwitchIsAnsweredWhileTheNextGraphWaitsOutItsLatency) {
    const auto first = tw::test::preparedSceneRecord(17);
    const auto next = engine_prepared_audio_test_cases::lateSceneRecord(29, 4000);
    const auto firstPath = writeRecord(first, "first.bin");
    const auto nextPath = writeRecord(next, "next.bin");
    channel();
    placeSlot(renderId(), 7, REG_SZ, {kEndpointEffectText});
    startEngine();
    auto client = openRenderStream(renderId(), event_);
    ASSERT_TRUE(client);
    const std::uint64_t playing = postGraph(1, 4, firstPath, tw::test::recordIdentity(first), first.size());
    ASSERT_TRUE(playUntilStatus(*client, playing, 2));
    const std::uint64_t change = postGraph(1, 5, nextPath, tw::test::recordIdentity(next), next.size());
    ASSERT_TRUE(playUntilStatus(*client, change, 6));  // built and handed over; taken in the next period

    const std::vector<float> silence(480 * 2, 0.0f);
    writeFrames(*client, silence.data(), 480, 8);
    engine_->step(1);
    ASSERT_TRUE(channel().writeChannelState(0));
    tw::PreparedGraphStatus status;
    bool answered = false;
    for (int period = 0; period < 3 && !answered; ++period) {
        writeFrames(*client, silence.data(), 480, 8);
        engine_->step(1);
        answered = channel().readGraphStatus(status) == R::Read && status.status == 5;
    }
    ASSERT_TRUE(answered) << "the switch was not answered while the change waited";
    EXPECT_EQ(status.requestGeneration, playing) << "answered by the graph still playing";
    EXPECT_EQ(status.ownerToken, 4u);
    ASSERT_TRUE(playUntilStatus(*client, change, 5));
}

}  // namespace

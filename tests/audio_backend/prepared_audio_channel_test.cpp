// The main program's side of the prepared-audio channel: the answers the object writes, read
// back as the tabs and the runtime service see them, and the keep-alive ending with a release.
#include "audio_backend/prepared_audio_channel_file.hpp"
#include "audio_backend/prepared_audio_requests.hpp"
#include "audio_backend/windows_apo_backend.hpp"

#include "backend_sandbox.hpp"
#include "tallomir/windows/machine_data_folder.hpp"

#include <string_view>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <thread>

namespace zemb {
namespace {

namespace tw = tallomir::windows;

class PreparedAudioChannelTest : public test::BackendSandboxTest {
protected:
    // The object's side: the channel as the object maps it.
    tw::PreparedAudioChannel object() {
        if (!objectView_) {
            auto mapped = openPreparedAudioChannel(renderId(), true);
            EXPECT_TRUE(mapped);
            objectView_ = std::make_unique<MappedPreparedAudioChannel>(std::move(*mapped));
        }
        return objectView_->channel();
    }
    // Posts a graph request (kind 0 releases) as the main program's writer does; returns its sequence.
    std::uint64_t postRequest(std::uint32_t kind, std::uint64_t owner, std::uint8_t graph) {
        tw::PreparedGraphRequest request;
        request.ownerToken = owner;
        request.kind = kind;
        if (kind != 0) {
            request.fileSize = 4096;
            request.graphId.fill(graph);
            const std::string path = "graph.bin";
            std::memcpy(request.path.data(), path.data(), path.size());
            request.pathLength = static_cast<std::uint32_t>(path.size());
        }
        std::uint64_t sequence = 0;
        EXPECT_TRUE(object().writeGraphRequest(request, sequence));
        return sequence;
    }
    void answer(std::uint32_t code, std::uint64_t sequence, std::uint64_t owner, std::uint8_t graph, float gain) {
        tw::PreparedGraphStatus status;
        status.requestGeneration = sequence;
        status.ownerToken = owner;
        status.status = code;
        if (code != 4) {
            status.graphId.fill(graph);
            status.setGain(gain);
            status.latencyFrames = 960;
            status.sampleRate = 48000;
        }
        ASSERT_TRUE(object().writeGraphStatus(status));
    }

    std::unique_ptr<MappedPreparedAudioChannel> objectView_;
};

TEST_F(PreparedAudioChannelTest, WithoutAChannelEveryReadGivesItsDefaults) {
    WindowsAPOBackend backend;
    std::array<std::uint8_t, 32> digest{};
    digest.fill(7);
    for (const std::string& id : {std::string(), renderId()}) {
        const PreparedAudioChannelStatus status = backend.readPreparedAudioChannel(id);
        EXPECT_EQ(status.state, PreparedAudioGraphState::Released);
        EXPECT_EQ(status.gain, 1.0f);
        EXPECT_EQ(status.requestSequence, 0u);
        EXPECT_EQ(backend.readPreparedAudioState(id).state, 0u);
        EXPECT_EQ(backend.readPreparedAudioEntries(id, digest).digest, digest);
    }
    EXPECT_FALSE(std::filesystem::exists(tw::preparedAudioChannelPath(renderId())));

    // A file of another size is never taken, and reading never repairs a damaged block.
    std::filesystem::create_directories(tw::preparedAudioChannelPath(renderId()).parent_path());
    {
        std::ofstream(tw::preparedAudioChannelPath(renderId()), std::ios::binary) << std::string(4096, 'x');
    }
    EXPECT_EQ(backend.readPreparedAudioChannel(renderId()).state, PreparedAudioGraphState::Released);
    EXPECT_FALSE(backend.setPreparedAudioChannelState(renderId(), 1));
    std::filesystem::remove(tw::preparedAudioChannelPath(renderId()));
    {
        std::ofstream(tw::preparedAudioChannelPath(renderId()), std::ios::binary)
            << std::string(tw::kPreparedAudioChannelBytes, 'x');
    }
    EXPECT_FALSE(openPreparedAudioChannel(renderId(), false));
    // The enable switch opens with create: the damaged block is made anew.
    EXPECT_TRUE(backend.setPreparedAudioChannelState(renderId(), 1));
    tw::PreparedAudioChannelState state;
    ASSERT_EQ(object().readChannelState(0, state), tw::PreparedAudioControlReadResult::Read);
    EXPECT_EQ(state.value, 1u);
    EXPECT_EQ(std::filesystem::file_size(tw::preparedAudioChannelPath(renderId())), tw::kPreparedAudioChannelBytes);
}

TEST_F(PreparedAudioChannelTest, TheObjectsStatusCodesReadAsGraphStates) {
    WindowsAPOBackend backend;
    ASSERT_TRUE(backend.setPreparedAudioChannelState(renderId(), 1));
    answer(2, 1, 5, 0xAB, 0.5f);
    // A status but no request to speak of: still preparing.
    EXPECT_EQ(backend.readPreparedAudioChannel(renderId()).state, PreparedAudioGraphState::Preparing);

    const struct {
        std::uint32_t code;
        PreparedAudioGraphState state;
    } rows[] = {{1, PreparedAudioGraphState::Preparing},      {2, PreparedAudioGraphState::Active},
                {3, PreparedAudioGraphState::Failed},         {5, PreparedAudioGraphState::ActiveSilenced},
                {6, PreparedAudioGraphState::Admitted}};
    for (const auto& row : rows) {
        const std::uint64_t sequence = postRequest(1, 5, 0xAB);
        answer(row.code, sequence, 5, 0xAB, row.code == 2 ? 0.5f : 1.0f);
        const PreparedAudioChannelStatus status = backend.readPreparedAudioChannel(renderId());
        EXPECT_EQ(status.state, row.state) << row.code;
        EXPECT_EQ(status.requestSequence, sequence);
        EXPECT_EQ(status.acknowledgedSequence, sequence);
        EXPECT_EQ(status.generation, 5u);
        EXPECT_EQ(status.graphId[0], 0xAB);
        EXPECT_EQ(status.gain, row.code == 2 ? 0.5f : 1.0f);  // a stored 0 reads as 1.0
        EXPECT_EQ(status.latencyFrames, 960u);
        EXPECT_EQ(status.sampleRate, 48000u);
        EXPECT_NE(status.statusSequence, 0u);
    }
}

// The latency the output bar lists for the spatial stage is the prepared graph's, as the object
// reports it for the request it answers: frames at the graph's rate while a graph runs (active or
// admitted), pending while the answer is to another request or still preparing or failed,
// silenced, and nothing once released.
TEST_F(PreparedAudioChannelTest, ThePreparedGraphsLatencyIsReportedOnlyForTheRequestItAnswers) {
    ASSERT_TRUE(WindowsAPOBackend().setPreparedAudioChannelState(renderId(), 1));
    const struct {
        std::uint32_t kind, code;
        bool answersLatest;
        std::uint32_t status;
        float milliseconds;
    } rows[] = {{1, 2, true, 4, 20.0f}, {1, 6, true, 4, 20.0f}, {1, 2, false, 3, 0.0f}, {1, 1, true, 3, 0.0f},
                {1, 3, true, 3, 0.0f},  {1, 5, true, 2, 0.0f},  {0, 4, true, 0, 0.0f}};
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << "kind " << row.kind << ", code " << row.code);
        const std::uint64_t sequence = postRequest(row.kind, 5, 0xAB);
        answer(row.code, row.answersLatest ? sequence : sequence - 1, 5, 0xAB, 1.0f);
        WindowsAPOBackend backend;  // each its own, past the report cache
        const LatencyReport report = backend.queryLatencyReport(renderId());
        EXPECT_EQ(report.status, row.status);
        EXPECT_FLOAT_EQ(report.milliseconds, row.milliseconds);
        EXPECT_EQ(report.latencyFrames, row.status == 4 ? 960u : 0u);
    }
}

// A keep-alive stream that opens on any endpoint and does nothing.
struct SilentStream final : IRetainedNeutralStreamPlatform {
    bool open(std::string_view) override { return true; }
    bool service() override { return true; }
    void close() override {}
};

TEST_F(PreparedAudioChannelTest, AnAcknowledgedReleaseEndsTheKeepAliveOfThatOutputOnly) {
    auto owned = std::make_unique<PreparedAudioWake>([] { return std::make_unique<SilentStream>(); }, 1);
    PreparedAudioWake& wake = *owned;
    WindowsAPOBackend backend(std::move(owned));
    ASSERT_TRUE(backend.setPreparedAudioChannelState(renderId(), 0));
    ASSERT_TRUE(wake.ensureRunning(renderId()));

    // A release the object has not answered yet, then an answer to an older request.
    const std::uint64_t played = postRequest(1, 8, 0x11);
    const std::uint64_t release = postRequest(0, 9, 0);
    EXPECT_EQ(backend.readPreparedAudioChannel(renderId()).state, PreparedAudioGraphState::Released);
    EXPECT_EQ(backend.keptAwakeEndpoint(), renderId());
    answer(2, played, 8, 0x11, 1.0f);
    backend.readPreparedAudioChannel(renderId());
    EXPECT_EQ(backend.keptAwakeEndpoint(), renderId());

    // The release answered exactly: the stream goes; on another output it would stay.
    answer(4, release, 9, 0, 1.0f);
    ASSERT_TRUE(wake.ensureRunning(secondRenderId()));
    EXPECT_EQ(backend.readPreparedAudioChannel(renderId()).state, PreparedAudioGraphState::Released);
    EXPECT_EQ(backend.keptAwakeEndpoint(), secondRenderId());
    ASSERT_TRUE(wake.ensureRunning(renderId()));
    EXPECT_EQ(backend.readPreparedAudioChannel(renderId()).acknowledgedSequence, release);
    EXPECT_EQ(backend.keptAwakeEndpoint(), "");
}

TEST_F(PreparedAudioChannelTest, PrewarmStatesAreReadByDigest) {
    WindowsAPOBackend backend;
    ASSERT_TRUE(backend.setPreparedAudioChannelState(renderId(), 1));
    auto entries = std::make_unique<tw::PreparedGraphEntries>();
    entries->count = 2;
    entries->entries[0] = {11, 0, {}, 1, 0};
    entries->entries[0].graphId.fill(1);
    entries->entries[1] = {22, 77, {}, 2, 0};
    entries->entries[1].graphId.fill(2);
    ASSERT_TRUE(object().writeGraphEntries(*entries));
    std::array<std::uint8_t, 32> digest{};
    digest.fill(2);
    PreparedAudioPrewarmStatus found = backend.readPreparedAudioEntries(renderId(), digest);
    EXPECT_EQ(found.state, 2u);
    EXPECT_EQ(found.value, 22u);
    digest.fill(3);
    found = backend.readPreparedAudioEntries(renderId(), digest);
    EXPECT_EQ(found.digest, digest);
    EXPECT_EQ(found.state, 0u);
    EXPECT_EQ(found.value, 0u);

    tw::PreparedArtifactStatus artifact;
    artifact.requestGeneration = 4;
    artifact.handle = 99;
    artifact.artifactId.fill(5);
    artifact.state = 2;
    ASSERT_TRUE(object().writeArtifactStatus(artifact));
    const PreparedAudioPrewarmStatus state = backend.readPreparedAudioState(renderId());
    EXPECT_EQ(state.state, 2u);
    EXPECT_EQ(state.value, 99u);
    EXPECT_EQ(state.digest, artifact.artifactId);
}

// A release: posted at once when the object holds nothing; waited for, with the keep-alive on the
// output, while it holds a graph; given up after 2 s when the object never answers. The switch
// is off afterwards and the keep-alive stopped either way.
TEST_F(PreparedAudioChannelTest, AReleaseIsWaitedForOnlyWhileTheObjectHoldsAGraph) {
    auto owned = std::make_unique<PreparedAudioWake>([] { return std::make_unique<SilentStream>(); }, 1);
    PreparedAudioWake& wake = *owned;
    WindowsAPOBackend backend(std::move(owned));
    EXPECT_FALSE(backend.advancePreparedAudioGeneration(renderId(), 0));
    EXPECT_FALSE(backend.advancePreparedAudioGeneration("", 4));

    // Nothing held: posted directly.
    ASSERT_TRUE(backend.advancePreparedAudioGeneration(renderId(), 4));
    tw::PreparedGraphRequest request;
    ASSERT_EQ(object().readGraphRequest(0, request), tw::PreparedAudioControlReadResult::Read);
    EXPECT_EQ(request.kind, 0u);
    EXPECT_EQ(request.ownerToken, 4u);
    tw::PreparedAudioChannelState state;
    ASSERT_EQ(object().readChannelState(0, state), tw::PreparedAudioControlReadResult::Read);
    EXPECT_EQ(state.value, 0u);

    // A graph held: the object answers the release from another thread while the keep-alive
    // holds the output.
    answer(2, postRequest(1, 5, 0x42), 5, 0x42, 1.0f);
    std::atomic<bool> keptAwake{false};
    std::thread objectThread([&] {
        tw::PreparedGraphRequest seen;
        while (object().readGraphRequest(0, seen) != tw::PreparedAudioControlReadResult::Read || seen.kind != 0 ||
               seen.ownerToken != 6)
            std::this_thread::yield();
        keptAwake = wake.endpointId() == renderId();
        answer(4, seen.generation, 6, 0, 1.0f);
    });
    EXPECT_TRUE(backend.advancePreparedAudioGeneration(renderId(), 6));
    objectThread.join();
    EXPECT_TRUE(keptAwake);
    EXPECT_EQ(backend.keptAwakeEndpoint(), "");

    // A graph held and no answer: false after the wait, the release stays posted.
    answer(2, postRequest(1, 7, 0x43), 7, 0x43, 1.0f);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(backend.advancePreparedAudioGeneration(renderId(), 8));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    ASSERT_EQ(object().readGraphRequest(0, request), tw::PreparedAudioControlReadResult::Read);
    EXPECT_EQ(request.ownerToken, 8u);
    EXPECT_EQ(backend.keptAwakeEndpoint(), "");
}

TEST_F(PreparedAudioChannelTest, GainsReachTheObjectUpToTheRecordsCapacity) {
    WindowsAPOBackend backend;
    PreparedAudioGains gains;
    gains.graphId.fill(3);
    gains.entries.resize(4096);
    for (std::size_t i = 0; i < gains.entries.size(); ++i) {
        gains.entries[i].entryId.fill(static_cast<std::uint8_t>(i % 255 + 1));
        gains.entries[i].gain = 0.25f;
    }
    EXPECT_FALSE(backend.submitPreparedAudioControl(renderId(), gains));  // no channel yet
    ASSERT_TRUE(backend.setPreparedAudioChannelState(renderId(), 1));
    ASSERT_TRUE(backend.submitPreparedAudioControl(renderId(), gains));
    auto read = std::make_unique<tw::PreparedAudioGainsRecord>();
    ASSERT_EQ(object().readGains(0, *read), tw::PreparedAudioControlReadResult::Read);
    EXPECT_EQ(read->count, 4096u);
    EXPECT_EQ(read->entries[4095].gain, 0.25f);
    gains.entries.emplace_back();
    EXPECT_FALSE(backend.submitPreparedAudioControl(renderId(), gains));
    // A source gain that is not a number is refused by the record's rule, not written.
    gains.entries.resize(2);
    gains.entries[1].gain = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(backend.submitPreparedAudioControl(renderId(), gains));
}

}  // namespace
}  // namespace zemb

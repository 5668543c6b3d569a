#include "platform/audio_pipewire.hpp"

#include "audio_sandbox.hpp"

#include "private_pipewire.hpp"
#include "platform/audio_pipewire_graph.hpp"

#include <link.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <future>
#include <memory>
#include <thread>

namespace {

using namespace platform;

class AudioPipeWireTest : public AudioSandboxTest {
protected:
    void TearDown() override {
        engine_.reset();
        pipewire_.reset();
        AudioSandboxTest::TearDown();
    }

    void startPrivatePipeWire() { pipewire_->start(); }

    // Starts the private daemon, registers its nodes as endpoints and gives the endpoint of `node`.
    void registerPrivateNodes(const std::string& node, std::string& id) {
        startPrivatePipeWire();
        if (IsSkipped() || HasFatalFailure()) return;
        auto ids = registerPipeWireEndpoints();
        ASSERT_TRUE(ids) << ids.status().message;
        id = endpointOfNode(*ids, node);
        ASSERT_FALSE(id.empty());
    }

    // ... and has the engine open it with the gain effect in its slot.
    void openWithGainEffect(const std::string& node, std::string& id) {
        registerPrivateNodes(node, id);
        if (IsSkipped() || HasFatalFailure()) return;
        placeSlot(id, 7, REG_SZ, {kGainEffectText});
        startEngine();
        ASSERT_TRUE(engine_->openEndpoint(endpoint(id)));
    }

    std::unique_ptr<PrivatePipeWire> pipewire_ = std::make_unique<PrivatePipeWire>();
};

TEST_F(AudioPipeWireTest, ASinePlayedIntoTheVirtualSinkReachesTheDeviceThroughTheGainEffect) {
    startPrivatePipeWire();
    if (IsSkipped() || HasFatalFailure()) return;
    auto ids = registerPipeWireEndpoints();
    ASSERT_TRUE(ids) << ids.status().message;
    const std::string nullSink = endpointOfNode(*ids, "zemb-test-null");
    ASSERT_FALSE(nullSink.empty());
    EXPECT_EQ(endpoint(nullSink).openPropertyStore()->text(PKEY_Device_FriendlyName), "Test Null");
    EXPECT_EQ(registerPipeWireEndpoints()->size(), ids->size());  // the same ids again
    placeSlot(nullSink, 7, REG_SZ, {kGainEffectText});
    startEngine();
    ASSERT_TRUE(engine_->openEndpoint(endpoint(nullSink)));
    const std::string virtualSink = pipeWireVirtualSinkName(endpoint(nullSink));

    pipewire_->startRecorderAndPlayer();
    if (HasFatalFailure()) return;
    for (const char* channel : {"FL", "FR"}) {
        const std::string c = channel;
        ASSERT_TRUE(pipewire_->link("zemb-test-null:monitor_" + c, "zemb-test-recorder:input_" + c));
    }
    ASSERT_TRUE(pipewire_->linkPlayer(virtualSink, "playback_"));
    float peak = 0.0f;
    pipewire_->recordedPeak(peak);
    EXPECT_NEAR(peak, 0.25f, 0.01f);  // the played 0.5, halved by the effect
    EXPECT_GT(witness_->processCalls.load(), 0u);
}

// The engine's own streams of the endpoint (the program's test signals, hear-back) go through the
// same chain as what applications play into the virtual sink, and reach the same device.
TEST_F(AudioPipeWireTest, AnEngineStreamIsMixedIntoTheVirtualSinksChain) {
    std::string nullSink;
    openWithGainEffect("zemb-test-null", nullSink);
    if (IsSkipped() || HasFatalFailure()) return;
    pipewire_->startDeviceRecorder();
    if (HasFatalFailure()) return;

    std::unique_ptr<AudioClient> client;
    ASSERT_EQ(AudioClient::activate(endpoint(nullSink), client), S_OK);
    com::WAVEFORMATEXTENSIBLE mix{};
    client->getMixFormat(mix);
    ASSERT_EQ(client->initialize(AUDCLNT_SHAREMODE_SHARED, 0, 20'000'000, 0, &mix.Format), S_OK);
    const auto tone = sine(24000, 2, 1000.0, 0.4f);
    writeFrames(*client, tone.data(), 24000, 8);
    ASSERT_EQ(client->start(), S_OK);
    // PipeWire's cycles take the stream's frames; nothing announces the last one.
    ASSERT_TRUE(PrivatePipeWire::retry([&] {
        std::uint32_t padding = 1;
        return client->getCurrentPadding(padding) == S_OK && padding == 0;
    }));
    client.reset();
    float peak = 0.0f;
    pipewire_->stopRecorder(peak);
    EXPECT_NEAR(peak, 0.2f, 0.01f);  // the stream's 0.4, halved by the effect
}

// The engine's capture streams of a capture endpoint on PipeWire (the loopback monitor of the
// input page) record what its virtual source gives: the device's capture after the chain.
TEST_F(AudioPipeWireTest, AnEngineCaptureStreamRecordsWhatTheVirtualSourceGives) {
    std::string mic;
    openWithGainEffect("zemb-test-mic", mic);
    if (IsSkipped() || HasFatalFailure()) return;

    std::unique_ptr<AudioClient> client;
    ASSERT_EQ(AudioClient::activate(endpoint(mic), client), S_OK);
    com::WAVEFORMATEXTENSIBLE mix{};
    client->getMixFormat(mix);
    AudioStreamEvent event;
    ASSERT_EQ(
        client->initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK, 2'000'000, 0, &mix.Format),
        S_OK);
    ASSERT_EQ(client->setEventHandle(&event), S_OK);
    ASSERT_EQ(client->start(), S_OK);
    // The tone reaches the microphone's chain as a microphone's capture would (through the null
    // sink's monitor).
    pipewire_->startRecorderAndPlayer(0.5f, 1);
    if (HasFatalFailure()) return;
    for (const std::string c : {"FL", "FR"}) {
        ASSERT_TRUE(
            pipewire_->link("zemb-test-null:monitor_" + c, pipeWireChainNodeName(endpoint(mic)) + ":input_" + c));
    }
    ASSERT_TRUE(pipewire_->linkPlayer("zemb-test-null", "playback_"));
    float peak = 0.0f;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (peak < 0.2f && std::chrono::steady_clock::now() < limit) {
        event.wait(1000);
        std::uint32_t frames = 0;
        while (client->getNextPacketSize(frames) == S_OK && frames > 0) {
            std::uint8_t* data = nullptr;
            std::uint32_t flags = 0;
            ASSERT_EQ(client->getBuffer(&data, frames, flags), S_OK);
            const auto* samples = reinterpret_cast<const float*>(data);
            for (std::uint32_t i = 0; i < frames * 2; ++i) peak = std::max(peak, std::abs(samples[i]));
            ASSERT_EQ(client->releaseCaptureBuffer(frames), S_OK);
        }
    }
    EXPECT_NEAR(peak, 0.25f, 0.01f);  // the played 0.5, halved by the effect
}

// A node the last engine left, which nothing records from, is not run by the daemon: the next
// engine's chain takes it over at once instead of waiting out its limit for steady cycles that
// cannot come (one limit per such endpoint, in series, before the engine was ready). Once
// something records from it, the daemon runs it, and the take-over waits for the chain again.
TEST_F(AudioPipeWireTest, AnIdleNodeLeftByTheLastEngineIsTakenOverWithoutWaitingForCycles) {
    std::string mic;
    registerPrivateNodes("zemb-test-mic", mic);
    if (IsSkipped() || HasFatalFailure()) return;
    const auto start = [&] {
        return PipeWireVirtualSink::start(endpoint(mic), 2, 48000, 480, [](float*, std::uint32_t) {});
    };
    auto first = start();
    ASSERT_TRUE(first) << first.status().message;
    const std::uint32_t node = (*first)->nodeIds().node;
    (*first)->outliveEngine();
    first->reset();
    auto next = start();
    ASSERT_TRUE(next) << next.status().message;
    ASSERT_EQ((*next)->nodeIds().node, node);  // taken over, not made again
    EXPECT_EQ(pipeWireNodeActivity(node), PipeWireNodeActivity::Idle);

    const auto began = std::chrono::steady_clock::now();
    (*next)->takeOver({});
    // The wait for steady cycles lasts 3 s when nothing runs the chain; what is left of the
    // take-over is a few graph reads, far less even on a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(2500))
        << "the take-over waited for cycles of a chain nothing runs";
    auto graph = readPipeWireGraph();
    ASSERT_TRUE(graph);
    EXPECT_TRUE(missingChainLinks(*graph, (*next)->nodeIds().chain, node).empty());  // the chain feeds it

    pipewire_->startRecorderAndPlayer(0.5f, 1);
    if (HasFatalFailure()) return;
    for (const std::string c : {"FL", "FR"})
        ASSERT_TRUE(
            pipewire_->link(pipeWireVirtualSinkName(endpoint(mic)) + ":capture_" + c, "zemb-test-recorder:input_" + c));
    EXPECT_TRUE(PrivatePipeWire::retry([&] { return pipeWireNodeActivity(node) == PipeWireNodeActivity::Running; }));
}

// The device's capture (here the null sink's monitor, as a microphone would deliver it) passes
// through the capture endpoint's chain in its virtual source before an application records it.
TEST_F(AudioPipeWireTest, WhatTheVirtualSourceGivesHasPassedTheGainEffect) {
    startPrivatePipeWire();
    if (IsSkipped() || HasFatalFailure()) return;
    auto ids = registerPipeWireEndpoints();
    ASSERT_TRUE(ids) << ids.status().message;
    const std::string mic = endpointOfNode(*ids, "zemb-test-mic");
    ASSERT_FALSE(mic.empty());
    EXPECT_EQ(endpoint(mic).flow(), eCapture);
    placeSlot(mic, 7, REG_SZ, {kGainEffectText});
    startEngine();
    ASSERT_TRUE(engine_->openEndpoint(endpoint(mic)));
    EXPECT_NE(engineLog().find(mic + " VirtualSource zemb-virtual-"), std::string::npos);
    const std::string virtualSource = pipeWireVirtualSinkName(endpoint(mic));
    const std::string chain = pipeWireChainNodeName(endpoint(mic));

    pipewire_->startRecorderAndPlayer();
    if (HasFatalFailure()) return;
    for (const char* channel : {"FL", "FR"}) {
        const std::string c = channel;
        ASSERT_TRUE(pipewire_->link("zemb-test-null:monitor_" + c, chain + ":input_" + c));
        ASSERT_TRUE(pipewire_->link(virtualSource + ":capture_" + c, "zemb-test-recorder:input_" + c));
    }
    ASSERT_TRUE(pipewire_->linkPlayer("zemb-test-null", "playback_"));
    float peak = 0.0f;
    pipewire_->recordedPeak(peak);
    EXPECT_NEAR(peak, 0.25f, 0.01f);  // the played 0.5, halved by the effect
    EXPECT_GT(witness_->processCalls.load(), 0u);
}

// A mono microphone (one capture port; another client's, so not named as ours) feeds both
// channels of its endpoint's stereo chain: what it captures is heard on both sides of its
// virtual source, after the chain.
TEST_F(AudioPipeWireTest, AMonoMicrophoneIsHeardOnBothChannelsOfItsVirtualSource) {
    startPrivatePipeWire();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(pipewire_->createMonoMicrophone("test-mono-mic"));
    std::string mic;
    ASSERT_TRUE(PrivatePipeWire::retry([&] {
        auto ids = registerPipeWireEndpoints();
        mic = ids ? endpointOfNode(*ids, "test-mono-mic") : std::string();
        return !mic.empty();
    }));
    placeSlot(mic, 7, REG_SZ, {kGainEffectText});
    startEngine();
    ASSERT_TRUE(engine_->openEndpoint(endpoint(mic)));
    EXPECT_EQ(endpointVirtualNodeState(endpoint(mic)), VirtualNodeState::Linked);
    const std::string virtualSource = pipeWireVirtualSinkName(endpoint(mic));

    pipewire_->startRecorderAndPlayer();
    if (HasFatalFailure()) return;
    for (const std::string c : {"FL", "FR"})
        ASSERT_TRUE(pipewire_->link(virtualSource + ":capture_" + c, "zemb-test-recorder:input_" + c));
    // The player's second of sound runs from its link on, so it comes once the recorder listens.
    ASSERT_TRUE(pipewire_->link("zemb-test-player:output_FL", "test-mono-mic:input_MONO"));
    std::vector<float> samples;
    pipewire_->recorded(samples);
    if (HasFatalFailure()) return;
    float peaks[2] = {};
    for (std::size_t i = 0; i < samples.size(); ++i) peaks[i % 2] = std::max(peaks[i % 2], std::abs(samples[i]));
    EXPECT_NEAR(peaks[0], 0.25f, 0.01f) << "left: the played 0.5, halved by the effect";
    EXPECT_NEAR(peaks[1], 0.25f, 0.01f) << "right: the played 0.5, halved by the effect";
}

TEST_F(AudioPipeWireTest, WithoutPipeWireTheEndpointIsUnavailableAndTheLogSaysWhy) {
    pipewire_->pointAtNothing();
    auto nodes = listPipeWireNodes();
    ASSERT_FALSE(nodes);
    EXPECT_EQ(nodes.code(), ERROR_SERVICE_NOT_ACTIVE);
    NewEndpoint gone{"{6c1e3f2a-0b5d-4e7a-9a10-5a0d000000bb}", eRender, "Gone"};
    gone.backing = "pipewire";
    auto added = addAudioEndpoint(gone);
    ASSERT_TRUE(added);
    startEngine();
    EXPECT_FALSE(engine_->openEndpoint(*added));
    EXPECT_NE(engineLog().find(added->id() + " PipeWireUnavailable PipeWire is not available"), std::string::npos);
}

// A daemon that takes the connection and then never answers (stalled): reading the graph gives
// up after a few seconds instead of waiting for good, holding whatever its caller holds.
TEST_F(AudioPipeWireTest, AStalledDaemonIsGivenUpOnWithinSeconds) {
    pipewire_->pointAtNothing();
    const auto runtime = environmentVariable("PIPEWIRE_RUNTIME_DIR").value();
    const int stalled = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(stalled, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = runtime + "/pipewire-0";
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size());
    ASSERT_EQ(::bind(stalled, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(stalled, 4), 0);

    auto answered = std::make_shared<std::promise<Status>>();
    auto result = answered->get_future();
    std::thread([answered] { answered->set_value(readPipeWireGraph().status()); }).detach();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "still waiting on the daemon";
    EXPECT_EQ(result.get().code, ERROR_SERVICE_NOT_ACTIVE);
    ::close(stalled);
}

// The pages read the graph several times a second (whether an attached endpoint is heard): a read
// after the first finds PipeWire's modules and plugins loaded, instead of loading and unloading
// them each time (tens of milliseconds a read, hundreds on a loaded machine).
TEST_F(AudioPipeWireTest, AGraphReadAfterTheFirstLoadsNoLibraryAgain) {
    startPrivatePipeWire();
    if (IsSkipped() || HasFatalFailure()) return;
    const auto librariesLoaded = [] {
        unsigned long long adds = 0;
        dl_iterate_phdr(
            [](dl_phdr_info* info, std::size_t, void* data) {
                *static_cast<unsigned long long*>(data) = info->dlpi_adds;
                return 1;
            },
            &adds);
        return adds;
    };
    ASSERT_TRUE(readPipeWireGraph());
    const auto before = librariesLoaded();
    for (int read = 0; read < 3; ++read) ASSERT_TRUE(readPipeWireGraph());
    EXPECT_EQ(librariesLoaded(), before);
}

}  // namespace

#include "platform/audio_pipewire.hpp"

#include "audio_sandbox.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <thread>

extern char** environ;

namespace {

using namespace platform;

// A private PipeWire: its own runtime folder, a dummy driver, a null sink and a null source, no
// session manager (the test makes the links itself).
constexpr const char* kPrivateConfig = R"(context.properties = {
    support.dbus = false
    core.daemon = true
    core.name = pipewire-0
    default.clock.rate = 48000
}
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.* = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-access }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-link-factory }
    { name = libpipewire-module-spa-node-factory }
]
context.objects = [
    { factory = metadata args = { metadata.name = default } }
    { factory = spa-node-factory
      args = { factory.name = support.node.driver node.name = Dummy-Driver node.group = pipewire.dummy
               priority.driver = 20000 } }
    { factory = adapter
      args = { factory.name = support.null-audio-sink node.name = zemb-test-null node.description = "Test Null"
               media.class = Audio/Sink audio.position = [ FL FR ] object.linger = true
               adapter.auto-port-config = { mode = dsp monitor = true position = preserve } } }
    { factory = adapter
      args = { factory.name = support.null-audio-sink node.name = zemb-test-mic node.description = "Test Mic"
               media.class = Audio/Source audio.position = [ FL FR ] object.linger = true } }
]
)";

class AudioPipeWireTest : public AudioSandboxTest {
protected:
    void TearDown() override {
        engine_.reset();
        while (!children_.empty()) stop(children_.back());
        setEnvironmentVariable("PIPEWIRE_RUNTIME_DIR", savedRuntime_);
        setEnvironmentVariable("XDG_RUNTIME_DIR", savedXdgRuntime_);
        AudioSandboxTest::TearDown();
    }

    static std::string findProgram(const std::string& name) {
        const char* path = std::getenv("PATH");
        std::stringstream folders(path ? path : "/usr/bin");
        for (std::string folder; std::getline(folders, folder, ':');)
            if (::access((folder + "/" + name).c_str(), X_OK) == 0) return folder + "/" + name;
        return {};
    }

    // Starts a program of this machine with the private runtime folder; its output goes to a file.
    pid_t spawn(const std::vector<std::string>& arguments, bool keep = true) {
        std::vector<std::string> environment;
        for (char** e = environ; *e; ++e) environment.emplace_back(*e);
        environment.push_back("PIPEWIRE_RUNTIME_DIR=" + runtime_.string());
        environment.push_back("XDG_RUNTIME_DIR=" + runtime_.string());
        std::vector<char*> argv, envp;
        for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string log =
            (runtime_ / (std::filesystem::path(arguments[0]).filename().string() + ".log")).string();
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        pid_t pid = -1;
        if (posix_spawn(&pid, arguments[0].c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        if (pid > 0 && keep) children_.push_back(pid);
        return pid;
    }

    // Runs a tool to its end; true when it exited with 0.
    bool run(const std::vector<std::string>& arguments) {
        const pid_t pid = spawn(arguments, false);
        int status = 0;
        return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    // The daemon and the clients keep their own state; a step is tried until it takes, at most 10 s.
    bool retry(const std::function<bool()>& step) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!step()) {
            if (std::chrono::steady_clock::now() > limit) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

    static bool waitForExit(pid_t pid, std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    void stop(pid_t pid) {
        if (std::find(children_.begin(), children_.end(), pid) == children_.end()) return;
        ::kill(pid, SIGTERM);
        if (!waitForExit(pid, std::chrono::seconds(5))) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        std::erase(children_, pid);
    }

    // A node's id from pw-cli's listing (0 while it is not there yet).
    std::string nodeId(const std::string& name) {
        const auto listing = runtime_ / "nodes.txt";
        std::filesystem::remove(listing);
        const pid_t pid = spawn({"/bin/sh", "-c", "pw-cli ls Node > '" + listing.string() + "'"}, false);
        ::waitpid(pid, nullptr, 0);
        std::ifstream in(listing);
        std::string line, id;
        while (std::getline(in, line)) {
            if (auto at = line.find("\tid "); at != std::string::npos)
                id = line.substr(at + 4, line.find(',') - at - 4);
            if (line.find("node.name = \"" + name + "\"") != std::string::npos) return id;
        }
        return {};
    }

    // What a session manager does for a client stream: plain float ports, one per channel.
    bool configurePorts(const std::string& node, const char* direction) {
        const auto id = nodeId(node);
        return !id.empty() &&
               run({pwCli_, "set-param", id, "PortConfig",
                    std::string("{ direction: ") + direction +
                        ", mode: dsp, format: { mediaType: audio, mediaSubtype: raw, format: F32P, rate: 48000, "
                        "channels: 2, position: [ FL FR ] } }"});
    }

    bool link(const std::string& from, const std::string& to) {
        return retry([&] { return run({pwLink_, from, to}); });
    }

    // Starts the private daemon and points this process at it; skips when it cannot start here.
    void startPrivatePipeWire() {
        const auto daemon = findProgram("pipewire");
        pwCli_ = findProgram("pw-cli");
        pwLink_ = findProgram("pw-link");
        play_ = findProgram("pw-play");
        record_ = findProgram("pw-record");
        if (daemon.empty() || pwCli_.empty() || pwLink_.empty() || play_.empty() || record_.empty())
            GTEST_SKIP() << "a private PipeWire cannot start here: pipewire or its tools (pipewire-bin) are missing";

        runtimeFolder_ = std::make_unique<zemb::test::TemporaryFolder>("pw");
        runtime_ = runtimeFolder_->path();
        std::ofstream(runtime_ / "private.conf") << kPrivateConfig;
        const pid_t server = spawn({daemon, "-c", (runtime_ / "private.conf").string()});
        ASSERT_GT(server, 0);
        if (!retry([&] { return std::filesystem::exists(runtime_ / "pipewire-0") && run({pwLink_, "-o"}); })) {
            std::ifstream log(runtime_ / "pipewire.log");
            std::stringstream text;
            text << log.rdbuf();
            GTEST_SKIP() << "a private PipeWire did not start on this machine: " << text.str();
        }
        // This process's client finds the private daemon as any client would.
        setEnvironmentVariable("PIPEWIRE_RUNTIME_DIR", runtime_.string());
        setEnvironmentVariable("XDG_RUNTIME_DIR", runtime_.string());
    }

    // The endpoint registered for a PipeWire node.
    static std::string endpointOfNode(const std::vector<std::string>& ids, const std::string& node) {
        for (const auto& id : ids)
            if (pipeWireNodeOf(platform::AudioEndpoint::find(id).value()) == node) return id;
        return {};
    }

    // Starts pw-record and pw-play (a 1 kHz sine at 0.5) as plain float stereo clients.
    void startRecorderAndPlayer() {
        ASSERT_TRUE(writeWaveFile(runtime_ / "sine.wav", {2, 48000, sine(48000, 2, 1000.0, 0.5f)}));
        recorder_ = spawn({record_, "--format", "f32", "--rate", "48000", "--channels", "2", "-P",
                           "{ node.name = zemb-test-recorder }", (runtime_ / "recorded.wav").string()});
        player_ = spawn({play_, "-P", "{ node.name = zemb-test-player }", (runtime_ / "sine.wav").string()});
        ASSERT_TRUE(retry([&] { return configurePorts("zemb-test-recorder", "Input"); }));
        ASSERT_TRUE(retry([&] { return configurePorts("zemb-test-player", "Output"); }));
    }

    // Once the player is done: the loudest recorded sample.
    void recordedPeak(float& peak) {
        ASSERT_TRUE(waitForExit(player_, std::chrono::seconds(20)));
        std::erase(children_, player_);
        ::kill(recorder_, SIGINT);
        ASSERT_TRUE(waitForExit(recorder_, std::chrono::seconds(10)));
        std::erase(children_, recorder_);
        auto recorded = readWaveFile(runtime_ / "recorded.wav");
        ASSERT_TRUE(recorded) << recorded.status().message;
        peak = 0.0f;
        for (float sample : recorded->samples) peak = std::max(peak, std::abs(sample));
    }

    std::unique_ptr<zemb::test::TemporaryFolder> runtimeFolder_;
    std::filesystem::path runtime_;
    std::vector<pid_t> children_;
    std::string pwCli_, pwLink_, play_, record_;
    pid_t recorder_ = -1, player_ = -1;
    std::optional<std::string> savedRuntime_ = environmentVariable("PIPEWIRE_RUNTIME_DIR");
    std::optional<std::string> savedXdgRuntime_ = environmentVariable("XDG_RUNTIME_DIR");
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

    startRecorderAndPlayer();
    if (HasFatalFailure()) return;
    for (const char* channel : {"FL", "FR"}) {
        const std::string c = channel;
        ASSERT_TRUE(link(virtualSink + ":output_" + c, "zemb-test-null:playback_" + c));
        ASSERT_TRUE(link("zemb-test-null:monitor_" + c, "zemb-test-recorder:input_" + c));
        ASSERT_TRUE(link("zemb-test-player:output_" + c, virtualSink + ":playback_" + c));
    }
    float peak = 0.0f;
    recordedPeak(peak);
    EXPECT_NEAR(peak, 0.25f, 0.01f);  // the played 0.5, halved by the effect
    EXPECT_GT(witness_->processCalls.load(), 0u);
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

    startRecorderAndPlayer();
    if (HasFatalFailure()) return;
    for (const char* channel : {"FL", "FR"}) {
        const std::string c = channel;
        ASSERT_TRUE(link("zemb-test-null:monitor_" + c, virtualSource + ":input_" + c));
        ASSERT_TRUE(link(virtualSource + ":capture_" + c, "zemb-test-recorder:input_" + c));
        ASSERT_TRUE(link("zemb-test-player:output_" + c, "zemb-test-null:playback_" + c));
    }
    float peak = 0.0f;
    recordedPeak(peak);
    EXPECT_NEAR(peak, 0.25f, 0.01f);  // the played 0.5, halved by the effect
    EXPECT_GT(witness_->processCalls.load(), 0u);
}

TEST_F(AudioPipeWireTest, WithoutPipeWireTheEndpointIsUnavailableAndTheLogSaysWhy) {
    runtimeFolder_ = std::make_unique<zemb::test::TemporaryFolder>("pw");
    setEnvironmentVariable("PIPEWIRE_RUNTIME_DIR", runtimeFolder_->path().string());
    setEnvironmentVariable("XDG_RUNTIME_DIR", runtimeFolder_->path().string());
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

}  // namespace

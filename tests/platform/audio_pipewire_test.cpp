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

// A private PipeWire: its own runtime folder, a dummy driver and a null sink, no session
// manager (the test makes the links itself).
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

    std::unique_ptr<zemb::test::TemporaryFolder> runtimeFolder_;
    std::filesystem::path runtime_;
    std::vector<pid_t> children_;
    std::string pwCli_, pwLink_;
    std::optional<std::string> savedRuntime_ = environmentVariable("PIPEWIRE_RUNTIME_DIR");
    std::optional<std::string> savedXdgRuntime_ = environmentVariable("XDG_RUNTIME_DIR");
};

TEST_F(AudioPipeWireTest, ASinePlayedIntoTheVirtualSinkReachesTheDeviceThroughTheGainEffect) {
    const auto daemon = findProgram("pipewire");
    pwCli_ = findProgram("pw-cli");
    pwLink_ = findProgram("pw-link");
    const auto play = findProgram("pw-play"), record = findProgram("pw-record");
    if (daemon.empty() || pwCli_.empty() || pwLink_.empty() || play.empty() || record.empty())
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

    auto ids = registerPipeWireEndpoints();
    ASSERT_TRUE(ids) << ids.status().message;
    std::string nullSink;
    for (const auto& id : *ids)
        if (pipeWireNodeOf(endpoint(id)) == "zemb-test-null") nullSink = id;
    ASSERT_FALSE(nullSink.empty());
    EXPECT_EQ(endpoint(nullSink).openPropertyStore()->text(PKEY_Device_FriendlyName), "Test Null");
    EXPECT_EQ(registerPipeWireEndpoints()->size(), ids->size());  // the same ids again
    placeSlot(nullSink, 7, REG_SZ, {kGainEffectText});
    startEngine();
    ASSERT_TRUE(engine_->openEndpoint(endpoint(nullSink)));
    const std::string virtualSink = pipeWireVirtualSinkName(endpoint(nullSink));

    const auto played = sine(48000, 2, 1000.0, 0.5f);
    ASSERT_TRUE(writeWaveFile(runtime_ / "sine.wav", {2, 48000, played}));
    const pid_t recorder = spawn({record, "--format", "f32", "--rate", "48000", "--channels", "2", "-P",
                                  "{ node.name = zemb-test-recorder }", (runtime_ / "recorded.wav").string()});
    const pid_t player = spawn({play, "-P", "{ node.name = zemb-test-player }", (runtime_ / "sine.wav").string()});
    ASSERT_TRUE(retry([&] { return configurePorts("zemb-test-recorder", "Input"); }));
    ASSERT_TRUE(retry([&] { return configurePorts("zemb-test-player", "Output"); }));
    for (const char* channel : {"FL", "FR"}) {
        const std::string c = channel;
        ASSERT_TRUE(link(virtualSink + ":output_" + c, "zemb-test-null:playback_" + c));
        ASSERT_TRUE(link("zemb-test-null:monitor_" + c, "zemb-test-recorder:input_" + c));
        ASSERT_TRUE(link("zemb-test-player:output_" + c, virtualSink + ":playback_" + c));
    }
    ASSERT_TRUE(waitForExit(player, std::chrono::seconds(20)));
    std::erase(children_, player);
    ::kill(recorder, SIGINT);
    ASSERT_TRUE(waitForExit(recorder, std::chrono::seconds(10)));
    std::erase(children_, recorder);

    auto recorded = readWaveFile(runtime_ / "recorded.wav");
    ASSERT_TRUE(recorded) << recorded.status().message;
    float peak = 0.0f;
    for (float sample : recorded->samples) peak = std::max(peak, std::abs(sample));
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

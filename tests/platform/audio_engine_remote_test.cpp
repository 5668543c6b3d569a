// Streams and session lists of other processes, served by audiodg.exe over its control socket.
#include "audio_sandbox.hpp"
#include "platform/audio_engine_control.hpp"
#include "platform/audio_engine_peers.hpp"
#include "platform/audio_sessions.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/services.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace platform;

class RemoteEngineTest : public AudioSandboxTest {
protected:
    void TearDown() override {
        for (auto& child : children_) child.kill();
        children_.clear();
        AudioSandboxTest::TearDown();
    }

    // A machine whose audio service runs audiodg.exe, started, with the gain effect on the
    // first render endpoint.
    void startAudioService() {
        TearDown();
        makeSandbox(std::filesystem::path(AUDIODG_PROGRAM));
        placeSlot(renderId(), 7, REG_SZ, {kGainEffectText});
        setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", "admin-elevated");
        ASSERT_TRUE(startService("Audiosrv"));
        waitUntilServing();
    }
    // Until the service's engine has opened its endpoints and listens.
    void waitUntilServing() {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::uint32_t pid = 0;
        while (pid == 0 && std::chrono::steady_clock::now() < limit) {
            auto status = queryServiceStatus("Audiosrv");
            if (status && status->currentState == SERVICE_RUNNING)
                pid = status->processId;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the state follows the clock
        }
        ASSERT_NE(pid, 0u);
        ASSERT_TRUE(waitForLog(
            [&](const std::string& log) {
                return log.find("pid " + std::to_string(pid) + " - Ready") != std::string::npos;
            },
            std::chrono::seconds(30)))
            << engineLog();
    }
    void stopAudioService() {
        ASSERT_TRUE(stopService("Audiosrv"));
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < limit) {
            auto status = queryServiceStatus("Audiosrv");
            if (status && status->currentState == SERVICE_STOPPED) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the state follows the clock
        }
        FAIL() << "the audio service did not stop";
    }

    ProcessId runHelper(std::vector<std::string> arguments) {
        auto child = spawnProcess({.program = PLATFORM_TEST_HELPER, .arguments = std::move(arguments)});
        EXPECT_TRUE(child) << child.status().message;
        if (!child) return 0;
        children_.push_back(std::move(*child));
        return children_.back().pid();
    }
    ChildProcess& child(ProcessId pid) {
        return *std::find_if(children_.begin(), children_.end(), [&](auto& c) { return c.pid() == pid; });
    }
    // Waits until `file` exists (written by a helper into the audio folder the log wait watches).
    bool waitForFile(const std::filesystem::path& file) {
        return waitForLog([&](const std::string&) { return std::filesystem::exists(file); }, std::chrono::seconds(30));
    }
    // The sessions of an endpoint as another process lists them.
    std::string sessionsFromAnotherProcess(const std::string& id) {
        int ends[2];
        EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        auto lister = spawnProcess(
            {.program = PLATFORM_TEST_HELPER, .arguments = {"audio-sessions", id}, .descriptors = {{1, ends[1]}}});
        ::close(ends[1]);
        std::string text;
        char buffer[256];
        for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
        ::close(ends[0]);
        EXPECT_TRUE(lister);
        EXPECT_EQ(lister ? lister->waitForExit()->exitCode : -1, 0);
        return text;
    }
    // The frames of `sink` from its first frame that is not silent.
    static std::vector<float> soundOf(const SinkContents& sink) {
        for (std::size_t i = 0; i + 1 < sink.samples.size(); i += 2)
            if (sink.samples[i] != 0.0f || sink.samples[i + 1] != 0.0f)
                return {sink.samples.begin() + static_cast<std::ptrdiff_t>(i), sink.samples.end()};
        return {};
    }
    static std::size_t mismatches(const std::vector<float>& heard, const std::vector<float>& played, float gain) {
        if (heard.size() < played.size()) return played.size();
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < played.size(); ++i) wrong += heard[i] != played[i] * gain;
        return wrong;
    }
    std::unique_ptr<AudioClient> openStream(const std::string& id, std::uint32_t flags, HRESULT expected = S_OK) {
        std::unique_ptr<AudioClient> client;
        EXPECT_EQ(AudioClient::activate(endpoint(id), client), S_OK);
        com::WAVEFORMATEXTENSIBLE mix{};
        client->getMixFormat(mix);
        EXPECT_EQ(client->initialize(AUDCLNT_SHAREMODE_SHARED, flags, 1'000'000, 0, &mix.Format), expected);
        return client;
    }

    std::vector<ChildProcess> children_;
};

// The whole life of a stream of another process, as a user would meet it.
TEST_F(RemoteEngineTest, PlayerLoopbackAndSessionListInOtherProcessesAcrossAKillAndARestart) {
    startAudioService();
    const auto audio = root() / "audio";
    const auto played = sine(24000, 2, 997.0, 0.8f);
    ASSERT_TRUE(replaceFileAtomically(audio / "played.f32", std::string(reinterpret_cast<const char*>(played.data()),
                                                                        played.size() * sizeof(float))));

    // A loopback reader in one process, then a player in another.
    const auto reader = runHelper(
        {"audio-loopback", renderId(), "24000", (audio / "heard.f32").string(), (audio / "reader.ready").string()});
    ASSERT_TRUE(waitForFile(audio / "reader.ready"));
    const auto player =
        runHelper({"audio-play", renderId(), (audio / "played.f32").string(), (audio / "player.ready").string()});
    ASSERT_TRUE(waitForFile(audio / "player.ready"));

    // The reader heard the sound after the effect, sample for sample; so did the sink.
    ASSERT_EQ(child(reader).waitForExit()->exitCode, 0);
    const auto heard = readFile(audio / "heard.f32").value();
    std::vector<float> loopback(heard.size() / sizeof(float));
    std::memcpy(loopback.data(), heard.data(), heard.size());
    EXPECT_EQ(mismatches(loopback, played, 0.5f), 0u);
    EXPECT_EQ(mismatches(soundOf(sinkOf(renderId())), played, 0.5f), 0u);

    // A third process lists the player's session, started.
    EXPECT_NE(sessionsFromAnotherProcess(renderId()).find(std::to_string(player) + " 1\n"), std::string::npos);

    // The player killed: the engine's periods go on, and its session turns expired.
    AudioStreamEvent periods;
    auto watcher = openStream(renderId(), AUDCLNT_STREAMFLAGS_LOOPBACK | AUDCLNT_STREAMFLAGS_EVENTCALLBACK);
    ASSERT_EQ(watcher->setEventHandle(&periods), S_OK);
    ASSERT_EQ(watcher->start(), S_OK);
    ASSERT_TRUE(child(player).kill());
    ASSERT_TRUE(waitForLog(
        [&](const std::string& log) {
            return log.find("RemoteStreamExpired pid=" + std::to_string(player)) != std::string::npos;
        },
        std::chrono::seconds(30)));
    for (int period = 0; period < 20; ++period) ASSERT_TRUE(periods.wait(5000)) << period;
    EXPECT_NE(sessionsFromAnotherProcess(renderId()).find(std::to_string(player) + " 2\n"), std::string::npos);

    // The audio service stopped: the next call fails with the no-engine code; a new stream too.
    stopAudioService();
    std::uint32_t padding = 0;
    EXPECT_EQ(watcher->getCurrentPadding(padding), AUDCLNT_E_SERVICE_NOT_RUNNING);
    openStream(renderId(), 0, AUDCLNT_E_SERVICE_NOT_RUNNING);
    std::vector<AudioSessionInfo> sessions;
    EXPECT_EQ(enumerateAudioSessions(endpoint(renderId()), sessions), AUDCLNT_E_SERVICE_NOT_RUNNING);
    watcher.reset();

    // Started again: a new stream opens and plays, through the effect.
    ASSERT_TRUE(startService("Audiosrv"));
    waitUntilServing();
    AudioStreamEvent event;
    auto client = openStream(renderId(), AUDCLNT_STREAMFLAGS_EVENTCALLBACK);
    ASSERT_EQ(client->setEventHandle(&event), S_OK);
    writeFrames(*client, played.data(), 4800, 8);
    ASSERT_EQ(client->start(), S_OK);
    for (std::uint32_t queued = 1; queued > 0;) {
        ASSERT_TRUE(event.wait(5000));
        ASSERT_EQ(client->getCurrentPadding(queued), S_OK);
    }
    EXPECT_EQ(mismatches(soundOf(sinkOf(renderId())), {played.begin(), played.begin() + 9600}, 0.5f), 0u);
    ASSERT_EQ(enumerateAudioSessions(endpoint(renderId()), sessions), S_OK);
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].processId, currentProcessId());

    // An endpoint holds eight streams; the ninth is refused with a defined error.
    std::vector<std::unique_ptr<AudioClient>> more;
    for (int i = 0; i < 7; ++i) more.push_back(openStream(renderId(), 0));
    openStream(renderId(), 0, E_OUTOFMEMORY);
    more.pop_back();
    more.push_back(openStream(renderId(), 0));

    // A second engine for the same machine refuses to start; the first goes on serving.
    auto second = spawnProcess({.program = AUDIODG_PROGRAM});
    ASSERT_TRUE(second);
    EXPECT_EQ(second->waitForExit()->exitCode, 1);
    ASSERT_EQ(enumerateAudioSessions(endpoint(renderId()), sessions), S_OK);
    EXPECT_EQ(sessions.size(), 8u);
}

// An engine in this process serving the socket, on the manual clock, for the bad-input cases.
class ControlSocketTest : public AudioSandboxTest {
protected:
    void SetUp() override {
        AudioSandboxTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(startEngine(true));
    }
    EngineRequest request(EngineRequestType type, const std::string& id) const {
        EngineRequest message{};
        message.magic = kEngineControlMagic;
        message.version = kEngineControlVersion;
        message.type = static_cast<std::uint16_t>(type);
        message.kind = static_cast<std::uint32_t>(AudioStreamKind::Render);
        message.capacityFrames = 9600;
        message.endpointIdBytes = static_cast<std::uint32_t>(id.size());
        std::memcpy(message.endpointId, id.data(), id.size());
        return message;
    }
    static std::vector<std::uint8_t> bytesOf(const EngineRequest& message, std::size_t size = sizeof(EngineRequest)) {
        std::vector<std::uint8_t> bytes(size, 0);
        std::memcpy(bytes.data(), &message, std::min(size, sizeof message));
        return bytes;
    }
    // The engine still answers a well-formed question.
    void expectServing() {
        std::vector<EngineSession> sessions;
        EXPECT_EQ(listRemoteAudioSessions(renderId(), sessions), S_OK);
    }
};

// On Windows endpoint ids compare case-insensitively. An id spelled in other cases reached a
// pipeline of its own (one client filled all eight of a process's slots that way, each with its
// own sink file); now every spelling, from this process or through the control socket, reaches
// the endpoint's one pipeline and is listed with its sessions.
TEST_F(ControlSocketTest, AnIdSpelledInOtherCasesReachesTheEndpointsOnePipeline) {
    std::string upper = renderId();
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    ASSERT_NE(upper, renderId());
    const auto variant = AudioEndpoint::find(upper);
    ASSERT_TRUE(variant) << variant.status().message;
    const auto registered = AudioEndpoint::find(renderId());
    ASSERT_TRUE(registered);
    std::shared_ptr<AudioStreamChannel> local, remote, localVariant;
    ASSERT_EQ(attachAudioStream(*registered, AudioStreamKind::Render, 9600, local), S_OK);
    ASSERT_EQ(attachAudioStream(*variant, AudioStreamKind::Render, 9600, localVariant), S_OK);
    ASSERT_EQ(openRemoteAudioStream(*variant, AudioStreamKind::Render, 9600, remote), S_OK);

    std::vector<std::shared_ptr<AudioStreamChannel>> streams;
    ASSERT_EQ(audioStreamsOf(renderId(), streams), S_OK);
    EXPECT_EQ(streams.size(), 3u);
    std::vector<EngineSession> sessions;
    ASSERT_EQ(listRemoteAudioSessions(upper, sessions), S_OK);
    EXPECT_EQ(sessions.size(), 3u);
    EXPECT_EQ(engine_->loadedEffects(upper), engine_->loadedEffects(renderId()));
    std::size_t opened = 0;
    for (std::size_t at = engineLog().find("EndpointOpened"); at != std::string::npos;
         at = engineLog().find("EndpointOpened", at + 1))
        ++opened;
    EXPECT_EQ(opened, 1u) << engineLog();
    detachAudioStream(remote);
    detachAudioStream(localVariant);
    detachAudioStream(local);
}

TEST_F(ControlSocketTest, MalformedAndRefusedRequestsGetTheirCodeAndLeaveTheEngineServing) {
    ASSERT_TRUE(setAudioEndpointState(secondRenderId(), DEVICE_STATE_DISABLED));
    struct Case {
        const char* name;
        std::function<std::vector<std::uint8_t>()> message;
        HRESULT expected;
    };
    const auto open = [&](auto change) {
        return [&, change] {
            auto message = request(EngineRequestType::OpenStream, renderId());
            change(message);
            return bytesOf(message);
        };
    };
    const std::vector<Case> cases{
        {"well formed", open([](EngineRequest&) {}), S_OK},
        {"truncated", [&] { return bytesOf(request(EngineRequestType::OpenStream, renderId()), 279); }, E_INVALIDARG},
        {"oversized", [&] { return bytesOf(request(EngineRequestType::OpenStream, renderId()), 4096); }, E_INVALIDARG},
        {"a single byte", [] { return std::vector<std::uint8_t>{1}; }, E_INVALIDARG},
        {"wrong magic", open([](EngineRequest& m) { m.magic ^= 1; }), E_INVALIDARG},
        {"wrong version", open([](EngineRequest& m) { m.version = 2; }), E_INVALIDARG},
        {"unknown request", open([](EngineRequest& m) { m.type = 9; }), E_INVALIDARG},
        {"empty id", open([](EngineRequest& m) { m.endpointIdBytes = 0; }), E_INVALIDARG},
        {"id past its field", open([](EngineRequest& m) { m.endpointIdBytes = 256; }), E_INVALIDARG},
        {"control bytes in the id", open([](EngineRequest& m) { m.endpointId[3] = '\n'; }), E_INVALIDARG},
        {"unknown kind", open([](EngineRequest& m) { m.kind = 7; }), E_INVALIDARG},
        {"ring shorter than a period", open([](EngineRequest& m) { m.capacityFrames = 480; }), E_INVALIDARG},
        {"ring longer than ten seconds", open([](EngineRequest& m) { m.capacityFrames = 480'001; }), E_INVALIDARG},
        {"unknown endpoint", [&] { return bytesOf(request(EngineRequestType::OpenStream, "{0.0.0.00000000}.{none}")); },
         AUDCLNT_E_DEVICE_INVALIDATED},
        {"disabled endpoint", [&] { return bytesOf(request(EngineRequestType::OpenStream, secondRenderId())); },
         AUDCLNT_E_DEVICE_INVALIDATED},
        {"capture kind on a render endpoint",
         open([](EngineRequest& m) { m.kind = static_cast<std::uint32_t>(AudioStreamKind::Capture); }),
         AUDCLNT_E_WRONG_ENDPOINT_TYPE},
        {"loopback on a capture endpoint",
         [&] {
             auto m = request(EngineRequestType::OpenStream, captureId());
             m.kind = static_cast<std::uint32_t>(AudioStreamKind::Loopback);
             return bytesOf(m);
         },
         AUDCLNT_E_WRONG_ENDPOINT_TYPE},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(exchangeRawEngineMessage(row.message()), row.expected);
        expectServing();
    }
    // An empty message reads as the end of the connection: no answer, and the engine serves on.
    EXPECT_EQ(exchangeRawEngineMessage({}), AUDCLNT_E_SERVICE_NOT_RUNNING);
    expectServing();
}

// A signal that reaches a client while it waits for the engine's answer (a child's exit, a timer)
// says nothing about the engine: the client waits on and gets the answer. Here a stand-in engine
// takes the question, signals the waiting client once it is blocked in its wait, then answers.
TEST_F(AudioSandboxTest, ASignalDuringTheWaitForTheEnginesAnswerIsNotAnAnswer) {
    struct sigaction quiet {}, previous{};
    quiet.sa_handler = [](int) {};
    ::sigaction(SIGUSR1, &quiet, &previous);
    const auto path = engineControlSocketPath(sandbox_->root());
    std::filesystem::create_directories(path.parent_path());
    const int listener = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.string().size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.string().size() + 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);

    const pid_t client = static_cast<pid_t>(::syscall(SYS_gettid));
    const pthread_t clientThread = ::pthread_self();
    bool signalledInTheWait = false;
    std::thread engine([&] {
        const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        EngineRequest question{};
        if (connection < 0 || ::recv(connection, &question, sizeof question, 0) != sizeof question) return;
        // Blocked in poll (7) or ppoll (271): the kernel names the call the thread waits in.
        const auto syscallFile = "/proc/self/task/" + std::to_string(client) + "/syscall";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!signalledInTheWait && std::chrono::steady_clock::now() < deadline) {
            std::ifstream file(syscallFile);
            long number = -1;
            file >> number;
            if (number == SYS_poll || number == SYS_ppoll) signalledInTheWait = ::pthread_kill(clientThread, SIGUSR1) == 0;
            else std::this_thread::yield();
        }
        EngineReply answer{};
        answer.magic = kEngineControlMagic;
        answer.hresult = S_OK;
        answer.sessionCount = 1;
        answer.sessions[0] = {4242, 1};
        ::send(connection, &answer, sizeof answer, MSG_NOSIGNAL);
        ::close(connection);
    });
    std::vector<EngineSession> sessions;
    const HRESULT hr = listRemoteAudioSessions(renderId(), sessions);
    engine.join();
    ::close(listener);
    ::sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_TRUE(signalledInTheWait);
    EXPECT_EQ(hr, S_OK);
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].processId, 4242u);
}

// A client repeating a refused message cannot grow the engine's log by a line each time: the
// first few are written, the rest counted in one line at the engine's stop.
TEST_F(ControlSocketTest, ARepeatedRefusalIsCountedNotLoggedEachTime) {
    auto wrong = request(EngineRequestType::OpenStream, renderId());
    wrong.magic ^= 1;
    for (int i = 0; i < 200; ++i) ASSERT_EQ(exchangeRawEngineMessage(bytesOf(wrong)), E_INVALIDARG);
    expectServing();
    engine_.reset();
    const auto log = readFile(sandbox_->root() / "audio" / "engine.log");
    ASSERT_TRUE(log);
    std::istringstream lines(*log);
    std::vector<std::string> refusals;
    for (std::string line; std::getline(lines, line);)
        if (line.find("ControlMessageRefused") != std::string::npos) refusals.push_back(line);
    ASSERT_EQ(refusals.size(), 4u) << *log;
    EXPECT_NE(refusals.back().find("(repeated 197 more times, not logged)"), std::string::npos) << refusals.back();
    EXPECT_NE(log->find("EngineStopped"), std::string::npos);
}

// Seeded random and mutated messages: each is answered or its connection ended, never a hang or
// a crash, and the engine's periods go on.
TEST_F(ControlSocketTest, FuzzedMessagesNeverStopTheEngine) {
    std::mt19937 random(20261214);
    const auto valid = request(EngineRequestType::OpenStream, renderId());
    for (int round = 0; round < 300; ++round) {
        std::vector<std::uint8_t> bytes;
        if (round % 2 == 0) {
            bytes.resize(std::uniform_int_distribution<std::size_t>(1, 600)(random));
            for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
        } else {
            bytes = bytesOf(valid);
            for (int flips = 0; flips < 3; ++flips)
                bytes[std::uniform_int_distribution<std::size_t>(0, 31)(random)] ^=
                    static_cast<std::uint8_t>(1u << (random() % 8));
        }
        exchangeRawEngineMessage(bytes);
        engine_->step(1);
    }
    expectServing();
    EXPECT_EQ(engine_->periodsProcessed(), 300u);
}

// Connections that never ask anything (70 from this process): its login session holds 24 of them,
// the rest are refused with an answer, and each is closed once its time has passed; the engine
// serves on.
TEST_F(ControlSocketTest, IdleConnectionsHoldTheirShareAndAreClosed) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const auto path = engineControlSocketPath(sandbox_->root()).string();
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size());
    std::vector<int> idle;
    for (int i = 0; i < 70; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        idle.push_back(fd);
    }
    // Taken in the order they came: the last ones are refused.
    for (std::size_t i = kEngineMaxConnectionsPerPeer; i < idle.size(); ++i) {
        pollfd refused{idle[i], POLLIN, 0};
        ASSERT_EQ(::poll(&refused, 1, 30000), 1) << i;
        EngineReply reply{};
        ASSERT_EQ(::recv(idle[i], &reply, sizeof reply, 0), static_cast<ssize_t>(sizeof reply)) << i;
        EXPECT_EQ(reply.hresult, E_OUTOFMEMORY) << i;
    }
    EXPECT_NE(engineLog().find("ControlConnectionRefused uid=" + std::to_string(::geteuid())), std::string::npos);

    pollfd held{idle.front(), POLLIN, 0};
    ASSERT_EQ(::poll(&held, 1, 4 * static_cast<int>(kEngineQuietConnectionMs)), 1);
    char byte = 0;
    EXPECT_EQ(::recv(idle.front(), &byte, 1, MSG_DONTWAIT), 0);  // the engine ended it
    for (int fd : idle) ::close(fd);
    expectServing();
}

}  // namespace

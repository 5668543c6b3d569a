// The connection the graph reads keep: one client of the daemon for every read from any thread,
// no thread started per read, nothing a started program inherits, and always the daemon the
// environment names, even after it restarted or when another one still runs.
#include "platform/audio_pipewire_graph.hpp"

#include "private_pipewire.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace audio_pipewire_connection_test_cases {

using namespace platform;

// The ids of this process's threads now.
std::set<std::string> threadsNow() {
    std::set<std::string> threads;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error))
        threads.insert(entry.path().filename().string());
    return threads;
}

// The descriptors this process has open now.
std::set<int> descriptorsNow() {
    std::set<int> descriptors;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error))
        descriptors.insert(std::stoi(entry.path().filename().string()));
    return descriptors;
}

bool reads(const char* node) {
    auto graph = readPipeWireGraph();
    return graph && graph->nodeNamed(node);
}

TEST(PipeWireGraphConnection, ReadsFromSeveralThreadsShareOneClientAndStartNoThread) {
    PrivatePipeWire pipewire;
    pipewire.start();
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
    initializePipeWireLibrary();
    const auto before = descriptorsNow();
    ASSERT_TRUE(readPipeWireGraph());
    for (const int descriptor : descriptorsNow()) {
        const int flags = ::fcntl(descriptor, F_GETFD);
        if (!before.contains(descriptor) && flags >= 0) {
            EXPECT_TRUE(flags & FD_CLOEXEC) << "descriptor " << descriptor << " would reach a started program";
        }
    }
    const auto client = pipewire.clientSerials(::getpid());
    ASSERT_EQ(client.size(), 1u) << "this process keeps one client of the daemon after a read";

    // Four threads read at once while a watcher notes every thread of the process it sees.
    const auto threads = threadsNow();
    std::mutex ownMutex;
    std::set<std::string> own;
    const auto ownThread = [&] {
        std::lock_guard guard(ownMutex);
        own.insert(std::to_string(::gettid()));
    };
    std::atomic<bool> reading{true};
    std::set<std::string> appeared;
    std::thread watcher([&] {
        ownThread();
        while (reading)
            for (const auto& thread : threadsNow())
                if (!threads.contains(thread)) appeared.insert(thread);
    });
    std::atomic<int> failed{0};
    std::vector<std::thread> readers;
    for (int reader = 0; reader < 4; ++reader)
        readers.emplace_back([&] {
            ownThread();
            for (int read = 0; read < 25; ++read)
                if (!reads("zemb-test-null")) ++failed;
        });
    for (auto& reader : readers) reader.join();
    reading = false;
    watcher.join();
    for (const auto& thread : own) appeared.erase(thread);
    EXPECT_EQ(failed.load(), 0) << "of 100 reads";
    EXPECT_TRUE(appeared.empty()) << appeared.size() << " threads started while the graph was read";

    // A request the daemon refuses (a node that is not there) leaves the connection as it was.
    EXPECT_EQ(pipeWireNodeActivity(987654), PipeWireNodeActivity::Unknown);
    EXPECT_TRUE(reads("zemb-test-null"));
    EXPECT_EQ(pipewire.clientSerials(::getpid()), client) << "every read used the first one's client";
}

TEST(PipeWireGraphConnection, AfterTheDaemonRestartsTheNextReadAnswersFromTheNewOne) {
    PrivatePipeWire pipewire;
    pipewire.start();
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
    ASSERT_TRUE(reads("zemb-test-null"));
    pipewire.restartDaemon();
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_TRUE(pipewire.createSource("zemb-test-after-restart"));
    auto graph = readPipeWireGraph();
    ASSERT_TRUE(graph) << graph.status().message;
    EXPECT_NE(graph->nodeNamed("zemb-test-after-restart"), nullptr);
    EXPECT_EQ(pipewire.clientSerials(::getpid()).size(), 1u);
}

// Reads are served one at a time: while one waits on a daemon that took the connection and never
// answers, the others give up within seconds too instead of waiting their turn one after another.
TEST(PipeWireGraphConnection, ReadsQueuedBehindAStalledDaemonGiveUpWithinSeconds) {
    PrivatePipeWire pipewire;
    pipewire.pointAtNothing();
    const auto path = environmentVariable("PIPEWIRE_RUNTIME_DIR").value() + "/pipewire-0";
    const int stalled = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(stalled, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size());
    ASSERT_EQ(::bind(stalled, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(stalled, 16), 0);

    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> readers;
    std::atomic<int> answered{0};
    for (int reader = 0; reader < 6; ++reader)
        readers.emplace_back([&] {
            if (readPipeWireGraph().code() == ERROR_SERVICE_NOT_ACTIVE) ++answered;
        });
    for (auto& reader : readers) reader.join();
    const auto took = std::chrono::steady_clock::now() - start;
    ::close(stalled);
    EXPECT_EQ(answered.load(), 6);
    // One round trip's limit waiting for the loop and one of its own: one after another, six
    // readers would take six limits.
    EXPECT_LT(took, std::chrono::seconds(12)) << std::chrono::duration<double>(took).count() << " s";
}

// Each case of a suite may start a daemon of its own; the one before may still run.
TEST(PipeWireGraphConnection, ReadsFollowTheDaemonTheEnvironmentNames) {
    PrivatePipeWire first;
    first.start();
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
    ASSERT_TRUE(first.createSource("zemb-test-first-only"));
    ASSERT_TRUE(PrivatePipeWire::retry([] { return reads("zemb-test-first-only"); }));
    {
        PrivatePipeWire second;
        second.start();
        if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
        auto graph = readPipeWireGraph();
        ASSERT_TRUE(graph) << graph.status().message;
        EXPECT_NE(graph->nodeNamed("zemb-test-null"), nullptr);
        EXPECT_EQ(graph->nodeNamed("zemb-test-first-only"), nullptr) << "the first daemon answered";
    }
    EXPECT_TRUE(reads("zemb-test-first-only")) << "the environment names the first daemon again";
}

}  // namespace audio_pipewire_connection_test_cases

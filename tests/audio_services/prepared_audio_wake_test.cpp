/*
 * Drives the keep-alive through opening, moving, failing and stopping, and checks which stream
 * events result. The fake streams made by fakes() write their opens, refusals, closes and
 * destructions into a shared StreamLog, whose condition variable lets the test thread wait for
 * what the worker did. Streams hold the log by reference, so a test that uses one declares it
 * before the wake. The last test opens the real stream instead and watches its channel from the
 * engine's side.
 */
#include "audio_services/prepared_audio_wake.hpp"
#include "audio_machine.hpp"
#include "platform/audio_stream_channel.hpp"

#include <atomic>
#include <string_view>
#include <condition_variable>
#include <mutex>

namespace zemb {
namespace {

using namespace std::chrono_literals;

// What the fake streams did, in order, with waits for it.
struct StreamLog {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> events;
    int pumps = 0;
    int pumpsBeforeFailure = -1;  // -1: never fails
    std::vector<std::string> refused;

    void add(std::string event) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
        changed.notify_all();
    }
    // The predicate runs with the mutex held, so it reads the fields directly; calling taken() or
    // add() from it would lock the same non-recursive mutex twice.
    bool waitFor(const std::function<bool()>& done) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 20s, done);
    }
    std::vector<std::string> taken() {
        std::lock_guard lock(mutex);
        return events;
    }
};

class FakeStream final : public IRetainedNeutralStreamPlatform {
public:
    explicit FakeStream(StreamLog& log) : log_(log) {}
    ~FakeStream() override { log_.add("destroyed " + id_); }
    bool open(std::string_view endpointId) override {
        const std::string id(endpointId);
        // The id is kept before the refusal is decided, so the destructor of a refused stream
        // still logs its name.
        id_ = id;
        bool refused;
        {
            // The inner scope releases the mutex before add() below, which locks it again.
            std::lock_guard lock(log_.mutex);
            refused = std::find(log_.refused.begin(), log_.refused.end(), id) != log_.refused.end();
        }
        log_.add((refused ? "refused " : "open ") + id);
        return !refused;
    }
    bool service() override {
        std::lock_guard lock(log_.mutex);
        ++log_.pumps;
        log_.changed.notify_all();
        // With pumps at 0 and a limit of 3, calls one to three succeed and the fourth returns
        // false.
        return log_.pumpsBeforeFailure < 0 || log_.pumps <= log_.pumpsBeforeFailure;
    }
    void close() override { log_.add("close " + id_); }

private:
    StreamLog& log_;
    std::string id_;
};

PreparedAudioWake::StreamFactory fakes(StreamLog& log) {
    return [&log] { return std::make_unique<FakeStream>(log); };
}

TEST(PreparedAudioWake, SameEndpointTwiceOpensOnceAndAnotherMovesIt) {
    StreamLog log;
    PreparedAudioWake wake(fakes(log), 0);  // 0 counts as 1 ms
    EXPECT_TRUE(wake.ensureRunning("A"));
    EXPECT_TRUE(wake.ensureRunning("A"));
    EXPECT_EQ(wake.endpointId(), "A");
    ASSERT_TRUE(log.waitFor([&] { return log.pumps >= 5; }));
    EXPECT_TRUE(wake.ensureRunning("B"));
    EXPECT_EQ(wake.endpointId(), "B");
    // The second request for A leaves no event, and the old stream is closed and destroyed before
    // the new one opens.
    EXPECT_EQ(log.taken(), (std::vector<std::string>{"open A", "close A", "destroyed A", "open B"}));
    wake.stop();
    EXPECT_FALSE(wake.isRunning());
    EXPECT_EQ(wake.endpointId(), "");
    wake.stop();  // idle: returns at once
}

TEST(PreparedAudioWake, FailuresLeaveNoEndpoint) {
    StreamLog log;
    log.refused = {"broken"};
    PreparedAudioWake wake(fakes(log), 5);
    EXPECT_FALSE(wake.ensureRunning(""));
    EXPECT_FALSE(wake.ensureRunning("broken"));
    EXPECT_EQ(wake.endpointId(), "");
    EXPECT_FALSE(wake.isRunning());

    // A stream whose top-up fails ends by itself, and the next request opens it again.
    {
        // A new stream is only created by the next request, but the fields are still written under
        // the mutex that service() reads them under.
        std::lock_guard lock(log.mutex);
        log.pumps = 0;
        log.pumpsBeforeFailure = 3;
    }
    EXPECT_TRUE(wake.ensureRunning("C"));
    // Destruction is the last event of a failed stream. The two checks below do not wait again, so
    // the wake must already answer as idle once the destructor has logged.
    ASSERT_TRUE(log.waitFor([&] { return !log.events.empty() && log.events.back() == "destroyed C"; }));
    EXPECT_FALSE(wake.isRunning());
    EXPECT_EQ(wake.endpointId(), "");
    {
        std::lock_guard lock(log.mutex);
        // The failed stream left pumps at 4, so with the limit still at 3 the reopened stream
        // would fail on its first top-up.
        log.pumpsBeforeFailure = -1;
    }
    EXPECT_TRUE(wake.ensureRunning("C"));

    // Neither a null factory nor one that throws may escape as an exception; both must come back
    // as a plain false.
    PreparedAudioWake disabled(nullptr, 5);
    EXPECT_FALSE(disabled.ensureRunning("A"));
    PreparedAudioWake throwing([]() -> std::unique_ptr<IRetainedNeutralStreamPlatform> { throw std::runtime_error("x"); }, 5);
    EXPECT_FALSE(throwing.ensureRunning("A"));

    // A top-up that throws is a failed stream: the worker closes it and ends, and the program
    // goes on.
    struct ThrowingStream final : IRetainedNeutralStreamPlatform {
        StreamLog& log;
        // Atomic because the test thread sets it while the worker polls it in service().
        std::atomic<bool>& gone;
        ThrowingStream(StreamLog& l, std::atomic<bool>& g) : log(l), gone(g) {}
        ~ThrowingStream() override { log.add("destroyed D"); }
        bool open(std::string_view) override { return true; }
        bool service() override {
            if (gone) throw std::runtime_error("device gone");
            return true;
        }
        void close() override { log.add("close D"); }
    };
    std::atomic<bool> gone{false};
    PreparedAudioWake failing([&] { return std::make_unique<ThrowingStream>(log, gone); }, 1);
    ASSERT_TRUE(failing.ensureRunning("D"));
    gone = true;
    // The first wake still serves C here, but its top-ups add no events, so the last entry can be
    // relied on to be D's.
    ASSERT_TRUE(log.waitFor([&] { return !log.events.empty() && log.events.back() == "destroyed D"; }));
    EXPECT_FALSE(failing.isRunning());
    EXPECT_EQ(failing.endpointId(), "");
}

TEST(PreparedAudioWake, DestructionStopsTheWorker) {
    StreamLog log;
    {
        PreparedAudioWake wake(fakes(log), 5);
        ASSERT_TRUE(wake.ensureRunning("A"));
    }
    // No stop() was called: the wake's destructor has to wait for the worker, or this entry could
    // still be missing.
    EXPECT_EQ(log.taken().back(), "destroyed A");
}

// The real stream: the engine serves it while prepared audio is active and has no stream of it
// once the keep-alive stops.
class PreparedAudioWakeEngineTest : public AudioMachineTest {};

TEST_F(PreparedAudioWakeEngineTest, HoldsASilentStreamOnTheEndpointUntilStopped) {
    startEngine(true);
    auto streams = [&] {
        std::vector<std::shared_ptr<platform::AudioStreamChannel>> list;
        platform::audioStreamsOf(renderId(), list);
        return list;
    };
    PreparedAudioWake wake;
    EXPECT_FALSE(wake.ensureRunning("{0.0.0.00000000}.{missing}"));
    ASSERT_TRUE(wake.ensureRunning(renderId()));
    auto held = streams();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0]->started.load(), 1u);
    // The engine keeps taking periods of silence from it.
    const std::uint64_t read = held[0]->read.load();
    // The deadline turns a stalled engine into a failed check below instead of an endless loop.
    const auto limit = std::chrono::steady_clock::now() + 20s;
    while (held[0]->read.load() < read + 4800 && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    EXPECT_GE(held[0]->read.load(), read + 4800);
    EXPECT_GT(held[0]->queued(), 0u);
    // The test's own shared references go first; while held keeps them, the channel object cannot
    // be destroyed.
    held.clear();
    wake.stop();
    EXPECT_TRUE(streams().empty());
}

}  // namespace
}  // namespace zemb

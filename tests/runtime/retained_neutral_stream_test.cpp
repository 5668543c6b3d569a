// The retained neutral stream on the audio engine of a sandbox machine (manual clock): it holds
// an endpoint open with silence, tops the buffer up only by what was played, and fails as the
// endpoint goes away; its refusals as one table.
#include "tallomir/windows/retained_neutral_stream.hpp"

#include "platform/audio_engine.hpp"
#include "platform/audio_sessions.hpp"
#include "platform/com/runtime.hpp"
#include "platform/folders.hpp"
#include "platform/sandbox.hpp"
#include "platform/security.hpp"
#include "temporary_folder.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace tallomir::windows;

namespace {

class NeutralStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = std::make_unique<zemb::test::TemporaryFolder>("neutral-stream");
        auto sandbox = platform::PlatformSandbox::create(folder_->path() / "root");
        ASSERT_TRUE(sandbox) << sandbox.status().message;
        sandbox_.emplace(std::move(*sandbox));
        platform::setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", "admin-elevated");
        auto engine = platform::AudioEngine::start();
        ASSERT_TRUE(engine) << engine.status().message;
        engine_ = std::move(*engine);
    }
    void TearDown() override {
        engine_.reset();
        sandbox_.reset();
        folder_.reset();
    }
    std::string renderId() const { return sandbox_->endpoints()[0].id; }
    std::string captureId() const { return sandbox_->endpoints()[2].id; }

    std::unique_ptr<zemb::test::TemporaryFolder> folder_;
    std::optional<platform::PlatformSandbox> sandbox_;
    std::unique_ptr<platform::AudioEngine> engine_;
};

TEST_F(NeutralStreamTest, HoldsTheEndpointWithSilenceAndTopsUpOnlyWhatWasPlayed) {
    Win32SharedModeNeutralStream stream;
    ASSERT_TRUE(stream.open(renderId()));
    EXPECT_TRUE(stream.started());
    EXPECT_EQ(stream.bufferFrames(), 4800u);  // 100 ms at 48 kHz
    EXPECT_TRUE(stream.service());              // a full buffer: nothing written

    // The engine plays it for a long while (minutes at 10 ms per period) without a gap.
    for (int round = 0; round < 2000; ++round) {
        engine_->step(5);
        ASSERT_TRUE(stream.service()) << round;
    }
    std::vector<platform::AudioSessionInfo> sessions;
    ASSERT_EQ(platform::enumerateAudioSessions(platform::AudioEndpoint::find(renderId()).value(), sessions),
              platform::S_OK);
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions.front().state, platform::AudioSessionStateActive);

    stream.close();
    EXPECT_FALSE(stream.service());
    stream.close();  // harmless twice
}

TEST_F(NeutralStreamTest, RemovingTheEndpointFailsTheNextService) {
    Win32SharedModeNeutralStream stream;
    ASSERT_TRUE(stream.open(renderId()));
    // An event-driven stream beside it tells when the engine has ended the endpoint's streams.
    const std::string id = renderId();
    std::unique_ptr<platform::AudioClient> witness;
    ASSERT_EQ(platform::AudioClient::activate(platform::AudioEndpoint::find(id).value(), witness), platform::S_OK);
    platform::com::WAVEFORMATEXTENSIBLE mix{};
    witness->getMixFormat(mix);
    ASSERT_EQ(witness->initialize(platform::AUDCLNT_SHAREMODE_SHARED, platform::AUDCLNT_STREAMFLAGS_EVENTCALLBACK,
                                  kNeutralBufferDuration, 0, &mix.Format),
              platform::S_OK);
    platform::AudioStreamEvent ended;
    ASSERT_EQ(witness->setEventHandle(&ended), platform::S_OK);

    // The audio control panel removes it (SYSTEM may write the endpoint keys); the engine notices.
    platform::setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", std::string(platform::kSystemToken));
    const auto removed = platform::removeAudioEndpoint(id);
    ASSERT_TRUE(removed) << removed.message;
    ASSERT_TRUE(ended.wait(20'000));
    EXPECT_EQ(stream.serviceStream(kNeutralRender), NeutralStreamStatus::DeviceInvalidated);
    EXPECT_FALSE(stream.service());
    EXPECT_FALSE(stream.open(id));  // a stream on a removed endpoint does not open
}

TEST_F(NeutralStreamTest, CaptureStreamsAreDrained) {
    Win32SharedModeNeutralStream stream;
    ASSERT_EQ(stream.openEndpoint(captureId(), kNeutralCapture), NeutralStreamStatus::Ok);
    ASSERT_EQ(stream.initializeShared(kNeutralBufferDuration), NeutralStreamStatus::Ok);
    ASSERT_EQ(stream.startStream(kNeutralCapture), NeutralStreamStatus::Ok);
    engine_->step(3);
    EXPECT_EQ(stream.serviceStream(kNeutralCapture), NeutralStreamStatus::Ok);
    EXPECT_EQ(stream.serviceStream(kNeutralCapture), NeutralStreamStatus::Ok);  // an empty queue
    EXPECT_EQ(stream.serviceStream(kNeutralRender), NeutralStreamStatus::Failed);  // no render service here
}

TEST_F(NeutralStreamTest, Refusals) {
    struct Case {
        const char* name;
        std::string id;
        std::uint32_t direction;
        NeutralStreamStatus expected;
    };
    const Case cases[] = {
        {"empty identifier", "", kNeutralRender, NeutralStreamStatus::EndpointNotFound},
        {"not UTF-8", std::string("{0.0.0.00000000}.\xff"), kNeutralRender, NeutralStreamStatus::EndpointNotFound},
        {"no such endpoint", "{0.0.0.00000000}.{00000000-0000-0000-0000-000000000000}", kNeutralRender,
         NeutralStreamStatus::EndpointNotFound},
        {"direction 2", renderId(), 2, NeutralStreamStatus::Unsupported},
    };
    for (const Case& c : cases) {
        Win32SharedModeNeutralStream stream;
        EXPECT_EQ(stream.openEndpoint(c.id, c.direction), c.expected) << c.name;
        stream.close();
    }
    Win32SharedModeNeutralStream stream;
    EXPECT_FALSE(stream.open(""));
    EXPECT_FALSE(stream.service());  // before a successful open
    EXPECT_EQ(stream.initializeShared(kNeutralBufferDuration), NeutralStreamStatus::Failed);
    ASSERT_EQ(stream.openEndpoint(renderId(), kNeutralRender), NeutralStreamStatus::Ok);
    EXPECT_EQ(stream.initializeShared(0), NeutralStreamStatus::Failed);
    ASSERT_EQ(stream.initializeShared(kNeutralBufferDuration), NeutralStreamStatus::Ok);
    EXPECT_EQ(stream.startStream(2), NeutralStreamStatus::Unsupported);
    EXPECT_EQ(neutralStreamStatusOf(platform::E_ACCESSDENIED), NeutralStreamStatus::AccessDenied);
    EXPECT_EQ(neutralStreamStatusOf(platform::AUDCLNT_E_UNSUPPORTED_FORMAT), NeutralStreamStatus::Unsupported);
    EXPECT_EQ(neutralStreamStatusOf(platform::E_FAIL), NeutralStreamStatus::Failed);
}

// On a thread already in the other apartment model, the stream opens without owning COM and
// leaves the thread's apartment to it.
TEST_F(NeutralStreamTest, AThreadInAnotherApartmentKeepsIt) {
    ASSERT_GE(platform::com::CoInitializeEx(nullptr, platform::com::COINIT_APARTMENTTHREADED), 0);
    {
        Win32SharedModeNeutralStream stream;
        ASSERT_TRUE(stream.open(renderId()));
        stream.close();
    }
    // Still single-threaded: asking for the multithreaded model is refused as before.
    EXPECT_EQ(platform::com::CoInitializeEx(nullptr, platform::com::COINIT_MULTITHREADED), platform::RPC_E_CHANGED_MODE);
    platform::com::CoUninitialize();
}

// ---- The retention worker -------------------------------------------------------------------

// A stream that plays for `services` top-ups and then fails; it counts what it was asked. Its
// first top-up waits until the test lets it go, so the test sees the open stream first.
struct ScriptedStream final : IRetainedNeutralStreamPlatform {
    struct Counts {
        std::atomic<int> opens{0}, services{0}, closes{0};
        std::promise<void> go;
        std::shared_future<void> released = go.get_future().share();
    };
    ScriptedStream(Counts& counts, bool opens, int services, bool throwsOnOpen)
        : counts_(counts), opens_(opens), servicesLeft_(services), throwsOnOpen_(throwsOnOpen) {}
    bool open(std::string_view) override {
        ++counts_.opens;
        if (throwsOnOpen_) throw std::runtime_error("open");
        return opens_;
    }
    bool service() override {
        counts_.released.wait();
        ++counts_.services;
        return servicesLeft_-- > 0;
    }
    void close() override { ++counts_.closes; }
    Counts& counts_;
    bool opens_;
    int servicesLeft_;
    bool throwsOnOpen_;
};

// Starts the worker as the owner does and waits for its report on the open.
std::thread startRetention(NeutralStreamRetention& owner, const std::string& id) {
    {
        std::lock_guard guard(owner.lock);
        owner.stopRequested = owner.started = owner.open = false;
        owner.endpointId = id;
    }
    std::thread worker(runNeutralStreamRetention, std::ref(owner), id);
    std::unique_lock guard(owner.lock);
    owner.changed.wait(guard, [&] { return owner.started; });
    return worker;
}

TEST(NeutralStreamRetention, EdgeCases) {
    enum class Factory { Stream, Throws, Empty };
    struct Case {
        const char* name;
        Factory factory;
        bool opens;
        bool throwsOnOpen;
        int services;        // top-ups before the stream fails by itself
        bool stop;           // the owner asks for a stop once it is open
        bool open;           // what the worker reports
        bool keepsEndpoint;  // the owner's endpoint after the worker ended
        int closes;
    };
    const Case cases[] = {
        {"a stop while it waits", Factory::Stream, true, false, 1 << 30, true, true, true, 1},
        {"the stream fails by itself", Factory::Stream, true, false, 3, false, true, false, 1},
        {"a failed open", Factory::Stream, false, false, 0, false, false, false, 1},
        {"an open that throws", Factory::Stream, true, true, 0, false, false, false, 1},
        {"a factory that throws", Factory::Throws, true, false, 0, false, false, false, 0},
        {"no factory", Factory::Empty, true, false, 0, false, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedStream::Counts counts;
        NeutralStreamRetention owner;
        // A long period: only a stop request can end the wait in time.
        owner.periodMs = c.stop ? 600'000 : 1;
        if (c.factory == Factory::Stream)
            owner.factory = [&] { return std::make_unique<ScriptedStream>(counts, c.opens, c.services, c.throwsOnOpen); };
        if (c.factory == Factory::Throws)
            owner.factory = []() -> std::unique_ptr<IRetainedNeutralStreamPlatform> { throw std::runtime_error("x"); };
        std::thread worker = startRetention(owner, "{0.0.0.00000000}.{kept}");
        EXPECT_EQ(owner.isOpen(), c.open);
        counts.go.set_value();
        const auto asked = std::chrono::steady_clock::now();
        if (c.stop) {
            std::lock_guard guard(owner.lock);
            owner.stopRequested = true;
            owner.changed.notify_all();
        }
        worker.join();
        if (c.stop) { EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(60)); }  // not the period
        EXPECT_FALSE(owner.isOpen());
        EXPECT_EQ(owner.endpointId.empty(), !c.keepsEndpoint);
        EXPECT_EQ(counts.closes.load(), c.closes);
        if (!c.stop && c.open) { EXPECT_EQ(counts.services.load(), c.services + 1); }
    }
}

// The main program's keep-alive on the real stream: the worker holds the endpoint, and removing
// the endpoint ends the worker and clears its endpoint.
TEST_F(NeutralStreamTest, TheWorkerHoldsTheEndpointUntilItIsRemoved) {
    NeutralStreamRetention owner;
    owner.factory = [] { return std::make_unique<Win32SharedModeNeutralStream>(); };
    const std::string id = renderId();
    std::thread worker = startRetention(owner, id);
    ASSERT_TRUE(owner.isOpen());
    engine_->step(50);
    platform::setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", std::string(platform::kSystemToken));
    ASSERT_TRUE(platform::removeAudioEndpoint(id));
    {
        std::unique_lock guard(owner.lock);
        owner.changed.wait(guard, [&] { return !owner.open; });
        EXPECT_TRUE(owner.endpointId.empty());
    }
    worker.join();
}

}  // namespace

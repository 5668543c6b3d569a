// The endpoint runtime service against a scripted backend: tasks, retries and their limits, the
// owner clear's generations, the records that follow a publish, the status queries, and a frame
// step that waits for an extension call holding the service.
#include "audio_backend/endpoint_runtime_service.hpp"
#include "audio_backend/prepared_audio_channel_file.hpp"
#include "audio_backend/windows_apo_backend.hpp"

#include "backend_sandbox.hpp"
#include "minimal_backend.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace zemb {
namespace endpoint_runtime_service_test_cases {
namespace {

using Digest = std::array<std::uint8_t, 32>;

Digest digestOf(std::uint8_t fill) {
    Digest digest{};
    digest.fill(fill);
    return digest;
}

// With a generation other than 0 this is a handle for publishing; with generation 0 the same
// fields make one for prewarming. The version keeps its default, which both checks accept.
PreparedAudioArtifactHandle artifact(std::uint8_t fill, std::uint64_t generation) {
    PreparedAudioArtifactHandle handle;
    handle.digest = digestOf(fill);
    handle.path = "/artifacts/graph.bin";
    handle.sizeBytes = 4096;
    handle.generation = generation;
    return handle;
}

// A backend whose prepared-audio answers a test scripts; it counts every call. A gate, when
// armed, holds the publish inside the backend until the test opens it.
class ScriptedBackend : public test::MinimalBackend {
public:
    // Taken wherever an override appends to a recorded vector, because the service runs its tasks
    // off the test's thread. A test that reads such a vector while a task may still run has to
    // take it too.
    std::mutex lock;
    bool publishSucceeds = true;
    bool prewarmSucceeds = true;
    bool advanceSucceeds = true;
    bool releaseSucceeds = true;
    bool sendSucceeds = true;
    PreparedAudioChannelStatus channel;
    // Holds the target of each attempt in call order, failed attempts included.
    std::vector<std::uint64_t> advancedTo;
    std::vector<std::uint8_t> statesWritten;
    std::vector<std::string> sent;  // "gains", "present", "prepcau" in order
    // Each override counts before it waits on a gate or takes the lock, so a test can tell that a
    // call has entered the backend while it is still held there.
    std::atomic<int> calls{0};
    std::atomic<int> publishCalls{0};
    std::atomic<int> prewarmCalls{0};
    // A shared future can be waited on again: once its promise is set, later calls pass straight
    // through. A test sets the gate before the request that leads to the call, since the override
    // reads it without the lock.
    std::optional<std::shared_future<void>> publishGate;
    std::optional<std::shared_future<void>> releaseGate;

    PreparedAudioChannelStatus readPreparedAudioChannel(const std::string&) override {
        ++calls;
        std::lock_guard guard(lock);
        return channel;
    }
    bool writePreparedAudioFile(const std::string&, const PreparedAudioArtifactHandle&, bool) override {
        ++calls;
        ++publishCalls;
        // The wait comes before the lock, so a held publish does not block the other overrides.
        // The answer is read after the wait, so the flag's value at that moment decides.
        if (publishGate) publishGate->wait();
        std::lock_guard guard(lock);
        return publishSucceeds;
    }
    // The service's prewarm arrives here, while its publish arrives at `writePreparedAudioFile`;
    // the separate counters keep the attempts of the two apart.
    bool publishPreparedAudio(const std::string&, const PreparedAudioArtifactHandle&) override {
        ++calls;
        ++prewarmCalls;
        std::lock_guard guard(lock);
        return prewarmSucceeds;
    }
    // Releasing a prewarmed artifact ends in this call, which is why the release flag and the
    // release gate steer it.
    bool activatePreparedArtifact(const std::string&, const PreparedAudioArtifactHandle&) override {
        ++calls;
        if (releaseGate) releaseGate->wait();
        return releaseSucceeds;
    }
    // The target is recorded before the answer is given, so a refused generation still shows up in
    // the list.
    bool advancePreparedAudioGeneration(const std::string&, std::uint64_t generation) override {
        ++calls;
        std::lock_guard guard(lock);
        advancedTo.push_back(generation);
        return advanceSucceeds;
    }
    bool setPreparedAudioChannelState(const std::string&, std::uint8_t enabled) override {
        ++calls;
        std::lock_guard guard(lock);
        statesWritten.push_back(enabled);
        return true;
    }
    bool submitPreparedAudioControl(const std::string&, const PreparedAudioGains&) override { return record("gains"); }
    bool publishPresentRecord(const std::string&, const PreparedAudioPresentation&) override {
        return record("present");
    }
    bool publishPrepcauRecord(const std::string&, const PreparedAudioCausalPresentation&) override {
        return record("prepcau");
    }
    // State 2 and value 77 are passed on by the service, while the foreign digest must not be: the
    // caller has to find the digest it asked about.
    PreparedAudioPrewarmStatus readPreparedAudioEntries(const std::string&, const Digest& digest) override {
        ++calls;
        PreparedAudioPrewarmStatus status;
        status.digest = digestOf(0xEE);  // the object may answer under another digest
        status.state = 2;
        status.value = 77;
        (void)digest;
        return status;
    }

private:
    // A refused send is recorded as well, so the length of `sent` counts attempts and not
    // successes.
    bool record(const char* kind) {
        ++calls;
        std::lock_guard guard(lock);
        sent.emplace_back(kind);
        return sendSucceeds;
    }
};

// The service with its frame hooks counted: every task end wakes, every retry asks for a frame.
class EndpointRuntimeServiceTest : public ::testing::Test {
protected:
    std::shared_ptr<ScriptedBackend> backend = std::make_shared<ScriptedBackend>();
    std::mutex wakeLock;
    std::condition_variable woken;
    // A count rather than a flag, so a task that ends before the test starts to wait is not lost.
    // `wakes` is changed under `wakeLock`; `wakesTaken` says how many of those ends the test has
    // used up.
    int wakes = 0;
    int wakesTaken = 0;
    std::atomic<int> retryFrames{0};
    // Declared last and so destroyed first. Its destructor waits for a running publish, whose end
    // calls the hooks, and these still need the lock, the condition variable and the counters
    // above.
    std::unique_ptr<EndpointRuntimeService> service;

    void SetUp() override {
        EndpointRuntimeFrames frames;
        frames.wake = [this] {
            std::lock_guard guard(wakeLock);
            ++wakes;
            woken.notify_all();
        };
        // The requested delay is ignored and only the request is counted; the time itself passes
        // in the sleeps of `pollUntil`.
        frames.requestFrameAfter = [this](double) { ++retryFrames; };
        service = std::make_unique<EndpointRuntimeService>(backend, frames);
    }

    // Waits for the next task end not yet waited for, then runs the frame step as the loop would.
    void pollAfterTask() {
        // Takes exactly one task end per call and has no timeout, so it must only be used when a
        // task is running or has ended unnoticed. The lock is given up before the poll, because a
        // task started by that poll needs it to report its own end.
        std::unique_lock guard(wakeLock);
        woken.wait(guard, [&] { return wakes > wakesTaken; });
        ++wakesTaken;
        guard.unlock();
        service->poll();
    }
    // Runs frame steps until `done`, waiting for each task end or retry delay as the loop would.
    template <typename Done>
    void pollUntil(Done done) {
        // At most 200 steps of a quarter delay, or about 50 retry delays, which leaves ample room
        // for ten attempts. Running out is not reported here, so callers check the condition
        // again. `wakesTaken` is left alone, and a later `pollAfterTask` may return for an end
        // that happened during this loop.
        for (int frame = 0; frame < 200 && !done(); ++frame) {
            std::this_thread::sleep_for(EndpointRuntimeService::kRetryDelay / 4);
            service->poll();
        }
    }
};

TEST(PreparedAudioArtifactHandleTest, PublishAndPrewarmRulesAsATable) {
    struct Case {
        const char* name;
        std::function<void(PreparedAudioArtifactHandle&)> change;
        bool publish;
        bool prewarm;
    };
    // Each row changes a copy of a handle with generation 3 and 4096 bytes. The generation alone
    // decides between the two uses, so no row passes both checks. The size limit lies between 127,
    // which fails both, and 128, which still passes as a prewarm.
    const std::vector<Case> cases = {
        {"usable publish", [](auto&) {}, true, false},
        {"generation 0", [](auto& h) { h.generation = 0; }, false, true},
        {"generation 0, size 128", [](auto& h) { h.generation = 0, h.sizeBytes = 128; }, false, true},
        {"size 127", [](auto& h) { h.sizeBytes = 127; }, false, false},
        {"all-zero digest", [](auto& h) { h.digest = {}; }, false, false},
        {"empty path", [](auto& h) { h.path.clear(); }, false, false},
        {"version 2", [](auto& h) { h.version = 2; }, false, false},
    };
    for (const Case& c : cases) {
        PreparedAudioArtifactHandle handle = artifact(7, 3);
        c.change(handle);
        EXPECT_EQ(isPublishHandle(handle), c.publish) << c.name;
        EXPECT_EQ(isPrewarmHandle(handle), c.prewarm) << c.name;
    }
}

TEST_F(EndpointRuntimeServiceTest, AFailingPublishIsRetriedUntilTenAttemptsThenReportsFailure) {
    backend->publishSucceeds = false;
    service->setEndpoint("render-1");
    ASSERT_TRUE(service->publishArtifact(artifact(1, 5)));
    pollUntil([&] { return service->artifactActivationState(digestOf(1), 5) == ArtifactActivation::Failed; });

    EXPECT_EQ(service->artifactActivationState(digestOf(1), 5), ArtifactActivation::Failed);
    EXPECT_EQ(backend->publishCalls.load(), 10);
    // Each failure but the last asks for another frame: ten attempts, nine requests.
    EXPECT_EQ(retryFrames.load(), 9);
    // Two full delays pass before the extra poll, so a retry that was still planned would be due
    // by then.
    std::this_thread::sleep_for(EndpointRuntimeService::kRetryDelay * 2);
    service->poll();
    EXPECT_EQ(backend->publishCalls.load(), 10) << "no eleventh attempt";

    // The failure belongs to the endpoint: elsewhere the publish starts afresh.
    service->setEndpoint("render-2");
    EXPECT_EQ(service->artifactActivationState(digestOf(1), 5), ArtifactActivation::NoAnswer);
}

TEST_F(EndpointRuntimeServiceTest, AResultForAReplacedHandleIsDroppedAndTheNewOneRuns) {
    std::promise<void> open;
    // Without the gate the first publish could finish before the second request replaces its
    // handle, and its result would not be stale.
    backend->publishGate = open.get_future().share();
    service->setEndpoint("render-1");
    ASSERT_TRUE(service->publishArtifact(artifact(1, 5)));
    ASSERT_TRUE(service->publishArtifact(artifact(2, 6)));  // queued behind the running publish
    open.set_value();
    pollAfterTask();  // the first result: stale, dropped without a retry frame
    EXPECT_EQ(retryFrames.load(), 0);
    pollAfterTask();  // the second publish, started by that poll
    EXPECT_EQ(backend->publishCalls.load(), 2);

    // The channel is filled in only after both tasks have ended, so the answers below come from
    // the channel and not from a publish still under way.
    backend->channel.statusSequence = 9;
    backend->channel.graphId = digestOf(2);
    backend->channel.generation = 6;
    backend->channel.state = PreparedAudioGraphState::ActiveSilenced;  // enabled was never set: 0
    EXPECT_EQ(service->artifactActivationState(digestOf(2), 6), ArtifactActivation::ActiveDisabled);
    // The channel now names digest 2 and generation 6, so a question about the replaced handle
    // gets no answer.
    EXPECT_EQ(service->artifactActivationState(digestOf(1), 5), ArtifactActivation::NoAnswer);
}

TEST_F(EndpointRuntimeServiceTest, ActivationStatesFollowTheChannelAndTheCallbackFiresOnce) {
    int callbacks = 0;
    service->setActivationCallback([&] { ++callbacks; });
    service->setEndpoint("render-1");  // an endpoint change calls it too
    ASSERT_EQ(callbacks, 1);
    // Set before the publish on purpose: with the flag on, a silenced graph is not the final
    // answer, whereas the test above, which leaves it off, reads the same state as active but
    // disabled.
    ASSERT_TRUE(service->setPreparedAudioEnabled(true));
    ASSERT_TRUE(service->publishArtifact(artifact(3, 8)));
    pollAfterTask();

    auto& channel = backend->channel;
    EXPECT_EQ(service->artifactActivationState(digestOf(3), 8), ArtifactActivation::NoAnswer) << "no answer yet";
    channel.statusSequence = 1;
    channel.graphId = digestOf(3);
    channel.generation = 8;
    struct Case {
        PreparedAudioGraphState state;
        std::uint64_t request, acknowledged;
        ArtifactActivation expected;
    };
    // The rows run in order on one service. The enabled activation comes last because it fires the
    // callback. A failure reported by the channel does not stick: the rows after it are still
    // judged by the new state. With request 4 and acknowledgement 3 the answer is withheld, and
    // with 4 and 4 it is given.
    for (const Case& c : std::vector<Case>{
             {PreparedAudioGraphState::Preparing, 0, 0, ArtifactActivation::NoAnswer},
             {PreparedAudioGraphState::Admitted, 0, 0, ArtifactActivation::Loading},
             {PreparedAudioGraphState::Failed, 0, 0, ArtifactActivation::Failed},
             {PreparedAudioGraphState::ActiveSilenced, 0, 0, ArtifactActivation::NoAnswer},  // enabled at publish
             {PreparedAudioGraphState::Active, 4, 3, ArtifactActivation::NoAnswer},  // another request unanswered
             {PreparedAudioGraphState::Active, 4, 4, ArtifactActivation::ActiveEnabled},
         }) {
        channel.state = c.state;
        channel.requestSequence = c.request;
        channel.acknowledgedSequence = c.acknowledged;
        EXPECT_EQ(service->artifactActivationState(digestOf(3), 8), c.expected) << static_cast<int>(c.state);
    }
    // Asking again about an activation already reported must not call the callback a second time,
    // which the count of 2 below confirms.
    EXPECT_EQ(service->artifactActivationState(digestOf(3), 8), ArtifactActivation::ActiveEnabled);
    EXPECT_EQ(service->artifactActivationState(digestOf(3), 9), ArtifactActivation::NoAnswer) << "other generation";
    EXPECT_EQ(callbacks, 2) << "once for the endpoint, once for the activation";

    service->setEndpoint("render-1");
    EXPECT_EQ(callbacks, 2) << "the same endpoint again changes nothing";
}

TEST_F(EndpointRuntimeServiceTest, RecordsFollowTheirArtifactsPublish) {
    PreparedAudioGains foreign;
    foreign.graphId = digestOf(9);
    EXPECT_FALSE(service->submitGains(foreign)) << "no artifact requested";

    std::promise<void> open;
    backend->publishGate = open.get_future().share();
    service->setEndpoint("render-1");
    ASSERT_TRUE(service->publishArtifact(artifact(4, 2)));
    EXPECT_FALSE(service->submitGains(foreign)) << "a digest neither in flight nor requested";

    PreparedAudioGains gains;
    gains.graphId = digestOf(4);
    gains.entries.resize(3);
    EXPECT_TRUE(service->submitGains(gains)) << "accepted while its publish runs";
    PreparedAudioPresentation presentation;
    presentation.graphId = digestOf(4);
    presentation.generation = 2;
    presentation.revision = 1;
    EXPECT_TRUE(service->submitPresentation(presentation));
    PreparedAudioPresentation invalid = presentation;
    invalid.revision = 0;
    EXPECT_FALSE(service->submitPresentation(invalid)) << "fails its validity check";
    EXPECT_TRUE(backend->sent.empty()) << "nothing is sent before the publish succeeds";

    open.set_value();
    pollAfterTask();
    // The gains were submitted first, yet the presentation goes out first: waiting records follow
    // a fixed order, not the order of their submission.
    EXPECT_EQ(backend->sent, (std::vector<std::string>{"present", "gains"})) << "sent in the same poll";

    // With the publish done, a record goes out at once; one the backend refuses is sent again.
    backend->sendSucceeds = false;
    // The result tells that the send failed, but the record stays pending and the next poll
    // repeats it. The list then holds the two earlier sends, the refused one and the repeat, four
    // in all.
    EXPECT_FALSE(service->submitGains(gains));
    backend->sendSucceeds = true;
    service->poll();
    EXPECT_EQ(backend->sent.size(), 4u);
    service->poll();
    EXPECT_EQ(backend->sent.size(), 4u) << "nothing pending any more";
}

TEST_F(EndpointRuntimeServiceTest, OwnerClearAimsAboveEveryGenerationItTried) {
    // The request is accepted and remembered. It runs once `setEndpoint` names an endpoint, which
    // is why the first task end below comes without a second request.
    EXPECT_TRUE(service->requestOwnerClear()) << "without an endpoint the clear waits";
    EXPECT_EQ(backend->calls.load(), 0);

    backend->advanceSucceeds = false;
    backend->channel.generation = 11;
    service->setEndpoint("render-1");
    pollAfterTask();
    EXPECT_EQ(backend->advancedTo, (std::vector<std::uint64_t>{12}));
    // The flag is written although the advance failed, so a clear that has to be retried does not
    // leave the channel enabled.
    EXPECT_EQ(backend->statesWritten, (std::vector<std::uint8_t>{0})) << "the channel reads disabled at least";

    backend->advanceSucceeds = true;
    backend->channel.generation = 10;  // the channel reports less than the service already tried
    pollUntil([&] {
        std::lock_guard guard(backend->lock);
        return backend->advancedTo.size() == 2;
    });
    pollAfterTask();
    // The channel's 10 alone would give 11, but 12 has already been tried, so the next target is
    // one above the larger of the two: 13. Aiming lower could reuse a generation from an earlier
    // attempt.
    EXPECT_EQ(backend->advancedTo, (std::vector<std::uint64_t>{12, 13}));

    EXPECT_FALSE(service->publishArtifact(artifact(5, 0))) << "not a publish handle";
    ASSERT_TRUE(service->publishArtifact(artifact(5, 14)));
    EXPECT_FALSE(service->requestOwnerClear()) << "refused while an artifact is requested";
}

TEST_F(EndpointRuntimeServiceTest, TheEnableFlagSetDuringAnOwnerClearIsWrittenWhenItEnds) {
    service->setEndpoint("render-1");
    backend->channel.generation = 3;
    ASSERT_TRUE(service->requestOwnerClear());
    // The service counts the clear as running until a poll takes its result, so even if the
    // backend is already done the flag is held back here. The list below has a single 1 and no 0
    // before it, because the end of the clear writes the flag's newest value.
    ASSERT_TRUE(service->setPreparedAudioEnabled(true));  // while the clear runs
    pollAfterTask();
    ASSERT_EQ(backend->advancedTo, (std::vector<std::uint64_t>{4}));
    EXPECT_EQ(backend->statesWritten, (std::vector<std::uint8_t>{1}));
}

TEST_F(EndpointRuntimeServiceTest, PrewarmListAndReleases) {
    EXPECT_EQ(service->prewarmStatus(digestOf(6)).state, 0) << "never prewarmed";
    EXPECT_EQ(service->prewarmStatus(digestOf(6)).digest, Digest{});
    EXPECT_FALSE(service->prewarmArtifact(artifact(6, 1))) << "a publish handle is no prewarm";

    service->setEndpoint("render-1");
    ASSERT_TRUE(service->prewarmArtifact(artifact(6, 0)));
    pollAfterTask();
    const PreparedAudioPrewarmStatus prepared = service->prewarmStatus(digestOf(6));
    EXPECT_EQ(prepared.digest, digestOf(6)) << "the queried digest replaces the object's";
    EXPECT_EQ(prepared.state, 2);
    EXPECT_EQ(prepared.value, 77u);

    // A release of something not in the list succeeds, because there is nothing left to do for the
    // caller.
    EXPECT_TRUE(service->releasePrewarmedArtifact(artifact(8, 0))) << "not in the list";
    backend->releaseSucceeds = false;
    // The entry goes only after the backend agrees, so a failed release can be asked for again.
    EXPECT_FALSE(service->releasePrewarmedArtifact(artifact(6, 0)));
    EXPECT_EQ(service->prewarmStatus(digestOf(6)).state, 2) << "the entry stays";
    backend->releaseSucceeds = true;
    EXPECT_TRUE(service->releasePrewarmedArtifact(artifact(6, 0)));
    EXPECT_EQ(service->prewarmStatus(digestOf(6)).state, 0);

    backend->prewarmSucceeds = false;
    ASSERT_TRUE(service->prewarmArtifact(artifact(7, 0)));
    pollUntil([&] { return service->prewarmStatus(digestOf(7)).state == 3; });
    EXPECT_EQ(service->prewarmStatus(digestOf(7)).state, 3);
    // One call for digest 6, which succeeded at once, and ten for digest 7, after which its state
    // became 3.
    EXPECT_EQ(backend->prewarmCalls.load(), 11);
}

TEST_F(EndpointRuntimeServiceTest, TheFrameStepWithNothingDueNeverCallsTheBackend) {
    service->setEndpoint("render-1");
    ASSERT_TRUE(service->prewarmArtifact(artifact(6, 0)));
    pollAfterTask();
    // Taken after the poll that consumed the prewarm's result, so the frames below start with no
    // task, retry or record waiting. A prewarmed entry in the list must not cost a backend call
    // per frame.
    const int calls = backend->calls.load();
    for (int frame = 0; frame < 100; ++frame) service->poll();
    EXPECT_EQ(backend->calls.load(), calls);
}

// A frame step that comes while an extension call holds the service (its backend write under
// way) waits for it, then does the step's whole work: here it takes the finished publish and
// sends the gains that waited for it.
TEST_F(EndpointRuntimeServiceTest, AFrameStepWaitsForAnExtensionCallAndThenDoesItsWork) {
    service->setEndpoint("render-1");
    ASSERT_TRUE(service->prewarmArtifact(artifact(6, 0)));
    pollAfterTask();

    std::promise<void> published;
    backend->publishGate = published.get_future().share();
    ASSERT_TRUE(service->publishArtifact(artifact(4, 2)));
    PreparedAudioGains gains;
    gains.graphId = digestOf(4);
    ASSERT_TRUE(service->submitGains(gains));  // waits for its publish
    published.set_value();
    {
        std::unique_lock guard(wakeLock);
        // Waits as `pollAfterTask` does but leaves out the poll, so the finished publish and the
        // waiting gains are still there for the frame step under test.
        woken.wait(guard, [&] { return wakes > wakesTaken; });  // the publish delivered its result
        ++wakesTaken;
    }

    const int calls = backend->calls.load();
    std::promise<void> released;
    // Set before the release starts. The release then stays inside the backend and keeps the
    // service occupied until the gate opens.
    backend->releaseGate = released.get_future().share();
    auto release = std::async(std::launch::async, [&] { return service->releasePrewarmedArtifact(artifact(6, 0)); });
    while (backend->calls.load() == calls) std::this_thread::yield();  // in the backend, holding the service
    // The extension's write ends once the frame step has begun.
    std::promise<void> stepping;
    // The gate has to open from another thread, because this one is about to block in the poll. A
    // poll that gave up on finding the service busy would return without sending the gains, and
    // the last check would fail.
    std::thread opener([&, begun = stepping.get_future()]() mutable {
        begun.wait();
        released.set_value();
    });
    stepping.set_value();
    service->poll();
    opener.join();
    EXPECT_TRUE(release.get());
    std::lock_guard guard(backend->lock);
    EXPECT_EQ(backend->sent, std::vector<std::string>{"gains"}) << "the step took the publish and sent the gains";
}

TEST_F(EndpointRuntimeServiceTest, DestroyingTheServiceWaitsForARunningPublish) {
    std::promise<void> open;
    backend->publishGate = open.get_future().share();
    service->setEndpoint("render-1");
    ASSERT_TRUE(service->publishArtifact(artifact(1, 5)));
    std::atomic<bool> destroyed{false};
    // The reset blocks until the publish ends, so on the test's own thread the line that opens the
    // gate would not be reached.
    std::thread closer([&] {
        service.reset();
        destroyed = true;
    });
    while (backend->publishCalls.load() == 0) std::this_thread::yield();
    // This check cannot fail by bad timing: the publish is known to be inside the backend and its
    // gate is still closed.
    EXPECT_FALSE(destroyed.load());
    open.set_value();
    closer.join();
    EXPECT_TRUE(destroyed.load());
}

TEST(EndpointRuntimeServiceWithoutBackend, RefusesEveryRequest) {
    // With a null backend the service can still be built and given an endpoint, but each request
    // returns false instead of being kept for later.
    EndpointRuntimeService service(nullptr);
    service.setEndpoint("render-1");
    EXPECT_FALSE(service.publishArtifact(artifact(1, 5)));
    EXPECT_FALSE(service.prewarmArtifact(artifact(1, 0)));
    EXPECT_FALSE(service.requestOwnerClear());
    EXPECT_FALSE(service.setPreparedAudioEnabled(true));
    EXPECT_EQ(service.preparedAudioStatusText().state, PreparedAudioMemoryState::NoOutput);
}

// The service on this build's backend: the owner clear and the enable flag reach the endpoint's
// prepared-audio channel as the object reads them.
class EndpointRuntimeOnTheMachine : public test::BackendSandboxTest {};

TEST_F(EndpointRuntimeOnTheMachine, TheOwnerClearPostsTheNextGenerationAndTheFlagFollows) {
    std::promise<void> ended;
    EndpointRuntimeFrames frames;
    // A promise can be set only once, so this hook allows for a single task end. The clear is the
    // only task here; the enable flag below is written directly, without a task.
    frames.wake = [&] { ended.set_value(); };
    EndpointRuntimeService service(std::make_shared<WindowsAPOBackend>(nullptr), frames);
    service.setEndpoint(renderId());
    ASSERT_TRUE(service.requestOwnerClear());
    ended.get_future().wait();
    service.poll();

    auto mapped = openPreparedAudioChannel(renderId(), false);
    ASSERT_TRUE(mapped);
    tallomir::windows::PreparedGraphRequest request;
    ASSERT_EQ(mapped->channel().readGraphRequest(0, request), tallomir::windows::PreparedAudioControlReadResult::Read);
    EXPECT_EQ(request.kind, 0u) << "a release";
    // The sandbox's channel starts at generation 0, so the clear aims at 1.
    EXPECT_EQ(request.ownerToken, 1u) << "one above the channel's generation";
    tallomir::windows::PreparedAudioChannelState state;
    ASSERT_EQ(mapped->channel().readChannelState(0, state), tallomir::windows::PreparedAudioControlReadResult::Read);
    EXPECT_EQ(state.value, 0u);

    ASSERT_TRUE(service.setPreparedAudioEnabled(true));
    // Read through the same mapping with no poll in between, so the flag must have been written
    // before the setter returned.
    ASSERT_EQ(mapped->channel().readChannelState(0, state), tallomir::windows::PreparedAudioControlReadResult::Read);
    EXPECT_EQ(state.value, 1u);
}

}  // namespace
}  // namespace endpoint_runtime_service_test_cases
}  // namespace zemb

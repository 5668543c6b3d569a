/*
 * Plays known sine samples through an audio engine and compares what reaches an endpoint's sink,
 * float by float, with what was written. A typical test fills an effect slot, starts the engine,
 * opens a stream, writes frames and steps the engine by periods of 480 frames; the sink, the
 * engine log and the effect's witness then tell what happened. Slots are filled before the engine
 * starts, and a stream can't be initialized until an engine runs. One test runs the engine as a
 * separate service process instead and judges it by the service's status and the log.
 */
#include "platform/audio_engine.hpp"

#include "audio_sandbox.hpp"
#include "platform/services.hpp"

#include <atomic>
#include <thread>

namespace {

using namespace platform;
using gain_effect::Fault;

using AudioEngineTest = AudioSandboxTest;

// Plays 100 ms of a sine into a render endpoint and returns what was played.
std::vector<float> playSine(AudioEngine& engine, AudioClient& client) {
    const auto played = AudioSandboxTest::sine(4800, 2, 997.0, 0.8f);
    AudioSandboxTest::writeFrames(client, played.data(), 4800, 8);
    engine.step(10);
    return played;
}

// Counts the samples of `sink` that differ from `played` scaled by `gain` (exact float math).
std::size_t mismatches(const SinkContents& sink, const std::vector<float>& played, float gain) {
    // A wrong length counts as every sample wrong, so a short or missing recording can't pass as a
    // match, as long as `played` isn't empty.
    if (sink.samples.size() != played.size()) return played.size();
    std::size_t wrong = 0;
    // Floats can be compared with != because the gains passed in are 1 and 0.5, and multiplying by
    // a power of two doesn't round at these levels. A NaN in the sink counts as wrong too.
    for (std::size_t i = 0; i < played.size(); ++i) wrong += sink.samples[i] != played[i] * gain;
    return wrong;
}

TEST_F(AudioEngineTest, SineThroughTheGainEffectComesOutAtHalfAmplitudeSampleExact) {
    placeSlot(renderId(), 7, REG_SZ, {kGainEffectText});
    startEngine();
    AudioStreamEvent event;
    auto client = openRenderStream(renderId(), event);
    ASSERT_TRUE(client);
    const auto played = playSine(*engine_, *client);

    const auto sink = sinkOf(renderId());
    EXPECT_EQ(sink.framesWritten, 4800u);
    EXPECT_EQ(sink.channels, 2u);
    EXPECT_EQ(mismatches(sink, played, 0.5f), 0u);
    EXPECT_TRUE(event.wait(0));  // each period signals the stream
    EXPECT_EQ(engine_->loadedEffects(renderId()), std::vector<std::string>{kGainEffectText});

    // What the engine handed the effect: the newer init record, the 10 ms lock.
    EXPECT_EQ(witness_->initializeSize, sizeof(com::APOInitSystemEffects2));
    EXPECT_EQ(witness_->recordSize, sizeof(com::APOInitSystemEffects2));
    EXPECT_TRUE(witness_->recordClassMatches);
    EXPECT_TRUE(witness_->recordModeIsDefault);
    EXPECT_EQ(witness_->lockedFrames, 480u);
    EXPECT_EQ(witness_->lockedChannels, 2u);
    EXPECT_EQ(witness_->lockedRate, 48000u);
    // One process call per period: 4800 frames in periods of 480 make 10.
    EXPECT_EQ(witness_->processCalls.load(), 10u);

    // The stream goes before its engine. The witness is read after the engine has gone, so it has
    // to outlive the effect it reports on.
    client.reset();
    engine_.reset();  // teardown unlocks and releases
    EXPECT_EQ(witness_->unlocks, 1u);
    const auto log = engineLog();
    for (const char* step : {"CoCreateInstance", "GetRegistrationProperties", "Initialize", "FormatNegotiated",
                             "LockForProcess", "UnlockForProcess", "Released"})
        EXPECT_NE(log.find(std::string(step) + " " + kGainEffectText), std::string::npos) << step;
}

// Each failing step drops the effect, is logged with its HRESULT, and the audio passes untouched.
struct DropCase {
    const char* name;
    Fault fault;
    const char* slotClass;
    // Step, class and code are searched for in the log as one text with single spaces between
    // them, so the code has to match the log's spelling.
    const char* failedStep;
    const char* hresult;
};

class EffectDropTest : public AudioSandboxTest, public ::testing::WithParamInterface<DropCase> {};

TEST_P(EffectDropTest, TheEffectIsDroppedAndAudioPasses) {
    const auto& row = GetParam();
    setFault_(row.fault);
    placeSlot(renderId(), 7, REG_SZ, {row.slotClass});
    startEngine();
    AudioStreamEvent event;
    auto client = openRenderStream(renderId(), event);
    ASSERT_TRUE(client);
    const auto played = playSine(*engine_, *client);
    EXPECT_EQ(mismatches(sinkOf(renderId()), played, 1.0f), 0u);
    EXPECT_TRUE(engine_->loadedEffects(renderId()).empty());
    const auto log = engineLog();
    EXPECT_NE(log.find(std::string(row.failedStep) + " " + row.slotClass + " " + row.hresult), std::string::npos)
        << log;
    EXPECT_NE(log.find(std::string("Dropped ") + row.slotClass), std::string::npos);
    // Holds for the lock failure too, where the steps before it succeeded: the effect is dropped
    // before it sees a period.
    EXPECT_EQ(witness_->processCalls.load(), 0u);
}

// The rows follow the order of loading, from creating the object to locking it, so a fault lets
// the steps before its own succeed. The two registration rows expect the same step and code,
// E_INVALIDARG, and differ just in the fault that is set.
INSTANTIATE_TEST_SUITE_P(
    Steps, EffectDropTest,
    ::testing::Values(DropCase{"ClassNotRegistered", Fault::None, kMissingEffectText, "CoCreateInstance", "0x80040154"},
                      DropCase{"RegistrationNamesAnotherClass", Fault::RegistrationClass, kGainEffectText,
                               "GetRegistrationProperties", "0x80070057"},
                      DropCase{"RegistrationAllowsNoInput", Fault::RegistrationInputs, kGainEffectText,
                               "GetRegistrationProperties", "0x80070057"},
                      DropCase{"InitializeFails", Fault::Initialize, kGainEffectText, "Initialize", "0x80004005"},
                      DropCase{"MixFormatRefused", Fault::InputFormat, kGainEffectText, "IsInputFormatSupported",
                               "0x88890008"},
                      DropCase{"LockFails", Fault::Lock, kGainEffectText, "LockForProcess", "0x80004005"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AudioEngineTest, CompositeSlotKeepsTheRegisteredEffectAndDropsTheUnknownOne) {
    // The unknown class comes first in the list, so its failure must not keep the engine from
    // loading the entry after it.
    placeSlot(renderId(), 15, REG_MULTI_SZ, {kMissingEffectText, kGainEffectText});
    placeSlot(renderId(), 7, REG_SZ, {kMissingEffectText});  // replaced by the composite slot
    startEngine();
    AudioStreamEvent event;
    auto client = openRenderStream(renderId(), event);
    ASSERT_TRUE(client);
    const auto played = playSine(*engine_, *client);
    EXPECT_EQ(mismatches(sinkOf(renderId()), played, 0.5f), 0u);
    EXPECT_EQ(engine_->loadedEffects(renderId()), std::vector<std::string>{kGainEffectText});
}

TEST_F(AudioEngineTest, TwoStreamsAreMixedAndVolumeAppliesAfterTheChain) {
    placeSlot(renderId(), 7, REG_SZ, {kGainEffectText});
    startEngine();
    ASSERT_TRUE(setEndpointVolume(renderId(), 0.5f));
    AudioStreamEvent first, second;
    auto a = openRenderStream(renderId(), first);
    auto b = openRenderStream(renderId(), second);
    ASSERT_TRUE(a && b);
    const auto played = sine(480, 2, 440.0, 0.5f);
    writeFrames(*a, played.data(), 480, 8);
    writeFrames(*b, played.data(), 480, 8);
    engine_->step(1);
    const auto sink = sinkOf(renderId());
    ASSERT_EQ(sink.samples.size(), played.size());
    // A sample of 0.5 gives (0.5 + 0.5) * 0.5 for the effect * 0.5 for the volume = 0.25; with one
    // stream lost it would be 0.125. The factors are powers of two, so exact equality holds.
    for (std::size_t i = 0; i < played.size(); ++i) ASSERT_EQ(sink.samples[i], (played[i] + played[i]) * 0.5f * 0.5f);
}

// Streams closed while periods run: a period that already took a stream must be done with it
// before the close returns and the stream is freed (the sanitizers see a late use).
TEST_F(AudioEngineTest, StreamsClosedWhilePeriodsRunAreNeverUsedAfterTheClose) {
    startEngine();
    std::atomic<bool> closing{true};
    std::thread periods([&] {
        while (closing.load()) engine_->step(1);
    });
    const auto played = sine(480, 2, 440.0, 0.5f);
    for (int round = 0; round < 20; ++round) {
        AudioStreamEvent event;
        auto client = openRenderStream(renderId(), event);
        ASSERT_TRUE(client);
        writeFrames(*client, played.data(), 480, 8);
        client.reset();  // detaches and frees the stream
    }
    closing.store(false);
    // The thread reads `closing` and steps the engine, both owned by this test, so it must have
    // ended before the test returns.
    periods.join();
    // Without this the test would also pass if the other thread had never got to run a period.
    EXPECT_GT(engine_->periodsProcessed(), 0u);
}

// Idle teardown: an endpoint whose last stream closed is closed by the housekeeping thread after
// the linger time and built again by its next stream; an open stream keeps its endpoint, and an
// endpoint that never had a stream (audiodg.exe opens them all at start) stays open.
TEST_F(AudioEngineTest, AnEndpointClosesTheLingerAfterItsLastStreamAndOpensAgainForTheNext) {
    for (const auto& id : {renderId(), secondRenderId()}) placeSlot(id, 7, REG_SZ, {kGainEffectText});
    setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", "admin-elevated");
    AudioEngineOptions options;
    options.idleTeardownMs = 40;
    auto started = AudioEngine::start(options);
    ASSERT_TRUE(started) << started.status().message;
    engine_ = std::move(*started);
    // Opened without a stream: this is the endpoint that must stay open although idle.
    ASSERT_TRUE(engine_->openEndpoint(endpoint(captureId())));

    AudioStreamEvent heldEvent, closedEvent;
    auto held = openRenderStream(renderId(), heldEvent);
    auto closed = openRenderStream(secondRenderId(), closedEvent);
    ASSERT_TRUE(held && closed);
    engine_->step(2);
    closed.reset();
    const std::string closing = secondRenderId() + " EndpointIdleClosed";
    // The 40 ms linger runs out on another thread, so the log is waited for; 20 seconds is just
    // the limit for a slow machine.
    ASSERT_TRUE(waitForLog([&](const std::string& log) { return log.find(closing) != std::string::npos; },
                           std::chrono::seconds(20)));
    EXPECT_TRUE(engine_->loadedEffects(secondRenderId()).empty());
    EXPECT_EQ(engine_->loadedEffects(renderId()), std::vector<std::string>{kGainEffectText});
    EXPECT_EQ(witness_->unlocks, 1u);
    const auto log = engineLog();
    EXPECT_EQ(log.find(renderId() + " EndpointIdleClosed"), std::string::npos);
    EXPECT_EQ(log.find(captureId() + " EndpointIdleClosed"), std::string::npos);
    EXPECT_NE(log.find("UnlockForProcess " + std::string(kGainEffectText)), std::string::npos);

    // The next stream builds the chain again and is heard through it.
    auto again = openRenderStream(secondRenderId(), closedEvent);
    ASSERT_TRUE(again);
    const auto played = playSine(*engine_, *again);
    EXPECT_EQ(engine_->loadedEffects(secondRenderId()), std::vector<std::string>{kGainEffectText});
    const auto sink = sinkOf(secondRenderId());
    ASSERT_GE(sink.samples.size(), played.size());
    // The sink may still hold sound from before the close, so the comparison is aligned to its
    // end: with 1920 older samples and 9600 new ones, `last` is 1920.
    const std::size_t last = sink.samples.size() - played.size();
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < played.size(); ++i) wrong += sink.samples[last + i] != played[i] * 0.5f;
    EXPECT_EQ(wrong, 0u);
}

TEST_F(AudioEngineTest, NoEngineMeansTheServiceIsNotRunning) {
    std::unique_ptr<AudioClient> client;
    ASSERT_EQ(AudioClient::activate(endpoint(renderId()), client), S_OK);
    com::WAVEFORMATEXTENSIBLE mix{};
    client->getMixFormat(mix);
    EXPECT_EQ(client->initialize(AUDCLNT_SHAREMODE_SHARED, 0, 1'000'000, 0, &mix.Format),
              AUDCLNT_E_SERVICE_NOT_RUNNING);
    startEngine();
    // One engine at a time: the one `engine_` holds makes a second start fail.
    EXPECT_EQ(AudioEngine::start().code(), ERROR_ALREADY_EXISTS);
}

// The engine as its own process, run by the audio service under the local service identity: a
// restart is a new process that reads the slots and loads the effect again.
TEST_F(AudioEngineTest, RestartingTheAudioServiceRestartsTheEngineWhichLoadsTheEffectAgain) {
    TearDown();
    makeSandbox(std::filesystem::path(AUDIODG_PROGRAM));
    placeSlot(renderId(), 7, REG_SZ, {kGainEffectText});
    setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", "admin-elevated");
    // Polls the service until it reports `state`, for 30 seconds at most. A failed status query
    // counts as not there yet rather than as an error.
    auto reaches = [](std::uint32_t state) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < limit) {
            auto status = queryServiceStatus("Audiosrv");
            if (status && status->currentState == state) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the state follows the clock
        }
        return false;
    };
    const std::string lockLine = renderId() + " LockForProcess " + kGainEffectText;
    // Makes a log predicate for one process. `pid` is captured by value because the predicate
    // outlives this call, while `lockLine` belongs to the test and can be a reference. The space
    // after the number keeps pid 12 from matching pid 123.
    auto lockedBy = [&](std::uint32_t pid) {
        return [&, pid](const std::string& log) {
            const std::string by = "pid " + std::to_string(pid) + " ";
            return log.find(by + lockLine) != std::string::npos && log.find(by + "- Ready") != std::string::npos;
        };
    };

    ASSERT_TRUE(startService("Audiosrv"));
    ASSERT_TRUE(reaches(SERVICE_RUNNING));
    const auto first = queryServiceStatus("Audiosrv")->processId;
    ASSERT_TRUE(waitForLog(lockedBy(first), std::chrono::seconds(30))) << engineLog();

    ASSERT_TRUE(stopService("Audiosrv"));
    ASSERT_TRUE(reaches(SERVICE_STOPPED));
    EXPECT_NE(engineLog().find("pid " + std::to_string(first) + " " + renderId() + " UnlockForProcess"),
              std::string::npos);
    ASSERT_TRUE(startService("Audiosrv"));
    ASSERT_TRUE(reaches(SERVICE_RUNNING));
    const auto second = queryServiceStatus("Audiosrv")->processId;
    EXPECT_NE(second, first);
    // The log may still hold the first run's lines, so waiting for the second id is what proves a
    // new load.
    EXPECT_TRUE(waitForLog(lockedBy(second), std::chrono::seconds(30))) << engineLog();
}

}  // namespace

// Volume and mute changed while a stream plays reach it from the next period on, after the chain.
TEST_F(AudioEngineTest, VolumeAndMuteChangedDuringAStreamApplyToIt) {
    placeSlot(renderId(), 7, REG_SZ, {kGainEffectText});
    startEngine();
    AudioStreamEvent event;
    auto client = openRenderStream(renderId(), event);
    ASSERT_TRUE(client);
    const auto played = sine(480, 2, 440.0, 0.5f);
    struct Step {
        const char* name;
        std::function<Status()> change;
        float gain;  // after the effect's own half
    };
    // Order matters: a step inherits the state the one before left, so unmuting must bring back
    // the 0.25 set two steps earlier.
    const std::vector<Step> steps{
        {"as opened", [] { return Status::success(); }, 1.0f},
        {"volume lowered", [&] { return setEndpointVolume(renderId(), 0.25f); }, 0.25f},
        {"muted", [&] { return setEndpointMute(renderId(), true); }, 0.0f},
        {"unmuted keeps the volume", [&] { return setEndpointMute(renderId(), false); }, 0.25f},
        {"volume raised", [&] { return setEndpointVolume(renderId(), 0.75f); }, 0.75f},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        ASSERT_TRUE(step.change());
        // The index equals the number of changes made so far: 0 for the first step, which changes
        // nothing, 3 once unmuted. `step` has to be a reference, since the subtraction needs its
        // address inside the vector.
        const auto changes = static_cast<std::size_t>(&step - steps.data());  // one logged change per step
        // Waits for the change to be logged before writing sound; otherwise the period could still
        // run with the old gain.
        ASSERT_TRUE(waitForLog(
            [&](const std::string& log) {
                std::size_t seen = 0;
                for (auto at = log.find("VolumeChanged"); at != std::string::npos;
                     at = log.find("VolumeChanged", at + 1))
                    ++seen;
                return seen == changes;
            },
            std::chrono::seconds(30)))
            << engineLog();
        writeFrames(*client, played.data(), 480, 8);
        engine_->step(1);
        const auto sink = sinkOf(renderId());
        ASSERT_GE(sink.samples.size(), played.size());
        // The sink can hold the earlier steps' periods, so just the newest one, the last 960
        // samples, is compared.
        const float* period = sink.samples.data() + sink.samples.size() - played.size();
        // With the volume at 0.25 a sample of 0.5 becomes 0.5 * 0.5 * 0.25 = 0.0625. Muted, a
        // negative sample gives -0, which compares equal to 0.
        for (std::size_t i = 0; i < played.size(); ++i) ASSERT_EQ(period[i], played[i] * 0.5f * step.gain) << i;
    }
}

// The effect finds exactly its own endpoint in the init record's collection, whichever record
// size the engine passes and whichever direction the endpoint has.
TEST_F(AudioEngineTest, TheInitRecordCarriesACollectionOfExactlyTheEffectsEndpoint) {
    struct Case {
        const char* name;
        gain_effect::Fault fault;
        bool capture;
        // The size the effect must have been initialized with: the smaller, older record where the
        // fault leaves it just the older interface.
        std::uint32_t recordSize;
    };
    const Case cases[] = {
        {"newer record, render", gain_effect::Fault::None, false, sizeof(com::APOInitSystemEffects2)},
        {"newer record, capture", gain_effect::Fault::None, true, sizeof(com::APOInitSystemEffects2)},
        {"older record, render", gain_effect::Fault::OlderInterfaceOnly, false, sizeof(com::APOInitSystemEffects)},
        {"older record, capture", gain_effect::Fault::OlderInterfaceOnly, true, sizeof(com::APOInitSystemEffects)},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // The previous row's engine has to go first, because a second one can't start beside it.
        engine_.reset();
        setFault_(row.fault);
        const std::string id = row.capture ? captureId() : renderId();
        setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", std::string(kSystemToken));
        placeSlot(id, 7, REG_SZ, {kGainEffectText});
        startEngine();
        ASSERT_TRUE(engine_->openEndpoint(endpoint(id)));
        EXPECT_EQ(witness_->initializeSize, row.recordSize);
        EXPECT_EQ(witness_->collectionDevices, 1u);
        EXPECT_EQ(std::string(witness_->collectionId), id);
        EXPECT_EQ(witness_->collectionFlow, row.capture ? 1u : 0u);
        EXPECT_GT(witness_->collectionProperties, 0u);
    }
}

/*
 * Checks how an audio backend answers when it cannot or may not do what is asked, and how often
 * the Windows backend reads the latency. A small backend with a few settable fields shows what the
 * base class derives from them. The write policy is shared state that the factory consults at each
 * creation, so a test must set it before calling createAudioBackend. The last part replaces the
 * uncached latency read with a counter, so repeated queries reveal which answers came from the
 * cache.
 */
#include "audio_backend/audio_backend.hpp"
#include "audio_backend/backend_factory.hpp"
#include "audio_backend/system_eq_effects.hpp"
#include "audio_backend/windows_apo_backend.hpp"

#include "backend_sandbox.hpp"
#include "minimal_backend.hpp"
#include "system_eq_presets/profile.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace zemb {
namespace {

// A backend that provides only what every backend must, so the base behaviours show.
class PureOnlyBackend : public test::MinimalBackend {
public:
    int autoConfigureCalls = 0;
    float latency = 0.0f;
    PreparedAudioPrewarmStatus prewarm;

    bool canConfigureEndpoints() override { return true; }
    float latencyMilliseconds(const std::string&) override { return latency; }
    PreparedAudioPrewarmStatus readPreparedAudioState(const std::string&) override { return prewarm; }
    EndpointAutoConfigStatus autoConfigureEndpoint(const std::string& id, EndpointDirection direction,
                                                   EndpointAutoConfigProgressCallback progress) override {
        ++autoConfigureCalls;
        // The qualified call runs the base implementation under test; an unqualified one would
        // enter this override again without end. Counting comes first, so the tests can tell
        // whether a base method passed through here.
        return AudioBackend::autoConfigureEndpoint(id, direction, std::move(progress));
    }
};

// Unsupported requests are answered with a fixed message or a failed result that callers can show
// or test. A list of ids gives one status per id, so two ids give two refusals.
TEST(AudioBackendBase, UnsupportedOperationsAnswerTheirRefusals) {
    PureOnlyBackend backend;
    EXPECT_EQ(backend.configureOutputSlots("id", "SFX", true).message, kExplicitSlotsUnsupportedMessage);
    EXPECT_EQ(backend.describeInputStatus("id"), kInputConfigurationUnsupportedMessage);
    EXPECT_EQ(backend.diagnosticReport("id"), kDiagnosticsUnsupportedMessage);
    EXPECT_EQ(backend.autoConfigureEndpoint("id", EndpointDirection::Render, {}).message, kAutoConfigUnsupportedMessage);
    EXPECT_FALSE(autoConfigSucceeded(backend.autoConfigureOutput("id")));
    EXPECT_FALSE(autoConfigSucceeded(backend.autoConfigureOutputWithProgress("id", {})));
    EXPECT_FALSE(backend.ensureOutputConfigured("id"));
    const auto many = backend.autoConfigureEndpoints({"a", "b"}, EndpointDirection::Capture, {});
    ASSERT_EQ(many.size(), 2u);
    EXPECT_EQ(many[1].message, kAutoConfigUnsupportedMessage);

    // The calls above have raised the counter, so it starts again at 0 to show that an empty list
    // begins no configuration.
    backend.autoConfigureCalls = 0;
    EXPECT_TRUE(backend.autoConfigureEndpoints({}, EndpointDirection::Capture, {}).empty());
    EXPECT_EQ(backend.autoConfigureCalls, 0);

    const EndpointConfigResult detach = backend.detachEndpoint("id", EndpointDirection::Render);
    EXPECT_FALSE(detach.succeeded);
    EXPECT_EQ(detach.exitCode, -1);
    EXPECT_TRUE(detach.message.empty());
    EXPECT_FALSE(detach.autoConfig);
}

// The comparison is exact: lower case or a trailing space is refused before any configuration
// starts. `AUTO` reaches autoConfigureEndpoint once, and the status it returns is kept in
// `autoConfig` beside the message.
TEST(AudioBackendBase, InputSlotsAutoOnlyForTheExactWord) {
    PureOnlyBackend backend;
    for (const char* slots : {"auto", "AUTO ", "SFX"}) {
        backend.autoConfigureCalls = 0;
        const EndpointConfigResult result = backend.configureInputSlots("mic", slots, true);
        EXPECT_EQ(result.message, kInputSlotsUnsupportedMessage) << slots;
        EXPECT_EQ(backend.autoConfigureCalls, 0);
    }
    const EndpointConfigResult result = backend.configureInputSlots("mic", "AUTO", true);
    EXPECT_EQ(backend.autoConfigureCalls, 1);
    EXPECT_EQ(result.message, kAutoConfigUnsupportedMessage);
    ASSERT_TRUE(result.autoConfig);

    // The configurator's raw text follows two line feeds.
    EndpointAutoConfigStatus status;
    status.outcome = EndpointAutoConfigOutcome::Verified;
    status.exitCode = 0;
    status.summary = "verified";
    status.response = "{\"raw\":1}";
    const EndpointConfigResult converted = configResultFromAutoStatus(status);
    EXPECT_TRUE(converted.succeeded);
    EXPECT_EQ(converted.message, "verified\n\n{\"raw\":1}");
}

TEST(AudioBackendBase, DefaultsAndDerivedAnswers) {
    PureOnlyBackend backend;
    const RuntimeReport report = backend.readRuntimeReport("id");
    EXPECT_FALSE(report.valid);
    // Counting the zeros and then naming positions 12 and 17 proves that no other entry is zero,
    // without listing them all.
    int zeros = 0;
    for (float value : report.values) zeros += value == 0.0f ? 1 : 0;
    EXPECT_EQ(zeros, 2);
    EXPECT_EQ(report.values[12], 0.0f);
    EXPECT_EQ(report.values[17], 0.0f);
    EXPECT_EQ(report.values[0], -120.0f);

    // Zero and negative latencies both give status 0; the positive 12.5 below gives status 4 and
    // is passed on unchanged.
    for (float latency : {0.0f, -3.0f}) {
        backend.latency = latency;
        EXPECT_EQ(backend.queryLatencyReport("id").status, 0u);
    }
    backend.latency = 12.5f;
    EXPECT_EQ(backend.queryLatencyReport("id").status, 4u);
    EXPECT_EQ(backend.queryLatencyReport("id").milliseconds, 12.5f);

    // The digest asked for is compared with the one in the prepared state. They differ here (first
    // byte 7 against 9), so the answer carries the asked digest with state 0 and value 0, and
    // nothing of the other entry's state 2 and value 5. With equal digests the state 2 comes
    // through.
    std::array<std::uint8_t, 32> asked{};
    asked[0] = 7;
    backend.prewarm.digest[0] = 9;
    backend.prewarm.state = 2;
    backend.prewarm.value = 5;
    const PreparedAudioPrewarmStatus other = backend.readPreparedAudioEntries("id", asked);
    EXPECT_EQ(other.digest, asked);
    EXPECT_EQ(other.state, 0);
    EXPECT_EQ(other.value, 0u);
    EXPECT_EQ(backend.readPreparedAudioEntries("id", backend.prewarm.digest).state, 2);

    const ProcessingTelemetry telemetry = backend.queryProcessingTelemetry("id");
    EXPECT_EQ(telemetry.value3, 1.0f);
    EXPECT_EQ(telemetry.generatorSettings[1], 7);  // harmonics of the idle settings
    EXPECT_EQ(backend.readPreparedAudioChannel("id").gain, 1.0f);
    EXPECT_EQ(backend.livePitchApplied("id"), 0.0f);
    EXPECT_TRUE(backend.canPublishRuntime());
}

// ---- The factory and the read-only backend ---------------------------------------------------

class ReadOnlyBackendTest : public test::BackendSandboxTest {};

TEST_F(ReadOnlyBackendTest, EveryRefusedWriteNamesTheReason) {
    // The policy pairs a permission with its reason, and the reason is quoted in brackets in the
    // refusal text.
    setBackendWritePolicy({false, "storage redirected by ZEMBROLINE_DOCUMENTS_DIRECTORY"});
    const std::unique_ptr<AudioBackend> backend = createAudioBackend();
    const std::string refusal =
        "This run only reads Tallomir (storage redirected by ZEMBROLINE_DOCUMENTS_DIRECTORY). Set "
        "ZEMBROLINE_TALLOMIR_WRITES=1 to let it write.";
    EXPECT_EQ(readOnlyRefusalMessage(), refusal);

    Profile profile;
    Preset preset;
    SystemEqEffects effects;
    struct Refusal {
        const char* operation;
        std::function<bool()> answer;
    };
    const std::string id = renderId();
    // Each row pairs a name for the failure output with a call that runs only in the loop below.
    // The lambdas capture by reference, so the profile, preset, effects and id must outlive the
    // table.
    const Refusal falseAnswers[] = {
        {"canConfigureEndpoints", [&] { return backend->canConfigureEndpoints(); }},
        {"supportsOptionalFeature", [&] { return backend->supportsOptionalFeature(); }},
        {"ensureOutputConfigured", [&] { return backend->ensureOutputConfigured(id); }},
        {"publishOutputRuntime", [&] { return backend->publishOutputRuntime(id, profile, &preset, true, effects); }},
        {"publishInputRuntime", [&] { return backend->publishInputRuntime(captureId(), &preset); }},
        {"setCaptureTapEnabled", [&] { return backend->setCaptureTapEnabled(id, true); }},
        {"setPreparedAudioChannelState", [&] { return backend->setPreparedAudioChannelState(id, 1); }},
        {"advancePreparedAudioGeneration", [&] { return backend->advancePreparedAudioGeneration(id, 3); }},
        {"publishOutputBypass", [&] { return backend->publishOutputBypass(id); }},
        {"publishInputBypass", [&] { return backend->publishInputBypass(captureId()); }},
        {"canPublishRuntime", [&] { return backend->canPublishRuntime(); }},
    };
    for (const Refusal& row : falseAnswers) EXPECT_FALSE(row.answer()) << row.operation;

    const EndpointConfigResult configResults[] = {
        backend->detachEndpoint(id, EndpointDirection::Render),
        backend->configureOutputSlots(id, "SFX", true),
        backend->configureInputSlots(captureId(), "AUTO", true),
    };
    for (const EndpointConfigResult& result : configResults) {
        EXPECT_FALSE(result.succeeded);
        EXPECT_EQ(result.exitCode, -1);
        EXPECT_EQ(result.message, refusal);
        EXPECT_FALSE(result.autoConfig);
    }
    // A refused configuration must not report progress, so one counter serves both calls that take
    // the callback and has to stay at 0. Each of the three microphones still gets its own status.
    int progressCalls = 0;
    const auto progress = [&](const EndpointAutoConfigProgress&) { ++progressCalls; };
    EXPECT_EQ(backend->autoConfigureOutput(id).message, refusal);
    EXPECT_EQ(backend->autoConfigureOutputWithProgress(id, progress).message, refusal);
    const auto microphones = backend->autoConfigureEndpoints({captureId(), "mic 2", "mic 3"},
                                                             EndpointDirection::Capture, progress);
    ASSERT_EQ(microphones.size(), 3u);
    for (const auto& status : microphones) EXPECT_EQ(status.message, refusal);
    EXPECT_EQ(progressCalls, 0);

    // Nothing was written: no text configuration, no runtime file.
    EXPECT_FALSE(std::filesystem::exists(backend->textConfigPath(id)));
    // An empty path would not exist either, so this keeps the check above from passing for
    // nothing.
    EXPECT_FALSE(backend->textConfigPath(id).empty());
    // Reads still answer.
    EXPECT_EQ(backend->listOutputEndpoints().size(), 2u);
    EXPECT_TRUE(backend->isApoPackageInstalled());
    EXPECT_EQ(backend->describeOutputStatus(id), "Tallomir is not attached to this endpoint");
}

// The policy is read at creation: the same call gives a backend that can publish first, and one
// that cannot after the change.
TEST_F(ReadOnlyBackendTest, TheFactoryFollowsThePolicyInForceWhenCalled) {
    setBackendWritePolicy({true, "ZEMBROLINE_TALLOMIR_WRITES=1"});
    EXPECT_TRUE(createAudioBackend()->canPublishRuntime());
    setBackendWritePolicy({false, "ZEMBROLINE_TALLOMIR_WRITES=0"});
    EXPECT_FALSE(createAudioBackend()->canPublishRuntime());
}

// The System EQ tab asks for the latency every frame; the channel is read at most every 0.2 s.
class CountingLatencyBackend : public WindowsAPOBackend {
public:
    CountingLatencyBackend() : WindowsAPOBackend(nullptr) {}
    int reads = 0;

protected:
    LatencyReport readLatencyReport(const std::string&) override {
        // The read number doubles as the latency, so a cached answer repeats an earlier number and
        // a fresh one equals `reads`.
        ++reads;
        return {4, static_cast<float>(reads), 0};
    }
};

TEST(WindowsApoBackendLatency, ServedFromItsCacheForAFifthOfASecondPerEndpoint) {
    CountingLatencyBackend backend;
    const auto start = std::chrono::steady_clock::now();
    for (int frame = 0; frame < 50; ++frame) backend.queryLatencyReport("render-1");
    // On a slow machine the 50 queries may outlast the cache time, and a second read would then be
    // right. A single read is therefore required only when the loop ended within 200 ms.
    const bool withinCacheTime = std::chrono::steady_clock::now() - start < std::chrono::milliseconds(200);
    if (withinCacheTime) {
        EXPECT_EQ(backend.reads, 1);
    }
    // The value kept for `render-1` must not serve `render-2`, so this first query returns the
    // newest read number.
    const LatencyReport other = backend.queryLatencyReport("render-2");
    EXPECT_EQ(other.milliseconds, static_cast<float>(backend.reads)) << "another endpoint is read afresh";
    // The count so far depends on how long the loop took, so the checks below compare against this
    // baseline and not a fixed number.
    const int reads = backend.reads;
    std::this_thread::sleep_for(std::chrono::milliseconds(210));  // the cache's age limit passes
    backend.queryLatencyReport("render-2");
    EXPECT_EQ(backend.reads, reads + 1);
    EXPECT_TRUE(backend.queryLatencyReport("").status == 0) << "no endpoint, no read";
    EXPECT_EQ(backend.reads, reads + 1);
}

}  // namespace
}  // namespace zemb

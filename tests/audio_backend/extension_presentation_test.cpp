// An extension's presentations on their way to the processing object: through the host's
// endpoint table, the program's conversion and the endpoint runtime service into the prepared-
// audio channel of the output that plays the extension's graph, every field where the object
// reads it.
#include "audio_backend/extension_endpoint_bindings.hpp"
#include "audio_backend/prepared_audio_channel_file.hpp"
#include "audio_backend/windows_apo_backend.hpp"

#include "backend_sandbox.hpp"
#include "prepared_scene_records.hpp"

#include <string_view>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

namespace zemb {
namespace extension_presentation_test_cases {
namespace {

namespace tw = tallomir::windows;
namespace ext = extensions::v1;
using R = tw::PreparedAudioControlReadResult;

// Opening and servicing succeed on any endpoint and closing does nothing, so the keep-alive built
// in SetUp runs without a real audio device.
struct SilentStream final : IRetainedNeutralStreamPlatform {
    bool open(std::string_view) override { return true; }
    bool service() override { return true; }
    void close() override {}
};

// Counts the frame wakes the service's tasks send when they end.
struct TaskEnds {
    // Guards count, which the wake callback raises while waitFor reads it. Both sides hold it, so
    // an end cannot slip in between the check and the sleep.
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;

    void waitFor(int n) {
        std::unique_lock lock(mutex);
        // The predicate is tested before the first sleep, so an end counted before this call still
        // satisfies it. The count is not reset, so n is the total since SetUp, not the number of
        // further ends.
        changed.wait(lock, [&] { return count >= n; });
    }
};

class ExtensionPresentationTest : public test::BackendSandboxTest {
protected:
    void SetUp() override {
        BackendSandboxTest::SetUp();
        backend = std::make_shared<WindowsAPOBackend>(
            std::make_unique<PreparedAudioWake>([] { return std::make_unique<SilentStream>(); }, 1));
        EndpointRuntimeFrames frames;
        // The callback keeps a pointer to the fixture and touches ends, so ends has to outlive the
        // service. TearDown drops the fixture's hold on the service while ends is still alive.
        frames.wake = [this] {
            std::lock_guard lock(ends.mutex);
            ++ends.count;
            ends.changed.notify_all();
        };
        service = std::make_shared<EndpointRuntimeService>(backend, frames);
        service->setEndpoint(renderId());
        // Fills the callbacks in config, so it has to run before the EndpointService below is
        // built from config.endpointCallbacks. The service and the binding share one backend,
        // whose channel the tests then read.
        bindEndpointRuntime(config, service, backend);
        endpoint = std::make_unique<ext::EndpointService>(config.endpointCallbacks);
        // Only the address of module is handed over, to stand for the calling extension; its value
        // plays no part.
        table = endpoint->tableFor(&module);
    }
    void TearDown() override {
        // Released in the reverse order of SetUp: the endpoint first, then the service behind its
        // callbacks, then the backend the service posts through. The sandbox goes last, since the
        // backend works inside it.
        endpoint.reset();
        service.reset();
        backend.reset();
        BackendSandboxTest::TearDown();
    }

    // The posted presentation request and the file it names.
    std::vector<std::uint8_t> postedPresentation(std::uint64_t after, tw::PreparedPresentationRequest& request) {
        // Opened without create, so this helper only finds a channel that the publishing side has
        // already made.
        auto mapped = openPreparedAudioChannel(renderId(), false);
        EXPECT_TRUE(mapped);
        if (!mapped) return {};
        EXPECT_EQ(mapped->channel().readPresentationRequest(after, request), R::Read);
        // The path is a character buffer with a separate length, so the string is built from both
        // instead of relying on a terminator.
        std::ifstream in(std::string(request.path.data(), request.pathLength), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    TaskEnds ends;
    std::shared_ptr<WindowsAPOBackend> backend;
    std::shared_ptr<EndpointRuntimeService> service;
    ext::ExtensionHostV1Config config;
    std::unique_ptr<ext::EndpointService> endpoint;
    int module = 0;
    const ZEMBHostEndpointV1* table = nullptr;
};

// The host's structs carry ids as plain C arrays; taking the array by reference lets N be deduced,
// so the whole id is filled whatever its size.
template <std::size_t N>
void fill(std::uint8_t (&bytes)[N], std::uint8_t value) {
    std::fill(std::begin(bytes), std::end(bytes), value);
}

TEST_F(ExtensionPresentationTest, BothKindsReachTheChannelOfThePublishedGraphFieldByField) {
    const auto record = tw::test::preparedSceneRecord(7);
    const auto path = root() / "extension" / "scene.bin";
    writeFile(path, std::string(record.begin(), record.end()));
    ext::PreparedAudioArtifactHandle handle;
    handle.artifactId = tw::test::recordIdentity(record);
    handle.path = path.string();
    handle.byteSize = record.size();
    handle.generation = 9;
    ASSERT_TRUE(config.artifactActivate(handle));

    // Sent while the publish runs: held, and posted once the graph request is.
    const float weights[] = {0.5f, 0.25f};
    const ZEMBPreparedAudioPointV1 points[] = {{100.0f, -3.0f, 0.7f}, {1000.0f, 2.5f, 1.5f}};
    // The host's field names differ from the object's. Here value arrives as flags, coefficients
    // as inputWeights, levelDb as gainDb, mask as kind, valueC as variant and valueD as auxValue.
    // Each number is distinct, so two swapped fields would show.
    ZEMBPreparedAudioPresentationEntryV1 entry{};
    fill(entry.entryId, 0x41);
    entry.value = 0x5;
    entry.coefficients = weights;
    entry.coefficientCount = 2;
    entry.points = points;
    entry.pointCount = 2;
    entry.levelDb = -6.0f;
    entry.mask = 2;
    entry.valueC = 77;
    entry.valueD = 88;
    ZEMBPreparedAudioPresentationV1 presentation{72, 1, {}, 9, 3, &entry, 1, 0};
    // The initializer leaves the id zeroed, so the activated artifact's identity is copied in
    // here. Without it the presentation would name another artifact and be refused like the
    // stranger below.
    std::memcpy(presentation.artifactId, handle.artifactId.data(), 32);
    EXPECT_EQ(table->publishPresentation(table->context, &presentation), ZEMB_RESULT_OK);

    // One for another artifact is refused and never posted.
    auto stranger = presentation;
    stranger.artifactId[0] ^= 1;
    EXPECT_EQ(table->publishPresentation(table->context, &stranger), ZEMB_RESULT_FAILED);

    // The wake tells that a service task has ended; the poll after it lets the service act on that
    // end. Reading the channel before both could find no presentation request yet.
    ends.waitFor(1);
    service->poll();
    tw::PreparedPresentationRequest request;
    auto image = postedPresentation(0, request);
    EXPECT_EQ(request.bindingValue1, 9u);
    EXPECT_EQ(request.bindingValue2, 3u);
    EXPECT_EQ(request.presentationId, handle.artifactId);
    auto parsed = tw::parsePreparedAudioPresentation(image);
    // An assertion that stops the test, because parsed.record is dereferenced below and holds a
    // record only after a successful parse.
    ASSERT_EQ(parsed.status, tw::PresentationParseStatus::Ok);
    tw::PreparedAudioPresentation expected;
    expected.graphId = handle.artifactId;
    expected.generation = 9;
    expected.revision = 3;
    tw::PresentationEntry expectedEntry;
    expectedEntry.sourceId.fill(0x41);
    expectedEntry.flags = 0x5;
    expectedEntry.inputWeights = {0.5f, 0.25f};
    expectedEntry.points = {{100.0f, -3.0f, 0.7f}, {1000.0f, 2.5f, 1.5f}};
    expectedEntry.gainDb = -6.0f;
    expectedEntry.kind = 2;
    expectedEntry.variant = 77;
    expectedEntry.auxValue = 88;
    expected.entries.push_back(expectedEntry);
    EXPECT_EQ(*parsed.record, expected);

    // With the graph posted, a causal presentation goes out at once.
    const float taps[] = {1.0f, 0.5f, 0.25f};
    ZEMBPreparedAudioCausalEntryV1 causalEntry{};
    fill(causalEntry.entryId, 0x42);
    causalEntry.value = 0x3;
    causalEntry.coefficients = weights;
    // The array holds two weights but the count says one, so only 0.5 may arrive. This shows that
    // the conversion goes by the count.
    causalEntry.coefficientCount = 1;
    causalEntry.taps = taps;
    causalEntry.tapCount = 3;
    // In the causal entry valueB arrives as sampleRate, valueC as delayFrames, valueD as levelDb,
    // valueE as crossfadeFrames and tapIndex as latencyFrames.
    causalEntry.valueB = 48000;
    causalEntry.valueC = 12;
    causalEntry.valueD = -1.5f;
    causalEntry.valueE = 240;
    causalEntry.tapIndex = 2;
    ZEMBPreparedAudioCausalPresentationV1 causal{72, 1, {}, 9, 4, &causalEntry, 1, 0};
    std::memcpy(causal.artifactId, handle.artifactId.data(), 32);
    EXPECT_EQ(table->publishCausalPresentation(table->context, &causal), ZEMB_RESULT_OK);
    tw::PreparedPresentationRequest causalRequest;
    // Passing the first request's sequence asks for something newer, so the presentation already
    // read cannot be taken for the causal one.
    auto causalImage = postedPresentation(request.generation, causalRequest);
    EXPECT_EQ(causalRequest.bindingValue2, 4u);
    auto parsedCausal = tw::parsePreparedAudioCausalPresentation(causalImage);
    ASSERT_EQ(parsedCausal.status, tw::PresentationParseStatus::Ok);
    ASSERT_EQ(parsedCausal.record->entries.size(), 1u);
    const tw::CausalPresentationEntry& got = parsedCausal.record->entries[0];
    EXPECT_EQ(got.sourceId[0], 0x42);
    EXPECT_EQ(got.flags, 0x3u);
    EXPECT_EQ(got.inputWeights, std::vector<float>{0.5f});
    EXPECT_EQ(got.taps, (std::vector<float>{1.0f, 0.5f, 0.25f}));
    EXPECT_EQ(got.sampleRate, 48000u);
    EXPECT_EQ(got.delayFrames, 12u);
    EXPECT_EQ(got.levelDb, -1.5f);
    EXPECT_EQ(got.crossfadeFrames, 240u);
    EXPECT_EQ(got.latencyFrames, 2u);
}

// The table still exists and can be called without a service. The call answers unavailable, which
// an extension can tell from the failed result that a refused artifact gets.
TEST(ExtensionEndpointBindings, WithoutAServiceEveryCapabilityIsUnavailable) {
    ext::ExtensionHostV1Config config;
    bindEndpointRuntime(config, nullptr, nullptr);
    ext::EndpointService endpoint(config.endpointCallbacks);
    int module = 0;
    const ZEMBHostEndpointV1* table = endpoint.tableFor(&module);
    std::uint8_t artifact[32];
    std::fill(std::begin(artifact), std::end(artifact), 1);
    ZEMBPreparedAudioPresentationV1 presentation{72, 1, {}, 9, 3, nullptr, 0, 0};
    std::memcpy(presentation.artifactId, artifact, 32);
    EXPECT_EQ(table->publishPresentation(table->context, &presentation), ZEMB_RESULT_UNAVAILABLE);
    // The activation callback stays empty instead of being a function that refuses, so a caller
    // has to test it before calling.
    EXPECT_FALSE(config.artifactActivate);
}

}  // namespace
}  // namespace extension_presentation_test_cases
}  // namespace zemb

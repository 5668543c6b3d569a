// The sample extension's prepared-audio artifact reaches the engine's file sink: sealed in its
// storage, declared, delivered and activated through the artifact-delivery capability, handed by
// the program's side to the backend, which copies it into the runtime folder and posts it on the
// output's prepared-audio channel; the processing object the engine loaded builds the graph and
// plays it, and the sink holds what the same graph gives offline.
#include "../../apo/apo_sandbox.hpp"
#include "audio_backend/prepared_audio_requests.hpp"
#include "audio_backend/windows_apo_backend.hpp"
#include "dsp/graph/prepared_audio_graph.hpp"
#include "extension_test_support.hpp"
#include "platform/crypto.hpp"
#include "platform/files.hpp"
#include "prepared_scene_records.hpp"

#include <string_view>
#include <algorithm>

namespace zemb::extensions::v1::test {
namespace {

using namespace platform;
namespace tw = tallomir::windows;

struct SilentStream final : IRetainedNeutralStreamPlatform {
    bool open(std::string_view) override { return true; }
    bool service() override { return true; }
    void close() override {}
};

// The program's side of artifact delivery for one output, as the endpoint runtime service
// carries it: activation posts the artifact as the output's graph, its state is the channel's.
void bindToBackend(ExtensionHostV1Config& config, WindowsAPOBackend& backend, const std::string& output) {
    config.artifactActivate = [&backend, output](PreparedAudioArtifactHandle artifact) {
        zemb::PreparedAudioArtifactHandle handle;
        handle.digest = artifact.artifactId;
        handle.path = artifact.path;
        handle.sizeBytes = artifact.byteSize;
        handle.generation = artifact.generation;
        return backend.setPreparedAudioChannelState(output, 1) && backend.writePreparedAudioFile(output, handle, true);
    };
    config.artifactActivationState = [&backend, output](const std::array<std::uint8_t, 32>& id, std::uint64_t generation) {
        const PreparedAudioChannelStatus status = backend.readPreparedAudioChannel(output);
        if (status.graphId != id || status.generation != generation) return ActivationState::Pending;
        if (status.state == PreparedAudioGraphState::Failed) return ActivationState::Failed;
        return status.state == PreparedAudioGraphState::Active ? ActivationState::Active : ActivationState::Staged;
    };
}

class ArtifactHeardTest : public ApoSandboxTest {
protected:
    ExtensionHostV1Config hostConfig() {
        for (const char* name : {"temporary", "configuration", "sofa", "final"})
            std::filesystem::create_directories(folder_.path() / "areas" / name);
        std::filesystem::create_directories(folder_.path() / "package");
        ExtensionHostV1Config c;
        c.workerRoot = folder_.path() / "package";
        c.storageAreas = {{"zirk-temporary", folder_.path() / "areas" / "temporary", 43},
                          {"zirk-configuration", folder_.path() / "areas" / "configuration", 55},
                          {"sofa-measurements", folder_.path() / "areas" / "sofa", 5},
                          {"zirk-final", folder_.path() / "areas" / "final", 119}};
        return c;
    }
    zemb::test::TemporaryFolder folder_{"artifact-heard"};
};

TEST_F(ArtifactHeardTest, TheSampleExtensionsArtifactIsPlayedByTheObjectAsItsOfflineGraph) {
    WindowsAPOBackend backend(std::make_unique<PreparedAudioWake>([] { return std::make_unique<SilentStream>(); }, 1));
    ExtensionHostV1Config config = hostConfig();
    bindToBackend(config, backend, renderId());
    ExtensionHostV1 host(std::move(config));
    ASSERT_EQ(host.loadModule(modulePath("ext_sample_module")).status, ExtensionLoadStatus::Loaded);
    // The module's own view of what the host granted it (a second reference keeps its image).
    auto again = platform::loadModule(modulePath("ext_sample_module"));
    ASSERT_TRUE(again);
    const SampleModuleState& state = *reinterpret_cast<SampleModuleStateFn>(again->symbol(SAMPLE_MODULE_STATE_EXPORT))();
    const ZEMBHostArtifactDeliveryV1& a = *state.artifacts;

    const auto record = tw::test::preparedSceneRecord(31);
    const std::string bytes(record.begin(), record.end());
    const std::uint64_t sealed = sealInFinalArea(state, "scene.fir", bytes);
    ZEMBPreparedAudioArtifactV1 declared{};
    declared.size = sizeof declared;
    declared.version = 1;
    declared.contentType = sv(ZEMB_PREPARED_AUDIO_FIR_MATRIX_V1);
    const tw::Id32 id = tw::test::recordIdentity(record);
    std::memcpy(declared.artifactId, id.data(), 32);
    declared.secondaryId[0] = 1;
    declared.byteSize = bytes.size();
    std::uint64_t handle = 0;
    ASSERT_EQ(a.declareArtifact(a.context, &declared, &handle), ZEMB_RESULT_OK);
    ZEMBArtifactDeliveryV1 delivery{};
    delivery.size = sizeof delivery;
    delivery.version = 1;
    delivery.sealedFile = sealed;
    delivery.byteSize = bytes.size();
    const auto digest = platform::sha256(bytes);
    std::memcpy(delivery.sha256, digest.data(), 32);
    ASSERT_EQ(a.deliverArtifact(a.context, handle, &delivery), ZEMB_RESULT_OK);

    placeSlot(renderId(), 7, REG_SZ, {kEndpointEffectText});
    startEngine();
    AudioStreamEvent event;
    auto client = openRenderStream(renderId(), event);
    ASSERT_TRUE(client);
    ASSERT_EQ(a.activateArtifact(a.context, handle, 5), ZEMB_RESULT_OK);

    // The module polls until its artifact is active on the output.
    const std::vector<float> silence(480 * 2, 0.0f);
    ZEMBArtifactActivationStatusV1 status{};
    status.size = sizeof status;
    status.version = 1;
    ASSERT_TRUE(waitForWorker([&] {
        writeFrames(*client, silence.data(), 480, 8);
        engine_->step(1);
        return a.queryActivation(a.context, &status) == ZEMB_RESULT_OK && status.activeHandle == handle;
    }));
    EXPECT_EQ(status.activeGeneration, 5u);

    // Heard: a tone after silence comes out as the graph renders it offline.
    const auto played = sine(1920, 2, 330.0, 0.5f);
    const std::size_t before = sinkOf(renderId()).framesWritten;
    writeFrames(*client, played.data(), 1920, 8);
    engine_->step(4);
    const auto sink = sinkOf(renderId());
    ASSERT_EQ(sink.framesWritten, before + 1920);
    auto parsed = tw::parseListenerSceneRecord(record);
    ASSERT_TRUE(parsed.scene);
    tw::PreparedAudioGraph offline;
    ASSERT_EQ(offline.prepare(*parsed.scene, 48000, 2, 256), tw::PrepareStatus::Prepared);
    std::vector<float> expected = played;
    for (int p = 0; p < 4; ++p) offline.process(expected.data() + p * 960, 2, 480);
    double worst = 0.0;
    for (std::size_t i = 0; i < expected.size(); ++i)
        worst = std::max(worst, std::fabs(double{sink.samples[before * 2 + i]} - expected[i]));
    EXPECT_LT(worst, 1e-5);
    EXPECT_GT(largestDifference(expected, played), 0.05);  // and it is not the dry signal
    client.reset();
    engine_.reset();
}

}  // namespace
}  // namespace zemb::extensions::v1::test

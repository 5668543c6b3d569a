// Artifact delivery from the sample module: a file committed into "zirk-final", sealed, declared,
// delivered against its size and digest, activated with growing generations, and the outcome
// read back; the program's side is a small fake of the endpoint runtime service.
#include "extension_test_support.hpp"
#include "platform/crypto.hpp"
#include "platform/files.hpp"

#include <gtest/gtest.h>

namespace zemb::extensions::v1::test {
namespace {

// What the program answers, and what it was asked.
struct FakeRuntime {
    std::vector<PreparedAudioArtifactHandle> activations;
    ActivationState answer = ActivationState::Pending;
    bool accept = true;
    PreparedAudioPrewarmStatus prewarm{};
    int prewarmRequests = 0;

    void bind(ExtensionHostV1Config& c) {
        c.artifactActivate = [this](PreparedAudioArtifactHandle h) {
            activations.push_back(h);
            return accept;
        };
        c.artifactActivationState = [this](const std::array<std::uint8_t, 32>&, std::uint64_t) { return answer; };
        c.artifactPrewarm = [this](PreparedAudioArtifactHandle) {
            ++prewarmRequests;
            return true;
        };
        c.artifactPrewarmStatus = [this](const std::array<std::uint8_t, 32>&) { return prewarm; };
        c.artifactReleasePrewarm = [](PreparedAudioArtifactHandle) { return true; };
    }
};

class ArtifactDelivery : public ExtensionHostFixture {
protected:
    void SetUp() override {
        ExtensionHostFixture::SetUp();
        ExtensionHostV1Config c = config();
        runtime_.bind(c);
        host_ = std::make_unique<ExtensionHostV1>(std::move(c));
        ASSERT_EQ(host_->loadModule(modulePath("ext_sample_module")).status, ExtensionLoadStatus::Loaded);
        state_ = &sampleState();
        a_ = state_->artifacts;
    }

    // The module's steps: write through a temporary file, commit into "zirk-final", seal.
    std::uint64_t sealedArtifact(const std::string& name, const std::string& bytes) {
        return sealInFinalArea(*state_, name, bytes);
    }

    static ZEMBPreparedAudioArtifactV1 declaration(std::uint8_t id, std::uint64_t bytes) {
        ZEMBPreparedAudioArtifactV1 d{};
        d.size = sizeof d;
        d.version = 1;
        d.contentType = sv(ZEMB_PREPARED_AUDIO_FIR_MATRIX_V1);
        d.artifactId[0] = id;
        d.secondaryId[0] = 1;
        d.byteSize = bytes;
        return d;
    }

    static ZEMBArtifactDeliveryV1 delivery(std::uint64_t sealed, const std::string& bytes) {
        ZEMBArtifactDeliveryV1 d{};
        d.size = sizeof d;
        d.version = 1;
        d.sealedFile = sealed;
        d.byteSize = bytes.size();
        const auto digest = platform::sha256(bytes);
        std::memcpy(d.sha256, digest.data(), 32);
        return d;
    }

    FakeRuntime runtime_;
    std::unique_ptr<ExtensionHostV1> host_;
    SampleModuleState* state_ = nullptr;
    const ZEMBHostArtifactDeliveryV1* a_ = nullptr;
};

TEST_F(ArtifactDelivery, ASealedArtifactIsDeliveredActivatedAndReportedActive) {
    const std::string bytes(1024, 'f');
    const std::uint64_t sealed = sealedArtifact("matrix.fir", bytes);
    const ZEMBPreparedAudioArtifactV1 declared = declaration(7, bytes.size());
    std::uint64_t handle = 0;
    ASSERT_EQ(a_->declareArtifact(a_->context, &declared, &handle), ZEMB_RESULT_OK);
    EXPECT_EQ(handle, 1u);
    const ZEMBArtifactDeliveryV1 d = delivery(sealed, bytes);
    ASSERT_EQ(a_->deliverArtifact(a_->context, handle, &d), ZEMB_RESULT_OK);
    EXPECT_EQ(a_->deliverArtifact(a_->context, handle, &d), ZEMB_RESULT_INVALID_ARGUMENT);  // delivered once
    ASSERT_EQ(a_->activateArtifact(a_->context, handle, 5), ZEMB_RESULT_OK);
    ASSERT_EQ(runtime_.activations.size(), 1u);
    EXPECT_EQ(runtime_.activations[0].generation, 5u);
    EXPECT_EQ(runtime_.activations[0].byteSize, bytes.size());
    EXPECT_EQ(runtime_.activations[0].artifactId[0], 7);
    EXPECT_EQ(*platform::readFile(runtime_.activations[0].path), bytes);

    runtime_.answer = ActivationState::Active;
    ZEMBArtifactActivationStatusV1 status{};
    status.size = sizeof status;
    status.version = 1;
    ASSERT_EQ(a_->queryActivation(a_->context, &status), ZEMB_RESULT_OK);
    EXPECT_EQ(status.activationAvailable, 1u);
    EXPECT_EQ(status.latestHandle, handle);
    EXPECT_EQ(status.latestState, static_cast<std::uint32_t>(ArtifactState::Active));
    EXPECT_EQ(status.activeHandle, handle);
    EXPECT_EQ(status.activeGeneration, 5u);
    EXPECT_EQ(status.activeArtifactId[0], 7);

    // An active artifact survives the next declaration; generations only grow per module.
    std::uint64_t next = 0;
    const ZEMBPreparedAudioArtifactV1 second = declaration(8, bytes.size());
    ASSERT_EQ(a_->declareArtifact(a_->context, &second, &next), ZEMB_RESULT_OK);
    EXPECT_EQ(next, 2u);
    const ZEMBArtifactDeliveryV1 again = delivery(sealedArtifact("matrix2.fir", bytes), bytes);
    ASSERT_EQ(a_->deliverArtifact(a_->context, next, &again), ZEMB_RESULT_OK);
    EXPECT_EQ(a_->activateArtifact(a_->context, next, 5), ZEMB_RESULT_STALE);
    EXPECT_EQ(a_->activateArtifact(a_->context, next, 6), ZEMB_RESULT_OK);
    EXPECT_EQ(a_->unavailable2(a_->context), ZEMB_RESULT_UNAVAILABLE);
}

TEST_F(ArtifactDelivery, MismatchesAndBadDeclarationsAreRefused) {
    const std::string bytes(512, 'g');
    const std::uint64_t sealed = sealedArtifact("m.fir", bytes);
    std::uint64_t handle = 99;
    ZEMBPreparedAudioArtifactV1 bad = declaration(1, bytes.size());
    const std::string contentType = ZEMB_PREPARED_AUDIO_FIR_MATRIX_V1;
    const std::string almost = contentType.substr(0, contentType.size() - 1) + "2";
    for (ZEMBStringViewV1 type : {sv(almost), ZEMBStringViewV1{contentType.data(), 41, 0}}) {
        bad.contentType = type;
        EXPECT_EQ(a_->declareArtifact(a_->context, &bad, &handle), ZEMB_RESULT_INVALID_ARGUMENT);
        EXPECT_EQ(handle, 0u);
    }
    bad = declaration(1, 127);
    EXPECT_EQ(a_->declareArtifact(a_->context, &bad, &handle), ZEMB_RESULT_INVALID_ARGUMENT);
    bad = declaration(1, bytes.size());
    bad.userDataSize = 5;
    EXPECT_EQ(a_->declareArtifact(a_->context, &bad, &handle), ZEMB_RESULT_INVALID_ARGUMENT);

    const ZEMBPreparedAudioArtifactV1 good = declaration(1, bytes.size());
    ASSERT_EQ(a_->declareArtifact(a_->context, &good, &handle), ZEMB_RESULT_OK);
    ZEMBArtifactDeliveryV1 d = delivery(sealed, bytes);
    d.byteSize = bytes.size() + 1;
    EXPECT_EQ(a_->deliverArtifact(a_->context, handle, &d), ZEMB_RESULT_INVALID_ARGUMENT);  // stays declared
    d = delivery(sealed, bytes);
    d.sha256[0] ^= 0xFF;
    EXPECT_EQ(a_->deliverArtifact(a_->context, handle, &d), ZEMB_RESULT_VERIFICATION_FAILED);
    EXPECT_EQ(a_->activateArtifact(a_->context, handle, 1), ZEMB_RESULT_INVALID_ARGUMENT);  // failed
    EXPECT_EQ(a_->prewarmArtifact(a_->context, handle), ZEMB_RESULT_INVALID_ARGUMENT);

    // A new declaration drops the failed one; its handle is then unknown.
    std::uint64_t next = 0;
    ASSERT_EQ(a_->declareArtifact(a_->context, &good, &next), ZEMB_RESULT_OK);
    d = delivery(sealed, bytes);
    EXPECT_EQ(a_->deliverArtifact(a_->context, handle, &d), ZEMB_RESULT_NOT_FOUND);
    d.sealedFile = 999;
    EXPECT_EQ(a_->deliverArtifact(a_->context, next, &d), ZEMB_RESULT_NOT_FOUND);
}

TEST_F(ArtifactDelivery, PrewarmIsPassedOnUntilReadyAndReleasedOnlyWhenRequested) {
    const std::string bytes(256, 'p');
    const std::uint64_t sealed = sealedArtifact("p.fir", bytes);
    const ZEMBPreparedAudioArtifactV1 declared = declaration(3, bytes.size());
    std::uint64_t handle = 0;
    ASSERT_EQ(a_->declareArtifact(a_->context, &declared, &handle), ZEMB_RESULT_OK);
    EXPECT_EQ(a_->releasePrewarm(a_->context, handle), ZEMB_RESULT_OK);  // never prewarmed: nothing asked
    const ZEMBArtifactDeliveryV1 d = delivery(sealed, bytes);
    ASSERT_EQ(a_->deliverArtifact(a_->context, handle, &d), ZEMB_RESULT_OK);
    ASSERT_EQ(a_->prewarmArtifact(a_->context, handle), ZEMB_RESULT_OK);
    runtime_.prewarm.state = 2;
    runtime_.prewarm.value = 42;
    ZEMBArtifactPrewarmStatusV1 status{};
    status.size = sizeof status;
    status.version = 1;
    ASSERT_EQ(a_->queryPrewarm(a_->context, handle, &status), ZEMB_RESULT_OK);
    EXPECT_EQ(status.prewarmState, 2u);
    EXPECT_EQ(status.prewarmValue, 42u);
    EXPECT_EQ(a_->prewarmArtifact(a_->context, handle), ZEMB_RESULT_OK);
    EXPECT_EQ(runtime_.prewarmRequests, 1);  // ready: not passed on again
    ASSERT_EQ(a_->releasePrewarm(a_->context, handle), ZEMB_RESULT_OK);
    ASSERT_EQ(a_->queryPrewarm(a_->context, handle, &status), ZEMB_RESULT_OK);
    EXPECT_EQ(status.prewarmState, 0u);
}

TEST_F(ArtifactDelivery, ArtifactHandlesBelongToTheirModule) {
    ExtensionStorageService storage(config().storageAreas);
    ArtifactDeliveryService service(storage, {});
    int moduleA = 0, moduleB = 0;
    const ZEMBPreparedAudioArtifactV1 declared = declaration(1, 200);
    std::uint64_t handle = 0;
    ASSERT_EQ(service.declareArtifact(&moduleA, &declared, &handle), ZEMB_RESULT_OK);
    EXPECT_EQ(service.activateArtifact(&moduleB, handle, 1), ZEMB_RESULT_NOT_FOUND);
    ZEMBArtifactActivationStatusV1 status{};
    status.size = sizeof status;
    status.version = 1;
    ASSERT_EQ(service.queryActivation(&moduleB, &status), ZEMB_RESULT_OK);
    EXPECT_EQ(status.latestHandle, 0u);
    EXPECT_EQ(status.activationAvailable, 0u);
    service.release(&moduleA);
    EXPECT_EQ(service.activateArtifact(&moduleA, handle, 1), ZEMB_RESULT_NOT_FOUND);
}

}  // namespace
}  // namespace zemb::extensions::v1::test

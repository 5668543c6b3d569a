// The candidate proof on this machine's probe platform (a real shared stream on the sandbox's
// engine, the attempt's real named objects): a device that is gone is retried, and a retry after
// it came back opens the stream.
#include "tallomir/windows/endpoint_platform/candidate_proof.hpp"
#include "tallomir/windows/endpoint_platform/endpoint_probe_platform.hpp"
#include "tallomir/windows/verification_objects.hpp"

#include "platform/audio_endpoints.hpp"
#include "platform/audio_engine.hpp"
#include "platform/folders.hpp"
#include "platform/sandbox.hpp"
#include "temporary_folder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace tallomir::windows;

namespace {

// Runs the candidate proof against an endpoint that is switched off and on while the proof is
// under way. SetUp builds the chain the proof needs: a sandbox in a temporary folder, a real-time
// audio engine, and the named verification objects made from one record. The expectation handed to
// the proof repeats that record field by field, and the nonce also gives the name under which the
// probe looks for the objects. setActive changes the device and prove runs one whole proof, so the
// test reads as a sequence of device states and proof results.
class ProbePlatformRetryTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = std::make_unique<zemb::test::TemporaryFolder>("probe-retry");
        auto sandbox = platform::PlatformSandbox::create(folder_->path() / "root");
        ASSERT_TRUE(sandbox) << sandbox.status().message;
        sandbox_.emplace(std::move(*sandbox));
        // The rest of the test runs under this token; setActive leaves it for the state change and
        // then comes back to it.
        platform::setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", "admin-elevated");
        platform::AudioEngineOptions options;
        options.realTimeClock = true;
        auto engine = platform::AudioEngine::start(options);
        ASSERT_TRUE(engine) << engine.status().message;
        engine_ = std::move(*engine);
        endpointId_ = sandbox_->endpoints()[0].id;

        CandidateRecord record;
        record.nonce.fill(0x5A);
        record.attemptStamp = 9;
        // The hash comes from the id of the sandbox's first endpoint, the same id prove passes on,
        // so the record and the proof speak of one device.
        record.endpointHash = fnv1a64(endpointId_);
        record.candidateHash = 3;
        record.classId.fill(1);
        record.moduleToken = 4;
        auto objects = VerificationObjects::create(record);
        ASSERT_TRUE(objects) << objects.status().message;
        objects_.emplace(std::move(*objects));
        expectation_.nonce = record.nonce;
        expectation_.attemptStamp = record.attemptStamp;
        expectation_.endpointHash = record.endpointHash;
        expectation_.candidateHash = record.candidateHash;
        expectation_.classId = record.classId;
        expectation_.moduleToken = record.moduleToken;
    }
    void TearDown() override {
        // Teardown runs against the order of construction: the objects and the engine go before
        // the sandbox, and the folder goes last because the sandbox root lies inside it.
        objects_.reset();
        engine_.reset();
        sandbox_.reset();
        folder_.reset();
    }
    void setActive(bool active) {
        platform::setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", "system");
        ASSERT_TRUE(platform::setAudioEndpointState(
            endpointId_, active ? platform::DEVICE_STATE_ACTIVE : platform::DEVICE_STATE_DISABLED));
        platform::setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", "admin-elevated");
    }
    VerificationProofResult prove() {
        // A fresh probe for each call keeps one proof's stream state out of the next.
        Win32EndpointProbePlatform probe(verificationObjectName(expectation_.nonce));
        return runVerificationProof(probe, endpointId_, 0, expectation_, {}, 0, {}, ProofOptions{2000, 50});
    }

    std::string endpointId_;
    VerificationExpectation expectation_;

private:
    std::unique_ptr<zemb::test::TemporaryFolder> folder_;
    std::optional<platform::PlatformSandbox> sandbox_;
    std::unique_ptr<platform::AudioEngine> engine_;
    std::optional<VerificationObjects> objects_;
};

TEST_F(ProbePlatformRetryTest, AGoneDeviceIsRetriedAndAReturnedOneIsStreamedTo) {
    setActive(false);
    EXPECT_EQ(prove().kind, ProofFailureKind::DeviceInvalidated) << "still gone after every retry";

    // Back during the retries (runs 250 ms apart, four at most): the next run opens the stream
    // and waits for the object's record, which nothing writes here.
    std::thread comeBack([this] {
        // A wait of 100 ms falls between the first run, which still finds the device disabled, and
        // the second at about 250 ms, which finds it active.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        setActive(true);
    });
    const auto result = prove();
    // The thread has to be joined before it goes out of scope, since destroying a joinable
    // std::thread ends the process.
    comeBack.join();
    // NotProved instead of DeviceInvalidated shows that a retry got past the missing device.
    EXPECT_EQ(result.kind, ProofFailureKind::NotProved);
    EXPECT_EQ(result.verificationCode, 1u) << "the stream ran; no object attached";
}

}  // namespace
